#!/usr/bin/env bash
# Makes the release packages into dist/, with SHA256SUMS over them:
#   ostinel-corvane-<version>-win32.zip and -win64.zip (the two .sem,
#   semhost.exe, README.txt, LICENSE, SHA256SUMS), and for Linux
#   ostinel-corvane-<version>-linux-x86_64.tar.gz and ostinel-corvane_<version>_amd64.deb.
# Each from its own Release build without tests (build/release-<target>).
# Reproducible: the archives' times are the commit's (SOURCE_DATE_EPOCH),
# so a build of one commit gives the same bytes in any folder at any time.
#
#   scripts/release.sh [win32|win64|linux ...]   (default: all three)
#   DIST=folder        where the packages go (default: dist)
#   SE_RELEASE_NO_DEPS=1  skip scripts/install-deps.sh --release
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${SE_RELEASE_NO_DEPS:-}" = 1 ] || bash scripts/install-deps.sh --release
targets=("$@")
((${#targets[@]})) || targets=(win32 win64 linux)

export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
# Zip entries hold local time; tar and sort orders follow the locale.
export TZ=UTC LC_ALL=C
umask 022
dist="${DIST:-dist}"
rm -rf "$dist"
mkdir -p "$dist"

for t in "${targets[@]}"; do
  preset="release-$t"
  echo "=== $preset: configure, build, package"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
  staging="build/$preset/package"
  rm -rf "$staging"
  cpack --config "build/$preset/CPackConfig.cmake" -B "$staging" >/dev/null
  find "$staging" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.tar.gz' -o -name '*.deb' \) -exec cp {} "$dist"/ \;
done

cd "$dist"
find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort | xargs sha256sum >SHA256SUMS
echo "packages in $dist/:"
ls -l --time-style=+ | tail -n +2
