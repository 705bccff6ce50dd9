#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh 32|64 PROGRAM [ARGS...].
# 32-bit programs go to Wine's 32-bit loader, which this kernel runs through
# qemu-i386 (scripts/install-deps.sh sets that up). The prefix lives in the
# build tree (the working directory CTest gives each test) unless WINEPREFIX
# names one; `wineserver -p` (started by scripts/test-all.sh) keeps its server
# alive so each start stays cheap.
case "$1" in
  32) loader=/usr/lib/wine/wine ;;
  64) loader=/usr/lib/wine/wine64 ;;
  *) echo "usage: wine-run.sh 32|64 PROGRAM [ARGS...]" >&2; exit 2 ;;
esac
shift
: "${WINEPREFIX:=$PWD/.wine}"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs when a fresh prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec "$loader" "$@"
