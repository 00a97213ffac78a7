#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times keyadd against plain copies of the same file, alternating the commands round by round so
# that a busy machine slows all of them alike, and reports ratios measured in the same run: in
# a RAM-backed folder and in a disk folder (page-cached), over an existing output, as a filter
# in a pipeline, at start-up on an empty file, in CPU time, for keys of different lengths, and
# in peak memory; and keyfind on a large text that keyadd wrote, against keyadd writing it.
#
#   bench/compare.sh [SIZE_MIB]     256 MiB by default
#   bench/compare.sh --quick        small files and few rounds: checks that everything runs
#
# KEYADD names the program to time (default: build/keyadd of this checkout), KEYFIND the keyfind
# beside it (default: the one in KEYADD's folder; none there, no keyfind row); ROUNDS the rounds;
# DISK_DIR a folder on a disk (default: /var/tmp, else this checkout).
# shellcheck disable=SC2016 # the single-quoted $0, $1 and $2 are the inner shells'
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
keyadd=${KEYADD:-$root/build/keyadd}
quick=no
size_mib=256
rounds=${ROUNDS:-11}
memory_sizes=(1 512)
startup_runs=50
case "${1:-}" in
  --quick) quick=yes size_mib=4 rounds=${ROUNDS:-3} memory_sizes=(1 16) startup_runs=5 ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [SIZE_MIB | --quick]" >&2; exit 2 ;;
  *) size_mib=$1 ;;
esac
[ -x "$keyadd" ] || { echo "no program at $keyadd: build it first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: apt-get install time)" >&2; exit 2; }

largest=$(( size_mib > memory_sizes[1] ? size_mib : memory_sizes[1] ))
# The type of the file system a folder is on, as df names it (stat -f says ext2/ext3 for ext4).
file_system() { df --output=fstype "$1" | tail -n 1; }
# The first candidate folder with room for the input and the outputs, on RAM or on a disk.
pick_folder() {
  local want=$1 candidate
  shift
  for candidate in "$@"; do
    if [ -z "$candidate" ] || [ ! -d "$candidate" ] || [ ! -w "$candidate" ]; then continue; fi
    local type free_kib
    type=$(file_system "$candidate")
    case "$want:$type" in ram:tmpfs | ram:ramfs) ;; ram:*) continue ;; disk:tmpfs | disk:ramfs) continue ;; esac
    free_kib=$(df -Pk "$candidate" | awk 'NR == 2 { print $4 }')
    if (( free_kib > 4 * largest * 1024 + 65536 )); then echo "$candidate"; return; fi
  done
  echo "no $want folder with room for $((4 * largest)) MiB" >&2
  exit 2
}
# Not inside another $(...): pick_folder's exit must stop the script.
ram_folder=$(pick_folder ram /dev/shm "${TMPDIR:-}" /tmp /run/user/"$(id -u)")
disk_folder=$(pick_folder disk "${DISK_DIR:-}" /var/tmp "$root")
ram=$(mktemp -d "$ram_folder/keyadd-bench.XXXXXX")
disk=$(mktemp -d "$disk_folder/keyadd-bench.XXXXXX")
trap 'rm -rf "$ram" "$disk"' EXIT
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$ram/input"
cp "$ram/input" "$disk/input"
cat "$disk/input" >/dev/null  # page-cached, as it would be after it was written
: >"$ram/empty"

# Keys by their length.
declare -A keys=([1]=k [8]=12345678 [100000]="$(head -c 100000 /dev/zero | tr '\0' 'q')")
key8=${keys[8]}

# Every command runs on the same two processors, the first two this script may use: keyadd
# reads and writes in two threads, and a pipeline's commands run side by side.
pin=()
if command -v taskset >/dev/null; then
  cpus=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -n 2 | paste -sd,)
  pin=(taskset -c "$cpus")
fi

