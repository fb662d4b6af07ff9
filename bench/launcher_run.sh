#!/usr/bin/env bash
# launcher_run.sh [BUILD_DIR] [RUNS]
# Times the launcher's whole run under Wine, from process start to exit code, on both
# roads, and an empty program's run beside them as the floor of any start under Wine.
# Prints the median of RUNS runs (default 9) in milliseconds per case.
#
# BUILD_DIR is a win64 (or win32) build tree with the launcher, fake_game and
# url_recorder built and its Wine prefix made (by the wine_prefix test); the help road
# uses whichever http handler the prefix has (the launcher tests register url_recorder).
set -euo pipefail
build=$(realpath "${1:-build/win64}")
runs=${2:-9}
root=$(cd "$(dirname "$0")/.." && pwd)
launcher=$(find "$build/src/launcher" -maxdepth 1 -name '*.exe' | head -1)
case "$(file -b "$launcher")" in
  *x86-64*) loader=/usr/lib/wine/wine64 ;;
  *) loader=/usr/lib/wine/wine ;;
esac
prefix=$build/wineprefix
run=("$root/scripts/wine-run.sh" "$loader" "$prefix")
game=$build/tests/support/fake_game.exe
probe=$build/tests/support/url_recorder.exe
work=$(mktemp -d)
export QO_URL_LOG=$work/urls.txt

server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
# One wineserver for the whole measurement, so no run pays for starting it.
WINEPREFIX=$prefix "$server" -p 600
trap 'WINEPREFIX=$prefix "$server" -k 2>/dev/null || true; rm -rf "$work"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# time_run NAME COMMAND...: the command's wall time in ms on stdout.
time_run() {
  local start end
  start=$(now_ms)
  "$@" >/dev/null 2>&1 || true
  end=$(now_ms)
  echo $(( end - start ))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

start_game() {
  rm -rf "$work/game"
  mkdir -p "$work/game/bin"
  cp "$game" "$work/game/bin/$(basename "$launcher")"
  "${run[@]}" "$work/game/bin/$(basename "$launcher")" "$work/game" serve >/dev/null 2>&1 &
  game_pid=$!
  for _ in $(seq 1 400); do [ -f "$work/game/ready" ] && return 0; sleep 0.05; done
  echo "fake game did not start" >&2
  exit 1
}

stop_game() {
  kill "$game_pid" 2>/dev/null || true
  wait "$game_pid" 2>/dev/null || true
  # The game's process under Wine outlives the loader's shell process briefly.
  sleep 0.3
}

declare -a empty help handoff
for i in $(seq 1 "$runs"); do
  empty+=("$(time_run "${run[@]}" "$probe")")
  help+=("$(time_run "${run[@]}" "$launcher")")
  start_game
  handoff+=("$(time_run "${run[@]}" "$launcher" -x "a b")")
  stop_game
done

printf '%-34s %8s\n' case "median ms"
printf '%-34s %8s\n' "empty program (Wine start floor)" "$(printf '%s\n' "${empty[@]}" | median)"
printf '%-34s %8s\n' "help page road" "$(printf '%s\n' "${help[@]}" | median)"
printf '%-34s %8s\n' "hand-off road" "$(printf '%s\n' "${handoff[@]}" | median)"
