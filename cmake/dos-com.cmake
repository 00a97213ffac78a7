# SPDX-License-Identifier: MIT
# Cross-compiles 16-bit DOS .COM programs for an 80386 or newer: clang's -m16 emits real-mode
# code, and GNU ld links it into one flat image at offset 0x100 (Debian: clang, binutils, and
# g++-multilib for the 32-bit C++ headers).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
-fno-stack-protector -fno-threadsafe-statics -nostdlib -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_LINK_EXECUTABLE "ld -m elf_i386 -T \"${CMAKE_CURRENT_LIST_DIR}/../src/dos/com.ld\" \
--gc-sections <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> -o <TARGET>")
set(KEYADD_DOS ON)
