# SPDX-License-Identifier: MIT
# CPack runs this once it has made a zip: the zip is packed again from the same staged files by
# packaging/pack_zip.py, in sorted order, with the release's time and without the builder's user
# and group, which CMake's own archives record.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  set(root ${CPACK_TEMPORARY_DIRECTORY})
  set(prefix "")
  if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
    set(prefix --prefix ${top})
  endif()
  execute_process(COMMAND ${CPACK_KEYADD_PYTHON} ${CPACK_KEYADD_PACK_ZIP} --root ${root} ${prefix}
    --time ${CPACK_KEYADD_RELEASE_TIME} --output ${zip}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
