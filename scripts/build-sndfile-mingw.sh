#!/usr/bin/env bash
# Builds libsndfile for the Windows presets: Debian's own source of the
# version Debian ships for Linux (with Debian's patches), as a static library
# for each MinGW target, without the external codec libraries (FLAC, Ogg,
# Vorbis, Opus, MPEG), so semhost.exe reads and writes WAV (and the other
# formats libsndfile handles itself) as the Linux semhost does. Called by
# scripts/install-deps.sh; does nothing where the build is already there.
#
#   scripts/build-sndfile-mingw.sh [PREFIX]   (default: /opt/ostinel-corvane/mingw)
#
# Installs into PREFIX/<triplet>; the toolchain files look there. The source
# comes through apt as this machine's apt is set up (scripts/apt-sources.sh)
# and is checked against the checksum below before anything of it runs.
set -euo pipefail

prefix=$(realpath -m "${1:-/opt/ostinel-corvane/mingw}")
version=1.2.0-1+deb12u1
dsc=libsndfile_${version}.dsc
dsc_sha256=74686b038b925f4b238d0a37e36671e5b924fe1678083037494923140403fa8e
triplets=(i686-w64-mingw32 x86_64-w64-mingw32)
source "$(dirname "$0")/apt-sources.sh"

stamp() { echo "$prefix/$1/share/libsndfile-$version.built"; }
todo=()
for t in "${triplets[@]}"; do [ -e "$(stamp "$t")" ] || todo+=("$t"); done
((${#todo[@]})) || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "building libsndfile $version for ${todo[*]} into $prefix"
# The source through apt, from where this machine's apt takes its packages:
# its own entries read again as deb-src, in a private list and cache, so the
# machine's apt configuration stays as it is. apt checks the archive's
# signature and each file against the signed index.
chmod 755 "$work"  # apt fetches as its own user where that user can reach the folder
mapfile -t apt_options < <(apt_private_dir "$work/apt")
apt_source_list "$work/apt/parts/debian-sources.sources" ||
  { echo "apt has no Debian package sources configured to take libsndfile's source from" >&2; exit 1; }
apt-get "${apt_options[@]}" update -qq >"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log" >&2; echo "apt-get update (source lists) failed" >&2; exit 1; }
mkdir download
chown _apt download 2>/dev/null || true
(cd download && apt-get "${apt_options[@]}" source -qq --download-only "libsndfile=$version") >>"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log" >&2; echo "apt-get source libsndfile=$version failed" >&2; exit 1; }
cd "$work/download"
echo "$dsc_sha256  $dsc" | sha256sum --quiet -c - || { echo "$dsc: checksum mismatch" >&2; exit 1; }
# The .dsc (checked above) holds the SHA-256 of the tarballs it names.
sums=$(awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on{print $1"  "$3}' "$dsc")
sha256sum --quiet -c <<<"$sums" || { echo "libsndfile source: checksum mismatch" >&2; exit 1; }
# Checked already; there is no keyring here for the uploader's signature.
dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null
cd "$work"

for t in "${todo[@]}"; do
  flags="-O2 -ffile-prefix-map=$work/src=libsndfile"
  [ "$t" = i686-w64-mingw32 ] && flags="$flags -msse2 -mfpmath=sse"
  cmake -S src -B "build-$t" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$t-gcc-posix" -DCMAKE_CXX_COMPILER="$t-g++-posix" -DCMAKE_RC_COMPILER="$t-windres" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$t" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$flags" \
    -DCMAKE_INSTALL_PREFIX="$prefix/$t" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
    >"build-$t.log" 2>&1 || { tail -20 "build-$t.log" >&2; exit 1; }
  cmake --build "build-$t" -j "$(nproc)" >>"build-$t.log" 2>&1 || { tail -20 "build-$t.log" >&2; exit 1; }
  cmake --install "build-$t" >>"build-$t.log" 2>&1
  install -D -m 644 src/COPYING "$prefix/$t/share/doc/libsndfile/COPYING"
  touch "$(stamp "$t")"
done
