#!/usr/bin/env bash
# Runs real programs with their malloc on the shared heap (bench/preload) beside glibc's
# own malloc and mimalloc: a Python run that allocates heavily and forks, an in-memory
# SQLite database of 100,000 rows, an optimised C++ compile of a project file and a
# two-thread xz compression. Each runs plain, with libheap_preload.so and with mimalloc
# preloaded, in turn; the outputs must be identical. Each is timed (best of --runs,
# 3 by default) and the ratios ours/glibc and ours/mimalloc are printed with their
# geometric means, for the processor named at the top. Only the ratios of one run count.
#
# --short: the robustness test (part of scripts/test.sh): small inputs, glibc and the
# shared heap only, the heap checked at the exit of every process on it, outputs
# compared, nothing timed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

short=
runs=3
for arg in "$@"; do
  case $arg in
    --short) short=1 ;;
    --runs=*) runs=${arg#--runs=} ;;
    *)
      echo "usage: $0 [--short] [--runs=N]" >&2
      exit 2
      ;;
  esac
done

jobs=${QO_JOBS:-$(nproc)}
cmake --preset bench-hw >/dev/null
cmake --build --preset bench-hw -j "$jobs" --target heap_preload >/dev/null
ours=$root/build/bench-hw/bench/preload/libheap_preload.so
probe=$root/build/bench-hw/bench/preload/preload_probe
mimalloc=/usr/lib/x86_64-linux-gnu/libmimalloc.so.2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python=/usr/bin/python3
[ -x $python ] || python=$(command -v python3)
if [ -n "$short" ]; then
  pythonSize=10000 rows=10000 textKiB=1024 blockKiB=256
  compiled=src/convert/default_converter.cpp
  heaps=(glibc ours)
else
  pythonSize=80000 rows=100000 textKiB=8192 blockKiB=1024
  compiled=tests/memory/core_heap_test.cpp
  heaps=(glibc ours)
  if [ -e $mimalloc ]; then
    heaps+=(mimalloc)
  else
    echo "mimalloc is not installed ($mimalloc): its column is left out"
  fi
fi

# Text for the compressor: words drawn from a fixed vocabulary, compressible like prose.
$python - "$work/text" "$textKiB" <<'EOF'
import random, sys
rng = random.Random(7)
letters = "etaoinshrdlucmfwypvbgkqjxz"
vocabulary = ["".join(rng.choice(letters[: rng.randrange(6, 26)]) for _ in range(rng.randrange(2, 11)))
              for _ in range(5000)]
size = int(sys.argv[2]) * 1024
with open(sys.argv[1], "w") as out:
    written = 0
    while written < size:
        line = " ".join(rng.choice(vocabulary) for _ in range(rng.randrange(4, 16))) + "\n"
        out.write(line)
        written += len(line)
EOF

# name, then the command; each writes its result to standard output.
programs=(python sqlite g++ xz)
command_of() {
  case $1 in
    python) echo "$python bench/real_programs/allocations.py $pythonSize" ;;
    sqlite) echo "sqlite3 -bail -cmd '.parameter set @rows $rows' :memory: < bench/real_programs/rows.sql" ;;
    g++) echo "g++ -std=c++20 -O2 -Isrc -c $compiled -o $work/compiled.o && cat $work/compiled.o" ;;
    xz) echo "xz -T2 -6 --block-size=${blockKiB}KiB -c $work/text" ;;
  esac
}
tool_of() {
  case $1 in
    python) echo "$python" ;;
    sqlite) echo sqlite3 ;;
    *) echo "$1" ;;
  esac
}

preload_of() {
  case $1 in
    glibc) echo "" ;;
    ours) echo "$ours" ;;
    mimalloc) echo "$mimalloc" ;;
  esac
}

# Runs program $1 on heap $2 into $work/$1.$2.out; prints the seconds it took. The heap
# is checked at the exit of every process in short runs.
run_one() {
  local program=$1 heap=$2 start end
  local check=
  [ -n "$short" ] && [ "$heap" = ours ] && check=1
  start=$(date +%s%N)
  if ! env ${check:+QO_PRELOAD_CHECK=1} LD_PRELOAD="$(preload_of "$heap")" \
    bash -c "$(command_of "$program")" >"$work/$program.$heap.out" 2>"$work/$program.$heap.err"; then
    echo "FAILED: $program on $heap" >&2
    cat "$work/$program.$heap.err" >&2
    return 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

status=0
if [ -n "$short" ]; then
  if ! QO_PRELOAD_CHECK=1 LD_PRELOAD=$ours "$probe"; then
    echo "FAILED: preload_probe" >&2
    status=1
  fi
fi

printf 'processor: %s\n' "$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
if [ -z "$short" ]; then
  printf '%-8s' program
  for heap in "${heaps[@]}"; do printf ' %11s' "$heap s"; done
  printf ' %11s' ours/glibc
  [ ${#heaps[@]} -gt 2 ] && printf ' %14s' ours/mimalloc
  printf '\n'
fi
ratios=()
for program in "${programs[@]}"; do
  if ! command -v "$(tool_of "$program")" >/dev/null; then
    echo "$program: not installed, skipped"
    continue
  fi
  declare -A best=()
  failed=
  # The heaps take turns, run by run, so that a drift in the machine's speed reaches each.
  for ((i = 0; i < (short ? 1 : runs); i++)); do
    for heap in "${heaps[@]}"; do
      if ! micros=$(run_one "$program" "$heap"); then
        failed=1
        break
      fi
      if [ -z "${best[$heap]:-}" ] || [ "$micros" -lt "${best[$heap]}" ]; then best[$heap]=$micros; fi
      if ! cmp -s "$work/$program.glibc.out" "$work/$program.$heap.out"; then
        echo "FAILED: $program prints something else on $heap than on glibc" >&2
        diff <(head -c 2000 "$work/$program.glibc.out") <(head -c 2000 "$work/$program.$heap.out") >&2 || true
        failed=1
        break
      fi
    done
    [ -n "$failed" ] && break
  done
  if [ -n "$failed" ]; then
    status=1
    continue
  fi
  if [ -n "$short" ]; then
    echo "$program: same output on the shared heap, heap sound at exit"
    continue
  fi
  line=$(printf '%-8s' "$program")
  for heap in "${heaps[@]}"; do line+=$(awk -v t="${best[$heap]}" 'BEGIN { printf " %11.3f", t / 1e6 }'); done
  vsGlibc=$(awk -v a="${best[ours]}" -v b="${best[glibc]}" 'BEGIN { printf "%.3f", a / b }')
  line+=$(printf ' %11s' "$vsGlibc")
  vsMi=
  if [ -n "${best[mimalloc]:-}" ]; then
    vsMi=$(awk -v a="${best[ours]}" -v b="${best[mimalloc]}" 'BEGIN { printf "%.3f", a / b }')
    line+=$(printf ' %14s' "$vsMi")
  fi
  echo "$line"
  ratios+=("$vsGlibc ${vsMi:-0}")
  unset best
done

if [ -z "$short" ] && [ ${#ratios[@]} -gt 0 ]; then
  printf '%s\n' "${ratios[@]}" | awk -v mi=$((${#heaps[@]} > 2)) '
    { g += log($1); if ($2 > 0) m += log($2); n++ }
    END {
      printf "%-8s %*s %11.3f", "geomean", 12 * (mi ? 3 : 2) - 1, "", exp(g / n)
      if (mi) printf " %14.3f", exp(m / n)
      printf "\n(time ours / time peer: below 1 is faster)\n"
    }'
fi
exit $status
