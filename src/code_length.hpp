// SPDX-License-Identifier: MIT
// How many bits the original that a key stream gives takes to write down: a measure by which
// any two answers for one file can be weighed, whatever the data (text, pixels, records, code).
#pragma once

#include <cstddef>
#include <span>

#include "column_fit.hpp"

namespace keyadd {

// The bytes that code_length reads at most: enough for any two answers that differ in more than
// a few bytes a period to differ by many bits.
constexpr std::size_t code_length_budget = std::size_t{1} << 17;

struct coded {
  // The bits that an adaptive model of neighbouring bytes takes. It learns which byte follows
  // which as it goes and treats every byte value alike, so it favours no kind of data and no
  // one byte value: an original moved by one constant throughout costs as much as the original.
  double bits = 0;
  // How often each byte value came in the original coded.
  histogram counts{};
};

// The pieces with a periodic stream taken away (each piece where it stands in the file; an
// empty stream takes nothing away), coded over up to budget bytes shared among the pieces.
coded code_length(pieces_view pieces, std::span<const unsigned char> stream,
                  std::size_t budget = code_length_budget);

}  // namespace keyadd
