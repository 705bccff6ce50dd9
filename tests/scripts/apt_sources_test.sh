#!/usr/bin/env bash
# scripts/apt-sources.sh against apt configurations of both styles, and the
# scripts themselves: none holds an address of its own.
#   tests/scripts/apt_sources_test.sh <source folder>
set -euo pipefail
src="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # what, got, wanted
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  got:    %s\n  wanted: %s\n' "$1" "${2//$'\n'/$'\n          '}" "${3//$'\n'/$'\n          '}"
    failures=$((failures + 1))
  fi
}

# A machine whose apt reaches Debian through a mirror of its own, in both
# styles, with a disabled entry and comments on the way.
mkdir -p "$work/etc/parts"
cat >"$work/etc/sources.list" <<'LIST'
# a comment
deb [arch=amd64 signed-by=/keys/one.gpg] file:/srv/mirror/debian-security bookworm-security main contrib
deb-src file:/srv/mirror/debian bookworm main
LIST
cat >"$work/etc/parts/a.sources" <<'SOURCES'
# off
Types: deb
URIs: file:/srv/off/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: file:/srv/mirror/debian file:/srv/second/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /keys/two.gpg
SOURCES
printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' "$work/etc/sources.list" "$work/etc/parts" \
  >"$work/apt.conf"
export APT_CONFIG="$work/apt.conf"
source "$src/scripts/apt-sources.sh"

expect "entries" "$(apt_entries)" "deb|file:/srv/mirror/debian-security|bookworm-security|main contrib|/keys/one.gpg
deb-src|file:/srv/mirror/debian|bookworm|main|
deb|file:/srv/mirror/debian file:/srv/second/debian|bookworm bookworm-updates|main|/keys/two.gpg"
expect "mirror for bookworm" "$(apt_mirror_for bookworm)" "file:/srv/mirror/debian|/keys/two.gpg"
expect "mirror for bookworm-security" "$(apt_mirror_for bookworm-security)" \
  "file:/srv/mirror/debian-security|/keys/one.gpg"
expect "no mirror for a suite nobody serves" "$(apt_mirror_for trixie || echo none)" "none"
apt_source_list "$work/src.sources"
expect "source entries" "$(cat "$work/src.sources")" "Types: deb-src
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main contrib
Signed-By: /keys/one.gpg

Types: deb-src
URIs: file:/srv/mirror/debian file:/srv/second/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /keys/two.gpg"

# Nothing from outside by an address written into the repository's scripts.
expect "addresses in scripts/" "$(grep -rInE '[a-z]+://' "$src/scripts" | sed "s|^$src/||" || true)" ""

((failures == 0)) && echo "apt sources: all cases pass"
exit $((failures > 0))
