#!/usr/bin/env bash
# Builds every preset and runs every test: native, sanitizers, ThreadSanitizer
# (the host's threads: semhost and both modules, a few tests), 32-bit x86
# (through qemu-i386), the 32-bit Windows deliverables (under Wine's 32-bit
# loader, itself through qemu-i386), 64-bit Windows (under wine64), and a
# bounded run of each fuzzing harness (60 s each), then builds the win32
# release zip twice in two folders and compares them byte for byte
# (scripts/check-reproducible.sh). Prints a summary line at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=(default sanitize tsan x86 win32 win64 fuzz)
jobs=$(nproc)

# One Wine prefix (64-bit, with its 32-bit side) and one persistent server for
# the whole run: every Windows process start would otherwise pay for a fresh
# server.
export WINEPREFIX="$PWD/build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p >/dev/null 2>&1 || true
# Bring the prefix up first, detached from CTest: the services Wine starts
# live as long as the server and would otherwise hold a test's output open.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null || true
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

passed=0
failed=0
for p in "${presets[@]}"; do
  echo "=== $p: configure and build"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  echo "=== $p: test"
  if ctest --preset "$p" -j "$jobs" --timeout 600; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "=== $p: FAILED"
  fi
done

echo "=== reproducible: the win32 release zip, built twice in two folders"
repro_start=$SECONDS
if bash scripts/check-reproducible.sh; then repro=ok; else repro=FAILED; fi
echo "=== reproducible: $repro ($((SECONDS - repro_start)) s)"

echo
echo "reproducible release: ${repro}"
echo "presets: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ] && [ "$repro" = ok ]
