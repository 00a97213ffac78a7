#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that no test fails by chance: runs the whole suite RUNS times in random order while every
# processor this script may use is kept busy, then each case that waits on another process, a
# thread or a device, alone in a process of its own, CASE_RUNS times (the cases side by side, as
# the suite runs its tests), under the same load. Names every case that failed at least once.
# Run it before a release and after a change to a test that waits.
#
#   tests/steady_check.sh BUILD_DIR [RUNS [CASE_RUNS]]    (50 and 1000)
#
# The waiting cases are found in the test sources: those whose body starts a program of its own,
# a thread or a process, or opens a terminal, FIFO, socket or device node.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: tests/steady_check.sh BUILD_DIR [RUNS [CASE_RUNS]]" >&2; exit 2; }
build=$(cd "$1" && pwd)
runs=${2:-50}
case_runs=${3:-1000}
jobs=4  # as the test presets run them

logs=$(mktemp -d)
load=()
stop_load() {
  [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  load=()
}
trap 'stop_load; rm -rf "$logs"' EXIT

# One busy process for each processor in this script's affinity, which nproc counts.
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  load+=($!)
done
echo "$(nproc) processors kept busy by ${#load[@]} processes of this script"

declare -A failed=()  # case -> how many runs it failed
# Counts the cases that the last ctest run in the build folder names as failed.
count_failures() {
  local list=$build/Testing/Temporary/LastTestsFailed.log
  [ -f "$list" ] || return 0
  local line name
  while IFS= read -r line; do
    name=${line#*:}
    failed[$name]=$((${failed[$name]:-0} + 1))
  done <"$list"
}

for run in $(seq "$runs"); do
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  if ctest --test-dir "$build" -j "$jobs" --schedule-random --output-on-failure \
    >"$logs/suite-$run.log" 2>&1; then
    echo "suite run $run of $runs: passed"
  else
    echo "suite run $run of $runs: FAILED"
    count_failures
    grep -E '^ *[0-9]+ - ' "$logs/suite-$run.log" || tail -n 20 "$logs/suite-$run.log"
    cp "$logs/suite-$run.log" "$build/steady-suite-$run.log"
  fi
done

if [ "$case_runs" -gt 0 ]; then
  # The names of the tests whose body waits on something outside the test's own thread. The
  # 4.5 GiB pipe is left to the suite's runs: it reads to the end, whatever the timing, and it
  # alone would take hours.
  mapfile -t waiting < <(awk '
    /^TEST(_P|_F)?\(/ { sub(/^TEST(_P|_F)?\([^,]*, */, ""); sub(/\).*/, ""); name = $0 }
    /running_program|pseudo_terminal|std::thread|std::async|fork\(|output_swapper|mkfifo|socket_pair|losetup|mknod/ {
      if (name != "" && name != "input_past_four_gibibytes") print name
    }' "$root"/tests/*_test.cpp | sort -u)
  pattern="[./]($(IFS='|'; echo "${waiting[*]}"))(/|\$)"
  listed=$(ctest --test-dir "$build" -N -R "$pattern" | sed -n -E 's/^ *Test +#[0-9]+: //p')
  for name in "${waiting[@]}"; do
    grep -q -E "[./]$name(/|\$)" <<<"$listed" || {
      echo "FAIL: no test of the build is named $name" >&2
      exit 1
    }
  done
  echo "$(wc -l <<<"$listed") waiting cases, $case_runs runs each:"
  sed 's/^/  /' <<<"$listed"
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  # Each case again until it fails, or case_runs times.
  if ctest --test-dir "$build" -j "$jobs" -R "$pattern" --repeat "until-fail:$case_runs" \
    --output-on-failure >"$logs/cases.log" 2>&1; then
    echo "every waiting case passed $case_runs runs of $case_runs"
  else
    count_failures
    cp "$logs/cases.log" "$build/steady-cases.log"
    echo "waiting cases that failed (each stops at its first failure; $build/steady-cases.log):"
  fi
fi
stop_load

if [ ${#failed[@]} -eq 0 ]; then
  echo "steady: no case failed"
  exit 0
fi
echo "steady: these cases failed (runs failed; the logs are in $build/steady-*.log):"
for name in "${!failed[@]}"; do
  echo "  ${failed[$name]}  $name"
done | sort -k2
exit 1
