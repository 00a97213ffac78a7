# SPDX-License-Identifier: MIT
# Sourced by the scripts that stage a fresh Debian 12 root: building one from this machine's apt
# sources, and running a command inside one as a new machine would.
#
#   fresh_root_create ROOT MMDEBSTRAP_OPTION...   builds ROOT (a folder, or a tarball's name)
#   fresh_root_run ROOT VARIABLE=VALUE... -- COMMAND...
#                                                  runs COMMAND in ROOT with those variables
#   fresh_root_mounted ROOT COMMAND...             runs COMMAND here, ROOT's proc, sys and dev
#                                                  mounted

# The machine's apt sources, enabled ones only, and its apt settings, as a new machine of the
# same network would have them.
fresh_root_create() {
  local root=$1 file
  shift
  local sources=() settings=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$file" ] && sources+=("$file")
  done
  for file in /etc/apt/apt.conf.d/*; do
    [ -f "$file" ] && settings+=(--aptopt="$file")
  done
  # mmdebstrap takes the suites that the sources name, whatever suite it is given.
  if ! grep -qsw bookworm "${sources[@]}"; then
    echo "fresh root: this machine's apt sources are not Debian 12's (bookworm)" >&2
    return 1
  fi
  # What the machine provides: its own certificate authorities and name resolution.
  local provided=(--customize-hook='cp -L /etc/resolv.conf "$1/etc/resolv.conf"')
  if [ -d /usr/local/share/ca-certificates ]; then
    provided+=(--customize-hook='cp -a /usr/local/share/ca-certificates/. "$1/usr/local/share/ca-certificates/"')
  fi
  mmdebstrap --quiet "${settings[@]}" "${provided[@]}" "$@" bookworm "$root" "${sources[@]}"
}

# What a root needs mounted, in a mount namespace of its own: itself (so that a mount namespace
# made inside can change how its root's mounts propagate), proc, sys, dev and /dev/shm. $1 is
# the root.
fresh_root_mounts='
  mount --bind "$1" "$1"
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"
  mount --rbind /dev "$1/dev"
  mkdir -p "$1/dev/shm"
  mount -t tmpfs -o mode=1777 shm "$1/dev/shm"'

# The root is entered by pivot_root in a mount namespace of its own (a chroot would forbid the
# user namespaces that some tests make), with its mounts, and the environment emptied but for
# the variables given and the machine's certificate variables, which name files under /etc/ssl
# in the root too.
fresh_root_run() {
  local root=$1 variable
  shift
  local carried=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
                 LANG=C.UTF-8 TERM=dumb)
  while [ "$1" != -- ]; do
    carried+=("$1")
    shift
  done
  shift
  while IFS= read -r variable; do
    carried+=("$variable")
  done < <(env | grep -E '^[A-Z_]*(CA_|CERT|CAINFO)[A-Z_]*=' || true)
  unshare --mount --propagation private --fork sh -c "
    set -e
    $fresh_root_mounts"'
    mkdir -p "$1/.old"
    cd "$1"
    shift
    pivot_root . .old
    umount -l /.old
    rmdir /.old
    cd /
    exec env -i "$@"
  ' sh "$root" "${carried[@]}" "$@"
}

# fresh_root_mounted ROOT COMMAND...: runs COMMAND on this machine, with ROOT's mounts made in a
# mount namespace of its own, for a tool that enters ROOT itself by chroot.
fresh_root_mounted() {
  local root=$1
  shift
  unshare --mount --propagation private --fork sh -c "
    set -e
    $fresh_root_mounts"'
    shift
    exec "$@"
  ' sh "$root" "$@"
}
