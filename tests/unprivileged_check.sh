#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program tests as a user who is not root, as the programs' users are: root may read,
# write and search anything, which hides the checks that permissions decide. As root, the tests
# run as nobody from a copy of the build that nobody may read; as anyone else, as they are.
#
#   tests/unprivileged_check.sh [BUILD_DIR]    (build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  exec "$build/tests/program_tests"
fi
command -v runuser >/dev/null || { echo "needs runuser (Debian: util-linux)" >&2; exit 2; }

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp "$build/keyadd" "$build/keysub" "$build/keyfind" "$build/tests/program_tests" \
  "$build/tests/libfault_shim.so" "$copy/"
chmod 755 "$copy"
cd /
runuser -u nobody -- env TMPDIR=/tmp "$copy/program_tests" \
  --program=keyadd:add:"$copy/keyadd" --program=keysub:subtract:"$copy/keysub" \
  --keyfind="$copy/keyfind" --fault-shim="$copy/libfault_shim.so"
