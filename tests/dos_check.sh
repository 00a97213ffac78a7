#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs keyadd.com and keysub.com under DOSBox through a table of cases, all in one batch file
# and one DOSBox start, then checks the console bytes (CR LF line ends), the ERRORLEVEL and
# the bytes of every file in the folder, those that must stay untouched included. The
# expected outputs come from the Linux keyadd and keysub, so a file made on one system must
# come back on the other.
#
#   tests/dos_check.sh [NATIVE_BUILD_DIR] [DOS_BUILD_DIR]    (build and build-dos)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)
dos=$(cd "${2:-$root/build-dos}" && pwd)
command -v dosbox >/dev/null || { echo "needs dosbox (Debian: apt-get install dosbox)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drive=$work/drive
expected=$work/expected
mkdir -p "$drive/SUBDIR" "$expected"
cp "$dos/keyadd.com" "$drive/KEYADD.COM"
cp "$dos/keysub.com" "$drive/KEYSUB.COM"

# Inputs: every byte value, CR, LF and the DOS end-of-file mark 26 among them; files past 64 KiB
# and past 16 MiB, whose offsets need 32-bit counts.
head -c 4096 /dev/urandom >"$drive/IN.BIN"
printf '\x00\xff\r\n\x1a' >>"$drive/IN.BIN"
head -c 70001 /dev/urandom >"$drive/BIG.BIN"
head -c $((16 * 1024 * 1024 + 4099)) /dev/urandom >"$drive/HUGE.BIN"
printf 'previous output, longer than nothing' >"$drive/OLD.BIN"
printf 'must stay as it is' >"$drive/KEEP.BIN"
head -c 10000 /dev/urandom >"$drive/LONG.BIN"
cp "$drive/IN.BIN" "$drive/ALIAS1.BIN"
cp "$drive/IN.BIN" "$drive/ALIAS2.BIN"
"$native/keyadd" "$drive/IN.BIN" "$drive/LINUX.BIN" 'made on Linux' >/dev/null

batch=$drive/CASES.BAT
: >"$batch"
cases=0
declare -A run console status

# case PROGRAM 'ARGUMENTS' 'CONSOLE TEXT' STATUS: one run of the batch file.
case_() {
  cases=$((cases + 1))
  local n=$cases
  run[$n]="$1 $2" console[$n]=$3 status[$n]=$4
  # The redirection comes first, where an unclosed quote in the arguments cannot swallow it.
  # DOSBox creates a redirected file even behind a false IF, so each branch is reached by GOTO.
  {
    printf '> C%d.TXT %s %s\r\nIF ERRORLEVEL 2 GOTO X%d\r\nIF ERRORLEVEL 1 GOTO F%d\r\n' \
      "$n" "$1" "$2" "$n" "$n"
    printf 'ECHO 0 > S%d.TXT\r\nGOTO N%d\r\n:F%d\r\nECHO 1 > S%d.TXT\r\nGOTO N%d\r\n' \
      "$n" "$n" "$n" "$n" "$n"
    printf ':X%d\r\nECHO 2 > S%d.TXT\r\n:N%d\r\n' "$n" "$n" "$n"
  } >>"$batch"
}

# The files a run must leave, as NAME=EXPECTED-FILE; every other file must be as it was.
declare -A outputs
# made NAME PROGRAM INPUT KEY: NAME must hold what the Linux program writes for INPUT and KEY.
made() {
  local linux=$native/keyadd
  [ "$2" = KEYSUB.COM ] && linux=$native/keysub
  "$linux" "$drive/$3" "$expected/$1" "$4" >/dev/null
  outputs[$1]=$expected/$1
}

readme=$'Read the readme.txt file\n'
done_=Done.

# Argument counts: refused before any file is touched.
case_ KEYADD.COM '' "Missing arguments"$'\n'"$readme" 1
case_ KEYADD.COM 'IN.BIN' "Missing arguments"$'\n'"$readme" 1
case_ KEYADD.COM 'IN.BIN FRESH.BIN' "Missing arguments"$'\n'"$readme" 1
case_ KEYADD.COM 'IN.BIN FRESH.BIN key extra' "Too many arguments"$'\n'"$readme" 1
# The whole tail holds 126 characters at most: 125 runs, 126 may have been cut, so it is refused.
key125=$(printf 'k%.0s' $(seq 1 108))
case_ KEYADD.COM "IN.BIN T125.BIN $key125" "$done_" 0
made T125.BIN KEYADD.COM IN.BIN "$key125"
case_ KEYADD.COM "IN.BIN T126.BIN ${key125}k" "Too many arguments"$'\n'"$readme" 1

# Transforms, keys and quoting.
case_ KEYADD.COM 'IN.BIN OLD.BIN "my key"' "$done_" 0
made OLD.BIN KEYADD.COM IN.BIN 'my key'
case_ KEYADD.COM 'IN.BIN NEW.BIN k' "$done_" 0
made NEW.BIN KEYADD.COM IN.BIN k
# An existing output longer than the input is cut to the input's length once it is written.
case_ KEYADD.COM 'IN.BIN LONG.BIN k' "$done_" 0
made LONG.BIN KEYADD.COM IN.BIN k
case_ KEYADD.COM 'IN.BIN EMPTYKEY.BIN ""' "$done_" 0
made EMPTYKEY.BIN KEYADD.COM IN.BIN ''
case_ KEYADD.COM 'IN.BIN QUOTED.BIN my" "key' "$done_" 0
made QUOTED.BIN KEYADD.COM IN.BIN 'my key'
case_ KEYADD.COM 'IN.BIN OPEN.BIN "open quote	runs on' "$done_" 0
made OPEN.BIN KEYADD.COM IN.BIN $'open quote\truns on'
backslashes='a\b'\\
case_ KEYADD.COM "IN.BIN SLASH.BIN $backslashes" "$done_" 0
made SLASH.BIN KEYADD.COM IN.BIN "$backslashes"
case_ KEYADD.COM $'IN.BIN HIGH.BIN \xe9t\xe9\x80\xff' "$done_" 0
made HIGH.BIN KEYADD.COM IN.BIN $'\xe9t\xe9\x80\xff'
case_ KEYADD.COM 'IN.BIN NUL k' "$done_" 0
case_ KEYADD.COM 'BIG.BIN BIGOUT.BIN "big key"' "$done_" 0
made BIGOUT.BIN KEYADD.COM BIG.BIN 'big key'
case_ KEYADD.COM 'HUGE.BIN HUGEOUT.BIN 0123456789abcdefghij' "$done_" 0
made HUGEOUT.BIN KEYADD.COM HUGE.BIN 0123456789abcdefghij

# keysub restores what keyadd.com wrote, and what the Linux keyadd wrote.
case_ KEYSUB.COM 'OLD.BIN BACK.BIN "my key"' "$done_" 0
outputs[BACK.BIN]=$drive/IN.BIN
case_ KEYSUB.COM 'LINUX.BIN FROMLNX.BIN "made on Linux"' "$done_" 0
outputs[FROMLNX.BIN]=$drive/IN.BIN
case_ KEYSUB.COM 'HUGEOUT.BIN HUGEBACK.BIN 0123456789abcdefghij' "$done_" 0
outputs[HUGEBACK.BIN]=$drive/HUGE.BIN

# Files that cannot be opened, and the input under other spellings, leave every file alone.
case_ KEYADD.COM 'MISSING.BIN KEEP.BIN k' "Cannot open input file: MISSING.BIN"$'\n'"$readme" 1
case_ KEYADD.COM 'MISSING.BIN FRESH.BIN k' "Cannot open input file: MISSING.BIN"$'\n'"$readme" 1
case_ KEYADD.COM 'SUBDIR KEEP.BIN k' "Cannot open input file: SUBDIR"$'\n'"$readme" 1
case_ KEYADD.COM 'IN.BIN SUBDIR k' "Cannot open output file: SUBDIR"$'\n'"$readme" 1
case_ KEYADD.COM 'IN.BIN NODIR\OUT.BIN k' "Cannot open output file: NODIR\\OUT.BIN"$'\n'"$readme" 1
for spelling in 'IN.BIN' 'in.bin' '.\IN.BIN' 'C:\IN.BIN' 'c:in.bin' 'SUBDIR\..\IN.BIN'; do
  case_ KEYADD.COM "IN.BIN $spelling k" "Input and output are the same file: $spelling"$'\n'"$readme" 1
done
case_ KEYSUB.COM 'KEEP.BIN keep.bin k' "Input and output are the same file: keep.bin"$'\n'"$readme" 1

# D: is the same folder as C:, so D:\ALIAS1.BIN is ALIAS1.BIN under a name that no check can
# tell: the file is transformed in place, never emptied, and KEYSUB.COM gives it back.
case_ KEYADD.COM 'ALIAS1.BIN D:\ALIAS1.BIN k' "$done_" 0
made ALIAS1.BIN KEYADD.COM IN.BIN k
case_ KEYADD.COM 'ALIAS2.BIN D:\ALIAS2.BIN k' "$done_" 0
case_ KEYSUB.COM 'D:\ALIAS2.BIN ALIAS2.BIN k' "$done_" 0
outputs[ALIAS2.BIN]=$drive/IN.BIN

printf 'EXIT\r\n' >>"$batch"
cat >"$work/dosbox.conf" <<CONF
[sdl]
nosound=true
[cpu]
cycles=max
[autoexec]
mount c "$drive"
mount d "$drive"
c:
CALL CASES.BAT
CONF

originals=$work/originals
cp -r "$drive" "$originals"
start=$EPOCHREALTIME
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 dosbox -conf "$work/dosbox.conf" \
  -exit >"$work/dosbox.log" 2>&1 || { cat "$work/dosbox.log"; echo "FAIL: DOSBox did not finish"; exit 1; }
echo "DOSBox ran $cases cases in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for ((n = 1; n <= cases; n++)); do
  want=${console[$n]//$'\n'/$'\r\n'}
  got=$(cat "$drive/C$n.TXT" 2>/dev/null; printf x)
  got=${got%x}
  [ "$got" = "$want" ] ||
    fail "case $n, ${run[$n]}: console $(printf '%q' "$got"), expected $(printf '%q' "$want")"
  level=$(tr -d ' \r\n' <"$drive/S$n.TXT" 2>/dev/null || echo none)
  [ "$level" = "${status[$n]}" ] ||
    fail "case $n, ${run[$n]}: ERRORLEVEL $level, expected ${status[$n]}"
done

# Every file in the folder: the outputs as expected, the rest byte for byte as before, and none
# created by a refused run.
for name in "${!outputs[@]}"; do
  [ -f "$drive/$name" ] || { fail "$name was not written"; continue; }
  cmp -s "$drive/$name" "${outputs[$name]}" || fail "$name holds the wrong bytes"
done
while IFS= read -r -d '' file; do
  name=${file#"$drive/"}
  case "$name" in C[0-9]*.TXT | S[0-9]*.TXT) continue ;; esac
  [ -n "${outputs[$name]:-}" ] && continue
  if [ -f "$originals/$name" ]; then
    cmp -s "$file" "$originals/$name" || fail "$name was changed"
  else
    fail "$name was created"
  fi
done < <(find "$drive" -type f -print0)

if [ "$failures" -ne 0 ]; then
  echo "DOS check: $failures failures in $cases cases"
  exit 1
fi
echo "DOS check: $cases cases passed"
