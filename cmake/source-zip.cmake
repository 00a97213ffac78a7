# SPDX-License-Identifier: MIT
# Packs the release's sources into one zip, run at install time so that it holds them as they are
# then: cmake -D SOURCE_DIR=... -D OUTPUT=... -D TIME=... -D PYTHON=... -P source-zip.cmake
include(${CMAKE_CURRENT_LIST_DIR}/release-files.cmake)
keyadd_release_files(${SOURCE_DIR} files)
list(JOIN files "\n" listing)
file(WRITE ${OUTPUT}.files "${listing}\n")
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/packaging/pack_zip.py --root ${SOURCE_DIR}
  --files-from ${OUTPUT}.files --time ${TIME} --output ${OUTPUT}
  COMMAND_ERROR_IS_FATAL ANY)
