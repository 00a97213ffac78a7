# SPDX-License-Identifier: MIT
# What is installed, and how it is packed: a .deb on Linux, a zip for Windows and one for DOS.
include(GNUInstallDirs)

if(WIN32 OR KEYADD_DOS)
  # A zip to unpack anywhere: the two programs, the user's guide with the CR LF line ends that
  # the system's own viewers expect, and the license, all at its root.
  configure_file(readme.txt crlf/readme.txt @ONLY NEWLINE_STYLE CRLF)
  if(KEYADD_DOS)
    install(PROGRAMS $<TARGET_FILE:keyadd> DESTINATION . RENAME KEYADD.COM)
    install(PROGRAMS $<TARGET_FILE:keysub> DESTINATION . RENAME KEYSUB.COM)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crlf/readme.txt DESTINATION . RENAME README.TXT)
    set(CPACK_SYSTEM_NAME dos)
  else()
    install(TARGETS keyadd keysub RUNTIME DESTINATION .)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crlf/readme.txt DESTINATION .)
    set(CPACK_SYSTEM_NAME win64)
  endif()
  install(FILES LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  include(CPack)
  return()
endif()

install(TARGETS keyadd keysub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version notes serve no user; the build ID and the other .note.* sections stay.
install(CODE "
  foreach(program keyadd keysub)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")

# One page documents both programs; it names the installed readme.txt. Pages and the changelog
# are compressed without a name or a time in them, so that two builds give the same bytes.
set(KEYADD_README_PATH "${CMAKE_INSTALL_FULL_DOCDIR}/readme.txt")
configure_file(man/keyadd.1.in keyadd.1 @ONLY)
configure_file(NEWS.md changelog COPYONLY)
foreach(file keyadd.1 changelog)
  execute_process(COMMAND gzip -9 -n -k -f ${file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(CREATE_LINK keyadd.1.gz ${CMAKE_CURRENT_BINARY_DIR}/keysub.1.gz SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/keyadd.1.gz ${CMAKE_CURRENT_BINARY_DIR}/keysub.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES readme.txt README.md packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyadd)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add a cyclic key stream to every byte of a file, or subtract it")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "keyadd writes a copy of a file in which every byte is the input byte
plus one byte of a key stream formed from a text key, modulo 256; keysub
subtracts the same stream and gives the original back. The key stream is the
key's bytes followed by one zero byte, repeated. It keeps files from casual
reading; it is not strong encryption.")
# The project has no e-mail address to give.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The keyadd project")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The package installs where this build would, so the manual page names the right readme.txt.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

# Reproducible packages: every time in the .deb is the last commit's (or, outside a Git
# checkout, the newest source file's), unless SOURCE_DATE_EPOCH says otherwise.
find_package(Git QUIET)
set(source_date "")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE source_date
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT source_date MATCHES "^[0-9]+$")
  # The files a release is made of; build folders and anything else lying around do not count.
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
    ${CMAKE_SOURCE_DIR}/src/* ${CMAKE_SOURCE_DIR}/tests/* ${CMAKE_SOURCE_DIR}/bench/*
    ${CMAKE_SOURCE_DIR}/cmake/* ${CMAKE_SOURCE_DIR}/man/* ${CMAKE_SOURCE_DIR}/packaging/*)
  list(APPEND sources ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/CMakePresets.json
    ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/readme.txt ${CMAKE_SOURCE_DIR}/NEWS.md
    ${CMAKE_SOURCE_DIR}/LICENSE)
  set(source_date 0)
  foreach(source IN LISTS sources)
    file(TIMESTAMP ${source} time "%s" UTC)
    if(time GREATER source_date)
      set(source_date ${time})
    endif()
  endforeach()
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package-config.cmake
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${source_date})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package-config.cmake)
include(CPack)
