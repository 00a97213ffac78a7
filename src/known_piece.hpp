// SPDX-License-Identifier: MIT
// A known piece of the original against the file: the key stream it shows where it stands, and
// the key that stream gives. Free of I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "find_key.hpp"

namespace keyadd {

// The key stream over a known piece at an offset, byte by byte, as keysub's key takes it: the
// file's byte less the original's.
struct stream_piece {
  file_piece file;
  std::span<const unsigned char> known;
  std::uint64_t at;  // in the whole file, at or past file.offset

  unsigned char operator[](std::size_t i) const {
    return static_cast<unsigned char>(file.bytes[at - file.offset + i] - known[i]);
  }
  std::size_t size() const { return known.size(); }
};

// Whether the piece fits the key stream of a period: zeros where n mod P = P - 1 and nowhere
// else, and one byte in each column. Most offsets fail within a few hundred bytes.
bool fits_period(const stream_piece& stream, std::size_t period,
                 std::span<const std::size_t> telling = {});

// The period that the piece shows by two of its zeros, if it fits it; 0 otherwise. A key stream
// has a zero in every period, so a piece longer than the longest period without one is none.
std::size_t period_shown(const stream_piece& stream, std::size_t max_length,
                         std::span<const std::size_t> telling = {});

// The key of a period from a piece that covers each of its columns.
std::vector<unsigned char> key_from_stream(const stream_piece& stream, std::size_t period);

// Whether the file holds the known piece as it is: a key stream of zeros.
bool is_unchanged(const stream_piece& stream);

// The positions in a known piece whose bytes differ from its commonest one (up to 64): checked
// first, they fail a wrong offset at once.
std::vector<std::size_t> telling_bytes(std::span<const unsigned char> known);

}  // namespace keyadd
