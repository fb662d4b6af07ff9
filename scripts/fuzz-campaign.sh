#!/usr/bin/env bash
# A long fuzzing campaign of one target on the processor itself (the fuzz-hw preset:
# x86-64, clang, libFuzzer, AddressSanitizer with the heap's poisoning, UBSan).
#
#   scripts/fuzz-campaign.sh <target> <minutes>   fuzz, then minimise the kept corpus
#   scripts/fuzz-campaign.sh <target> replay      run the regressions and the kept corpus
#
# The kept corpus is fuzz/corpus/<target>/: the campaign starts from it and from the
# target's regressions, and on its end merges what it found back into a minimal set that
# covers the same features. A crash stops the campaign and leaves its input under
# build/fuzz-hw/campaign/<target>/; once mended, copy it to fuzz/regressions/<target>/,
# where every build replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ $# -ne 2 ]; then
  echo "usage: $0 <target> <minutes>|replay" >&2
  exit 2
fi
target=$1
what=$2
build=build/fuzz-hw
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz-hw >/dev/null
if ! built=$(cmake --build --preset fuzz-hw --target "$target" 2>&1); then
  echo "$built" >&2
  exit 1
fi
bin=$build/fuzz/$target
corpus=fuzz/corpus/$target
regressions=fuzz/regressions/$target
work=$build/campaign/$target
mkdir -p "$corpus" "$work/found" "$work/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

if [ "$what" = replay ]; then
  shopt -s nullglob
  inputs=()
  [ -d "$regressions" ] && inputs+=("$regressions"/*)
  inputs+=("$corpus"/*)
  # libFuzzer runs each named file once and fails on the first crash.
  printf '%s\n' "${inputs[@]}" | xargs -r -n 500 "$bin" -runs=1 >"$work/replay.log" 2>&1 || {
    tail -n 40 "$work/replay.log"
    echo "$target: replay failed (log: $work/replay.log)" >&2
    exit 1
  }
  echo "$target: replayed ${#inputs[@]} inputs, no failure"
  exit 0
fi

seconds=$((what * 60))
seeds=("$corpus")
[ -d "$regressions" ] && seeds+=("$regressions")
set +e
"$bin" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/found" "${seeds[@]}" 2>&1 | tee "$work/campaign.log" | grep -E '^#[0-9]+ +(pulse|DONE)|ERROR|SUMMARY|stat::'
code=${PIPESTATUS[0]}
set -e
# Keep only what adds coverage: merge the old corpus and the new finds into a fresh set.
rm -rf "$work/merged"
mkdir -p "$work/merged"
"$bin" -merge=1 -max_len=4096 "$work/merged" "$corpus" "$work/found" >"$work/merge.log" 2>&1
rm -rf "$corpus"
mv "$work/merged" "$corpus"
rm -rf "$work/found"
echo "$target: $(ls "$corpus" | wc -l) inputs kept in $corpus ($(du -sh "$corpus" | cut -f1))"
if [ "$code" -ne 0 ]; then
  echo "$target: the campaign stopped on a failure; its input: $(ls "$work/artifacts")" >&2
  exit 1
fi
