# SPDX-License-Identifier: MIT
# What is installed, and how it is packed: a .deb on Linux, a zip for Windows and one for DOS.
include(GNUInstallDirs)
# Folders that the install makes get the usual mode whatever the umask, so that a package holds
# the same modes whoever builds it; files get theirs from the install rules.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The release's time, which dates every file of the packages, so that two builds of one commit
# give the same bytes: SOURCE_DATE_EPOCH where it is set (the reproducible-builds convention),
# else the last commit's, or outside a Git checkout the newest of the release's files.
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
set(source_date "$ENV{SOURCE_DATE_EPOCH}")
find_package(Git QUIET)
if(NOT source_date MATCHES "^[0-9]+$" AND GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE source_date
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT source_date MATCHES "^[0-9]+$")
  keyadd_release_files(${CMAKE_SOURCE_DIR} sources)
  set(source_date 0)
  foreach(source IN LISTS sources)
    file(TIMESTAMP ${CMAKE_SOURCE_DIR}/${source} time "%s" UTC)
    if(time GREATER source_date)
      set(source_date ${time})
    endif()
  endforeach()
endif()
# string(TIMESTAMP) tells the time that SOURCE_DATE_EPOCH gives, when it is set.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${source_date})
string(TIMESTAMP release_day "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
set(KEYADD_RELEASE_DAY ${release_day})
# CPack's tools date what they write by SOURCE_DATE_EPOCH: dpkg-deb every file of the .deb, and
# strip a Windows program's header.
set(package_config
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${source_date})\nendif()\n")
if(KEYADD_DEBIAN_ARCHITECTURE)
  # A cross build: dpkg-shlibdeps looks for the libraries that the programs need among the
  # target's own (Debian's multiarch packages, such as libc6:arm64), never the host's.
  string(APPEND package_config "set(ENV{DEB_HOST_ARCH} ${KEYADD_DEBIAN_ARCHITECTURE})\n")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package-config.cmake "${package_config}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package-config.cmake)

if(WIN32 OR KEYADD_DOS)
  # CPack makes each zip, which packaging/pack_zip.py then packs again from the same staged
  # files, so that it is the same bytes whoever builds it.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible-zip.cmake)
  set(CPACK_KEYADD_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_KEYADD_PACK_ZIP ${CMAKE_SOURCE_DIR}/packaging/pack_zip.py)
  set(CPACK_KEYADD_RELEASE_TIME ${source_date})
  # The guide and the license as text files with the CR LF line ends that DOS and Windows
  # viewers expect.
  configure_file(readme.txt crlf/readme.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE crlf/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  if(KEYADD_DOS)
    # A FreeDOS package, which FDINST installs: 8.3 names, the description in APPINFO, the
    # programs in BIN, the documents in DOC and the sources in SOURCE.
    configure_file(packaging/keyadd.lsm.in crlf/KEYADD.LSM @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crlf/KEYADD.LSM DESTINATION APPINFO)
    install(PROGRAMS $<TARGET_FILE:keyadd> DESTINATION BIN RENAME KEYADD.COM)
    install(PROGRAMS $<TARGET_FILE:keysub> DESTINATION BIN RENAME KEYSUB.COM)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crlf/readme.txt DESTINATION DOC/KEYADD
      RENAME README.TXT)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crlf/LICENSE.txt DESTINATION DOC/KEYADD
      RENAME LICENSE.TXT)
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\"
      \"-DSOURCE_DIR=${CMAKE_SOURCE_DIR}\" \"-DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/SOURCES.ZIP\"
      \"-DTIME=${source_date}\" \"-DPYTHON=${Python3_EXECUTABLE}\"
      -P \"${CMAKE_CURRENT_LIST_DIR}/source-zip.cmake\"
      COMMAND_ERROR_IS_FATAL ANY)")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SOURCES.ZIP DESTINATION SOURCE/KEYADD)
    # FreeDOS names a package by at most 8 characters.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME})
  else()
    # One folder, keyadd-VERSION-win64, to unpack anywhere.
    install(TARGETS keyadd keysub keyfind RUNTIME DESTINATION .)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/crlf/readme.txt
      ${CMAKE_CURRENT_BINARY_DIR}/crlf/LICENSE.txt DESTINATION .)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  endif()
  include(CPack)
  return()
