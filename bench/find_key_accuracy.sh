#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the key-finding accuracy benchmark over files that every Debian machine has: English text,
# a manual page, C source, an ELF program, compressed data, and random bytes made here.
#
#   KEYFIND_ACCURACY=build-bench/bench/find_key_accuracy bench/find_key_accuracy.sh [--quick]
set -euo pipefail
program=${KEYFIND_ACCURACY:-build-bench/bench/find_key_accuracy}
trials=100
[ "${1:-}" = --quick ] && trials=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zcat /usr/share/man/man1/bash.1.gz >"$work/bash.1"
head -c 1048576 /dev/urandom >"$work/random"
cat /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h >"$work/headers.h"
"$program" --trials="$trials" --sizes=1024,4096,16384,65536 \
  /usr/share/common-licenses/GPL-3 "$work/bash.1" "$work/headers.h" "$(command -v bash)" \
  /usr/share/doc/bash/changelog.Debian.gz "$work/random"
