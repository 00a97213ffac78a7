#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and checks the Debian source package as a distribution would. From two fresh clones of
# HEAD, the source package (packaging/debian-source.sh), the same bytes from both, and lintian on
# its .dsc; --source-only stops there. Then:
#   - a fresh Debian 12 root (mmdebstrap's buildd variant: apt and build-essential) is given the
#     .dsc's Build-Depends alone (apt-get build-dep), and a user who is not root builds it with
#     dpkg-buildpackage, the tests run as the README's test command runs them: a Build-Depends
#     that control lacks fails the build;
#   - a second fresh root builds the second clone's .dsc with the nocheck profile in another
#     folder, so without GoogleTest: its .debs must be the first build's bytes;
#   - lintian --pedantic -E -I on the .dsc, the .changes and the .debs: no tag;
#   - autopkgtest runs debian/tests against the installed programs, in a testbed of its own (a
#     fresh root, entered by autopkgtest-virt-chroot with its proc, sys and dev mounted);
#   - piuparts installs and purges the package, and upgrades to it from the previous release's
#     .deb (NEWS.md's release before this one, built from its commit), served from a local
#     repository; an upgrade test skipped is a failure.
#
#   packaging/source-package.sh [--source-only] [WORK_DIR]
#
# WORK_DIR (default: a new temporary folder) keeps the logs and, in WORK_DIR/out, the source
# package, the .debs, the .changes and the .buildinfo; the roots are removed after a run that
# passed. Needs dpkg-dev, lintian and git, and for the rest mmdebstrap, autopkgtest, piuparts, and
# what the previous release's CMake build needs; run as root.
set -euo pipefail
umask 022
source=$(cd "$(dirname "$0")/.." && pwd)
source_only=
if [ "${1:-}" = --source-only ]; then
  source_only=yes
  shift
fi
say() { echo "source package: $*"; }
fail() { echo "source package: FAIL: $*" >&2; exit 1; }
needed=(dpkg-source lintian git)
[ -n "$source_only" ] || needed+=(mmdebstrap unshare autopkgtest piuparts dpkg-scanpackages cmake)
for program in "${needed[@]}"; do
  command -v "$program" >/dev/null || fail "needs $program"
done
# Where only the source package is made in a folder of the script's own, nothing of it is kept.
remove_work=
if [ -n "${1:-}" ]; then
  mkdir -p "$1"
  work=$(cd "$1" && pwd)
else
  work=$(mktemp -d)
  [ -z "$source_only" ] || remove_work=yes
fi
out=$work/out
# apt's file: URIs and piuparts' bind mounts take a path without spaces.
[ -n "$source_only" ] || [[ "$work" != *[[:space:]]* ]] ||
  fail "WORK_DIR's path must have no space: $work"
# Run as root on a checkout that someone else owns, git refuses to read it unless told it is
# safe, which only a configuration file can tell: one of this run's own.
git_config=$(mktemp)
trap 'rm -f "$git_config"; [ -z "$remove_work" ] || rm -rf "$work"' EXIT
git config --file "$git_config" --add safe.directory "$source"
git config --file "$git_config" --add safe.directory "$source/.git"
export GIT_CONFIG_GLOBAL=$git_config

# lint FILE...: lintian as strict as it goes, every tag shown; nothing may be said.
lint() {
  local tags
  tags=$(lintian --pedantic -E -I --color never "$@" 2>&1 | grep -v '^running with root privileges' || true)
  [ -z "$tags" ] || fail "lintian on $*:"$'\n'"$tags"
}

# The source package from two clones, the second in a folder of another name.
rm -rf "$work/first" "$work/second" "$work/first-source" "$work/second-source" "$out"
mkdir -p "$out"
for clone in first second; do
  git clone --quiet "$source" "$work/$clone"
  mkdir -p "$work/$clone-source"
  dsc=$("$work/$clone/packaging/debian-source.sh" "$work/$clone-source")
