// SPDX-License-Identifier: MIT
// A deflate stream (gzip's, ZIP's, PNG's) as evidence of the key that gave it back: decoded, it
// must be made of valid blocks, its codes complete, its distances within what came before,
// and its output must have the length and CRC-32 that its container stores. Free of I/O.
#pragma once

#include <cstdint>
#include <span>

namespace keyadd {

// CRC-32 as gzip, ZIP and PNG store it; crc is the value of the bytes before, for a running one.
std::uint32_t crc32_of(std::span<const unsigned char> bytes, std::uint32_t crc = 0);

struct inflated {
  enum class ending {
    whole,      // the final block ended
    cut_short,  // the input ran out first: nothing wrong so far
    invalid,    // a block, a code or a distance that no encoder writes
    too_long,   // more output than was allowed: nothing wrong so far
  };
  ending how = ending::cut_short;
  std::uint64_t consumed = 0;  // where it ended, in whole bytes of input
  std::uint64_t output_size = 0;
  std::uint32_t crc = 0;              // of the output, when whole
  unsigned complete_code_tables = 0;  // dynamic blocks whose three codes were complete
};

inflated inflate(std::span<const unsigned char> input, std::uint64_t most_output);

}  // namespace keyadd
