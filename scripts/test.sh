#!/usr/bin/env bash
# Builds and runs every test: the native 32-bit Linux build (AddressSanitizer + UBSan),
# the same tests optimised (the benchmark build, which must keep building too), the
# libFuzzer targets for a short fixed run, the Windows product build, and the Windows
# tests under Wine (inside a virtual X display): on the product itself whenever this host
# can run it (scripts/install-deps.sh says which), then on the 64-bit build of the same
# sources, which catches faults only 64-bit code shows; last, the heap's users under
# Valgrind's memcheck. Real programs run on the shared heap after the Linux tests.
set -euo pipefail
cd "$(dirname "$0")/.."
winPreset=$(bash scripts/install-deps.sh | tail -n 1)
jobs=$(nproc)
# CI gives the whole command 90 minutes. The 64-bit Windows tests are an extra beside the
# product's own and start only while this much time remains unused.
win64Start=$((60 * 60))
# The memcheck run (about 5 minutes to build from nothing and 2 to run on two idle cores)
# comes last, on the same terms.
memcheckStart=$((70 * 60))

# However the tests fare, the run ends inside those 90 minutes: no test runs past this
# time (a hung test then fails, the tests after it are not run, and the run reports).
# ctest takes only a time of day, which it reads as tomorrow's once it has passed, so no
# ctest starts after it (past_stop).
export QO_STOP_AT=${QO_STOP_AT:-$(($(date +%s) + 85 * 60))}
export QO_STOP_TIME=$(date -d "@$QO_STOP_AT" +%H:%M:%S)
stop=(--stop-time "$QO_STOP_TIME")
past_stop() {
  [ "$(date +%s)" -ge "$QO_STOP_AT" ] || return 1
  echo "not run: past the stop time $QO_STOP_TIME" >&2
  status=1
}

step() { printf '\n==== %s [%dm%02ds]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

status=0
run_preset() {
  local preset=$1
  step "configure + build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}
wine_tests() {
  local loader=/usr/lib/wine/wine
  [ "$1" = win32 ] || loader=/usr/lib/wine/wine64
  step "test: $1 (Wine)"
  past_stop ||
    xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset "$1" -j "$jobs" "${stop[@]}" || status=1
  # ctest skips the session's end when it stops at the stop time.
  scripts/wine-run.sh "$loader" "$PWD/build/$1/wineprefix" --end
}

run_preset native
run_preset native-release
run_preset fuzz
run_preset win32

# The Linux suites run their tests in a shuffled order, so that a test that leans on
# another's leftovers shows; the seed is printed to replay a failing order
# (GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=<seed>).
seed=${QO_TEST_SEED:-$((RANDOM % 99999 + 1))}
shuffled() { past_stop || GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed ctest "${stop[@]}" "$@"; }
step "test: native (shuffled, seed $seed)"
shuffled --preset native -j "$jobs" || status=1
step "test: native-release (shuffled, seed $seed)"
shuffled --preset native-release -j "$jobs" || status=1
step "test: fuzz (shuffled, seed $seed)"
shuffled --preset fuzz -j "$jobs" || status=1

# Real programs with their malloc on the shared heap (the preloaded library of the 64-bit
# benchmark build, the one target built): the same output as on glibc's malloc, and the
# heap checked at the exit of every process.
step "test: real programs on the shared heap"
QO_JOBS=$jobs scripts/real-programs.sh --short || status=1

if [ "$winPreset" = win32 ]; then
  wine_tests win32
  run_preset win64
  if [ ! -x /usr/lib/wine/wine64 ]; then
    step "win64 built; its tests need 64-bit Wine, which this host does not have"
  elif [ $SECONDS -ge $win64Start ]; then
    step "win64 built; its tests skipped: the run is past $((win64Start / 60)) minutes"
  else
    wine_tests win64
  fi
else
  run_preset win64
  wine_tests win64
fi

if [ $SECONDS -ge $memcheckStart ]; then
  step "memcheck skipped: the run is past $((memcheckStart / 60)) minutes"
else
  step "test: memory, conversion, format, diagnostics, start-up under memcheck"
  QO_JOBS=$jobs scripts/memcheck.sh || status=1
fi

step "end"
if [ $status -eq 0 ]; then echo "all test suites passed"; else echo "some tests FAILED"; fi
exit $status