done
name=$(basename "$dsc" .dsc)
version=${name#keyadd_}
upstream=${version%-*}
for file in "$work/first-source"/*; do
  cmp -s "$file" "$work/second-source/$(basename "$file")" ||
    fail "two clones give different bytes for $(basename "$file")"
done
cp "$work/first-source/$name.dsc" "$work/first-source/$name.debian.tar.xz" \
  "$work/first-source/keyadd_$upstream.orig.tar.gz" "$out/"
lint "$out/$name.dsc"
say "$name.dsc, the same bytes from two clones, lintian clean"
[ -z "$source_only" ] || exit 0

[ "$(id -u)" -eq 0 ] || fail "run as root"
# shellcheck source=../tests/fresh_root.sh
source "$source/tests/fresh_root.sh"
architecture=$(dpkg --print-architecture)
deb=keyadd_${version}_$architecture.deb
dbgsym=keyadd-dbgsym_${version}_$architecture.deb

# build ROOT FOLDER SOURCE_FOLDER [PROFILE]: in a fresh buildd root, the Build-Depends that the
# .dsc names for PROFILE, then the build by a user who is not root, in /build/FOLDER.
build() {
  local root=$1 folder=$2 from=$3 profile=${4:-} log=$work/build-$2.log
  say "building in a fresh Debian 12 root${profile:+ with the $profile profile}, the log in $log"
  rm -rf --one-file-system "$root"
  fresh_root_create "$root" --variant=buildd >"$log" 2>&1 || { cat "$log"; fail "no root"; }
  mkdir -p "$root/build/$folder"
  cp "$from/$name.dsc" "$from/$name.debian.tar.xz" "$from/keyadd_$upstream.orig.tar.gz" \
    "$root/build/$folder/"
  local options="parallel=$(nproc)${profile:+ $profile}"
  local inside="set -e
    apt-get update -q
    apt-get build-dep -y -q --no-install-recommends ${profile:+--build-profiles=$profile} \
      /build/$folder/$name.dsc
    useradd --create-home builder
    chown -R builder: /build
    cd /build/$folder
    runuser -u builder -- dpkg-source -x $name.dsc keyadd-$upstream
    cd keyadd-$upstream
    runuser -u builder -- env DEB_BUILD_OPTIONS='$options' ${profile:+DEB_BUILD_PROFILES=$profile} \
      dpkg-buildpackage -us -uc"
  fresh_root_run "$root" DEBIAN_FRONTEND=noninteractive -- sh -c "$inside" >>"$log" 2>&1 ||
    { tail -n 40 "$log"; grep -m 4 -A 3 -E '^CMake Error|^E: ' "$log" || true
      fail "the build in a fresh root failed (above: its end, then its first errors; all in $log)"; }
}

build "$work/root-first" first "$work/first-source"
cp "$work/root-first/build/first/$name"_"$architecture".{changes,buildinfo} \
  "$work/root-first/build/first/$deb" "$work/root-first/build/first/$dbgsym" "$out/"
grep -E '^[0-9]+% tests passed' "$work/build-first.log" ||
  fail "the build's tests did not run (see $work/build-first.log)"
build "$work/root-second" second-build "$work/second-source" nocheck
for file in "$deb" "$dbgsym"; do
  cmp -s "$out/$file" "$work/root-second/build/second-build/$file" ||
    fail "two builds give different bytes for $file"
done
say "$deb and $dbgsym: the same bytes from two builds in two roots"
lint "$out/$name.dsc" "$out/${name}_$architecture.changes" "$out/$deb"
say "lintian: nothing on the .dsc, the .changes and the .debs"

# The testbed: a fresh root that autopkgtest enters by chroot, its mounts made for it.
say "autopkgtest in a fresh root, the log in $work/autopkgtest.log"
rm -rf --one-file-system "$work/testbed" "$work/autopkgtest"
fresh_root_create "$work/testbed" --variant=apt >"$work/testbed.log" 2>&1 ||
  { cat "$work/testbed.log"; fail "no testbed"; }
fresh_root_mounted "$work/testbed" autopkgtest --apt-upgrade --output-dir "$work/autopkgtest" \
  "$out/$name.dsc" "$out/$deb" -- chroot "$work/testbed" >"$work/autopkgtest.log" 2>&1 ||
  { tail -n 40 "$work/autopkgtest.log"; fail "autopkgtest failed (above)"; }
grep -E '^(program-tests|installed-documents) ' "$work/autopkgtest/summary" ||
  fail "autopkgtest's summary names neither test (see $work/autopkgtest.log)"

# The previous release: NEWS.md's second heading, built as it was released, from the commit
# that gave CMakeLists.txt its version.
previous=$(sed -n 's/^## \([0-9.]*\) (.*$/\1/p' "$source/NEWS.md" | sed -n 2p)
commits=$(git -C "$source" log --reverse --format=%H -G "^  VERSION ${previous//./\\.}\$" -- \
  CMakeLists.txt)
commit=${commits%%$'\n'*}
[ -n "$commit" ] || fail "no commit gave CMakeLists.txt the version $previous"
say "building $previous, the release before, from ${commit:0:12}"
rm -rf "$work/previous"
git clone --quiet "$source" "$work/previous"
git -C "$work/previous" checkout --quiet "$commit"
(cd "$work/previous" && cmake --workflow --preset package) >"$work/previous.log" 2>&1 ||
  { tail -n 40 "$work/previous.log"; fail "the release before would not build"; }
repository=$work/repository
rm -rf "$repository"
mkdir -p "$repository"
cp "$work/previous/build-package/keyadd_${previous}_$architecture.deb" "$repository/"
(cd "$repository" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)

fresh_root_create "$work/piuparts-base.tar.gz" --variant=minbase >"$work/piuparts-base.log" 2>&1 ||
  { cat "$work/piuparts-base.log"; fail "no base for piuparts"; }
# Debian 12's archive as this machine's apt reaches it.
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'RELEASE: bookworm' 'COMPONENT: main' |
  sort -u | sed -n 1p)
[ -n "$mirror" ] ||
  fail "this machine's apt knows no Debian 12 archive to give piuparts (apt-get update first)"
say "piuparts: install, purge and the upgrade from $previous, the log in $work/piuparts.log"
piuparts --basetgz="$work/piuparts-base.tar.gz" --distribution=bookworm \
  --mirror="$mirror main" --extra-repo="deb [trusted=yes] file://$repository ./" \
  --bindmount="$repository" --log-file="$work/piuparts.log" "$out/$deb" >/dev/null 2>&1 ||
  { tail -n 40 "$work/piuparts.log"; fail "piuparts failed (above)"; }
# Both tests must pass, and the upgrade must be from the release before: piuparts skips the
# upgrade, saying so, where apt does not know the package.
if grep -F "Can't test upgrade" "$work/piuparts.log"; then
  fail "piuparts skipped the upgrade from $previous (above)"
fi
for passed in "PASS: Installation and purging test." \
              "PASS: Installation, upgrade and purging tests."; do
  grep -F "$passed" "$work/piuparts.log" >/dev/null || fail "piuparts' log lacks '$passed'"
done
grep -F "Unpacking keyadd ($version) over ($previous)" "$work/piuparts.log" >/dev/null ||
  fail "piuparts' log shows no upgrade from $previous to $version"
say "piuparts passed: install, purge, and the upgrade from $previous"
rm -rf --one-file-system "$work/root-first" "$work/root-second" "$work/testbed" \
  "$work/previous" "$work/first" "$work/second"
say "passed; the packages in $out"
