#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the key-finding accuracy benchmark over files that Debian machines have, in two fixed
# lists: the files the analysis was tuned on, and a held-out half that it never saw while its
# thresholds were chosen, whose figures are the ones to quote; then the families whose other
# answers come close to the key's, over held-out files. A file that this machine lacks is
# skipped, and said to be.
#
#   KEYFIND_ACCURACY=build-bench/bench/find_key_accuracy bench/find_key_accuracy.sh [--quick]
set -euo pipefail
program=${KEYFIND_ACCURACY:-build-bench/bench/find_key_accuracy}
trials=100
[ "${1:-}" = --quick ] && trials=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first existing file of those named, or nothing.
first_of() {
  local file
  for file in "$@"; do
    [ -s "$file" ] && { echo "$file"; return; }
  done
  return 0
}

# made NAME COMMAND...: the file NAME in the work folder, from the command's output.
made() {
  local name=$1
  shift
  if "$@" >"$work/$name" 2>/dev/null && [ -s "$work/$name" ]; then
    echo "$work/$name"
  else
    echo "skipped: $name (this machine has not what it is made from)" >&2
  fi
}

# Two halves of one corpus, each with every kind: text (English, CR LF, UTF-16, translated),
# manual pages, C source, programs for Linux and Windows, tables of numbers, images, compressed
# data, random bytes. The lists were fixed before the analysis was tuned on the first half.
windows_libraries=(/usr/x86_64-w64-mingw32/lib/*.dll /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll)
tuning=(
  /usr/share/common-licenses/GPL-3
  "$(made GPL-3.crlf sed 's/$/\r/' /usr/share/common-licenses/GPL-3)"
  "$(made GPL-3.utf16le iconv -f UTF-8 -t UTF-16LE /usr/share/common-licenses/GPL-3)"
  "$(made dpkg.de.1 sh -c 'zcat /usr/share/man/de/man1/dpkg*.1.gz')"
  "$(made bash.1 zcat /usr/share/man/man1/bash.1.gz)"
  "$(made headers.h cat /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h)"
  "$(command -v bash)"
  "$(first_of "${windows_libraries[@]}")"
  "$(made zoneinfo.europe sh -c "find /usr/share/zoneinfo/Europe -maxdepth 1 -type f |
    LC_ALL=C sort | xargs -r -d '\n' cat")"
  "$(made icons.png sh -c "find /usr/share/icons /usr/share/pixmaps -name '*.png' -size +8k \
    2>/dev/null | LC_ALL=C sort | head -n 40 | xargs -r -d '\n' cat")"
  /usr/share/doc/bash/changelog.Debian.gz
  "$(made random head -c 1048576 /dev/urandom)"
)
held_out=(
  /usr/share/common-licenses/GPL-2
  "$(made GPL-2.crlf sed 's/$/\r/' /usr/share/common-licenses/GPL-2)"
  "$(made GPL-2.utf16be iconv -f UTF-8 -t UTF-16BE /usr/share/common-licenses/GPL-2)"
  "$(made shadow.ru.8 sh -c 'zcat /usr/share/man/ru/man8/*.8.gz')"
  "$(made ls.1 zcat /usr/share/man/man1/ls.1.gz)"
  "$(made unistd.h cat /usr/include/unistd.h /usr/include/fcntl.h)"
  /usr/bin/ls
  "$(first_of "${windows_libraries[@]:1}")"
  "$(made zoneinfo.america sh -c "find /usr/share/zoneinfo/America -maxdepth 1 -type f |
    LC_ALL=C sort | xargs -r -d '\n' cat")"
  "$(made more-icons.png sh -c "find /usr/share/icons /usr/share/pixmaps -name '*.png' \
    -size +8k 2>/dev/null | LC_ALL=C sort | tail -n +41 | head -n 40 | xargs -r -d '\n' cat")"
  /usr/share/doc/dpkg/changelog.gz
  "$(made more-random head -c 1048576 /dev/urandom)"
)

# Whole files, whose formats fix bytes at their start and end, in two halves of a list each:
# small PNG icons (not those of the icon files above), Debian's compressed changelogs (not
# bash's), and files of up to 4 MiB of each format this machine has (20 to each half).
listed() {
  local name=$1 lines=$2
  shift 2
  "$@" 2>/dev/null | LC_ALL=C sort | sed -n "$lines" >"$work/$name"
  if [ -s "$work/$name" ]; then
    echo "$work/$name"
  else
    echo "skipped: $name (this machine has no such files)" >&2
  fi
}
# The files named on standard input that start with these bytes (printf's escapes).
starting_with() {
  local file
  while IFS= read -r file; do
    cmp -s -n "$(printf "$1" | wc -c)" <(printf "$1") "$file" && echo "$file"
  done
}
small_icons() { find /usr/share/icons /usr/share/pixmaps -name '*.png' -size -8k; }
changelogs() { find /usr/share/doc -name changelog.Debian.gz ! -path '*/doc/bash/*'; }
of_format() { find "${@:2}" -type f -name "$1" -size -4M; }
debs() { of_format '*.deb' /var/cache/apt/archives; }
elfs() { find /usr/bin -maxdepth 1 -type f -size -4M | starting_with '\177ELF'; }
dlls() { of_format '*.dll' /usr/x86_64-w64-mingw32/lib /usr/lib/x86_64-linux-gnu/wine; }
mos() { of_format '*.mo' /usr/share/locale; }
pycs() { of_format '*.pyc' /usr/lib/python3; }
ttfs() { of_format '*.ttf' /usr/share/fonts; }
jars() { of_format '*.jar' /usr/share/java; }
wavs() { of_format '*.wav' /usr/share/sounds; }
gifs() { of_format '*.gif' /usr/share; }
jpegs() { of_format '*.jpg' /usr/share; }
pdfs() { of_format '*.pdf' /usr/share; }
# Each format's name and the function that lists its files.
formats=(
  "Debian packages" debs "ELF programs" elfs "Windows DLLs" dlls "gettext catalogues" mos
  "Python modules" pycs "TrueType fonts" ttfs "Java archives" jars "WAV sounds" wavs
  "GIF images" gifs "JPEG images" jpegs "PDF documents" pdfs
)
tuning_whole=(
  "PNG icons, whole" "$(listed icons.list 1,100p small_icons)"
  "changelogs (gzip), whole" "$(listed changelogs.list 1,50p changelogs)"
)
held_out_whole=(
  "PNG icons, whole" "$(listed more-icons.list 101,200p small_icons)"
  "changelogs (gzip), whole" "$(listed more-changelogs.list 51,100p changelogs)"
)
for ((k = 0; k < ${#formats[@]}; k += 2)); do
  tuning_whole+=("${formats[k]}, whole" "$(listed "${formats[k + 1]}.list" 1,20p "${formats[k + 1]}")")
  held_out_whole+=("${formats[k]}, whole"
    "$(listed "more-${formats[k + 1]}.list" 21,40p "${formats[k + 1]}")")
done

# Each file in a process of its own, as many at once as there are processors, and each list of
# whole files in one; the table in the lists' order.
run() {
  local label=$1
  local -n pieces_of=$2 whole_of=$3
  local files=() file n=0 k
  for file in "${pieces_of[@]}"; do
    [ -n "$file" ] && [ -s "$file" ] && files+=("$file")
  done
  echo "== $label"
  mkdir -p "$work/out"
  rm -f "$work/out/"*
  start() {
    n=$((n + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do
      wait -n || true
    done
    "$program" --trials="$trials" "$@" >"$work/out/$(printf '%03d' "$n")" &
  }
  for file in "${files[@]}"; do
    start --sizes=128,256,1024,4096,16384,65536 "$file"
  done
  for ((k = 0; k < ${#whole_of[@]}; k += 2)); do
    if [ -n "${whole_of[k + 1]}" ]; then
      mapfile -t listed_files <"${whole_of[k + 1]}"
      start --whole="${whole_of[k]}" "${listed_files[@]}"
    fi
  done
  wait || true
  local wrong=0 table
  for table in "$work/out/"*; do
    [ "$table" = "$work/out/001" ] && head -n 1 "$table"
    sed -n '2,$p' "$table" | grep -v '^sure but wrong'
    wrong=$((wrong + $(sed -n 's/^sure but wrong, over all: //p' "$table")))
  done
  echo "sure but wrong, over all: $wrong"
  mix "$work/out/"*
  [ "$wrong" -eq 0 ]
}

# The whole files' formats mixed in equal parts: each format's share exact and sure, averaged,
# so that a format with many files here counts no more than one with few.
mix() {
  cat "$@" | awk 'substr($0, 25) ~ /^ +whole / {
      n = split(substr($0, 25), field, " ")
      if (field[2] > 0) { formats++; exact += field[3] / field[2]; sure += field[6] / field[2] }
    }
    END {
      if (formats > 0)
        printf "whole files, their %d formats in equal parts: %.1f %% exact, %.1f %% sure\n",
               formats, 100 * exact / formats, 100 * sure / formats
    }'
}

# The families whose other answers come close to the key's own (a key that repeats a unit, a
# file keyed twice, a key longer than looked for, a piece from within, the never keyed, pixels
# and records), over held-out text and a held-out program.
families() {
  echo "== held out, the families whose other answers are close"
  "$program" --trials="$trials" --sizes=1024,4096,16384 --families "${held_out[0]}" /usr/bin/ls
}

# Notes under one key: 20 pieces of 100 bytes of held-out texts under one key of 16 bytes.
several() {
  echo "== held out, 20 notes of 100 bytes under one key"
  "$program" --trials="$trials" --several=20x100 "${held_out[0]}" "${held_out[1]}" \
    "${held_out[3]}" "${held_out[4]}" "${held_out[5]}"
}

status=0
run "the files the analysis was tuned on" tuning tuning_whole || status=1
run "held out: never seen while tuning" held_out held_out_whole || status=1
families || status=1
several || status=1
exit $status
