#!/usr/bin/env bash
# launcher_run.sh [BUILD_DIR] [RUNS]
# Times the launcher's whole run, from process start to exit code, on both roads (help
# page: no game running; hand-off: a stand-in game holds the mutex and serves the pipe),
# beside an empty program of the same build and entry, without and with the module
# start-up linked in. Then runs the traced start-up (startup_steps) RUNS times for what
# each step costs. Prints medians of RUNS runs (default 9); the cases are interleaved
# run by run, so a change in the machine's load reaches all of them alike.
#
# BUILD_DIR is a native build tree (native-release: i686 Linux; bench-hw: x86-64 Linux)
# or a Windows one (win32, win64), with these targets built:
#   launcher fake_game url_recorder empty_program empty_program_startup startup_steps
# Windows builds run under Wine (32- or 64-bit as the launcher is) in the tree's Wine
# prefix, made here when missing, with url_recorder registered there as the http
# handler; without a display the script restarts itself under xvfb-run. Native runs use
# the platform layer's stand-ins (shared-memory mutex, Unix-domain socket, xdg-open on
# PATH); as root they run in a mount namespace of their own with a private /dev/shm, so
# the system-wide game mutex never meets another run's on the same machine.
set -euo pipefail
build=$(realpath "${1:-build/native-release}")
runs=${2:-9}
root=$(cd "$(dirname "$0")/.." && pwd)
self=$(realpath "$0")

