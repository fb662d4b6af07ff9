#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine (run as root), and makes
# sure 32-bit programs can run. Idempotent: on a machine that has everything it changes
# nothing. Prints the Windows preset whose tests this host can run:
#   win32  the product itself, under 32-bit Wine. Where the kernel cannot execute 32-bit
#          code (some virtual machines), 32-bit programs, Wine among them, then run
#          through qemu's user-mode emulator 10 or later (from the release's backports
#          suite where the release itself has an older one), registered as the handler
#          for 32-bit x86 programs.
#   win64  only where that emulator cannot be had: 32-bit Linux programs then run through
#          the release's older emulator, under which 32-bit Wine cannot start, and the
#          Windows tests run on the 64-bit build of the same sources under 64-bit Wine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

common=(
  cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-i686-dev
  xvfb xauth googletest valgrind
  libbenchmark-dev:i386 libstb-dev libmimalloc-dev:i386 libfmt-dev:i386
  libbenchmark-dev libmimalloc2.0 libfmt-dev
  # the real programs that scripts/real-programs.sh runs on the shared heap
  python3 sqlite3 xz-utils
)

updated=
apt_update() {
  apt-get update -qq >&2 || true
  updated=1
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
apt_install() {
  local missing=()
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ -n "$updated" ] || apt_update
  echo "installing: ${missing[*]}" >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt_install "${common[@]}"

binfmt=/proc/sys/fs/binfmt_misc
[ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || true
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# The registered handlers that take 32-bit x86 programs.
i386_handlers() {
  local e
  for e in "$binfmt"/*; do
    case ${e##*/} in register | status) continue ;; esac
    if grep -q '^interpreter .*qemu-i386' "$e" 2>/dev/null ||
      grep -qx 'magic 7f454c4601010100000000000000000002000300' "$e" 2>/dev/null; then
      echo "$e"
    fi
  done
}

# Makes entry NAME, running INTERPRETER with the interpreter opened once at registration
# (F, so it serves in every mount namespace and outlives a package upgrade), the only
# enabled handler for 32-bit x86 programs. The new entry is in place before the others
# are switched off, so that programs starting meanwhile still find one.
use_i386_handler() {
  local name=$1 interpreter=$2 entry=$binfmt/$1 e
  if [ -e "$entry" ] && ! { grep -qx "interpreter $interpreter" "$entry" &&
    grep -q '^flags: .*F' "$entry"; }; then
    echo -1 >"$entry"
  fi
  if [ ! -e "$entry" ]; then
    printf '%s' ":$name:M::$i386_magic:$i386_mask:$interpreter:OCF" >$binfmt/register
  fi
  echo 1 >"$entry"
  for e in $(i386_handlers); do
    [ "$e" = "$entry" ] || echo 0 >"$e"
  done
}

# Can the kernel run 32-bit code by itself? The probe's last identification padding byte
# is set: the kernel ignores padding, while every i386 handler's mask requires it to be
# zero, so the probe runs only natively and no registered handler has to be switched off
# (other 32-bit programs keep running meanwhile).
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main(void){return 0;}' >"$probe/p.c"
gcc -m32 -static "$probe/p.c" -o "$probe/p32"
cp "$probe/p32" "$probe/native"
printf '\001' | dd of="$probe/native" bs=1 seek=15 conv=notrunc status=none

