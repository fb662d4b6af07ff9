#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine (run as root), and makes
# sure 32-bit Linux programs can run. Idempotent: on a machine that has everything it
# changes nothing. Prints the Windows preset whose tests this host can run:
#   win32  when the kernel executes 32-bit code (Wine runs the product itself)
#   win64  when it does not (some virtual machines): 32-bit Linux programs then run
#          through qemu's user-mode emulator, and the Windows tests run on the 64-bit
#          build of the same sources under 64-bit Wine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

common=(
  cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-i686-dev
  xvfb xauth googletest
  libbenchmark-dev:i386 libstb-dev libmimalloc-dev:i386
  qemu-user-static
)

updated=
apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -z "$updated" ]; then
    apt-get update -qq >&2
    updated=1
  fi
  echo "installing: ${missing[*]}" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt_install "${common[@]}"

# Can this kernel run 32-bit code by itself? Ask with our own emulator entry switched off.
binfmt=/proc/sys/fs/binfmt_misc
[ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || true
emulators=$(grep -l 'interpreter .*qemu-i386' $binfmt/* 2>/dev/null || true)
for e in $emulators; do echo 0 > "$e"; done
probe=$(mktemp -d)
echo 'int main(void){return 0;}' > "$probe/p.c"
gcc -m32 -static "$probe/p.c" -o "$probe/p32"
if "$probe/p32" 2>/dev/null; then
  native32=1
else
  native32=
  for e in $emulators; do echo 1 > "$e"; done
  if [ -z "$emulators" ]; then
    printf '%s' ':qo-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:FOC' > $binfmt/register
  fi
  "$probe/p32" || { echo "32-bit programs cannot run on this host" >&2; exit 1; }
fi
rm -rf "$probe"

if [ -n "$native32" ]; then
  apt_install wine wine32:i386
  echo win32
else
  # 32-bit Wine cannot start under the emulator; keep it off so Wine never tries.
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -qq wine32:i386 >/dev/null
  fi
  apt_install wine wine64
  echo win64
fi
