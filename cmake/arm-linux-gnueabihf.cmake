# SPDX-License-Identifier: MIT
# Cross-compiles for 32-bit ARM Linux (Debian's armhf) with clang (Debian: clang,
# libstdc++-12-dev-armhf-cross, libgcc-12-dev-armhf-cross, binutils-arm-linux-gnueabihf and
# qemu-user; libgtest-dev:armhf and libbenchmark-dev:armhf for the tests and the benchmark).
# Debian's armhf baseline: ARMv7-A with VFPv3-D16 and Thumb-2, and no NEON, which the
# transform chooses at run time.
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
keyadd_cross_toolchain(arm-linux-gnueabihf arm qemu-arm armhf
  -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb)
