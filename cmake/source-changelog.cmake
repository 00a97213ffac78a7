# SPDX-License-Identifier: MIT
# debian/changelog is NEWS.md in Debian's format, each release VERSION as VERSION-1:
#   cmake -D SOURCE_DIR=... -P source-changelog.cmake             writes it
#   cmake -D SOURCE_DIR=... -D CHECK=ON -P source-changelog.cmake fails where it is not so
include(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake)
keyadd_debian_control(${SOURCE_DIR}/debian/control maintainer summary description)
set(written ${SOURCE_DIR}/debian/changelog)
if(CHECK)
  string(RANDOM LENGTH 8 suffix)
  set(expected $ENV{TMPDIR})
  if(NOT expected)
    set(expected /tmp)
  endif()
  set(expected ${expected}/keyadd-debian-changelog-${suffix})
else()
  set(expected ${written})
endif()
keyadd_debian_changelog(${SOURCE_DIR}/NEWS.md ${expected} keyadd "${maintainer}" -1)
if(CHECK)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${written}
    RESULT_VARIABLE differs)
  if(differs)
    execute_process(COMMAND diff -u ${written} ${expected})
    file(REMOVE ${expected})
    message(FATAL_ERROR "debian/changelog is not NEWS.md's releases (above: what it lacks, "
      "with +); remake it: cmake -D SOURCE_DIR=. -P cmake/source-changelog.cmake")
  endif()
  file(REMOVE ${expected})
endif()
