#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Installs only
# what is missing, so a second run is quick; the package manager's output goes
# to build/install-deps.log.
#
#   scripts/install-deps.sh          everything: every preset, every test
#   scripts/install-deps.sh --main   only what the main job (scripts/demo.sh) needs
#   scripts/install-deps.sh --release  only what the packages (scripts/release.sh) need
#
# Except with --main, it also builds libsndfile for the two Windows targets from
# Debian's source (scripts/build-sndfile-mingw.sh, once per machine).
#
# For the 32-bit Windows tests it also changes the machine (not with --main or --release):
# it adds the i386 architecture (for Wine's 32-bit side, wine32:i386) and
# Debian's bookworm-backports source (on the mirror apt takes bookworm from),
# from which it takes qemu-user (10, where bookworm has 7.2: that one scans the
# guest's address space page by page on each mmap, and a Wine start took about
# 50 s; 10 starts one in under a second). Where this kernel cannot run 32-bit x86 programs itself, it hands
# them to qemu-i386 through binfmt_misc.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/apt-sources.sh

main=(cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libsndfile1-dev libcpp-httplib-dev)
release=(
  "${main[@]}" git
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64  # the Windows zips
  dpkg-dev zip                                    # the .deb's dependencies (and apt-get source), reproducible zips
)
packages=(
  "${release[@]}"
  clang libclang-rt-14-dev                        # sanitizers, fuzzing
  g++-multilib                                    # 32-bit x86 Linux, run under qemu-i386 (below)
  wine64 wine32:i386                              # Windows tests (32-bit ones through qemu-i386)
  googletest                                      # tests
  chromium                                        # the panel's browser test
  sox                                             # what bench/run_stream_bench.py --vs-sox times run against
  diffoscope-minimal                              # where two release builds differ, if they do
)
partial=false
case "${1:-}" in
  --main) partial=true; packages=("${main[@]}") ;;
  --release) partial=true; packages=("${release[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! $partial; then
  # Node.js may come from elsewhere than Debian (with npm inside); take
  # Debian's only where there is none.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
mkdir -p build
log=build/install-deps.log
export DEBIAN_FRONTEND=noninteractive

apt_failed() {
  echo "$1 failed; the end of $log:" >&2
  tail -20 "$log" >&2
  exit 1
}

# The 32-bit Windows tests need packages of another architecture and a newer
# qemu-user than bookworm's own.
backports=/etc/apt/sources.list.d/bookworm-backports.sources
old_qemu=false
if ! $partial; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  qemu_version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
  if [ -z "$qemu_version" ] || dpkg --compare-versions "$qemu_version" lt 1:8.1; then
    old_qemu=true
    if grep -qx 'VERSION_CODENAME=bookworm' /etc/os-release && [ ! -e "$backports" ]; then
      # From the mirror this machine's apt takes bookworm from, with its keys.
      if mirror=$(apt_mirror_for bookworm); then
        keys=${mirror#*|}
        printf '%s\n' 'Types: deb' "URIs: ${mirror%%|*}" 'Suites: bookworm-backports' 'Components: main' \
          ${keys:+"Signed-By: $keys"} >"$backports"
      else
        echo "apt has no source for bookworm to take bookworm-backports from; qemu-user stays bookworm's" >&2
      fi
    fi
  fi
fi

if ((${#missing[@]})) || $old_qemu; then
  wanted=("${missing[@]}")
  $old_qemu && wanted+=(qemu-user)
  echo "installing ${#wanted[@]} Debian packages (${wanted[*]}); apt's output goes to $log"
  apt-get update -qq >>"$log" 2>&1 || apt_failed "apt-get update"
  if $old_qemu; then
    if [ -e "$backports" ]; then
      apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >>"$log" 2>&1 ||
        apt_failed "installing qemu-user from bookworm-backports"
    else
      missing+=(qemu-user)
    fi
  fi
  if ((${#missing[@]})); then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || apt_failed "installing packages"
  fi
fi

# libsndfile for the Windows builds of semhost (Debian has it for Linux only):
# built once from Debian's source into /opt/ostinel-corvane/mingw.
if [ "${1:-}" != --main ]; then
  bash scripts/build-sndfile-mingw.sh
fi

# 32-bit x86 programs (the x86 build's tests, Wine's 32-bit loader) run through
# qemu-i386 where the kernel cannot run them: register it for i386 ELF files
# unless the kernel runs them or a registration exists. A registration made with
# the F flag holds the qemu-i386 it was made with, so it is made anew after
# qemu-user changed.
if ! $partial; then
  binfmt=/proc/sys/fs/binfmt_misc
  probe=$(mktemp -d)
  trap 'rm -rf "$probe"' EXIT
  printf 'void _start(void) { __asm__ volatile("movl $1, %%eax; xorl %%ebx, %%ebx; int $0x80"); }\n' >"$probe/exit.c"
  gcc -m32 -static -nostdlib -o "$probe/exit" "$probe/exit.c"
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  if $old_qemu && [ -e "$binfmt/qemu-i386" ]; then
    echo -1 >"$binfmt/qemu-i386"
  fi
  if ! "$probe/exit" 2>/dev/null && ! grep -qs '^magic 7f454c4601010100000000000000000002000300' "$binfmt"/*; then
    echo "registering qemu-i386 for 32-bit x86 programs (binfmt_misc)"
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      >"$binfmt/register"
  fi
fi

# Playwright's driver for the browser test, from npm into the build tree (the
# browser itself is Debian's chromium).
if ! $partial && [ ! -d build/node/node_modules/playwright-core ]; then
  echo "installing playwright-core from npm; its output goes to $log"
  npm install --prefix build/node --no-audit --no-fund --loglevel=error playwright-core@1 >>"$log" 2>&1
fi
