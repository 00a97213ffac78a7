// SPDX-License-Identifier: MIT
// Every answer in reach weighed against every other by one measure: the bits that the original
// it gives takes to write down, and the answer's own. A key is sure only when each rival (other
// periods, their divisors and multiples, a stream that two keys make, the empty key) loses by a
// wide margin; where the key stream starts, which that measure cannot see, is weighed by what
// originals look like.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "column_fit.hpp"

namespace keyadd {

// One period of a key stream taken away from the file from its start: a key's bytes and then a
// zero. Empty for the empty key.
using stream_period = std::vector<unsigned char>;

stream_period stream_of(std::span<const unsigned char> key);

// Whether a stream period is a key's: a zero at its end and nowhere else.
bool carried_by_a_key(const stream_period& stream);

struct weighed_answer {
  stream_period stream;
  double bits = 0;           // the original's code length with it, and the stream's own
  double original_bits = 0;  // the original's code length alone
  // The original's bits as any file's, by a fixed model, read from the likeliest place in its
  // stream (the original moved by one of the stream's bytes throughout).
  double as_any_file = 0;
  double coded_bytes = 0;  // of the original, that the bits are for
};

// Weighs the chosen stream against the empty key and against the streams of the periods given
// (each solved as any stream, and the short ones and the chosen one's also as a key typed as
// the prior says), over periods up to longest_period, which the stream's own bits count. The chosen
// answer comes first.
std::vector<weighed_answer> weigh(pieces_view pieces, const stream_period& chosen,
                                  std::span<const std::size_t> periods, std::size_t longest_period,
                                  key_prior typed);

// Whether two streams give the same original: the same bytes over a whole period of both.
bool same_original(const stream_period& a, const stream_period& b);

// The bits by which an answer beats the best of those that give another original (negative
// where one of them is shorter), or infinity where none does.
double margin_over_rivals(std::span<const weighed_answer> answers, const weighed_answer& answer);

// The answer that explains the file clearly better than the chosen one (the first): by close
// bits fewer, and likelier by a clear margin to the fixed model of files than the chosen one's;
// or, where none does, by as clear a margin to the fixed model, the adaptive one finding the two
// alike. Where the adaptive model alone prefers another, what it sees may be the original's own
// period (a class of its bytes moved as a whole, which makes no byte pair less likely), not the
// key. The chosen one where none is clearly better.
const weighed_answer& clearly_best(std::span<const weighed_answer> answers, double close);

// A place where the file may start in a key stream: the stream's zero in another column, the
// key turned round and less that column's byte, the original moved by it throughout. Which is
// right, the adaptive model cannot tell: what files' bytes and keys' bytes look like can.
struct stream_start {
  std::size_t offset = 0;  // how far into the key stream the file starts
  stream_period key;       // the key that gives the stream from there
  double likelihood = 0;   // in nats, by what files and keys look like
  bool by_a_key = true;    // false for the stream itself where no key gives it
};

// The file's own start first (the stream as it is, where no key gives it too), then every other
// start of the stream's period that a key gives (no zero but the one that ends its period).
std::vector<stream_start> starts_of(pieces_view pieces, const stream_period& stream);

}  // namespace keyadd
