# SPDX-License-Identifier: MIT
# What the source package is made of, in a copy of the tree's debian/ and NEWS.md:
#   - the changelog check passes a changelog that ends in NEWS.md's releases, a distribution's
#     own entries above them or not, and fails, saying how to remake it, where a release of
#     NEWS.md is missing or differs;
#   - the release's files leave out what a Debian build in the tree leaves in debian/.
#   cmake -D SOURCE_DIR=... -P packaging_files_test.cmake     (a failure is a SEND_ERROR)
include(${SOURCE_DIR}/cmake/release-files.cmake)
string(RANDOM LENGTH 8 suffix)
set(scratch $ENV{TMPDIR})
if(NOT scratch)
  set(scratch /tmp)
endif()
set(work ${scratch}/keyadd-packaging-test-${suffix})
file(MAKE_DIRECTORY ${work}/debian)
file(COPY ${SOURCE_DIR}/debian/control DESTINATION ${work}/debian)
file(COPY ${SOURCE_DIR}/NEWS.md DESTINATION ${work})

# check_changelog(NAME TEXT PASSES): the check on a changelog of TEXT.
function(check_changelog name text passes)
  file(WRITE ${work}/debian/changelog "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${work} -D CHECK=ON
    -P ${SOURCE_DIR}/cmake/source-changelog.cmake
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
  string(REGEX REPLACE "[ \n]+" " " said_plain "${said}")
  if(passes AND NOT status EQUAL 0)
    message(SEND_ERROR "changelog, ${name}: refused: ${said}")
  elseif(NOT passes AND status EQUAL 0)
    message(SEND_ERROR "changelog, ${name}: passed")
  elseif(NOT passes AND NOT said_plain MATCHES "debian/changelog does not end in NEWS.md's releases .*remake it: cmake -D SOURCE_DIR=. -P cmake/source-changelog.cmake")
    message(SEND_ERROR "changelog, ${name}: refused without saying how to remake it: ${said}")
  endif()
endfunction()

file(READ ${SOURCE_DIR}/debian/changelog changelog)
string(FIND "${changelog}" "\nkeyadd (" second_entry)
math(EXPR second_entry "${second_entry} + 1")
string(SUBSTRING "${changelog}" ${second_entry} -1 without_newest)
string(REPLACE "  * " "  * Changed: " edited "${changelog}")
set(trailer "\n -- A Builder <builder@example.org>  Mon, 04 Jan 2027 00:00:00 +0000\n\n")
set(binnmu "keyadd (1.5.1-1+b1) unstable; urgency=low, binary-only=yes\n\n  * Binary-only non-maintainer upload for amd64; no source changes.\n${trailer}")
set(revision "keyadd (1.5.1-2) unstable; urgency=medium\n\n  * A packaging fix.\n${trailer}")
check_changelog("as remade from NEWS.md" "${changelog}" TRUE)
check_changelog("a binNMU's entry above" "${binnmu}${changelog}" TRUE)
check_changelog("a second revision's entry above" "${revision}${changelog}" TRUE)
check_changelog("the newest release missing" "${without_newest}" FALSE)
check_changelog("an item that differs" "${edited}" FALSE)
check_changelog("joined to an entry above without a blank line" "${binnmu}x${changelog}" FALSE)

# A Debian build in the tree leaves the staged packages and debhelper's notes in debian/.
foreach(left IN ITEMS keyadd/usr/bin/keyadd keyadd-dbgsym/DEBIAN/control tmp/usr/bin/keyadd
    .debhelper/generated/keyadd/installed-by-dh_installdocs files keyadd.substvars
    debhelper-build-stamp keyadd.debhelper.log)
  file(WRITE ${work}/debian/${left} "left by a build\n")
endforeach()
file(WRITE ${work}/debian/tests/control "Tests: t\n")
keyadd_release_files(${work} listed)
list(FILTER listed INCLUDE REGEX "^debian/")
set(expected debian/changelog debian/control debian/tests/control)
if(NOT listed STREQUAL expected)
  message(SEND_ERROR "release files: debian/ gives '${listed}', not '${expected}'")
endif()
file(REMOVE_RECURSE ${work})
