#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the analysis's libFuzzer target for a while, seeded with small files of each kind keyed
# by keyadd and keysub: it fails on a crash, a sanitizer's report, a broken check, or an input
# that takes more than a quarter of a second (as the sanitizers allow it). The inputs that
# failed are kept in the build folder.
#
#   cmake --workflow --preset fuzz && tests/fuzz_check.sh build-fuzz [SECONDS]
set -euo pipefail
build=${1:?usage: fuzz_check.sh BUILD_DIR [SECONDS]}
seconds=${2:-300}
fuzzer=$build/tests/fuzz/find_key_fuzz
keyadd=$build/keyadd
keysub=$build/keysub
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/corpus"

# seed NAME HEAD FILE: the input whose first four bytes choose how FILE is read (see the target).
seed() {
  { printf "$2"; cat "$3"; } >"$work/seeds/$1"
}

text=$work/text
for n in $(seq 1 60); do
  echo "Line $n of a note that somebody kept, with a word or two that repeat: key, note, line."
done >"$text"
head -c 1200 "$text" >"$work/text.short"
iconv -f UTF-8 -t UTF-16LE "$text" >"$work/text.utf16"
head -c 2048 /dev/zero >"$work/zeros"
printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\0\0\020\0\0\0\020\010\006\0\0\0\037\363\377a' >"$work/png"
n=0
for file in "$text" "$work/text.short" "$work/text.utf16" "$work/zeros" "$work/png"; do
  for key in 'k' 'my key' 'ha ha ha' 'a longer key of some bytes'; do
    n=$((n + 1))
    "$keyadd" "$file" "$work/added" "$key" >/dev/null
    "$keysub" "$file" "$work/subtracted" "$key" >/dev/null
    seed "$n.alone" '\000\377\000\000' "$work/added"
    seed "$n.pieces" '\001\377\003\011' "$work/subtracted"
    # The known piece: the original's first 40 bytes, at offset 0 and anywhere.
    { head -c 40 "$file"; cat "$work/added"; } >"$work/with_known"
    seed "$n.known_at" '\002\377\050\000' "$work/with_known"
    seed "$n.known" '\002\377\050\377' "$work/with_known"
  done
done

# The sanitizers make the analysis some twenty times slower (a 5 KiB text: 0.18 s, then 3.5 s),
# so an input that takes over 5 s here, a quarter of a second without them, is a failure.
status=0
(cd "$build" && "$OLDPWD/$fuzzer" -max_total_time="$seconds" -timeout=5 -max_len=2048 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus" "$work/seeds") || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the fuzzer found an input that breaks the analysis (kept in $build)" >&2
  exit 1
fi
echo "fuzz check: no failure in $seconds s"
