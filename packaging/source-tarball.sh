#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the release's sources, as the DOS package holds them, into FOLDER/keyadd-VERSION.tar.gz,
# in one folder keyadd-VERSION, every file dated by the release's time and owned by no one. The
# time is the packages' own: SOURCE_DATE_EPOCH, else the last commit's, else the newest of the
# release's files. The Debian source package's orig tarball is this file.
#
#   packaging/source-tarball.sh FOLDER     (prints the tarball's path)
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:?usage: $0 FOLDER}" && pwd)
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt")
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
cmake -D SOURCE_DIR="$root" -D OUTPUT="$listing" -P "$root/cmake/list-release-files.cmake"
time=${SOURCE_DATE_EPOCH:-}
if ! [[ "$time" =~ ^[0-9]+$ ]]; then
  if [ -e "$root/.git" ]; then
    time=$(git -C "$root" log -1 --format=%ct)
  else
    time=$(cd "$root" && xargs -d '\n' stat -c %Y -- <"$listing" | sort -n | tail -n 1)
  fi
fi
(cd "$root" && LC_ALL=C tar --create --format=gnu --sort=name --mtime="@$time" --owner=0 \
  --group=0 --numeric-owner --mode='u+rw,go=u-w' --transform="s,^,keyadd-$version/," \
  --files-from="$listing") | gzip -9 -n >"$out/keyadd-$version.tar.gz"
echo "$out/keyadd-$version.tar.gz"
