// SPDX-License-Identifier: MIT
// File formats as the key's evidence: the bytes each format fixes at a file's start and end,
// and the checks of its structure (a checksum, a length that equals the file's, an offset that
// points at a signature), made on the bytes that a key stream gives back. Free of I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "find_key.hpp"

namespace keyadd {

// The original of a file as one period of a key stream gives it back, where the file was read.
// Each byte read marks its column, so that the check that read it can tell which of the key's
// bytes it confirmed.
class decoded_file {
 public:
  // size: the file's, where the pieces read reach its end. Past reads_allowed bytes read, no
  // more are: a check tried many times stops short.
  decoded_file(std::span<const file_piece> pieces, std::optional<std::uint64_t> size,
               std::span<const unsigned char> stream_period,
               std::uint64_t reads_allowed = ~std::uint64_t{0});

  std::optional<std::uint64_t> size() const { return size_; }
  // The original's byte at a position, or nothing where it was not read.
  std::optional<unsigned> at(std::uint64_t position);
  // count bytes from a position into a number, least or most significant first; nothing
  // where one of them was not read.
  std::optional<std::uint64_t> little_endian(std::uint64_t position, unsigned count);
  std::optional<std::uint64_t> big_endian(std::uint64_t position, unsigned count);
  // Whether the original holds these bytes there (false where they were not read).
  bool holds(std::uint64_t position, std::string_view bytes);
  // The read bytes from a position on, up to count, stopping where reading stops.
  std::vector<unsigned char> bytes(std::uint64_t position, std::size_t count);
  // Which of the period's columns a byte read stands in.
  const std::vector<bool>& columns_read() const { return columns_read_; }

 private:
  const file_piece* piece_at(std::uint64_t position) const;

  std::span<const file_piece> pieces_;
  std::optional<std::uint64_t> size_;
  std::span<const unsigned char> stream_;
  std::vector<bool> columns_read_;
  std::uint64_t reads_left_;
  mutable const file_piece* last_piece_ = nullptr;  // reads go mostly forward, piece by piece
};

// What a format's check of its own structure found.
struct check_outcome {
  // The evidence of the fields that agree: 2 to that power times likelier under the key than
  // by chance.
  double bits = 0;
  // A field that the rest of the structure fixes is wrong: not this format under this key.
  bool disagrees = false;
};

// Bytes that every file of a format holds: at an offset from the start, or from the end where
// the offset is below zero.
struct fixed_bytes {
  std::int64_t offset = 0;
  std::string_view bytes;
};

// A field that holds the file's length less a constant, least significant byte first: fixed
// bytes too, once the file's length is known.
struct length_field {
  std::uint64_t offset = 0;
  std::uint64_t less = 0;
  unsigned width = 4;
};

struct file_format {
  const char* name;  // "a PNG image"
  std::vector<fixed_bytes> fixed;
  check_outcome (*check)(decoded_file& original) = nullptr;
  std::vector<length_field> lengths = {};
};

// The formats known, a variant of one (a JFIF or an Exif JPEG, a .deb among ar archives) as a
// format of its own where it fixes more bytes.
std::span<const file_format> file_formats();

}  // namespace keyadd
