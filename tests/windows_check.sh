#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program tests against the Windows executables under Wine: the same table as on
# Linux, with CR LF console line ends, skipping the cases that need Linux itself.
#
#   tests/windows_check.sh [NATIVE_BUILD_DIR] [WINDOWS_BUILD_DIR]    (build and build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build}
windows=${2:-$root/build-windows}
command -v wine >/dev/null || { echo "needs wine (Debian: apt-get install wine64)" >&2; exit 2; }

# A prefix of its own, made before the tests so that its first start's messages and delay stay
# out of them, and one Wine server kept running for all of them, so that each run starts fast.
export WINEDEBUG=-all WINEPREFIX
WINEPREFIX=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init >/dev/null 2>&1 || true
wineserver -w
wineserver -p
# The first program started also starts Wine's services, which outlive it holding its standard
# output open: start them here, away from the pipes the tests read to their end.
wine "$windows/keyadd.exe" </dev/null >/dev/null 2>&1 || true

"$native/tests/program_tests" --windows \
  --wrapper=env --wrapper=LC_ALL=C.UTF-8 --wrapper=wine \
  --program=keyadd:add:"$windows/keyadd.exe" --program=keysub:subtract:"$windows/keysub.exe"
