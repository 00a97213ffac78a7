#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program tests against the Windows executables under Wine: the same table as on
# Linux, with CR LF console line ends, skipping the cases that need Linux itself. Then runs the
# programs behind redirections made by Wine's own cmd.exe, as a Windows user would.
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
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$work"' EXIT
wineboot --init >/dev/null 2>&1 || true
wineserver -w
wineserver -p
# The first program started also starts Wine's services, which outlive it holding its standard
# output open: start them here, away from the pipes the tests read to their end.
wine "$windows/keyadd.exe" </dev/null >/dev/null 2>&1 || true

# The program tests try again only a start that Wine itself failed, which it tells among its
# errors as below; this Wine must still word it so. Forced here: a first heap that Wine's shared
# user data cannot be placed after.
forced=$(WINEDEBUG=-all,err+virtual MALLOC_TOP_PAD_=$((1 << 30)) setarch -R \
  wine "$windows/keyadd.exe" 2>&1 >/dev/null || true)
case "$forced" in
  *"failed to map the shared user data"*) ;;
  *) echo "FAIL: Wine's failed start no longer reads as the program tests expect: $forced"; exit 1 ;;
esac

# Without address space randomization: at random, Wine's first heap lands where its shared user
# data must go and the start fails, which the program tests can try again only where they read
# standard error themselves, not where it is a file of the test.
"$native/tests/program_tests" --windows \
  --wrapper=setarch --wrapper=-R --wrapper=env --wrapper=LC_ALL=C.UTF-8 --wrapper=wine \
  --program=keyadd:add:"$windows/keyadd.exe" --program=keysub:subtract:"$windows/keysub.exe" \
  --keyfind="$windows/keyfind.exe"

# Standard output as the output. A handle that Wine makes from a descriptor inherited from
# Linux has no volume to compare, so the program tests above can only see the refusal; the
# handles of cmd.exe's own redirections have one, as on Windows.
cp "$windows/keyadd.exe" "$work/"
head -c 100000 /dev/urandom >"$work/in"
"$native/keyadd" "$work/in" "$work/data" key >/dev/null
printf 'earlier lines\r\n' >"$work/earlier"
cat "$work/earlier" "$work/data" >"$work/earlier+data"
: >"$work/nothing"
failures=0
cases=0
# redirected 'COMMAND LINE' F_BEFORE F_AFTER 'STANDARD ERROR' STATUS [O_AFTER], the files in
# the folder; o is removed before each run, and must then hold O_AFTER, where given.
redirected() {
  cases=$((cases + 1))
  local status start
  # As in the program tests: only a start that Wine itself failed is tried again.
  for start in 1 2 3 4; do
    cp "$work/$2" "$work/f"
    rm -f "$work/o"
    status=0
    (cd "$work" && WINEDEBUG=-all,err+virtual wine cmd /c "$1" >"$work/out" 2>"$work/err") ||
      status=$?
    grep -q 'failed to map the shared user data' "$work/err" || break
  done
  sed -i -E '/^([0-9a-f]+:){0,2}err:/d' "$work/err"  # Wine's own, not the program's
  local problem=""
  [ "$status" = "$5" ] || problem+=" status $status, not $5;"
  cmp -s "$work/err" <(printf '%s' "$4") ||
    problem+=" standard error $(od -c "$work/err" | head -n 3);"
  [ -s "$work/out" ] && problem+=" standard output $(od -c "$work/out" | head -n 3);"
  cmp -s "$work/f" "$work/$3" || problem+=" f is not $3;"
  [ -z "${6:-}" ] || cmp -s "$work/o" "$work/$6" || problem+=" o is not $6;"
  if [ -n "$problem" ]; then
    echo "FAIL: cmd /c $1:$problem"
    failures=$((failures + 1))
  fi
}
redirected 'keyadd.exe in f key > f' nothing data "Done." 0
redirected 'keyadd.exe in f key >> f' earlier earlier+data "Done." 0
redirected 'keyadd.exe in f key > f 2>&1' nothing data "" 0
redirected 'keyadd.exe f f key >> f' earlier earlier \
  $'Input and output are the same file: f\r\nRead the readme.txt file\r\n' 1
# Standard output or standard error the input: the messages stay out of it.
redirected 'keyadd.exe f o key >> f' in in "Done." 0 data
redirected 'keyadd.exe f o key > o 2>> f' in in "" 0 data
if [ "$failures" -ne 0 ]; then
  echo "cmd.exe redirections: $failures of $cases failed"
  exit 1
fi
echo "cmd.exe redirections: $cases cases passed"

# The key as other processes see the command line: another program starts keyadd.exe with a
# named pipe as its input and reads keyadd.exe's command line from its memory once the input is
# open, before it feeds the data. The key's raw spelling, quotes and all, must be blank, and
# every other word as it was. Each row: the key as typed, the key it is, the output's name.
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -municode -static \
  -o "$work/read_command_line.exe" "$root/tests/read_command_line.cpp" -lntdll
