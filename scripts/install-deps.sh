#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root. Installs only
# what is missing, so a second run is quick; the package manager's output goes
# to build/install-deps.log.
#
#   scripts/install-deps.sh          everything: every preset, every test
#   scripts/install-deps.sh --main   only what the main job (scripts/demo.sh) needs
set -euo pipefail
cd "$(dirname "$0")/.."

main=(cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libsndfile1-dev libcpp-httplib-dev)
packages=(
  "${main[@]}"
  clang libclang-rt-14-dev                        # sanitizers, fuzzing
  g++-multilib qemu-user                          # 32-bit x86 Linux, run under qemu-i386
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64  # Windows builds
  wine64                                          # 64-bit Windows tests
  googletest                                      # tests
  chromium                                        # the panel's browser test
)
only_main=false
[ "${1:-}" = "--main" ] && only_main=true
$only_main && packages=("${main[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! $only_main; then
  # Node.js may come from elsewhere than Debian (with npm inside); take
  # Debian's only where there is none.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
mkdir -p build
log=build/install-deps.log
if ((${#missing[@]})); then
  echo "installing ${#missing[@]} Debian packages (${missing[*]}); apt's output goes to $log"
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
    echo "installing packages failed; the end of $log:" >&2
    tail -20 "$log" >&2
    exit 1
  fi
fi

# Playwright's driver for the browser test, from npm into the build tree (the
# browser itself is Debian's chromium).
if ! $only_main && [ ! -d build/node/node_modules/playwright-core ]; then
  echo "installing playwright-core from npm; its output goes to $log"
  npm install --prefix build/node --no-audit --no-fund --loglevel=error playwright-core@1 >>"$log" 2>&1
fi
