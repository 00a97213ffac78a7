# SPDX-License-Identifier: MIT
# The files a release is made of, relative to the source folder: its folders of sources, tests,
# scripts and documents, and the files at its top. Build folders, installed npm modules and
# anything else lying around are left out.
function(keyadd_release_files source_dir out_var)
  set(folders src tests bench cmake man model packaging docs web debian .ci)
  list(TRANSFORM folders APPEND /* OUTPUT_VARIABLE patterns)
  list(TRANSFORM patterns PREPEND ${source_dir}/)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${source_dir} ${patterns})
  list(FILTER files EXCLUDE REGEX "(^|/)node_modules/")
  # What a Debian build in the tree leaves in debian/: the staged packages, debhelper's notes.
  list(FILTER files EXCLUDE REGEX
    "^debian/(keyadd[^/]*/|tmp/|\\.debhelper/|files$|[^/]*\\.substvars$|debhelper-build-stamp$|[^/]*\\.debhelper\\.log$)")
  foreach(top CMakeLists.txt CMakePresets.json README.md readme.txt NEWS.md LICENSE .clang-format
      .gitignore package.json package-lock.json)
    if(EXISTS ${source_dir}/${top})
      list(APPEND files ${top})
    endif()
  endforeach()
  list(SORT files)
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()
