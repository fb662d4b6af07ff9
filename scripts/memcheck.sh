#!/usr/bin/env bash
# Runs the memory, value-conversion, format, diagnostics and start-up tests under
# Valgrind's memcheck with leak checking (the memcheck preset: x86-64 Debug, the heap
# announcing its blocks to the checker); any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QO_JOBS:-$(nproc)}
dirs=(memory convert format diagnostics startup)
cmake --preset memcheck >/dev/null
targets=()
for d in "${dirs[@]}"; do targets+=("tests/$d/all"); done
cmake --build --preset memcheck -j "$jobs" --target "${targets[@]}"
# The checker's CPU rounds a 64-bit integer to float through a double (twice, so a value
# just past a half rounds the wrong way); that case checks the processor's rounding.
export GTEST_FILTER=-Conversion.IntoFloatingPoint
status=0
for d in "${dirs[@]}"; do
  # ctest would read a stop time that has passed as tomorrow's.
  if [ -n "${QO_STOP_AT:-}" ] && [ "$(date +%s)" -ge "$QO_STOP_AT" ]; then
    echo "not run: tests/$d, past the stop time" >&2
    status=1
    continue
  fi
  ctest --test-dir "build/memcheck/tests/$d" -j "$jobs" --timeout 1200 \
    ${QO_STOP_TIME:+--stop-time "$QO_STOP_TIME"} --output-on-failure || status=1
done
exit $status
