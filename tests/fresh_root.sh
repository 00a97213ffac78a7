# SPDX-License-Identifier: MIT
# Sourced by the scripts that stage a fresh Debian 12 root: building one from this machine's apt
# sources, and running a command inside one as a new machine would.
#
#   fresh_root_create ROOT MMDEBSTRAP_OPTION...   builds ROOT (a folder, or a tarball's name)
#   fresh_root_run ROOT VARIABLE=VALUE... -- COMMAND...
#                                                  runs COMMAND in ROOT with those variables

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
  # What the machine provides: its own certificate authorities and name resolution.
  local provided=(--customize-hook='cp -L /etc/resolv.conf "$1/etc/resolv.conf"')
  if [ -d /usr/local/share/ca-certificates ]; then
    provided+=(--customize-hook='cp -a /usr/local/share/ca-certificates/. "$1/usr/local/share/ca-certificates/"')
  fi
  mmdebstrap --quiet "${settings[@]}" "${provided[@]}" "$@" bookworm "$root" "${sources[@]}"
}

# The root is entered by pivot_root in a mount namespace of its own (a chroot would forbid the
# user namespaces that some tests make), with proc, sys, dev and /dev/shm mounted, and the
# environment emptied but for the variables given and the machine's certificate variables, which
# name files under /etc/ssl in the root too.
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
  ' sh "$root" "${carried[@]}" "$@"
}
