#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, in turn, every system call that keyadd and keysub make after their start-up, with the
# errors the kernel gives for it (and a write that takes nothing), over a table of situations,
# and checks that every outcome is sound: "Done." (or nothing, when printing it failed or where
# it would land could not be told) with status 0 and exactly the right bytes; or exactly one
# message with the readme line (or nothing, likewise) and status 1, with every file either as
# it was, complete, or an existing output holding the new bytes followed by its old ones. Never
# a crash, a hang, a changed input or "Done." over a wrong output.
#
#   tests/fault_check.sh [BUILD_DIR]    (build)
#
# strace counts the calls of each thread apart, so a number does not always fail the call it
# would in one thread; every outcome must be sound all the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
command -v strace >/dev/null || { echo "needs strace (Debian: apt-get install strace)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The calls to fail and how: the errors the kernel gives for them, and a write that takes
# nothing (retval=0), as a broken driver or FUSE file system may give for ever. brk's failures
# and a futex wake's EINTR never happen; signals are never blocked or delivered here.
declare -A faults=(
  [openat]="error=EACCES error=EMFILE" [read]="error=EIO error=EINTR"
  [write]="error=EIO error=ENOSPC error=EINTR retval=0" [close]="error=EIO"
  [newfstatat]="error=EIO" [ftruncate]="error=EIO" [lseek]="error=EINVAL"
  [fcntl]="error=EMFILE" [clone3]="error=EAGAIN" [mmap]="error=ENOMEM"
)

head -c 1000 /dev/urandom >one-block
head -c $((10 * 65536 + 123)) /dev/urandom >fills-ring
head -c 3000 /dev/zero | tr '\0' o >longer
printf 'earlier lines\n' >earlier

# The situations: a name, the program, the input, the output and what the output held before
# (none: it does not exist; "stdout": standard output is the file f, opened to append).
situations=(
  "new keyadd one-block out none"
  "existing-longer keyadd one-block out longer"
  "fills-the-ring keyadd fills-ring out none"
  "ring-existing keysub fills-ring out longer"
  "standard-output keyadd fills-ring /dev/stdout stdout"
)

messages='^(Missing arguments|Too many arguments|Cannot open input file: .*|Cannot open output file: .*|Cannot read input file: .*|Cannot write output file: .*|Input and output are the same file: .*)$'

# Sets up the files of a situation and runs its program behind the given strace options, with
# standard output to the file so, standard error to se, and the trace in trace.
run_situation() {
  local program=$1 input=$2 output=$3 before=$4
  shift 4
  rm -f out f so se trace appended
  case "$before" in
    none) ;;
    stdout) cp earlier f ;;
    *) cp "$before" out ;;
  esac
  cp "$input" pristine
  local status=0
  # A run that hangs is stopped and judged so; a loaded machine never takes this long for one.
  if [ "$before" = stdout ]; then
    timeout 120 strace -f -qq -s 64 -o trace "$@" "$build/$program" "$input" "$output" key \
      >>f 2>se </dev/null || status=$?
  else
    timeout 120 strace -f -qq -s 64 -o trace "$@" "$build/$program" "$input" "$output" key \
      >so 2>se </dev/null || status=$?
  fi
  echo "$status"
}

# The length of the common start of two files.
common_prefix() {
  local report
  if report=$(cmp "$1" "$2" 2>&1); then
    stat -c %s "$1"
  elif [[ "$report" =~ differ:\ byte\ ([0-9]+) ]]; then
    echo $((BASH_REMATCH[1] - 1))
  elif [[ "$report" =~ EOF\ on\ ([^ ]+)\ after\ byte\ ([0-9]+) ]]; then
    echo "${BASH_REMATCH[2]}"
  else
    echo 0
  fi
}

# True when file holds the first bytes of expected and then, if old is longer, old's bytes.
partial() {
  local file=$1 expected=$2 old=$3
  local k size old_size
  k=$(common_prefix "$file" "$expected")
  size=$(stat -c %s "$file")
  old_size=$( [ -f "$old" ] && stat -c %s "$old" || echo 0)
  if [ "$size" -le "$k" ]; then
    [ "$size" -ge "$old_size" ] || [ "$size" -eq "$(stat -c %s "$expected")" ]
  else
    [ "$size" -eq "$old_size" ] && cmp -s <(tail -c +$((k + 1)) "$file") <(tail -c +$((k + 1)) "$old")
  fi
}

checked=0
failures=0
unsound() {
  echo "UNSOUND: $1: $2"
  grep -h -m 2 'INJECTED' trace | cut -c1-160 | sed 's/^/    /'
  failures=$((failures + 1))
}

# The descriptor that a clean run wrote the data through, from its full trace.
output_descriptor() {
  sed -n -E 's/^[0-9]+ +(openat\(AT_FDCWD, "out", O_WRONLY.*|fcntl\(1, F_DUPFD_CLOEXEC, 0\)) += ([0-9]+)$/\2/p' trace |
    head -n 1
}

