// SPDX-License-Identifier: MIT
// The add for 32-bit ARM processors that have NEON, which Debian's armhf baseline does not
// promise: this unit alone is compiled with -mfpu=neon, and key_stream.cpp calls it only where
// the processor says it has NEON.
#include "add_bytes.hpp"

namespace keyadd::detail {

void add_bytes_neon(unsigned char* __restrict data, const unsigned char* __restrict addend,
                    std::size_t count) noexcept {
  add_loop(data, addend, count);
}

}  // namespace keyadd::detail
