#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every release file twice with packaging/release.sh, from two copies of the same commit,
# and checks that both builds give the same bytes. The second copy differs in all that a build
# on another machine may: its folder is elsewhere and deeper, with a space in its path; its
# files have other times; and it is built a day later by the clock, under another umask, time
# zone and locale (the C locale, with Python's UTF-8 mode off).
#
#   tests/reproducible_check.sh
#
# Needs faketime (Debian: apt-get install faketime) besides what the release build needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v faketime >/dev/null || { echo "needs faketime (Debian: apt-get install faketime)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# copy_of DIR: the sources of the last commit, or of this tree outside a Git checkout.
copy_of() {
  mkdir -p "$(dirname "$1")"
  if [ -d "$root/.git" ]; then
    git clone -q "$root" "$1"
  else
    cp -a "$root" "$1"  # keeps the files' times, which then date the release
    rm -rf "$1"/build* "$1/release"
  fi
}

# release DIR [WORDS...]: builds the release files of the copy in DIR, behind WORDS.
release() {
  local dir=$1
  shift
  if ! (cd "$dir" && "$@" packaging/release.sh "$dir/release" >"$dir.log" 2>&1); then
    tail -n 40 "$dir.log"
    echo "FAIL: the release build in $dir failed"
    exit 1
  fi
}

first=$work/first
second="$work/second copy/a little deeper/keyadd"
copy_of "$first"
copy_of "$second"
# Other times for every file of the second copy: a clone's files are as new as the clone, and
# the release's time must come from the commit, never from them.
find "$second" -path "$second/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +

release "$first" env TZ=UTC LC_ALL=C.UTF-8 sh -c 'umask 022; exec "$@"' sh
release "$second" faketime '+1 day' env TZ=Pacific/Kiritimati LC_ALL=C PYTHONUTF8=0 \
  sh -c 'umask 002; exec "$@"' sh

failures=0
for file in "$first"/release/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$second/release/$name"; then
    echo "same bytes: $name, $(sha256sum <"$file" | cut -c1-16)..."
  else
    echo "FAIL: two builds of one commit gave different $name"
    failures=$((failures + 1))
  fi
done
[ "$(ls "$first/release")" = "$(ls "$second/release")" ] ||
  { echo "FAIL: the two builds gave different files"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "reproducible: $(ls "$first/release" | wc -l) release files, the same bytes from both builds"
