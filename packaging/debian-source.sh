#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian source package of this source tree in FOLDER: the release's source tarball as
# keyadd-VERSION.tar.gz and, the same bytes, as the orig tarball keyadd_VERSION.orig.tar.gz; the
# debian tarball and the .dsc that dpkg-source makes from it. The .dsc is unsigned: whoever
# uploads the package signs it. Two trees of one commit give the same bytes.
#
#   packaging/debian-source.sh FOLDER     (prints the .dsc's path)
#
# Needs dpkg-dev.
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:?usage: $0 FOLDER}"
out=$(cd "$1" && pwd)
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt")
debian_version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [ "$debian_version" != "$version-1" ]; then
  echo "debian source: debian/changelog's version is $debian_version, not $version-1:" \
    "remake it from NEWS.md (cmake -D SOURCE_DIR=. -P cmake/source-changelog.cmake)" >&2
  exit 1
fi
tarball=$("$root/packaging/source-tarball.sh" "$out")
cp "$tarball" "$out/keyadd_$version.orig.tar.gz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Unpacked from the tarball, every file has the release's time, and the debian tarball with it.
cp "$tarball" "$work/keyadd_$version.orig.tar.gz"
tar -xzf "$tarball" -C "$work"
(cd "$work" && dpkg-source --build "keyadd-$version" >/dev/null)
cp "$work/keyadd_$version-1.dsc" "$work/keyadd_$version-1.debian.tar.xz" "$out/"
echo "$out/keyadd_$version-1.dsc"
