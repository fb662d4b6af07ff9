#!/usr/bin/env bash
# wine-run.sh LOADER PREFIX --init | --start | --end | PROGRAM [ARGS...]
# Runs a Windows program under Wine in the given prefix, making the prefix first when it
# does not exist yet. Quiet: Wine's own debug channels are off.
#   --init   makes the prefix only.
#   --start  also starts a new Wine session that outlives its programs: a server with the
#            system's own processes, all apart from any caller's output, that ends a
#            minute after its last program (so a run that never reaches --end leaves
#            nothing behind). A test run starts one for all its tests: otherwise every
#            test pays for a new server and its processes, and whichever test started
#            them keeps the output pipe its runner waits on open until the whole session
#            ends. A session left from an earlier run is ended first.
#   --end    ends the session, and every program still running in it.
# With QO_WINE_LIMIT=<seconds> a program that runs longer is stopped, its processes are
# listed, and the session is ended and started afresh: a hung Wine process can leave the
# session unable to start anything, and the tests after it should not inherit that.
set -euo pipefail
loader=$1 prefix=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH
case "$loader" in *wine64) WINEARCH=win64 ;; *) WINEARCH=win32 ;; esac
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
export WINESERVER=$server

mkdir -p "$(dirname "$prefix")"

# Under the prefix's lock: make the prefix, then (with "start") end any session and start
# a new one. The first program of a session boots the system's processes, so one is run
# here, with no caller's output open in what it leaves running.
prepare() {
  (
    flock -w 120 9 || { echo "wine-run: $prefix.lock stays held" >&2; exit 1; }
    if [ ! -f "$prefix/system.reg" ]; then
      "$loader" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
      "$server" -w
    fi
    # What lives on after this step must not hold the lock (fd 9) nor any output.
    if [ "$1" = start ]; then
      "$server" -k 2>/dev/null || true
      if "$server" -p60 </dev/null >/dev/null 2>&1 9>&-; then
        "$loader" rundll32 </dev/null >/dev/null 2>&1 9>&- || true
      fi
    fi
  ) 9>"$prefix.lock"
  [ -f "$prefix/system.reg" ]
}

case "${1:-}" in
  --init) prepare init; exit ;;
  --start) prepare start; exit ;;
  --end) "$server" -k 2>/dev/null || true; exit 0 ;;
esac

prepare init
if [ -z "${QO_WINE_LIMIT:-}" ]; then
  exec "$loader" "$@"
fi

code=0
timeout -k 5 "$QO_WINE_LIMIT" "$loader" "$@" || code=$?
if [ $code -eq 124 ] || [ $code -eq 137 ]; then
  echo "wine-run: $1 ran past ${QO_WINE_LIMIT}s; the session's processes were:" >&2
  ps -eo pid,ppid,etimes,stat,args | grep -iE 'wine|\.exe' | grep -v grep >&2 || true
  prepare start
fi
exit $code
