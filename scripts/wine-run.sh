#!/usr/bin/env bash
# wine-run.sh LOADER PREFIX --init | PROGRAM [ARGS...]
# Runs a Windows program under Wine in the given prefix, making the prefix first
# when it does not exist yet. Quiet: Wine's own debug channels are off.
set -euo pipefail
loader=$1 prefix=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH
case "$loader" in *wine64) WINEARCH=win64 ;; *) WINEARCH=win32 ;; esac
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
export WINESERVER=$server

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$loader" wineboot -i >/dev/null 2>&1 || true
    "$server" -w
  fi
) 9>"$prefix.lock"

if [ "${1:-}" = "--init" ]; then
  [ -f "$prefix/system.reg" ]
  exit
fi
exec "$loader" "$@"
