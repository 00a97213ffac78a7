#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes keyfind's model of neighbouring bytes, src/neighbour_tables.inc (pairs of bytes) and
# src/neighbour_threes.inc (text's threes), from the Debian packages that model/corpus.txt pins: each .deb is downloaded (apt-get download, or straight
# from the archive's pool where apt knows no Debian 12), checked against its SHA256 and
# unpacked with dpkg-deb, never installed; the files that the corpus names are learnt from.
# With --check, the tables made are compared with those committed instead of written.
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
tables=(neighbour_tables.inc neighbour_threes.inc)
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
  # A group is named within its kind: a package's headers and its libraries are two groups.
  bytes_of_group=$work/$kind.$group
  if [ ! -e "$bytes_of_group" ]; then
    groups+=("$kind:$bytes_of_group")
  fi
  before=$(stat -c %s "$bytes_of_group" 2>/dev/null || echo 0)
  take "$deb" "$pattern" "$except" >>"$bytes_of_group"
  if [ "$(stat -c %s "$bytes_of_group")" = "$before" ]; then
    echo "make_neighbour_tables: no file of $package matches $pattern" >&2
    exit 1
  fi
done <"$root/model/corpus.txt"
for group in "${groups[@]}"; do
  truncate -s '<2097152' "${group#*:}"
done

"${CXX:-c++}" -std=c++20 -O2 -o "$work/learn_neighbours" "$root/model/learn_neighbours.cpp"
"$work/learn_neighbours" "$work/${tables[0]}" "$work/${tables[1]}" "${groups[@]}"
for table in "${tables[@]}"; do
  if $check; then
    if cmp -s "$work/$table" "$root/src/$table"; then
      echo "src/$table is what model/corpus.txt makes ($(wc -c <"$root/src/$table") bytes)"
    else
      echo "make_neighbour_tables: src/$table differs from what model/corpus.txt makes" >&2
      exit 1
    fi
  else
    cp "$work/$table" "$root/src/$table"
    echo "wrote src/$table ($(wc -c <"$root/src/$table") bytes) from ${#groups[@]} groups"
  fi
done
