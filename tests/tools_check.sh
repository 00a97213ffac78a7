#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves that each outside tool the checks rely on starts and does its job, so that a tool
# installed wrongly (an ARM Wine loader on an x86-64 machine, say) is named here, at once, and
# not found later as a failing test: Wine runs a 64-bit Windows program, DOSBox starts and runs a
# command, QEMU runs an ARM program of each kind, emcc compiles to WebAssembly, and both browsers
# start and load a page.
# Usage: tests/tools_check.sh
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# check NAME COMMAND...: runs the command; on failure prints its output and counts it.
check() {
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then
    echo "tools check: $name starts"
  else
    echo "tools check: FAIL: $name did not start: $*" >&2
    tail -n 20 "$work/log" >&2
    failed=$((failed + 1))
  fi
}

printf '#include <stdio.h>\nint main(void) { puts("works"); return 0; }\n' >"$work/hello.c"

# Wine: a 64-bit .exe that prints, run by the wine that the checks call.
wine_runs() {
  x86_64-w64-mingw32-gcc -o "$work/hello.exe" "$work/hello.c" &&
    WINEPREFIX="$work/wine" WINEDEBUG=-all timeout 300 wine "$work/hello.exe" </dev/null |
    tr -d '\r' | grep -qx works
}
check "Wine (64-bit)" wine_runs

dosbox_runs() {
  mkdir "$work/c" &&
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -c "mount c $work/c" \
      -c "echo works> c:\\out.txt" -c exit >/dev/null 2>&1 &&
    tr -d '\r' <"$work/c/OUT.TXT" | grep -qx works
}
check DOSBox dosbox_runs

# libFuzzer with the sanitizers, as the fuzz preset builds the analysis.
libfuzzer_runs() {
  printf '%s\n' 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {' \
    '  return 0;' '}' >"$work/fuzz.cpp" &&
    clang++ -fsanitize=fuzzer,address,undefined -o "$work/fuzz" "$work/fuzz.cpp" &&
    timeout 120 "$work/fuzz" -runs=10 >/dev/null 2>&1
}
check "libFuzzer" libfuzzer_runs

# QEMU: a static program of each ARM kind, built by clang against the cross C library.
qemu_runs() {
  local triple=$1 qemu=$2
  clang --target="$triple" -o "$work/hello-$triple" "$work/hello.c" &&
    timeout 120 "$qemu" -L "/usr/$triple" "$work/hello-$triple" | grep -qx works
}
check "QEMU (arm64)" qemu_runs aarch64-linux-gnu qemu-aarch64
check "QEMU (armhf)" qemu_runs arm-linux-gnueabihf qemu-arm

# The module is inlined, as the page inlines its own: Debian 12's emscripten fetches a module
# file by its path, which Node 18's fetch refuses as an address.
emcc_runs() {
  (cd "$work" && NODE_PATH=${NODE_PATH:-/usr/share/nodejs} \
    timeout 600 emcc -O1 -sSINGLE_FILE=1 -o hello.js hello.c) &&
    node "$work/hello.js" | grep -qx works
}
check emcc emcc_runs

# Chromium will not start its sandbox as root.
chromium_runs() {
  local sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  timeout 120 chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
    --disable-background-networking --user-data-dir="$work/chromium" \
    --dump-dom 'data:text/html,<p>works</p>' 2>/dev/null >"$work/dom.html" &&
    grep -q '<p>works</p>' "$work/dom.html"
}
check Chromium chromium_runs

firefox_runs() {
  mkdir "$work/firefox" &&
    timeout 120 firefox-esr --headless --no-remote --profile "$work/firefox" \
      --screenshot "$work/firefox.png" 'data:text/html,<p>works</p>' &&
    [ -s "$work/firefox.png" ]
}
check Firefox firefox_runs

[ "$failed" -eq 0 ] || { echo "tools check: $failed tools did not start" >&2; exit 1; }
echo "tools check: every tool starts"
