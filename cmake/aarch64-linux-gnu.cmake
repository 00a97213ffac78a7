# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit ARM Linux (Debian's arm64) with clang (Debian: clang,
# libstdc++-12-dev-arm64-cross, libgcc-12-dev-arm64-cross, binutils-aarch64-linux-gnu and
# qemu-user; libgtest-dev:arm64 and libbenchmark-dev:arm64 for the tests and the benchmark).
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
keyadd_cross_toolchain(aarch64-linux-gnu aarch64 qemu-aarch64 arm64)
