# shellcheck shell=bash
# Reads the machine's own apt sources, so the scripts reach Debian where this
# machine's apt is set up to reach it (a mirror, a proxy, a snapshot) and hold
# no address of their own. Sourced by install-deps.sh and build-sndfile-mingw.sh.
#
#   apt_entries               every enabled entry, one line each:
#                             TYPES|URIS|SUITES|COMPONENTS|SIGNED-BY (lists space-separated)
#   apt_mirror_for SUITE      "URI|SIGNED-BY" of the first binary entry serving SUITE
#   apt_source_list FILE      the binary entries again as deb-src entries, into FILE
#   apt_private_dir DIR       the options that point apt at DIR for its source
#                             list, package lists and cache (the machine's stay as they are)

# The folder apt reads its sources from, as apt itself is configured.
apt_etc() {
  local sourcelist sourceparts
  eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
  printf '%s\n%s\n' "${sourcelist:-/etc/apt/sources.list}" "${sourceparts:-/etc/apt/sources.list.d/}"
}

apt_entries() {
  local list parts
  { read -r list; read -r parts; } < <(apt_etc)
  # One-line style: deb [options] uri suite component...
  local files=()
  [ -f "$list" ] && files+=("$list")
  for f in "$parts"*.list; do [ -f "$f" ] && files+=("$f"); done
  if ((${#files[@]})); then
    awk '
      /^[ \t]*(deb|deb-src)[ \t]/ {
        type = $1; i = 2; signed = ""
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        uri = $i; suite = $(i + 1); comps = ""
        for (k = i + 2; k <= NF && $k !~ /^#/; k++) comps = comps (comps == "" ? "" : " ") $k
        print type "|" uri "|" suite "|" comps "|" signed
      }' "${files[@]}"
  fi
  # deb822 style: paragraphs of fields.
  for f in "$parts"*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types != "" && tolower(enabled) != "no") print types "|" uris "|" suites "|" comps "|" signed
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[A-Za-z-]+:/ {
        key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (key == "types") types = value
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "components") comps = value
        else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = value
      }
      END { flush() }' "$f"
  done
}

apt_mirror_for() {
  local suite="$1" types uris suites comps signed
  while IFS='|' read -r types uris suites comps signed; do
    [[ " $types " == *" deb "* && " $suites " == *" $suite "* ]] || continue
    printf '%s|%s\n' "${uris%% *}" "$signed"
    return 0
  done < <(apt_entries)
  return 1
}

apt_source_list() {
  local out="$1" types uris suites comps signed n=0
  : >"$out"
  while IFS='|' read -r types uris suites comps signed; do
    [[ " $types " == *" deb "* ]] || continue
    {
      echo "Types: deb-src"
      echo "URIs: $uris"
      echo "Suites: $suites"
      echo "Components: $comps"
      [ -n "$signed" ] && echo "Signed-By: $signed"
      echo
    } >>"$out"
    n=$((n + 1))
  done < <(apt_entries)
  ((n))
}

apt_private_dir() {
  local dir="$1"
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache/archives/partial"
  printf '%s\n' -o "Dir::Etc::sourcelist=$dir/none.list" -o "Dir::Etc::sourceparts=$dir/parts" \
    -o "Dir::State::lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
}