# "SECONDS CPU_SECONDS" of one command, its output thrown away; CPU is user plus system time.
TIMEFORMAT='%3R %3U %3S'
measure() {
  local times
  times=$( { time "${pin[@]}" "$@" >/dev/null 2>&1; } 2>&1) || true
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The values of a space-separated list, one a line.
one_a_line() { tr ' ' '\n' <<<"$1" | grep .; }

# The median of the per-round ratios of two lists of values taken round by round: each pair
# ran in the same round, so a slow moment of the machine weighs on both.
median_ratio() { paste <(one_a_line "$1") <(one_a_line "$2") | awk '{ printf "%.6f\n", $1 / $2 }' | median; }

# The commands compared, each a function of the folder it works in, so that paths with spaces
# stay whole. The copies write a new output file: the old one is removed before it is timed.
copy_keyadd() { rm -f "$1/out"; measure "$keyadd" "$1/input" "$1/out" "$key8"; }
copy_dd() { rm -f "$1/out"; measure dd if="$1/input" of="$1/out" bs=1M; }
copy_cat() { rm -f "$1/out"; measure sh -c 'exec cat "$0" >"$1"' "$1/input" "$1/out"; }
# Over an existing output of the input's length, which keyadd writes from its start and dd
# with conv=notrunc: neither empties it first.
overwrite_keyadd() { measure "$keyadd" "$1/input" "$1/existing" "$key8"; }
overwrite_dd() { measure dd if="$1/input" of="$1/existing" bs=1M conv=notrunc; }
filter_keyadd() {
  measure sh -c 'cat "$0" | "$1" /dev/stdin /dev/stdout "$2" | cat >/dev/null' "$1/input" "$keyadd" "$key8"
}
filter_cat() { measure sh -c 'cat "$0" | cat | cat >/dev/null' "$1/input"; }
# Start-up: many runs on an empty file, each writing a new output, timed together.
startup_keyadd() {
  measure sh -c 'for i in $(seq "$2"); do "$1" "$0/empty" "$0/out-empty" k; done' "$1" "$keyadd" "$startup_runs"
}
startup_cat() {
  measure sh -c 'for i in $(seq "$1"); do cat "$0/empty" >"$0/out-empty"; done' "$1" "$startup_runs"
}

# Every figure is judged against its target; the summary counts the verdicts.
targets_met=0
targets_missed=()
# judge FIGURE LOW HIGH WHAT: sets target and verdict for a figure that must be at least LOW
# and at most HIGH (either may be empty), and counts it.
judge() {
  local figure=$1 low=$2 high=$3 what=$4
  if [ -n "$low" ] && [ -n "$high" ]; then
    target="$low to $high"
  elif [ -n "$low" ]; then
    target="at least $low"
  else
    target="at most $high"
  fi
  if [ "$quick" = yes ]; then
    verdict="(quick)"
  elif awk -v f="$figure" -v lo="$low" -v hi="$high" \
    'BEGIN { exit !((lo == "" || f >= lo) && (hi == "" || f <= hi)) }'; then
    verdict=met
    targets_met=$((targets_met + 1))
  else
    verdict="NOT met"
    targets_missed+=("$what $figure ($target)")
  fi
}

row() { printf '%-40s %11s %11s %14s  %s\n' "$@"; }

# compare TITLE FOLDER PREFIX LIMITS NAME...: the named commands in turn for the given rounds,
# each round starting with the next one; wall and CPU times go to the arrays wall and cpu.
# LIMITS gives the highest ratio of keyadd's time to each other command's ("dd=0.75 cat=1.00").
declare -A wall cpu
compare() {
  local title=$1 folder=$2 prefix=$3 limits=$4
  shift 4
  local names=("$@") name i round
  wall=() cpu=()
  for name in "${names[@]}"; do "${prefix}_$name" "$folder" >/dev/null; done  # warm-up
  for ((round = 1; round <= rounds; round++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      name=${names[(round + i) % ${#names[@]}]}
      read -r w c < <("${prefix}_$name" "$folder")
      wall[$name]+="$w " cpu[$name]+="$c "
    done
  done
  row "$title" "median (s)" "keyadd / it" "target" "verdict"
  for name in "${names[@]}"; do
    local median_time
    median_time=$(printf '%.4f' "$(one_a_line "${wall[$name]}" | median)")
    if [ "$name" = keyadd ]; then
      row "  $name" "$median_time" "-" "" ""
      continue
    fi
    local ratio limit
    ratio=$(printf '%.3f' "$(median_ratio "${wall[keyadd]}" "${wall[$name]}")")
    limit=$(tr ' ' '\n' <<<"$limits" | sed -n "s/^$name=//p")
    judge "$ratio" "" "$limit" "$title, keyadd / $name"
    row "  $name" "$median_time" "$ratio" "$target" "$verdict"
  done
}

echo "keyadd benchmark: ${size_mib} MiB of random bytes, $rounds rounds after a warm-up"
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)${pin:+, every command on processors ${pin[2]}}"
echo "folders: $ram_folder ($(file_system "$ram_folder"), RAM), $disk_folder ($(file_system "$disk_folder"), page-cached)"
echo "Each ratio is keyadd's time over the other command's, the median of one per round."
echo

compare "copy in RAM" "$ram" copy "dd=0.75 cat=1.00" keyadd dd cat
cpu_ratio=$(printf '%.3f' "$(median_ratio "${cpu[keyadd]}" "${cpu[dd]}")")
judge "$cpu_ratio" "" 1.5 "CPU time keyadd / dd"
row "  CPU time keyadd / dd" "" "$cpu_ratio" "$target" "$verdict"
compare "copy on disk" "$disk" copy "dd=0.75 cat=1.00" keyadd dd cat
cp "$ram/input" "$ram/existing"
cp "$disk/input" "$disk/existing"
compare "overwrite an existing output in RAM" "$ram" overwrite "dd=0.75" keyadd dd
compare "overwrite an existing output on disk" "$disk" overwrite "dd=0.75" keyadd dd
compare "filter: cat | COMMAND | cat" "$ram" filter "cat=1.00" keyadd cat
compare "start-up: $startup_runs runs on an empty file" "$ram" startup "cat=1.05" keyadd cat
echo "(the overwrite's dd has conv=notrunc; the copies write a new file each time)"
echo

# Key length must not matter: 1 and 100000 characters against 8, alternating.
declare -A key_times
for ((round = 0; round <= rounds; round++)); do
  for length in 1 8 100000; do
    rm -f "$ram/out-key"
    read -r t _ < <(measure "$keyadd" "$ram/input" "$ram/out-key" "${keys[$length]}")
    (( round > 0 )) && key_times[$length]+="$t "
  done
done
row "key length" "median (s)" "/ 8 chars" "target" "verdict"
for length in 1 8 100000; do
  median_time=$(printf '%.4f' "$(one_a_line "${key_times[$length]}" | median)")
  if [ "$length" = 8 ]; then
    row "  $length" "$median_time" "-" "" ""
    continue
  fi
  ratio=$(printf '%.3f' "$(median_ratio "${key_times[$length]}" "${key_times[8]}")")
  judge "$ratio" 0.85 1.15 "key of $length / key of 8"
  row "  $length" "$median_time" "$ratio" "$target" "$verdict"
done
echo

# keyfind reads 16 pieces of 1 MiB of a large file and weighs its answers in threads: on a text
# that keyadd wrote, it must take no longer than keyadd took to write it. Neither is pinned to
# two processors here, since keyfind's threads are part of what this measures.
keyfind=${KEYFIND:-$(dirname "$keyadd")/keyfind}
if [ -x "$keyfind" ]; then
  text_source=/usr/share/common-licenses/GPL-3
  [ -r "$text_source" ] || text_source=$root/README.md
  # Whole copies up to a MiB or more, cut there: a head in the pipe would end cat by SIGPIPE.
  : >"$ram/text-block"
  while [ "$(stat -c %s "$ram/text-block")" -lt 1048576 ]; do cat "$text_source" >>"$ram/text-block"; done
  truncate -s 1048576 "$ram/text-block"
  for _ in $(seq "$size_mib"); do cat "$ram/text-block"; done >"$ram/text"
  rm -f "$ram/text-block"
  "$keyadd" "$ram/text" "$ram/text-keyed" "k3y is long1" >/dev/null
  unpinned() {
    local times
    times=$( { time "$@" >/dev/null 2>&1; } 2>&1) || true
    awk '{ printf "%.3f\n", $1 }' <<<"$times"
  }
  find_times="" write_times=""
  for ((round = 0; round <= rounds; round++)); do
    rm -f "$ram/text-out"
    if ((round % 2 == 0)); then
      w=$(unpinned "$keyadd" "$ram/text" "$ram/text-out" "k3y is long1")
      f=$(unpinned "$keyfind" "$ram/text-keyed")
    else
      f=$(unpinned "$keyfind" "$ram/text-keyed")
      w=$(unpinned "$keyadd" "$ram/text" "$ram/text-out" "k3y is long1")
    fi
    (( round > 0 )) && find_times+="$f " write_times+="$w "
  done
  rm -f "$ram/text" "$ram/text-keyed" "$ram/text-out"
  row "keyfind on a ${size_mib} MiB text" "median (s)" "/ keyadd" "target" "verdict"
  row "  keyadd writing it" "$(printf '%.4f' "$(one_a_line "$write_times" | median)")" "-" "" ""
  ratio=$(printf '%.3f' "$(median_ratio "$find_times" "$write_times")")
  judge "$ratio" "" 1.00 "keyfind / keyadd writing its file"
  row "  keyfind" "$(printf '%.4f' "$(one_a_line "$find_times" | median)")" "$ratio" "$target" "$verdict"
  echo "(in RAM, $(nproc) processors; keyfind weighs its answers in up to 8 threads)"
  echo
fi

# A stalled input must cost no CPU: the program waits, it does not spin.
read -r _ stalled_cpu < <(measure sh -c '{ sleep 1; printf x; } | "$0" /dev/stdin "$1" k' "$keyadd" "$ram/out-stalled")
judge "$stalled_cpu" "" 0.05 "CPU seconds over a 1 s stalled pipe"
row "CPU seconds over a 1 s stalled pipe" "" "$stalled_cpu" "$target" "$verdict"
echo "(sh and sleep included)"
echo

# Peak memory must not grow with the file.
row "peak memory, input (MiB)" "" "RSS (KiB)" "target" "verdict"
rss_values=()
for mib in "${memory_sizes[@]}"; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$ram/memory-input"
  rss=$(/usr/bin/time -f %M "$keyadd" "$ram/memory-input" "$ram/memory-output" "$key8" 2>&1 >/dev/null)
  rm -f "$ram/memory-input" "$ram/memory-output"
  rss_values+=("$rss")
  judge "$rss" "" 8192 "peak memory for $mib MiB, KiB"
  row "  $mib" "" "$rss" "$target" "$verdict"
done
growth=$(( rss_values[1] - rss_values[0] ))
judge "${growth#-}" "" 512 "peak memory growth, KiB"
row "  growth from ${memory_sizes[0]} to ${memory_sizes[1]} MiB" "" "$growth" "$target" "$verdict"
echo

if [ "$quick" = yes ]; then
  echo "summary: none (quick mode checks that everything runs; its figures mean nothing)"
elif [ ${#targets_missed[@]} -eq 0 ]; then
  echo "summary: all $targets_met targets met"
else
  echo "summary: $targets_met of $((targets_met + ${#targets_missed[@]})) targets met; not met: $(printf '%s; ' "${targets_missed[@]}" | sed 's/; $//')"
fi
