// SPDX-License-Identifier: MIT
#include "neighbour_model.hpp"

#include <array>
#include <iterator>

namespace keyadd {

namespace {

// The kinds' tables one after another, each 257 rows of 256 costs.
constexpr std::uint8_t costs[file_kinds.size() * 257 * 256] = {
#include "neighbour_tables.inc"
};

// Text's commonest pairs of bytes, ascending, and the costs of each byte after each of them.
constexpr struct {
  std::uint16_t pairs[2048];
  std::uint8_t costs[2048 * 256];
} text_threes = {
#include "neighbour_threes.inc"
};

// For each pair of bytes, its row in text_threes, or -1.
const std::array<std::int16_t, 256 * 256>& rows_of_pairs() {
  static const std::array<std::int16_t, 256 * 256> rows = [] {
    std::array<std::int16_t, 256 * 256> table{};
    table.fill(-1);
    for (std::size_t row = 0; row < std::size(text_threes.pairs); ++row) {
      table[text_threes.pairs[row]] = static_cast<std::int16_t>(row);
    }
    return table;
  }();
  return rows;
}

}  // namespace

cost_row text_costs_after(unsigned before_last, unsigned last) {
  if (before_last < 256 && last < 256) {
    const std::int16_t row = rows_of_pairs()[before_last << 8 | last];
    if (row >= 0) {
      return cost_row(&text_threes.costs[static_cast<std::size_t>(row) * 256], 256);
    }
  }
  return costs_after(file_kind::text, last);
}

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
