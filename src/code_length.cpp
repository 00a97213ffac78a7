// SPDX-License-Identifier: MIT
#include "code_length.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace keyadd {

namespace {

// A byte after a context is coded by how often it followed that context, blended with how often
// it came at all (itself with half a count for each value), as much as weight counts.
constexpr double order0_unseen = 0.5;
constexpr double order0_weight = 4.0;

}  // namespace

coded code_length(pieces_view pieces, std::span<const unsigned char> stream, std::size_t budget) {
  if (pieces.empty()) {
    return {};
  }
  const std::size_t per_piece = std::max<std::size_t>(1, budget / pieces.size());
  constexpr std::size_t start = 256;  // the context of a piece's first byte
  std::vector<std::uint32_t> pairs(257 * 256, 0);
  std::vector<std::uint32_t> after(257, 0);
  std::vector<std::uint32_t> single(256, 0);
  std::uint32_t seen = 0;
  coded result;
  for (const file_piece& piece : pieces) {
    const std::size_t count = std::min(per_piece, piece.bytes.size());
    std::size_t column =
        stream.empty() ? 0 : static_cast<std::size_t>(piece.offset % stream.size());
    std::size_t context = start;
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char byte = piece.bytes[i];
      if (!stream.empty()) {
        byte = static_cast<unsigned char>(byte - stream[column]);
        column = column + 1 == stream.size() ? 0 : column + 1;
      }
      const double order0 = (single[byte] + order0_unseen) / (seen + 256 * order0_unseen);
      const double p =
          (pairs[context * 256 + byte] + order0_weight * order0) / (after[context] + order0_weight);
      result.bits -= std::log2(p);
      ++pairs[context * 256 + byte];
      ++after[context];
      ++single[byte];
      ++seen;
      context = byte;
    }
  }
  for (std::size_t v = 0; v < 256; ++v) {
    result.counts[v] = single[v];
  }
  return result;
}

}  // namespace keyadd
