# SPDX-License-Identifier: MIT
# CPack's External generator runs this on the staged install: the release is the page itself.
file(COPY_FILE "${CPACK_TEMPORARY_DIRECTORY}/keyadd.html"
  "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.html" ONLY_IF_DIFFERENT)
