# SPDX-License-Identifier: MIT
# Writes the release's files, one a line, for a packer outside CMake:
#   cmake -D SOURCE_DIR=... -D OUTPUT=... -P list-release-files.cmake
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
keyadd_release_files(${SOURCE_DIR} files)
list(JOIN files "\n" listing)
file(WRITE ${OUTPUT} "${listing}\n")
