#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the built page in headless Chromium and Firefox against the Linux build's programs, then
# the folder route in a Chromium window on an X display of its own (Xvfb), with the real folder
# picker and permission prompt answered by xdotool and a real folder on disk. Everything runs in
# a network namespace of its own with only loopback, so that a request the page made outward
# could not succeed; the test records every request the page makes.
# Usage: tests/web_check.sh PAGE PROGRAMS_DIR   (for example build-web/keyadd.html build)
set -euo pipefail
page=$(realpath "${1:?the built page, for example build-web/keyadd.html}")
programs=$(realpath "${2:?the folder of the Linux keyadd and keysub, for example build}")
cd "$(dirname "$0")/web"

for program in node npm unshare ip xvfb-run xdotool; do
  command -v "$program" >/dev/null || { echo "web check: $program is not installed" >&2; exit 1; }
done
npm ci --no-audit --no-fund --loglevel=error

export KEYADD_PAGE=$page KEYADD_PROGRAMS=$programs
export KEYADD_SCREENSHOTS=${KEYADD_SCREENSHOTS:-$(dirname "$page")/screenshots}
unshare --map-root-user --net sh -c \
  'ip link set lo up && node --test --test-concurrency=1 page.test.mjs &&
   exec xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24" \
     node --test --test-concurrency=1 real_folder.test.mjs'
echo "web check: screenshots in $KEYADD_SCREENSHOTS"
