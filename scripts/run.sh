#!/usr/bin/env bash
# Builds the launcher and runs it under Wine, passing the arguments through; prints and
# returns its exit code. That is the product, the win32 build, under 32-bit Wine; only
# where scripts/install-deps.sh could not make 32-bit Wine run is the 64-bit build of the
# same sources started instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
winPreset=$(bash scripts/install-deps.sh | tail -n 1)
cmake --preset "$winPreset" >/dev/null
cmake --build --preset "$winPreset" --target launcher >/dev/null
name=$(grep -E '^QO_LAUNCHER_OUTPUT_NAME:' "build/$winPreset/CMakeCache.txt" | cut -d= -f2)
exe="build/$winPreset/src/launcher/$name.exe"
loader=/usr/lib/wine/wine
[ "$winPreset" = win64 ] && loader=/usr/lib/wine/wine64
set +e
xvfb-run -a scripts/wine-run.sh "$loader" "$root/build/$winPreset/wineprefix" "$exe" "$@"
code=$?
set -e
echo "exit code: $code"
exit $code
