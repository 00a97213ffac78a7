#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes keyfind's model of neighbouring bytes, src/neighbour_tables.inc, from the Debian
# packages that model/corpus.txt pins: each .deb is downloaded (apt-get download, or straight
# from the archive's pool where apt knows no Debian 12), checked against its SHA256 and
# unpacked with dpkg-deb, never installed; the files that the corpus names are learnt from.
# With --check, the table made is compared with the one committed instead of written.
#
#   model/make_neighbour_tables.sh [--check] [CACHE]
#
# CACHE keeps the downloads (by default a folder of the user's cache); a .deb already there
# with the right SHA256 is not downloaded again. Exit status 77: a package could not be had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/keyadd-neighbour-corpus}
mirror=${DEBIAN_MIRROR:-https://deb.debian.org/debian}
table=$root/src/neighbour_tables.inc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"

have() { [ -s "$1" ] && [ "$(sha256sum <"$1" | cut -c1-64)" = "$2" ]; }

# fetch PACKAGE VERSION SHA256 POOL_PATH: the path of the checked .deb in the cache.
fetch() {
  local package=$1 version=$2 sum=$3 pool=$4
  local deb=$cache/${pool##*/}
  if ! have "$deb" "$sum"; then
    rm -f "$deb"
    (cd "$work" && apt-get download "$package=$version" >/dev/null 2>&1 &&
      mv -- "$work"/*.deb "$deb") ||
      curl -fsSL --retry 3 -o "$deb" "$mirror/$pool" ||
      wget -q -O "$deb" "$mirror/$pool" || true
  fi
  if ! have "$deb" "$sum"; then
    echo "make_neighbour_tables: cannot get $package $version with SHA256 $sum" \
      "(neither apt-get download nor $mirror/$pool gave it)" >&2
    exit 77
  fi
  echo "$deb"
}

# take DEB PATTERN EXCEPT: the bytes of the files of the package that the corpus names.
take() {
  local unpacked=$work/unpacked file
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  dpkg-deb -x "$1" "$unpacked"
  (cd "$unpacked" && find . -type f | LC_ALL=C sort | grep -E -- "$2" |
    { if [ "$3" = - ]; then cat; else grep -v -E -- "$3" || true; fi; }) |
    while IFS= read -r file; do
      case $file in
        *.gz) gzip -dc -- "$unpacked/$file" ;;
        *) cat -- "$unpacked/$file" ;;
      esac
    done
}

groups=()
while read -r kind group package version sum pool pattern except; do
  case $kind in '' | '#'*) continue ;; esac
  deb=$(fetch "$package" "$version" "$sum" "$pool")
  if [ ! -e "$work/$group" ]; then
    groups+=("$kind:$work/$group")
  fi
  before=$(stat -c %s "$work/$group" 2>/dev/null || echo 0)
  take "$deb" "$pattern" "$except" >>"$work/$group"
  if [ "$(stat -c %s "$work/$group")" = "$before" ]; then
    echo "make_neighbour_tables: no file of $package matches $pattern" >&2
    exit 1
  fi
done <"$root/model/corpus.txt"
for group in "${groups[@]}"; do
  truncate -s '<2097152' "${group#*:}"
done

"${CXX:-c++}" -std=c++20 -O2 -o "$work/learn_neighbours" "$root/model/learn_neighbours.cpp"
"$work/learn_neighbours" "$work/table.inc" "${groups[@]}"
if $check; then
  if cmp -s "$work/table.inc" "$table"; then
    echo "src/neighbour_tables.inc is what model/corpus.txt makes ($(wc -c <"$table") bytes)"
  else
    echo "make_neighbour_tables: src/neighbour_tables.inc differs from what model/corpus.txt makes" >&2
    exit 1
  fi
else
  cp "$work/table.inc" "$table"
  echo "wrote src/neighbour_tables.inc ($(wc -c <"$table") bytes) from ${#groups[@]} groups"
fi
