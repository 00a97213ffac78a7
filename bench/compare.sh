#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times keyadd against plain copies of the same file, alternating the commands round by round so
# that a busy machine slows all of them alike, and reports ratios measured in the same run.
#
#   bench/compare.sh [SIZE_MIB]     256 MiB by default
#   bench/compare.sh --quick        a small file and few rounds: checks that everything runs
#
# KEYADD names the program to time (default: build/keyadd of this checkout); ROUNDS the rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
keyadd=${KEYADD:-$root/build/keyadd}
quick=no
size_mib=256
rounds=${ROUNDS:-11}
memory_sizes=(1 512)
case "${1:-}" in
  --quick) quick=yes size_mib=4 rounds=${ROUNDS:-3} memory_sizes=(1 16) ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [SIZE_MIB | --quick]" >&2; exit 2 ;;
  *) size_mib=$1 ;;
esac
[ -x "$keyadd" ] || { echo "no program at $keyadd: build it first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: apt-get install time)" >&2; exit 2; }

# A RAM-backed folder keeps the disk out of the figures.
largest=$(( size_mib > memory_sizes[1] ? size_mib : memory_sizes[1] ))
pick_folder() {
  local candidate
  for candidate in /dev/shm "${TMPDIR:-}" /tmp; do
    if [ -z "$candidate" ] || [ ! -d "$candidate" ] || [ ! -w "$candidate" ]; then continue; fi
    local free_kib
    free_kib=$(df -Pk "$candidate" | awk 'NR == 2 { print $4 }')
    if (( free_kib > 3 * largest * 1024 + 65536 )); then echo "$candidate"; return; fi
  done
  echo "no folder with room for $((3 * largest)) MiB" >&2
  exit 2
}
# Not inside another $(...): pick_folder's exit must stop the script.
folder=$(pick_folder)
work=$(mktemp -d "$folder/keyadd-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input=$work/input
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$input"

# Keys by their length.
declare -A keys=([1]=k [8]=12345678 [100000]="$(head -c 100000 /dev/zero | tr '\0' 'q')")
key8=${keys[8]}

# Every command runs on the same processor, the first this script may use: moving between
# processors made single runs differ by a fifth on a shared machine.
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')")
fi

# Seconds that one command takes, its output thrown away.
seconds() {
  local start=$EPOCHREALTIME
  "${pin[@]}" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The times of a space-separated list, one a line.
one_a_line() { tr ' ' '\n' <<<"$1" | grep .; }

# The median of the per-round ratios of two lists of times taken round by round: each pair
# ran in the same round, so a slow moment of the machine weighs on both.
median_ratio() { paste <(one_a_line "$1") <(one_a_line "$2") | awk '{ printf "%.6f\n", $1 / $2 }' | median; }

# The commands compared, each a function, so that paths with spaces stay whole.
time_keyadd() { seconds "$keyadd" "$input" "$work/out-keyadd" "$key8"; }
time_dd() { seconds dd if="$input" of="$work/out-dd" bs=1M; }
# shellcheck disable=SC2016 # $0 and $1 are the inner shell's
time_cat() { seconds sh -c 'cat "$0" >"$1"' "$input" "$work/out-cat"; }
time_openssl() {
  seconds openssl enc -chacha20 -K "$(printf '%064d' 0)" -iv "$(printf '%032d' 0)" \
    -in "$input" -out "$work/out-openssl"
}
names=(keyadd dd cat)
if command -v openssl >/dev/null && openssl enc -chacha20 -help >/dev/null 2>&1; then
  names+=(openssl)
fi
declare -A times
run_named() { "time_$1"; }

echo "keyadd benchmark: ${size_mib} MiB of random bytes in $(dirname "$work"), $rounds rounds after a warm-up"
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)${pin:+, every command on processor ${pin[2]}}"
echo

for name in "${names[@]}"; do run_named "$name" >/dev/null; done
# Each round starts with the next command, so that no command always follows the same one.
for ((round = 1; round <= rounds; round++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    name=${names[(round + i) % ${#names[@]}]}
    times[$name]+="$(run_named "$name") "
  done
done
cmp -s "$work/out-dd" "$input" || { echo "dd did not copy the file" >&2; exit 1; }
[ "$(stat -c %s "$work/out-keyadd")" = "$(stat -c %s "$input")" ] || { echo "keyadd output has the wrong size" >&2; exit 1; }

printf '%-10s %12s %18s\n' command "median (s)" "keyadd / command"
for name in "${names[@]}"; do
  med=$(one_a_line "${times[$name]}" | median)
  ratio="-"
  [ "$name" = keyadd ] || ratio=$(printf '%.3f' "$(median_ratio "${times[keyadd]}" "${times[$name]}")")
  printf '%-10s %12.4f %18s\n' "$name" "$med" "$ratio"
done
echo "target: keyadd / dd at most 1.10 (cat copies inside the kernel, a floor no transform reaches)"
echo

# Key length must not matter: 1 and 100000 characters against 8, alternating.
declare -A key_times
for ((round = 0; round <= rounds; round++)); do
  for length in 1 8 100000; do
    t=$(seconds "$keyadd" "$input" "$work/out-key" "${keys[$length]}")
    (( round > 0 )) && key_times[$length]+="$t "
  done
done
printf '%-18s %12s %14s\n' "key length" "median (s)" "/ 8 characters"
for length in 1 8 100000; do
  med=$(one_a_line "${key_times[$length]}" | median)
  printf '%-18s %12.4f %14.3f\n' "$length" "$med" "$(median_ratio "${key_times[$length]}" "${key_times[8]}")"
done
echo "target: 1 and 100000 characters within 15% of 8 (0.85 to 1.15)"
echo

# Peak memory must not grow with the file.
printf '%-18s %16s\n' "input (MiB)" "peak RSS (KiB)"
for mib in "${memory_sizes[@]}"; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/memory-input"
  rss=$(/usr/bin/time -f %M "$keyadd" "$work/memory-input" "$work/memory-output" "$key8" 2>&1 >/dev/null)
  rm -f "$work/memory-input" "$work/memory-output"
  printf '%-18s %16s\n' "$mib" "$rss"
done
echo "target: the same within 512 KiB, and under 8192 KiB"
[ "$quick" = no ] || echo "(quick mode: a check that everything runs; its figures mean nothing)"