if ls "$build"/src/launcher/*.exe >/dev/null 2>&1; then
  windows=1
  ext=.exe
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$self" "$build" "$runs"
  fi
else
  windows=0
  ext=
  if [ -z "${QO_BENCH_PRIVATE_SHM:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    export QO_BENCH_PRIVATE_SHM=1
    exec unshare -m bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' \
      "$self" "$build" "$runs"
  fi
  [ -n "${QO_BENCH_PRIVATE_SHM:-}" ] ||
    echo "note: /dev/shm shared with the machine; no other launcher run may be going on" >&2
fi

if [ "$windows" = 1 ]; then
  launcher=$(ls "$build"/src/launcher/*.exe | head -1)
else
  launcher=$(find "$build/src/launcher" -maxdepth 1 -type f -perm -u+x | head -1)
fi
game=$build/tests/support/fake_game$ext
recorder=$build/tests/support/url_recorder$ext
empty=$build/bench/empty_program$ext
emptyStartup=$build/bench/empty_program_startup$ext
steps=$build/bench/startup_steps$ext
[ "$windows" = 1 ] && { empty=$build/bench/wine/empty_program.exe
  emptyStartup=$build/bench/wine/empty_program_startup.exe
  steps=$build/bench/wine/startup_steps.exe; }
# Windows only: the empty program importing the windowing library, as the start-up does.
user32=$build/bench/wine/empty_program_user32.exe
[ -f "$user32" ] || user32=
for f in "$launcher" "$game" "$recorder" "$empty" "$emptyStartup" "$steps"; do
  [ -f "$f" ] || { echo "missing: $f (build the targets listed at the top)" >&2; exit 1; }
done

work=$(mktemp -d)
export QO_URL_LOG=$work/urls.txt
if [ "$windows" = 1 ]; then
  case "$(file -b "$launcher")" in
    *x86-64*) loader=/usr/lib/wine/wine64 ;;
    *) loader=/usr/lib/wine/wine ;;
  esac
  prefix=$build/wineprefix
  run=("$root/scripts/wine-run.sh" "$loader" "$prefix")
  # One Wine session for the whole measurement, so no run pays for starting it.
  "${run[@]}" --start
  trap '"${run[@]}" --end; rm -rf "$work"' EXIT
  # The help road opens the address with url_recorder, as in the launcher tests, rather
  # than with whatever browser the prefix would start.
  winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
  regtext=$(winpath "$recorder" | sed 's|\\|\\\\|g')
  printf 'REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\http]\r\n"URL Protocol"=""\r\n\r\n[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\r\n@="\\"%s\\" \\"%%1\\""\r\n' \
    "$regtext" >"$work/handler.reg"
  "${run[@]}" reg import "$(winpath "$work/handler.reg")" >/dev/null 2>&1
else
  run=()
  export TMPDIR=$work  # the pipe's socket lives here
  opener=$build/tests/support/opener
  [ -x "$opener/xdg-open" ] || { echo "missing: $opener/xdg-open" >&2; exit 1; }
  export PATH=$opener:$PATH
  trap 'rm -rf "$work"' EXIT
fi

# time_run CASE COMMAND...: the command's wall time in microseconds on stdout; its exit
# code is noted in $work/CASE.codes.
time_run() {
  local start end code=0 name=$1
  shift
  start=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1 || code=$?
  end=${EPOCHREALTIME/./}
  echo "$code" >>"$work/$name.codes"
  echo $((end - start))
}

# expect_codes CASE CODE: every run of CASE ended with CODE, or a warning says otherwise.
expect_codes() {
  local other
  other=$(grep -cvx "$2" "$work/$1.codes" || true)
  [ "$other" = 0 ] || echo "warning: $other run(s) of $1 did not end with $2" >&2
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { awk -v us="$1" 'BEGIN {printf "%.1f", us / 1000}'; }

start_game() {
  rm -rf "$work/game"
  mkdir -p "$work/game/bin"
  local copy
  copy=$work/game/bin/$(basename "$launcher")
  cp "$game" "$copy"
  "${run[@]}" "$copy" "$work/game" serve >/dev/null 2>&1 &
  game_pid=$!
  for _ in $(seq 1 400); do [ -f "$work/game/ready" ] && return 0; sleep 0.05; done
  echo "fake game did not start" >&2
  exit 1
}

stop_game() {
  kill "$game_pid" 2>/dev/null || true
  wait "$game_pid" 2>/dev/null || true
  # The game's process under Wine outlives the loader's shell process briefly.
  if [ "$windows" = 1 ]; then sleep 0.3; fi
}

declare -a tEmpty tUser32 tStartup tHelp tHandoff
for _ in $(seq 1 "$runs"); do
  tEmpty+=("$(time_run empty "${run[@]}" "$empty")")
  if [ -n "$user32" ]; then tUser32+=("$(time_run user32 "${run[@]}" "$user32")"); fi
  tStartup+=("$(time_run startup "${run[@]}" "$emptyStartup")")
  tHelp+=("$(time_run help "${run[@]}" "$launcher")")
  start_game
  tHandoff+=("$(time_run handoff "${run[@]}" "$launcher" -x "a b")")
  for _ in $(seq 1 100); do [ -f "$work/game/message.bin" ] && break; sleep 0.05; done
  [ -f "$work/game/message.bin" ] || echo "warning: the stand-in game received no message" >&2
  stop_game
done
expect_codes empty 0
expect_codes startup 0
expect_codes help 0
expect_codes handoff 255  # -1
# The help road must have reached the opener; the hand-off road must have reached the game.
opened=$(grep -c . "$QO_URL_LOG" 2>/dev/null || true)
[ "${opened:-0}" -ge "$runs" ] || echo "warning: the opener recorded ${opened:-0} of $runs help-page runs" >&2

echo "launcher whole run: $(basename "$build"), median of $runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %10s\n' case "median ms"
printf '%-40s %10s\n' "empty program" "$(ms "$(printf '%s\n' "${tEmpty[@]}" | median)")"
[ -z "$user32" ] ||
  printf '%-40s %10s\n' "empty program importing USER32" "$(ms "$(printf '%s\n' "${tUser32[@]}" | median)")"
printf '%-40s %10s\n' "empty program with the start-up" "$(ms "$(printf '%s\n' "${tStartup[@]}" | median)")"
printf '%-40s %10s\n' "help page road" "$(ms "$(printf '%s\n' "${tHelp[@]}" | median)")"
printf '%-40s %10s\n' "hand-off road" "$(ms "$(printf '%s\n' "${tHandoff[@]}" | median)")"

# Per step: the traced start-up, one process a run.
: >"$work/steps.txt"
for _ in $(seq 1 "$runs"); do
  "${run[@]}" "$steps" 2>/dev/null | tr -d '\r' >>"$work/steps.txt" || true
done
echo
echo "start-up steps (startup_steps), median of $runs processes"
printf '%-9s %-28s %10s\n' phase step "median us"
awk -F'\t' '!seen[$1 FS $2]++ {print $1 FS $2}' "$work/steps.txt" |
  while IFS=$'\t' read -r phase name; do
    value=$(awk -F'\t' -v p="$phase" -v n="$name" '$1 == p && $2 == n {print $3}' "$work/steps.txt" | median)
    printf '%-9s %-28s %10s\n' "$phase" "$name" "$value"
  done
