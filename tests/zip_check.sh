#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the Windows and the DOS builds as zips and checks that each holds exactly its files at
# its root: the two programs (the Windows ones stripped), the user's guide with CR LF line
# ends, and the license.
#
#   tests/zip_check.sh [WINDOWS_BUILD_DIR] [DOS_BUILD_DIR]    (build-windows and build-dos)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows=$(cd "${1:-$root/build-windows}" && pwd)
dos=$(cd "${2:-$root/build-dos}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check_zip BUILD_DIR ZIP_NAME README_NAME PROGRAM...
check_zip() {
  local build=$1 zip=$2 readme=$3
  shift 3
  (cd "$build" && cpack -G ZIP >/dev/null) || { fail "cpack -G ZIP failed in $build"; return; }
  [ -f "$build/$zip" ] || { fail "no $zip in $build"; return; }
  local listed expected
  listed=$(unzip -Z1 "$build/$zip" | sort)
  expected=$(printf '%s\n' "$@" "$readme" LICENSE | sort)
  [ "$listed" = "$expected" ] || fail "$zip holds $(echo "$listed" | tr '\n' ' '), not $(echo "$expected" | tr '\n' ' ')"
  mkdir "$work/$zip"
  unzip -q "$build/$zip" -d "$work/$zip"
  local text=$work/$zip/$readme
  [ "$(tr -d '\r' <"$text")" = "$(cat "$root/readme.txt")" ] || fail "$zip: $readme is not readme.txt"
  [ "$(grep -c $'\r$' "$text")" = "$(wc -l <"$text")" ] || fail "$zip: $readme has lines without CR LF"
  cmp -s "$work/$zip/LICENSE" "$root/LICENSE" || fail "$zip: LICENSE is not the project's"
  echo "checked: $zip"
}

check_zip "$windows" "keyadd-$version-win64.zip" readme.txt keyadd.exe keysub.exe
for program in keyadd.exe keysub.exe; do
  x86_64-w64-mingw32-objdump -h "$work/keyadd-$version-win64.zip/$program" | grep -q -E 'debug|symtab' &&
    fail "$program in the zip is not stripped"
done
check_zip "$dos" "keyadd-$version-dos.zip" README.TXT KEYADD.COM KEYSUB.COM
for program in KEYADD KEYSUB; do
  cmp -s "$work/keyadd-$version-dos.zip/$program.COM" "$dos/${program,,}.com" ||
    fail "$program.COM in the zip is not the built program"
done

if [ "$failures" -ne 0 ]; then
  echo "zip check: $failures failures"
  exit 1
fi
echo "zip check: both zips hold exactly their files"