if "$probe/native" 2>/dev/null; then
  # Emulators would only slow 32-bit programs down here.
  for e in $(grep -l 'interpreter .*qemu-i386' $binfmt/* 2>/dev/null || true); do echo 0 >"$e"; done
  # wine64 too: the 64-bit build is tested beside the product on every road.
  apt_install wine wine64 wine32:i386
  echo win32
  exit 0
fi

# The emulator Wine needs: qemu-user 10 or later (static binaries).
qemu_ok() {
  local v
  v=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || return 1
  installed qemu-user && dpkg --compare-versions "$v" ge 1:10 && [ -x /usr/bin/qemu-i386 ]
}

# Prints "URI<tab>SIGNED-BY" of the first enabled source of the release's main suite, in
# either format of apt's source lists.
release_source() {
  local suite=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      $1 == "deb" {
        i = 2; signed = ""
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            o = $i
            if (o ~ /^\[?signed-by=/) { sub(/^\[?signed-by=/, "", o); sub(/\]$/, "", o); signed = o }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($(i + 1) == suite) { print $i "\t" signed; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      function flush() {
        if (!done && (" " types " ") ~ / deb / && enabled != "no" &&
            (" " suites " ") ~ (" " suite " ") && uri != "") { print uri "\t" signed; done = 1 }
        types = suites = uri = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[A-Za-z-]+:/ {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        val = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == "types") types = val
        else if (key == "uris") { split(val, u, " "); uri = u[1] }
        else if (key == "suites") suites = val
        else if (key == "signed-by") signed = val
        else if (key == "enabled") enabled = tolower(val)
      }
      END { flush() }' "$f"
  done
}

# The version of qemu-user that apt would take from SUITE ("" for the default).
qemu_version() {
  if [ -z "$1" ]; then
    apt-cache policy qemu-user 2>/dev/null | awk '/Candidate:/ && $2 != "(none)" { print $2 }'
  else
    # apt-cache answers an unknown suite with nothing, and success.
    apt-cache show "qemu-user/$1" 2>/dev/null | awk '/^Version:/ && !v { v = $2 } END { print v }'
  fi
}
at_least_10() { [ -n "$1" ] && dpkg --compare-versions "$1" ge 1:10; }

# Installs or upgrades to the given qemu-user (it replaces qemu-user-static, whose
# registered handler, opened at registration, keeps serving until switched off).
get_qemu() {
  [ -n "$updated" ] || apt_update
  echo "installing: $1" >&2
  apt-get install -y -qq --no-install-recommends "$1" >/dev/null
}

# Installs qemu-user 10 from the release itself or else from its backports suite, adding
# that suite from the archive the machine already uses. Fails when neither has it.
install_qemu() {
  local codename id source list='' uri signed
  if at_least_10 "$(qemu_version '')"; then
    get_qemu qemu-user
    return
  fi
  id=$(. /etc/os-release && echo "${ID:-}")
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ "$id" = debian ] && [ -n "$codename" ] || return 1
  if ! grep -Eqs "^[^#]*[[:space:]]$codename-backports([[:space:]]|$)" \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    source=$(release_source "$codename" | head -n 1)
    [ -n "$source" ] || return 1
    IFS=$'\t' read -r uri signed <<<"$source"
    list=/etc/apt/sources.list.d/$codename-backports.sources
    {
      echo "Types: deb"
      echo "URIs: $uri"
      echo "Suites: $codename-backports"
      echo "Components: main"
      [ -z "$signed" ] || echo "Signed-By: $signed"
    } >"$list"
  fi
  apt_update
  if at_least_10 "$(qemu_version '')"; then
    get_qemu qemu-user
  elif at_least_10 "$(qemu_version "$codename-backports")"; then
    get_qemu "qemu-user/$codename-backports"
  else
    # Unreachable: leave the machine's sources as they were.
    [ -z "$list" ] || rm -f "$list"
    return 1
  fi
}

if qemu_ok || { install_qemu && qemu_ok; }; then
  use_i386_handler qo-qemu-i386 /usr/bin/qemu-i386
  "$probe/p32" || { echo "32-bit programs cannot run on this host" >&2; exit 1; }
  # wine64 too: the 64-bit build is tested beside the product.
  apt_install wine wine64 wine32:i386
  echo win32
  exit 0
fi

echo "no qemu-user 10 here (backports suite not reachable): the Windows tests run on win64" >&2
apt_install qemu-user-static
use_i386_handler qo-i386 /usr/bin/qemu-i386-static
"$probe/p32" || { echo "32-bit programs cannot run on this host" >&2; exit 1; }
# 32-bit Wine cannot start under the older emulator; keep it off so Wine never tries.
if installed wine32:i386; then
  apt-get remove -y -qq wine32:i386 >/dev/null
fi
apt_install wine wine64
echo win64
