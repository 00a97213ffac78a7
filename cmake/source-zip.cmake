# SPDX-License-Identifier: MIT
# Packs the release's sources into one zip, run at install time so that it holds them as they are
# then: cmake -D SOURCE_DIR=... -D OUTPUT=... -D TIME=... -D PYTHON=... -P source-zip.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${SOURCE_DIR} -D OUTPUT=${OUTPUT}.files
  -P ${CMAKE_CURRENT_LIST_DIR}/list-release-files.cmake COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/packaging/pack_zip.py --root ${SOURCE_DIR}
  --files-from ${OUTPUT}.files --time ${TIME} --output ${OUTPUT}
  COMMAND_ERROR_IS_FATAL ANY)
