// SPDX-License-Identifier: MIT
// The likeliest key of a period by the model of neighbouring bytes. Each pair of neighbouring
// bytes of the file straddles two columns of the period, so the key byte of each column is
// tied to the next one's by the pairs between them, and the key as a whole is a path through
// the columns, from the zero column round to it again: the likeliest path is found exactly
// (among each column's likeliest bytes by their own counts), with how far each of its bytes
// stands ahead of the next likeliest.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "column_fit.hpp"
#include "neighbour_model.hpp"

namespace keyadd {

struct path_key {
  // One period of the stream: the key's bytes and then a zero.
  std::vector<unsigned char> stream;
  file_kind kind = file_kind::text;
  // The original's bits by the model of its kind, and the key bytes' own.
  double bits = 0;
  // The fewest bits by which the path beats every path that differs from it in one column's
  // byte (the other columns' bytes then the likeliest for it).
  double weakest_margin = 0;
};

// The bits that a key byte takes before the file is looked at: a typed character likelier than
// another byte, in either direction (keysub's typed key undoes keyadd's negated), never a zero.
double key_byte_bits(unsigned value);

// The likeliest key of a period, by the model of one kind of file or of whichever kind explains
// the file best, among the candidates likeliest bytes of each column by its counts alone.
path_key likeliest_path(pieces_view pieces, std::size_t period, file_kind kind,
                        std::size_t candidates);
path_key likeliest_path(pieces_view pieces, std::size_t period, std::size_t candidates);

// How many of a column's likeliest bytes by its counts are tried: where a column holds few
// bytes, its counts alone rank the key's byte lower.
std::size_t candidates_for(std::size_t bytes_per_column);

// A text path's stream tried again column by column under text's model of three neighbouring
// bytes, each key byte the one that makes the original cheapest with the others kept, until
// no column changes: where a column's few bytes leave its key byte open to the pairs (its
// letters moved by one, or to the other case), the words they make tell. The zero column
// stays; a period below 3 is given back as it is.
std::vector<unsigned char> refined_by_threes(pieces_view pieces, std::vector<unsigned char> stream);

// The same for UTF-16 text's characters under a stream of even period: the columns at places
// of the file whose parity is low_bytes, the characters' low bytes, each tried with the
// characters around it (every other byte); the high bytes' columns and the zero column stay.
std::vector<unsigned char> refined_characters_by_threes(pieces_view pieces,
                                                        std::vector<unsigned char> stream,
                                                        std::size_t low_bytes);

struct neighbour_answer {
  // Its stream empty for the empty key; its weakest margin also against each key byte as any
  // other value, the rest kept, since its path weighed only each column's likeliest bytes.
  path_key best;
  // The bits by which it beats the likeliest key of every other period weighed, and the empty
  // key (infinity where there is none to weigh).
  double lead = 0;
};

// The likeliest key over the periods given (1 for the empty key): each period's path roughly
// first, from a few bytes a column, then those likeliest so in full.
neighbour_answer likeliest_key_by_neighbours(pieces_view pieces,
                                             std::span<const std::size_t> periods);

}  // namespace keyadd
