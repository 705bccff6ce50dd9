#!/usr/bin/env bash
# Checks that the win32 release is reproducible: builds its zip from two
# fresh clones of one commit (HEAD when it starts) in two folders (at different depths, one after the
# other) and compares the SHA-256 of the zip and of every file in it. The
# first build bypasses ccache, so compiler, linker, resource compiler and
# CPack all run anew; the second may take objects from the cache. On a
# difference diffoscope shows where. Uncommitted changes are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

work="$PWD/build/reproducible"
rm -rf "$work"
mkdir -p "$work"
clones=("$work/a" "$work/b/in/a/deeper/folder")
commit=$(git rev-parse HEAD)
for i in 0 1; do
  c="${clones[$i]}"
  git clone -q --shared --no-checkout . "$c"
  git -C "$c" checkout -q --detach "$commit"
  (
    cd "$c"
    if [ "$i" = 0 ]; then export CCACHE_DISABLE=1; fi
    DIST="$c/dist" SE_RELEASE_NO_DEPS=1 bash scripts/release.sh win32 >"$c.log" 2>&1
  ) || { echo "reproducible: the release build in $c failed:"; tail -20 "$c.log"; exit 1; }
  mkdir -p "$c/dist/unpacked"
  (cd "$c/dist/unpacked" && cmake -E tar xf ../*.zip)
  (cd "$c/dist" && find . -type f ! -path ./SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum) >"$c.sums"
done

if cmp -s "${clones[0]}.sums" "${clones[1]}.sums"; then
  echo "reproducible: the two win32 builds are byte-identical:"
  sed 's/^/  /' "${clones[0]}.sums"
  rm -rf "$work"
  exit 0
fi
echo "reproducible: the two win32 builds differ:"
diff "${clones[0]}.sums" "${clones[1]}.sums" || true
zips=("${clones[0]}"/dist/*.zip "${clones[1]}"/dist/*.zip)
if command -v diffoscope >/dev/null; then
  diffoscope --text - "${zips[0]}" "${zips[1]}" | head -200 || true
fi
exit 1
