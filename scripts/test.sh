#!/usr/bin/env bash
# Builds and runs every test: the native 32-bit Linux build (AddressSanitizer + UBSan),
# the same tests optimised (the benchmark build, which must keep building too), the
# libFuzzer targets for a short fixed run, the Windows product build, and the Windows
# tests under Wine (inside a virtual X display).
set -euo pipefail
cd "$(dirname "$0")/.."
winPreset=$(bash scripts/install-deps.sh | tail -n 1)
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

status=0
run_preset() {
  local preset=$1
  step "configure + build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

run_preset native
run_preset native-release
run_preset fuzz
run_preset win32
[ "$winPreset" = win32 ] || run_preset "$winPreset"

step "test: native"
ctest --preset native -j "$jobs" || status=1
step "test: native-release"
ctest --preset native-release -j "$jobs" || status=1
step "test: fuzz"
ctest --preset fuzz -j "$jobs" || status=1
step "test: $winPreset (Wine)"
xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset "$winPreset" -j "$jobs" || status=1

if [ $status -eq 0 ]; then echo "all test suites passed"; else echo "some tests FAILED"; fi
exit $status
