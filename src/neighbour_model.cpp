// SPDX-License-Identifier: MIT
#include "neighbour_model.hpp"

namespace keyadd {

namespace {

// The kinds' tables one after another, each 257 rows of 256 costs.
constexpr std::uint8_t costs[file_kinds.size() * 257 * 256] = {
#include "neighbour_tables.inc"
};

}  // namespace

cost_row costs_after(file_kind kind, unsigned before) {
  return cost_row(&costs[(static_cast<std::size_t>(kind) * 257 + before) * 256], 256);
}

double model_bits(pieces_view pieces, std::span<const unsigned char> stream, file_kind kind) {
  std::uint64_t total = 0;
  for (const file_piece& piece : pieces) {
    std::size_t column =
        stream.empty() ? 0 : static_cast<std::size_t>(piece.offset % stream.size());
    unsigned before = no_byte_before;
    for (const unsigned char byte : piece.bytes) {
      const unsigned char original =
          stream.empty() ? byte : static_cast<unsigned char>(byte - stream[column]);
      total += costs_after(kind, before)[original];
      before = original;
      if (!stream.empty()) {
        column = column + 1 == stream.size() ? 0 : column + 1;
      }
    }
  }
  return static_cast<double>(total) * bits_per_cost;
}

}  // namespace keyadd
