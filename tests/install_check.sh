#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build tree into a staging folder, then packs it as a .deb and unpacks that: in
# both, the programs must run from where they were installed, every file must be in its place,
# and the manual pages must render without a warning. The package must also be for the
# architecture it was built for, depend on that architecture's C library alone, pass lintian and
# hold hardened programs. An ARM build's programs run under QEMU.
#
#   tests/install_check.sh BUILD_DIR      (a configured and built tree, such as build-package
#                                          or build-package-arm64)
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The words that run a program of the package on this machine: under QEMU for ARM.
run=()
case "$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")" in
  arm64) run=(qemu-aarch64) architecture=arm64 ;;
  armhf) run=(qemu-arm) architecture=armhf ;;
  *) architecture=$(dpkg --print-architecture) ;;
esac

# Each grep below reads to the end: with -q it could stop readelf by a closed pipe, which
# pipefail takes for a failure.
check_tree() {
  local root=$1 label=$2 file
  for file in bin/keyadd bin/keysub bin/keyfind share/man/man1/keyadd.1.gz \
    share/man/man1/keysub.1.gz share/man/man1/keyfind.1.gz share/doc/keyadd/readme.txt share/doc/keyadd/README.md share/doc/keyadd/copyright \
    share/doc/keyadd/changelog.gz; do
    [ -f "$root$prefix/$file" ] || fail "$label: $prefix/$file is missing"
  done
  [ "$(readlink "$root$prefix/share/man/man1/keysub.1.gz")" = keyadd.1.gz ] ||
    fail "$label: keysub.1.gz is not a relative link to keyadd.1.gz"
  local page
  for page in keyadd keyfind; do
    zgrep -q "$prefix/share/doc/keyadd/readme.txt" "$root$prefix/share/man/man1/$page.1.gz" ||
      fail "$label: $page.1 does not name the installed readme.txt"
  done
  [ "$(zcat "$root$prefix/share/doc/keyadd/changelog.gz" |
    dpkg-parsechangelog -l - -S Version 2>&1)" = "$version" ] ||
    fail "$label: the changelog is not Debian's format with $version first"
  local program
  for program in keyadd keysub keyfind; do
    strings -a "$root$prefix/bin/$program" | grep -x "$program $version" >/dev/null ||
      fail "$label: $program does not say that it is version $version"
  done
  grep -q "^Copyright: 2026 The keyadd authors" "$root$prefix/share/doc/keyadd/copyright" ||
    fail "$label: the copyright file does not name the authors"
  for program in keyadd keysub keyfind; do
    readelf -S "$root$prefix/bin/$program" | grep -E '\.comment|\.note +' >/dev/null &&
      fail "$label: $program keeps its .comment or .note section"
  done

  printf 'installed \x00\xff\r\n bytes' >"$work/original"
  local out
  out=$("${run[@]}" "$root$prefix/bin/keyadd" "$work/original" "$work/sealed" 'k3y') ||
    fail "$label: keyadd failed"
  [ "$out" = "Done." ] || fail "$label: keyadd printed '$out'"
  cmp -s "$work/original" "$work/sealed" && fail "$label: keyadd did not change the file"
  out=$("${run[@]}" "$root$prefix/bin/keysub" "$work/sealed" "$work/restored" 'k3y') ||
    fail "$label: keysub failed"
  [ "$out" = "Done." ] || fail "$label: keysub printed '$out'"
  cmp -s "$work/original" "$work/restored" || fail "$label: keysub did not restore the file"
  "${run[@]}" "$root$prefix/bin/keyadd" /usr/share/common-licenses/GPL-3 "$work/sealed" 'k3y' \
    >/dev/null || fail "$label: keyadd failed on a text"
  out=$("${run[@]}" "$root$prefix/bin/keyfind" "$work/sealed") ||
    fail "$label: keyfind failed with status $?"
  [ "${out%%$'\n'*}" = "Key: k3y (3 bytes), sure: every column agrees." ] ||
    fail "$label: keyfind printed '$out'"

  for page in keyadd keysub keyfind; do
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root$prefix/share/man/man1/$page.1.gz" \
      >"$work/page.txt" 2>"$work/page.err"; then
      fail "$label: man could not render $page.1"
    fi
    [ -s "$work/page.err" ] && fail "$label: $page.1 renders with warnings: $(cat "$work/page.err")"
    grep -q "EXIT STATUS" "$work/page.txt" || fail "$label: $page.1 rendered without its sections"
    grep -q "keyadd $version" "$work/page.txt" || fail "$label: $page.1 does not show version $version"
  done
  echo "checked: $label"
}

