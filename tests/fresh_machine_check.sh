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

# The machine's apt sources, enabled ones only, as the new machine would have them.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$file" ] && sources+=("$file")
done
settings=()
for file in /etc/apt/apt.conf.d/*; do
  [ -f "$file" ] && settings+=(--aptopt="$file")
done
echo "fresh machine check: building a Debian 12 root in $root"
# Never into what may still be mounted in it (proc, sys, dev of a run cut short).
rm -rf --one-file-system "$root"
mmdebstrap --variant=apt --quiet "${settings[@]}" \
  --include=ca-certificates,mount,git,g++,clang,cmake,libgtest-dev,libgmock-dev,libbenchmark-dev,make \
  bookworm "$root" "${sources[@]}"

# What the machine provides: its own certificate authorities, npm's settings, name resolution.
if [ -d /usr/local/share/ca-certificates ]; then
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
[ ! -f "$HOME/.npmrc" ] || cp "$HOME/.npmrc" "$root/root/.npmrc"
[ ! -f /etc/npmrc ] || cp /etc/npmrc "$root/etc/npmrc"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --bare "$source" "$root/keyadd.git"

# The certificate variables of the environment, which name files under /etc/ssl in the root too.
carried=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
         LANG=C.UTF-8 CI=true TERM=dumb)
while IFS= read -r variable; do
  carried+=("$variable")
done < <(env | grep -E '^[A-Z_]*(CA_|CERT|CAINFO)[A-Z_]*=' || true)

inside='set -e
update-ca-certificates --fresh >/dev/null
git clone --quiet /keyadd.git /ci/keyadd
cd /ci/keyadd
bash .ci/run </dev/null'

echo "fresh machine check: running .ci/run inside it, the log in $log"
started=$(date +%s)
status=0
unshare --mount --propagation private --fork sh -c '
  set -e
  root=$1
  shift
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/dev/shm"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  mkdir -p "$root/.old"
  cd "$root"
  pivot_root . .old
  umount -l /.old
  rmdir /.old
  cd /
  exec env -i "$@"
' sh "$root" "${carried[@]}" bash -c "$inside" >"$log" 2>&1 || status=$?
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
