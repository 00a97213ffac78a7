// SPDX-License-Identifier: MIT
// What files' neighbouring bytes look like: for text, the same text in UTF-16 and programs,
// how many bits each byte costs after each other byte, learnt from a corpus of Debian packages
// (model/corpus.txt, remade by model/make_neighbour_tables.sh). Where the file is too short
// for its own statistics, this tells a likely original from an unlikely one.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "column_fit.hpp"

namespace keyadd {

enum class file_kind : unsigned char { text, utf16_text, program };
constexpr std::array<file_kind, 3> file_kinds{file_kind::text, file_kind::utf16_text,
                                              file_kind::program};

// Costs are in sixteenths of a bit.
constexpr double bits_per_cost = 1.0 / 16;
// The row of costs of each byte after the byte before (256: none before it, a piece's first).
using cost_row = std::span<const std::uint8_t, 256>;
constexpr unsigned no_byte_before = 256;
cost_row costs_after(file_kind kind, unsigned before);

// For text, the costs of each byte after two bytes where those two are among text's commonest
// pairs; after any other two, the costs after the second alone. before_last may be
// no_byte_before (a piece's second byte), and so may last (its first).
cost_row text_costs_after(unsigned before_last, unsigned last);

// The bits that the model takes for the original that the file less a stream gives (each
// piece where it stands in the file; an empty stream takes nothing away).
double model_bits(pieces_view pieces, std::span<const unsigned char> stream, file_kind kind);

}  // namespace keyadd
