#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package twice, from two copies of the same commit in two different folders,
# and checks that the two .deb files are byte for byte the same.
#
#   tests/reproducible_check.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_copy() {
  local dir=$1
  if [ -d "$root/.git" ]; then
    git clone -q "$root" "$dir"
  else
    cp -a "$root" "$dir"  # keeps the files' times, which then date the package
    rm -rf "$dir"/build*
  fi
  (cd "$dir" && cmake --workflow --preset package >"$dir.log" 2>&1) ||
    { cat "$dir.log"; echo "FAIL: the package build in $dir failed"; exit 1; }
}

# The folders differ in name and in depth, so that no path can hide in the package; one has a
# space in its path, which the build must keep whole.
build_copy "$work/first"
build_copy "$work/second copy/keyadd"
first=$(ls "$work"/first/build-package/keyadd_*.deb)
second=$(ls "$work"/second\ copy/keyadd/build-package/keyadd_*.deb)
if ! cmp "$first" "$second"; then
  echo "FAIL: two builds of one commit gave different packages"
  exit 1
fi
echo "reproducible: two builds gave the same $(basename "$first"), $(sha256sum <"$first" | cut -c1-16)..."
