# SPDX-License-Identifier: MIT
# Packs the release's sources into one zip, run at install time so that it holds them as they are
# then: cmake -D SOURCE_DIR=... -D OUTPUT=... -D MTIME=... -P source-zip.cmake
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
keyadd_release_files(${SOURCE_DIR} files)
list(JOIN files "\n" listing)
file(WRITE ${OUTPUT}.files "${listing}\n")
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip --mtime=${MTIME}
  --files-from=${OUTPUT}.files
  WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
