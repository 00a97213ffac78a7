#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the Windows and the DOS builds as zips and checks that each is laid out as its users
# expect: the Windows zip unpacks into one folder with the two stripped programs and the guide
# and license as CR LF text; the DOS zip is a FreeDOS package (8.3 names, Deflate, the
# description in APPINFO, the programs in BIN, the documents in DOC, the sources in SOURCE),
# whose KEYADD.COM is then run once under DOSBox against the Linux build.
#
#   tests/zip_check.sh [WINDOWS_BUILD_DIR] [DOS_BUILD_DIR] [NATIVE_BUILD_DIR]
#                      (build-windows, build-dos and build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows=$(cd "${1:-$root/build-windows}" && pwd)
dos=$(cd "${2:-$root/build-dos}" && pwd)
native=$(cd "${3:-$root/build}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# pack BUILD_DIR ZIP_NAME: makes the zip and unpacks it into $work/ZIP_NAME.
pack() {
  (cd "$1" && cpack -G ZIP >/dev/null) || { fail "cpack -G ZIP failed in $1"; return 1; }
  [ -f "$1/$2" ] || { fail "no $2 in $1"; return 1; }
  mkdir "$work/$2"
  unzip -q "$1/$2" -d "$work/$2"
}

# The files in a zip, folders left out, one a line, sorted.
files_in() { unzip -Z1 "$1" | grep -v '/$' | sort; }

# same_list ZIP EXPECTED...: the zip holds exactly these files.
same_list() {
  local zip=$1 listed expected
  shift
  listed=$(files_in "$zip")
  expected=$(printf '%s\n' "$@" | sort)
  [ "$listed" = "$expected" ] ||
    fail "$(basename "$zip") holds $(echo "$listed" | tr '\n' ' '), not $(echo "$expected" | tr '\n' ' ')"
}

# crlf_copy FILE ORIGINAL: FILE is ORIGINAL with every line ended by CR LF.
crlf_copy() {
  [ "$(tr -d '\r' <"$1")" = "$(cat "$2")" ] || fail "$1 is not $(basename "$2")"
  [ "$(grep -c $'\r$' "$1")" = "$(wc -l <"$1")" ] || fail "$1 has lines without CR LF"
}

# The guide is read on 80-column consoles, DOS's among them: no line reaches the last column,
# none ends in a blank, an indent is a multiple of two, and sections are parted by two blank
# lines at most.
guide_layout() {
  awk -v file="$1" '
    { sub(/\r$/, "") }
    length($0) > 79 { print "FAIL: " file " line " NR " has " length($0) " columns" }
    / $/ { print "FAIL: " file " line " NR " ends in a blank" }
    match($0, /^ +/) && RLENGTH % 2 { print "FAIL: " file " line " NR " has an odd indent" }
    /^$/ { if (++blank == 3) print "FAIL: " file " line " NR " is a third blank line"; next }
    { blank = 0 }' "$1"
}
layout=$(guide_layout "$root/readme.txt")
[ -z "$layout" ] || { echo "$layout"; failures=$((failures + 1)); }

# Windows: one folder, to unpack anywhere.
zip=keyadd-$version-win64.zip
folder=keyadd-$version-win64
if pack "$windows" "$zip"; then
  same_list "$windows/$zip" "$folder/keyadd.exe" "$folder/keyfind.exe" "$folder/keysub.exe" \
    "$folder/readme.txt" "$folder/LICENSE.txt"
  crlf_copy "$work/$zip/$folder/readme.txt" "$root/readme.txt"
  crlf_copy "$work/$zip/$folder/LICENSE.txt" "$root/LICENSE"
  for program in keyadd.exe keysub.exe keyfind.exe; do
    x86_64-w64-mingw32-objdump -h "$work/$zip/$folder/$program" |
      grep -E 'debug|symtab' >/dev/null && fail "$program in the zip is not stripped"
    # The version resource, as UTF-16 strings, and its fixed part's file version.
    # (No grep -q in these pipes: stopping early, it would fail the pipe by a closed pipe.)
    strings -a -el "$work/$zip/$folder/$program" | grep -x -A1 FileVersion | tail -n 1 |
      grep -x "$version" >/dev/null || fail "$program has no version resource for $version"
  done
  echo "checked: $zip"
fi

# DOS: a FreeDOS package.
zip=keyadd.zip
if pack "$dos" "$zip"; then
  unpacked=$work/$zip
  same_list "$dos/$zip" APPINFO/KEYADD.LSM BIN/KEYADD.COM BIN/KEYSUB.COM DOC/KEYADD/README.TXT \
    DOC/KEYADD/LICENSE.TXT SOURCE/KEYADD/SOURCES.ZIP
  while IFS= read -r name; do
    IFS=/ read -r -a parts <<<"${name%/}"
    for part in "${parts[@]}"; do
      [[ "$part" =~ ^[A-Z0-9_~-]{1,8}(\.[A-Z0-9_~-]{1,3})?$ ]] || fail "$name is not an 8.3 name"
    done
  done < <(unzip -Z1 "$dos/$zip")
  # Every file Deflate-compressed, as FreeDOS's installer reads them.
  methods=$(unzip -v "$dos/$zip" | awk 'NF == 8 && $8 !~ /\/$/ && $1 ~ /^[0-9]+$/ { print $2 }' |
    sed 's/:.*//' | sort -u)
  [ "$methods" = Defl ] || fail "$zip compresses with $(echo "$methods" | tr '\n' ' ')"
  crlf_copy "$unpacked/DOC/KEYADD/README.TXT" "$root/readme.txt"
  crlf_copy "$unpacked/DOC/KEYADD/LICENSE.TXT" "$root/LICENSE"
  for program in KEYADD KEYSUB; do
    cmp -s "$unpacked/BIN/$program.COM" "$dos/${program,,}.com" ||
      fail "BIN/$program.COM in the zip is not the built program"
    strings -a "$unpacked/BIN/$program.COM" | grep -x "${program,,} $version" >/dev/null ||
      fail "BIN/$program.COM does not say that it is version $version"
  done
  # The description, in the LSM format.
  lsm=$unpacked/APPINFO/KEYADD.LSM
  [ "$(grep -c $'\r$' "$lsm")" = "$(wc -l <"$lsm")" ] || fail "KEYADD.LSM has lines without CR LF"
  [ "$(head -n 1 "$lsm" | tr -d '\r')" = Begin3 ] || fail "KEYADD.LSM does not start with Begin3"
  [ "$(tail -n 1 "$lsm" | tr -d '\r')" = End ] || fail "KEYADD.LSM does not end with End"
  field() { sed -n "s/^$1: *//p" "$lsm" | tr -d '\r'; }
  for name in Title Version Entered-date Description Keywords Author Maintained-by Primary-site \
    Platforms Copying-policy; do
    [ -n "$(field "$name")" ] || fail "KEYADD.LSM has no $name"
  done
  [ "$(field Version)" = "$version" ] || fail "KEYADD.LSM gives version $(field Version)"
  day=$(field Entered-date)
  [[ "$day" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || fail "KEYADD.LSM's Entered-date $day is not YYYY-MM-DD"
  # The release's day, by the build's rule: SOURCE_DATE_EPOCH where it is set, else the commit's.
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    [ "$day" = "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)" ] ||
      fail "KEYADD.LSM's Entered-date $day is not SOURCE_DATE_EPOCH's day"
  elif [ -d "$root/.git" ]; then
    [ "$day" = "$(TZ=UTC git -C "$root" log -1 --format=%cd --date=format-local:%Y-%m-%d)" ] ||
      fail "KEYADD.LSM's Entered-date $day is not the release commit's"
  fi
  # The sources, as they are in this tree.
  mkdir "$work/sources"
  unzip -q "$unpacked/SOURCE/KEYADD/SOURCES.ZIP" -d "$work/sources"
  for file in CMakeLists.txt LICENSE src/main.cpp src/key_stream.cpp src/dos/runtime.cpp \
    tests/zip_check.sh; do
    cmp -s "$work/sources/$file" "$root/$file" || fail "SOURCES.ZIP does not hold $file as it is"
  done

  # KEYADD.COM from the package, run once under DOSBox; the Linux keysub gives the file back.
  drive=$unpacked
  head -c 70001 /dev/urandom >"$drive/DATA.BIN"
  printf '@ECHO OFF\r\n> C.TXT BIN\\KEYADD.COM DATA.BIN DATA.ENC "zip key"\r\nEXIT\r\n' >"$drive/RUN.BAT"
  printf '[sdl]\nnosound=true\n[cpu]\ncycles=max\n[autoexec]\nmount c "%s"\nc:\nCALL RUN.BAT\n' \
    "$drive" >"$work/dosbox.conf"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 dosbox -conf "$work/dosbox.conf" -exit \
    >"$work/dosbox.log" 2>&1 || fail "DOSBox did not finish: $(tail -n 3 "$work/dosbox.log")"
  [ "$(cat "$drive/C.TXT" 2>/dev/null)" = Done. ] ||
    fail "BIN\\KEYADD.COM printed $(printf '%q' "$(cat "$drive/C.TXT" 2>/dev/null)")"
  "$native/keysub" "$drive/DATA.ENC" "$work/restored" "zip key" >/dev/null ||
    fail "the Linux keysub could not read DATA.ENC"
  cmp -s "$work/restored" "$drive/DATA.BIN" ||
    fail "the Linux keysub did not restore what the package's KEYADD.COM wrote"
  echo "checked: $zip, a FreeDOS package whose KEYADD.COM runs under DOSBox"
fi

if [ "$failures" -ne 0 ]; then
  echo "zip check: $failures failures"
  exit 1
fi
echo "zip check: both zips are laid out as their users expect"