cp "$windows/keyadd.exe" "$work/"
printf 'the data that the pipe carries\n%.0s' {1..200} >"$work/data"
hidden=0
failures=0
seen_as() {
  hidden=$((hidden + 1))
  local spelling=$1 key=$2 output=$3 pipe="\\\\.\\pipe\\keyadd-check-$hidden" shown want
  local line="keyadd.exe $pipe $output $spelling"
  printf '%s' "$line" >"$work/line"
  rm -f "$work/$output" "$work/messages"
  # As in the program tests: only a start that Wine itself failed is tried again.
  for start in 1 2 3 4; do
    shown=$(cd "$work" && WINEDEBUG=-all,err+virtual setarch -R wine read_command_line.exe line \
      "$pipe" data 2>"$work/wine-errors" | tr -d '\r') || true
    grep -q 'failed to map the shared user data' "$work/wine-errors" || break
  done
  # One blank for each UTF-16 unit of the spelling, which counts as its characters do here.
  want="keyadd.exe $pipe $output $(LC_ALL=C.UTF-8 printf '%*s' "$(printf '%s' "$spelling" | LC_ALL=C.UTF-8 wc -m)" '')"
  "$native/keyadd" "$work/data" "$work/expected" "$key" >/dev/null
  local problem=""
  [ "$shown" = "$want"$'\nstatus 0' ] || problem+=" seen as '$shown', not '$want';"
  [ "$(cat "$work/messages" 2>/dev/null)" = "Done." ] || problem+=" printed '$(cat "$work/messages")';"
  cmp -s "$work/$output" "$work/expected" || problem+=" the output is not keyadd's for the key;"
  if [ -n "$problem" ]; then
    echo "FAIL: the key $spelling:$problem"
    failures=$((failures + 1))
  fi
}
seen_as 'pass\"word' 'pass"word' o.bin
seen_as 'my" "secret' 'my secret' o.bin
seen_as 'p"w"' 'pw' pw.bin
seen_as '""' '' o.bin
seen_as '"key\\"' 'key\' o.bin
seen_as 'tail\\' 'tail\\' o.bin
seen_as 'k' 'k' k
seen_as 'secret' 'secret' secretfile.bin
seen_as '"a \"b\" c"' 'a "b" c' o.bin  # as PowerShell 7.3 and newer write a quote
seen_as '"é日本 k"' 'é日本 k' o.bin
if [ "$failures" -ne 0 ]; then
  echo "the key as other processes see it: $failures of $hidden failed"
  exit 1
fi
echo "the key as other processes see it: blank in all $hidden spellings"

# keyfind's report as a person sees it in a console: names and keys beyond ASCII as their
# characters, whatever the console's code page, so that the command copied from it and pasted
# at cmd.exe's prompt gives the original back. A console needs a display: Wine's own, under
# Xvfb, in a prefix of its own.
command -v xvfb-run >/dev/null || { echo "needs xvfb-run (Debian: apt-get install xvfb xauth)" >&2; exit 2; }
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -municode -static \
  -o "$work/read_console.exe" "$root/tests/read_console.cpp"
cp "$windows/keyfind.exe" "$windows/keysub.exe" "$work/"
"$native/keyadd" "$root/README.md" "$work/clé été.bin" 'clé' >/dev/null
printf '%s' 'keyfind.exe "clé été.bin"' >"$work/line"
console_prefix=$work/console-prefix  # removed with the work folder
in_console() {
  (cd "$work" && WINEPREFIX=$console_prefix xvfb-run --auto-servernum sh -c \
    'wine read_console.exe "$@"; wineserver -w' sh "$@") || true
}
WINEPREFIX=$console_prefix wineboot --init >/dev/null 2>&1 || true
WINEPREFIX=$console_prefix wineserver -w
in_console line console
shown=$(cat "$work/console" 2>/dev/null || true)
# The original's first 48 bytes, as the report shows them: README.md starts with ASCII lines.
start=$(head -c 48 "$root/README.md" | awk 'BEGIN { ORS = "" } NR > 1 { print "\\x0A" } { print }')
want="Key: \"clé\" (4 bytes), sure: every column agrees.
To get the original back: keysub \"clé été.bin\" ORIGINAL \"clé\"
The original starts: $start...

status 0"
if [ "$shown" != "$want" ]; then
  echo "FAIL: keyfind.exe's report in a console reads:"
  printf '%s\n' "$shown"
  exit 1
fi
sed -n 's/^To get the original back: //p' "$work/console" | sed 's/ ORIGINAL / restored.txt /' |
  tr -d '\n' >"$work/pasted"
in_console --type pasted console
cmp -s "$work/restored.txt" "$root/README.md" || {
  echo "FAIL: the command pasted from the console does not give the original back:"
  cat "$work/console"
  exit 1
}
echo "keyfind.exe in a console: its report shows the characters, and its command pasted gives the original back"
