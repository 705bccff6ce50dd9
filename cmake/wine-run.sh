#!/bin/sh
# Runs a Windows program under wine64 with a prefix inside the build tree.
# The build tree is the working directory CTest gives each test; a prefix
# there survives between tests, and `wineserver -p` (started by the CI
# script) keeps its server alive so each start stays cheap.
: "${WINEPREFIX:=${SE_WINEPREFIX:-$PWD/.wine}}"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs when a fresh prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec /usr/lib/wine/wine64 "$@"
