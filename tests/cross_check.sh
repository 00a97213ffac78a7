#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same bytes on every platform: runs an ARM build's keyadd and keysub under QEMU over a table
# of sizes and keys and compares each output with what the native build writes, byte for byte.
# On 32-bit ARM the table runs twice, the second time on a processor without NEON, where the
# plain add is chosen, and the unit tests run there too. Also checks that the add is built with
# NEON where it may be, and without it where Debian's baseline has none.
#
#   tests/cross_check.sh NATIVE_BUILD_DIR ARM_BUILD_DIR    (build and build-arm64 or build-armhf)
set -euo pipefail
native=$(cd "${1:?the native build, for example build}" && pwd)
arm=$(cd "${2:?an ARM build, for example build-arm64}" && pwd)
case "$(file -b "$arm/keyadd")" in
  *aarch64*) cpus=("") qemu=qemu-aarch64 triple=aarch64-linux-gnu ;;
  *ARM*) cpus=("" "max,neon=off") qemu=qemu-arm triple=arm-linux-gnueabihf ;;
  *) echo "cross check: $arm/keyadd is no ARM program" >&2; exit 2 ;;
esac
command -v "$qemu" >/dev/null || { echo "needs $qemu (Debian: apt-get install qemu-user)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

block=65536
sizes=(0 1 $((block - 1)) $block $((block + 1)) $((9 * block + 4097)) 3000001)
long_key=$(head -c 30000 /dev/zero | tr '\0' 'x')
keys=("" "k" "my key" $'\xc3\xa9t\xc3\xa9 \xe2\x82\xac' $'\xff\x80 raw' "$long_key")
failures=0
cases=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The NEON instructions that each version of the add must, or must not, hold.
instructions_of() {
  "$triple-objdump" -d --no-show-raw-insn "$arm/keyadd" |
    awk -v name="$1" '/^[0-9a-f]+ <.*>:$/ { inside = index($0, name) > 0; next } inside'
}
if [ "$triple" = aarch64-linux-gnu ]; then
  instructions_of add_bytes_plain | grep -E '\sadd\s+v[0-9]+\.16b' >/dev/null ||
    fail "the arm64 add is not vectorized with NEON"
else
  instructions_of add_bytes_neon | grep -E 'vadd\.i8' >/dev/null ||
    fail "the armhf NEON add has no NEON add in it"
  instructions_of add_bytes_plain | grep -E '\sv[a-z]+\.' >/dev/null &&
    fail "the armhf plain add uses NEON, which Debian's armhf baseline does not promise"
fi

for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$work/in"
  for key in "${keys[@]}"; do
    for program in keyadd keysub; do
      "$native/$program" "$work/in" "$work/native" "$key" >/dev/null
      for cpu in "${cpus[@]}"; do
        cases=$((cases + 1))
        rm -f "$work/arm"
        out=$("$qemu" ${cpu:+-cpu "$cpu"} "$arm/$program" "$work/in" "$work/arm" "$key") || true
        if [ "$out" != Done. ] || ! cmp -s "$work/native" "$work/arm"; then
          fail "$program, $size bytes, a key of ${#key} bytes${cpu:+, -cpu $cpu}: $out"
        fi
      done
    done
  done
done
for cpu in "${cpus[@]:1}"; do
  "$qemu" -cpu "$cpu" "$arm/tests/unit_tests" --gtest_brief=1 >"$work/unit.log" 2>&1 ||
    { cat "$work/unit.log"; fail "the unit tests with -cpu $cpu"; }
  grep -q 'cannot run the neon add' "$work/unit.log" ||
    fail "with -cpu $cpu the unit tests still found NEON"
done
if [ "$failures" -ne 0 ]; then
  echo "cross check: $failures of $cases runs differ from the native build"
  exit 1
fi
echo "cross check: $cases runs of $(basename "$arm") under $qemu, the same bytes as the native build"
