#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every release file of this source tree into one folder, with a SHA256SUMS file beside
# them: the Debian packages for amd64, arm64 and armhf, the Windows zip, the DOS zip (a FreeDOS
# package), the browser page, the source tarball and the Debian source package. Each is the same
# bytes whoever builds it, wherever and whenever: every time in them is the release's
# (SOURCE_DATE_EPOCH, or the last commit's).
#
#   packaging/release.sh [FOLDER]    (release, beside the sources)
#
# Needs what each build needs (see the README): dpkg-dev, the ARM cross libraries for clang and
# the targets' own C libraries, MinGW-w64, clang with g++-multilib, emscripten and Python 3.
# With a node that is not Debian's own, emcc needs NODE_PATH.
set -euo pipefail
# As dpkg-buildpackage does: CPack gives the members of a .deb the modes the umask leaves.
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/release}
cd "$root"
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)

# build WORKFLOW: runs one workflow preset, its output kept in a log unless it fails.
build() {
  local log
  log=$(mktemp)
  if ! cmake --workflow --preset "$1" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "release: the $1 build failed" >&2
    exit 1
  fi
  rm -f "$log"
}

build package
build package-arm64
build package-armhf
build windows
build dos
NODE_PATH=${NODE_PATH:-/usr/share/nodejs} build web

mkdir -p "$out"
files=(
  "build-package/keyadd_${version}_$(dpkg --print-architecture).deb"
  "build-package-arm64/keyadd_${version}_arm64.deb"
  "build-package-armhf/keyadd_${version}_armhf.deb"
  "build-windows/keyadd-$version-win64.zip"
  "build-web/keyadd-$version.html"
)
names=()
for file in "${files[@]}"; do
  cp "$file" "$out/"
  names+=("$(basename "$file")")
done
# FreeDOS installs a package by its 8.3 name, keyadd.zip; the release names its version too.
cp build-dos/keyadd.zip "$out/keyadd-$version-freedos.zip"
names+=("keyadd-$version-freedos.zip")

# The sources, and the Debian source package made of them: the .dsc, the orig tarball (the
# source tarball's bytes) and the debian tarball.
source_package=$(basename "$(packaging/debian-source.sh "$out")" .dsc)
names+=("keyadd-$version.tar.gz" "keyadd_$version.orig.tar.gz" "$source_package.debian.tar.xz"
        "$source_package.dsc")
(cd "$out" && LC_ALL=C sha256sum "${names[@]}" >SHA256SUMS)
echo "release: ${names[*]} and SHA256SUMS in $out"