endif()

install(TARGETS keyadd keysub keyfind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version notes serve no user; the build ID and the other .note.* sections stay.
install(CODE "
  foreach(program keyadd keysub keyfind)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")

# The maintainer and the description are debian/control's, which the source package has too.
include(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake)
keyadd_debian_control(${CMAKE_SOURCE_DIR}/debian/control KEYADD_MAINTAINER KEYADD_SUMMARY
  KEYADD_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/control)

# One page documents keyadd and keysub, another keyfind; both name the installed readme.txt.
# build/keyadd.1 names the configured prefix's; the installed pages are made again at install
# time, so that they name the readme.txt of the prefix that the install is given (cmake
# --install --prefix). Pages and the changelog are compressed without a name or a time in
# them, so that two builds give the same bytes.
set(KEYADD_README_PATH "${CMAKE_INSTALL_FULL_DOCDIR}/readme.txt")
configure_file(man/keyadd.1.in keyadd.1 @ONLY)
configure_file(man/keyfind.1.in keyfind.1 @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS NEWS.md)
keyadd_debian_changelog(${CMAKE_SOURCE_DIR}/NEWS.md ${CMAKE_CURRENT_BINARY_DIR}/changelog
  keyadd "${KEYADD_MAINTAINER}")
execute_process(COMMAND gzip -9 -n -k -f changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/installed-manual)
install(CODE "
  set(KEYADD_README_PATH \"${CMAKE_INSTALL_DOCDIR}/readme.txt\")
  if(NOT IS_ABSOLUTE \"\${KEYADD_README_PATH}\")
    set(KEYADD_README_PATH \"\${CMAKE_INSTALL_PREFIX}/\${KEYADD_README_PATH}\")
  endif()
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(KEYADD_RELEASE_DAY ${KEYADD_RELEASE_DAY})
  foreach(page keyadd keyfind)
    configure_file(\"${CMAKE_SOURCE_DIR}/man/\${page}.1.in\" \"${manual}/\${page}.1\" @ONLY)
    execute_process(COMMAND gzip -9 -n -f \${page}.1 WORKING_DIRECTORY \"${manual}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(CREATE_LINK keyadd.1.gz \"${manual}/keysub.1.gz\" SYMBOLIC)")
install(FILES ${manual}/keyadd.1.gz ${manual}/keysub.1.gz ${manual}/keyfind.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES readme.txt README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A Debian source package's build leaves these to debhelper, which installs its own.
option(KEYADD_INSTALL_COPYRIGHT_AND_CHANGELOG "Install the copyright file and the changelog" ON)
if(KEYADD_INSTALL_COPYRIGHT_AND_CHANGELOG)
  install(FILES debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# What lintian notes of keyfind that does not hold, each for the builds it is noted in alone:
# an override that a package does not need is a note of its own.
set(lintian_overrides "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(APPEND lintian_overrides
    "# keyfind's calls that glibc could check are printf's, which it checks in C++ only with\n"
    "# GCC (by __va_arg_pack): built with clang, none of them can be checked.\n"
    "keyadd: hardening-no-fortify-functions [usr/bin/keyfind]\n")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  string(APPEND lintian_overrides
    "# keyfind opens, reads and seeks its files by the 64-bit calls; its one 32-bit open is\n"
    "# std::random_device's, which the C++ library's exception classes link in, never called.\n"
    "keyadd: binary-file-built-without-LFS-support [usr/bin/keyfind]\n")
endif()
if(lintian_overrides)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides "${lintian_overrides}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME keyadd)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyadd)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KEYADD_SUMMARY}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${KEYADD_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEYADD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(KEYADD_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KEYADD_DEBIAN_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The package installs where this build would, so the manual page names the right readme.txt.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

include(CPack)