DESTDIR="$work/staged" cmake --install "$build" >/dev/null
check_tree "$work/staged" "cmake --install with DESTDIR"
# A prefix given at install time, with a space in it: the manual page names its readme.txt.
cmake --install "$build" --prefix "$work/other prefix" >/dev/null
prefix="$work/other prefix" check_tree "" "cmake --install --prefix"

(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack -G DEB failed"
deb=$(ls "$build"/keyadd_*.deb)
case "$(basename "$deb")" in
  keyadd_"$version"_"$architecture".deb) ;;
  *) fail "package file name $(basename "$deb") is not Debian's NAME_VERSION_$architecture.deb" ;;
esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] ||
  fail "package is for $(dpkg-deb -f "$deb" Architecture), not $architecture"
for field in Package Version Architecture Maintainer Description Section Depends; do
  # The whole field read first: grep -q would stop reading a Description of several lines, and
  # pipefail take the writer's broken pipe for a missing field.
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package has no $field field"
done
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "package section is not utils"
# The C++ runtime is linked in: the programs need the C library alone.
[[ "$(dpkg-deb -f "$deb" Depends)" =~ ^libc6(\ \([^\)]*\))?$ ]] ||
  fail "package depends on $(dpkg-deb -f "$deb" Depends), not on libc6 alone"
dpkg-deb -x "$deb" "$work/unpacked"
check_tree "$work/unpacked" "dpkg-deb -x $(basename "$deb")"

# Built as a distribution builds: bound at start, with checked buffer functions.
# keyfind's calls that glibc could check are printf's, which clang cannot check in C++; on
# 32-bit ARM the C++ library links in one 32-bit open that keyfind never calls. The package
# says so to lintian where it holds, and only there.
by_clang=no
grep -h '^set(CMAKE_CXX_COMPILER_ID "Clang")$' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake \
  >/dev/null 2>&1 && by_clang=yes
bits32=no
grep -h '^set(CMAKE_CXX_SIZEOF_DATA_PTR "4")$' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake \
  >/dev/null 2>&1 && bits32=yes
override=$work/unpacked$prefix/share/lintian/overrides/keyadd
if [ "$bits32" = yes ]; then
  readelf --dyn-syms -W "$work/unpacked$prefix/bin/keyfind" | grep -c 'fopen64@\|fseeko64@' |
    grep -x 2 >/dev/null || fail "keyfind does not open and seek its files by the 64-bit calls"
fi
for program in keyadd keysub keyfind; do
  readelf -d "$work/unpacked$prefix/bin/$program" | grep 'BIND_NOW' >/dev/null ||
    fail "$program is not linked with -z now"
  [ "$program" = keyfind ] && [ "$by_clang" = yes ] && continue
  readelf --dyn-syms -W "$work/unpacked$prefix/bin/$program" | grep '_chk@' >/dev/null ||
    fail "$program calls no fortified function"
done
expected_overrides=""
[ "$by_clang" = yes ] && expected_overrides+="hardening-no-fortify-functions "
[ "$bits32" = yes ] && expected_overrides+="binary-file-built-without-LFS-support "
overridden=$( (grep -v '^#' "$override" 2>/dev/null || true) | sed 's/^keyadd: \([^ ]*\) .*/\1/' |
  tr '\n' ' ')
[ "$overridden" = "$expected_overrides" ] ||
  fail "the package overrides lintian's '${overridden% }', not '${expected_overrides% }'"

# Debian's own checker, with every tag it knows shown: none may be reported.
if command -v lintian >/dev/null; then
  lintian --pedantic -E -I --fail-on none "$deb" >"$work/lintian.txt" 2>/dev/null || true
  unexpected=$(grep -E '^[EWIPX]: ' "$work/lintian.txt" || true)
  [ -z "$unexpected" ] || fail "lintian: $unexpected"
  echo "checked: lintian reports no tag"
else
  fail "lintian is not installed (Debian: apt-get install lintian)"
fi

if [ "$failures" -ne 0 ]; then
  echo "install check: $failures failures"
  exit 1
fi
echo "install check: the installed and the packaged tools work"
