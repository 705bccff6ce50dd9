#!/usr/bin/env bash
# How semhost ends on mutated plug-in files, for the native and the 32-bit
# Windows build (under Wine): bench/mutate_sem.py on each build's Corvane.sem,
# the same seeded files each time, so the counts compare from release to
# release.
#
#   bash bench/loader_outcomes.sh [--count N] [--seed S] [--jobs J] [--timeout S] [--keep DIR] [native] [win32]
#
# Builds from build/default and build/win32 (build them first); with neither
# name given, both that exist. Under Wine each file costs a process start
# (a second or more through qemu-i386): 2,000 files take the better part of an
# hour on two cores. --keep DIR keeps the files that crashed or hung, a folder
# a build. Runs at low priority (nice 10).
set -euo pipefail
cd "$(dirname "$0")/.."
count=2000 seed=1 jobs=2 timeout=20 keep="" builds=()
usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --count|--seed|--jobs|--timeout|--keep)
      [ $# -ge 2 ] || { echo "loader_outcomes.sh: $1 needs a value" >&2; exit 2; }
      case "$1" in --count) count=$2 ;; --seed) seed=$2 ;; --jobs) jobs=$2 ;; --timeout) timeout=$2 ;; --keep) keep=$2 ;; esac
      shift 2 ;;
    native|win32) builds+=("$1"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "loader_outcomes.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
if [ ${#builds[@]} -eq 0 ]; then
  [ -x build/default/semhost ] && builds+=(native)
  [ -f build/win32/semhost.exe ] && builds+=(win32)
  [ ${#builds[@]} -gt 0 ] || { echo "loader_outcomes.sh: build the default or win32 preset first" >&2; exit 1; }
fi
for build in "${builds[@]}"; do
  extra=()
  [ -n "$keep" ] && extra+=(--keep "$keep/$build")
  if [ "$build" = native ]; then
    dir=build/default semhost=build/default/semhost
  else
    dir=build/win32 semhost=build/win32/semhost.exe
    export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
    mkdir -p "$WINEPREFIX"
    extra+=(--wrapper /usr/lib/wine/wine)  # the 32-bit loader
  fi
  [ -e "$semhost" ] && [ -f "$dir/Corvane.sem" ] || { echo "loader_outcomes.sh: $dir is not built" >&2; exit 1; }
  echo "== $build ($semhost)"
  nice -n 10 python3 bench/mutate_sem.py "$semhost" "$dir/Corvane.sem" --count "$count" --seed "$seed" \
    --jobs "$jobs" --timeout "$timeout" "${extra[@]}"
done
