#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs CI as a new machine would: a fresh Debian 12 root, built by mmdebstrap from this machine's
# apt sources with only what a new CI machine comes with (GCC, Clang, CMake, GoogleTest, Google
# Benchmark, git), entered by pivot_root in a mount namespace of its own (a chroot would forbid
# the user namespaces that some tests make), with proc, sys, dev and /dev/shm mounted. What the
# machine itself provides is carried in: its certificate authorities, npm's settings and the
# certificate variables of the environment. Inside, `.ci/run` runs with CI=true from a fresh
# clone of HEAD, as CI runs it; whatever it installs is installed into the root alone.
#
#   tests/fresh_machine_check.sh [WORK_DIR]
#
# WORK_DIR (default: a new temporary folder) holds the root and ci.log; it is removed after a
# run that passed. On failure the script names the step of .ci/run that failed.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
for program in mmdebstrap unshare git; do
  command -v "$program" >/dev/null || { echo "fresh machine check: needs $program" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "fresh machine check: run as root" >&2; exit 2; }
work=${1:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
log=$work/ci.log

source "$source/tests/fresh_root.sh"
echo "fresh machine check: building a Debian 12 root in $root"
# Never into what may still be mounted in it (proc, sys, dev of a run cut short).
rm -rf --one-file-system "$root"
fresh_root_create "$root" --variant=apt \
  --include=ca-certificates,mount,git,g++,clang,cmake,libgtest-dev,libgmock-dev,libbenchmark-dev,make

# npm's settings, which the machine provides too.
[ ! -f "$HOME/.npmrc" ] || cp "$HOME/.npmrc" "$root/root/.npmrc"
[ ! -f /etc/npmrc ] || cp /etc/npmrc "$root/etc/npmrc"
git clone --quiet --bare "$source" "$root/keyadd.git"

inside='set -e
update-ca-certificates --fresh >/dev/null
git clone --quiet /keyadd.git /ci/keyadd
cd /ci/keyadd
bash .ci/run </dev/null'

echo "fresh machine check: running .ci/run inside it, the log in $log"
started=$(date +%s)
status=0
fresh_root_run "$root" CI=true -- bash -c "$inside" >"$log" 2>&1 || status=$?
minutes=$(( ($(date +%s) - started + 59) / 60 ))
if [ "$status" -ne 0 ]; then
  step=$(grep '^== ' "$log" | tail -n 1 || true)
  echo "fresh machine check: FAIL: .ci/run ended with status $status after $minutes min," \
    "in the step '${step#== }'; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
echo "fresh machine check: .ci/run passed on a fresh Debian 12 root in $minutes min"
rm -rf --one-file-system "$work"
