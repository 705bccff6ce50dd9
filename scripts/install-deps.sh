#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Installs only
# what is missing, so a second run is quick.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config  # native builds, sanitizers
  g++-multilib qemu-user                          # 32-bit x86 Linux, run under qemu-i386
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64  # Windows builds
  wine64                                          # 64-bit Windows tests
  googletest libcli11-dev nlohmann-json3-dev libsndfile1-dev  # tests, semhost
  libcpp-httplib-dev chromium                     # semhost panel and its browser test
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with npm inside); take
# Debian's only where there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Playwright's driver for the browser test, from npm into the build tree (the
# browser itself is Debian's chromium).
if [ ! -d build/node/node_modules/playwright-core ]; then
  echo "installing playwright-core"
  npm install --prefix build/node --no-audit --no-fund --loglevel=error playwright-core@1
fi
