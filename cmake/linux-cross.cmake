# SPDX-License-Identifier: MIT
# What the ARM Linux toolchain files share: clang for the target triple over Debian's cross C
# and C++ libraries (/usr/TRIPLE), which install beside the DOS build's g++-multilib where the
# GCC cross compilers do not, and the target's own libraries from Debian's multiarch packages
# (/usr/lib/TRIPLE: GoogleTest, Google Benchmark, and the C library that the .deb depends on).
# Programs and tests run under QEMU's user mode.
#
# keyadd_cross_toolchain(TRIPLE PROCESSOR QEMU DEBIAN_ARCHITECTURE [COMPILE_FLAG...])
macro(keyadd_cross_toolchain triple processor qemu debian_architecture)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${processor})
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_CXX_COMPILER_TARGET ${triple})
  set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
  string(JOIN " " CMAKE_CXX_FLAGS_INIT ${ARGN})
  # The target's own binutils: the host's objcopy and strip know no ARM.
  set(CMAKE_OBJCOPY /usr/bin/${triple}-objcopy CACHE FILEPATH "")
  set(CMAKE_STRIP /usr/bin/${triple}-strip CACHE FILEPATH "")
  # With the target's own C library installed (libc6:arm64, which dpkg-shlibdeps needs), QEMU
  # runs the programs on it as a device would. Rooted in the cross C library instead (-L), the
  # cross loader would take that C library from the host's loader cache, a build that does not
  # match it: seen here, every pthread_create then spun for ever.
  if(EXISTS /usr/lib/${triple}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${triple})
  endif()
  set(CMAKE_FIND_ROOT_PATH /usr/${triple})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
  set(KEYADD_DEBIAN_ARCHITECTURE ${debian_architecture})
endmacro()