# Judges the outcome of the last run of a situation.
judge() {
  local label=$1 program=$2 input=$3 before=$4 status=$5
  checked=$((checked + 1))
  local expected=$work/expected-$program-$input
  [ -f "$expected" ] || "$build/$program" "$input" "$expected" key >/dev/null
  cmp -s "$input" pristine || { unsound "$label" "the input changed"; return; }
  # The data, and the console text that is not data.
  local data=out console
  if [ "$before" = stdout ]; then
    tail -c +$(($(stat -c %s earlier) + 1)) f >appended
    cmp -s <(head -c "$(stat -c %s earlier)" f) earlier || { unsound "$label" "f lost its earlier lines"; return; }
    data=appended
    console=$(cat se)
  else
    console=$(cat so se)
  fi
  # Printing the messages failed when the failed call was a write of them. And none is printed
  # when the failed call was a look at a file or a standard stream: the program cannot tell then
  # whether a message would land in the input or the output, and keeps silent.
  local printing=no
  grep -E 'write\([12], "(Done\.|Read the readme|Cannot|Input and|Missing|Too many)' trace |
    grep -q INJECTED && printing=yes
  grep -E '^[0-9]+ +(newfstatat|fstat|stat|lstat|statx)\(.*INJECTED' trace | grep -v -q EINTR &&
    printing=yes
  # A failed write, cut or close of the output means that it is not known to be complete.
  local lost=no
  grep -E "^[0-9]+ +(write|ftruncate|close)\(${out_fd:-none}[,)].*INJECTED" trace | grep -v -q EINTR &&
    lost=yes
  case "$status" in
    0)
      [ "$lost" = no ] || { unsound "$label" "status 0 after the output's write, cut or close failed"; return; }
      [ "$console" = "Done." ] || { [ "$printing" = yes ] && [ -z "$console" ]; } ||
        { unsound "$label" "status 0 with $(printf '%q' "$console")"; return; }
      cmp -s "$data" "$expected" || unsound "$label" "status 0 over a wrong output"
      ;;
    1)
      if [ -n "$console" ] || [ "$printing" = no ]; then
        local lines
        lines=$(printf '%s\n' "$console" | wc -l)
        if [ "$lines" -ne 2 ] || ! [[ "$(head -n 1 <<<"$console")" =~ $messages ]] ||
          [ "$(tail -n 1 <<<"$console")" != "Read the readme.txt file" ]; then
          unsound "$label" "status 1 with $(printf '%q' "$console")"
          return
        fi
      fi
      if [ "$before" = none ]; then
        [ ! -e out ] || partial out "$expected" /nonexistent ||
          unsound "$label" "a new output that is not a start of the right one"
      elif [ "$before" = stdout ]; then
        partial "$data" "$expected" /nonexistent ||
          unsound "$label" "standard output holds what is not a start of the right data"
      else
        cmp -s out "$before" || partial out "$expected" "$before" ||
          unsound "$label" "the existing output lost bytes that were not replaced"
      fi
      ;;
    124) unsound "$label" "hung" ;;
    *) unsound "$label" "status $status" ;;
  esac
}

for situation in "${situations[@]}"; do
  read -r name program input output before <<<"$situation"
  out_fd=
  status=$(run_situation "$program" "$input" "$output" "$before")
  judge "$name, no fault" "$program" "$input" "$before" "$status"
  out_fd=$(output_descriptor)
  [ -n "$out_fd" ] || { unsound "$name" "no descriptor of the output in the clean run's trace"; continue; }
  # The calls of the clean run, counted apart before main starts (the loader's and the C
  # library's, which no number here may hit) and after.
  declare -A before_main=() after_main=()
  main_pid=$(awk 'NR == 1 { print $1 }' trace)
  while read -r pid call; do
    if [ -z "${started:-}" ]; then
      if [ "$pid" = "$main_pid" ] && [ "$call" = rt_sigaction ] ; then
        started=yes
      else
        before_main[$call]=$(( ${before_main[$call]:-0} + 1 ))
        continue
      fi
    fi
    after_main[$call]=$(( ${after_main[$call]:-0} + 1 ))
  done < <(grep -v 'resumed>' trace | awk '{ sub(/\(.*/, "", $2); print $1, $2 }')
  unset started
  for call in "${!faults[@]}"; do
    for fault in ${faults[$call]}; do
      for ((n = 1; n <= ${after_main[$call]:-0}; n++)); do
        when=$(( ${before_main[$call]:-0} + n ))
        status=$(run_situation "$program" "$input" "$output" "$before" \
          -e trace="$call" -e inject="$call:$fault:when=$when")
        judge "$name, $call $fault at call $n" "$program" "$input" "$before" "$status"
      done
    done
  done
  # Every write from main on takes nothing: the data's, and then the message's.
  when=$(( ${before_main[write]:-0} + 1 ))
  status=$(run_situation "$program" "$input" "$output" "$before" \
    -e trace=write -e inject="write:retval=0:when=$when+")
  judge "$name, every write takes nothing" "$program" "$input" "$before" "$status"
done

if [ "$failures" -ne 0 ]; then
  echo "fault check: $failures unsound outcomes in $checked runs"
  exit 1
fi
echo "fault check: $checked runs, every outcome sound"
