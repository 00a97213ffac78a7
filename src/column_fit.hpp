// SPDX-License-Identifier: MIT
// The columns of a period and the shifts that fit them to each other: the key bytes that the
// file's statistics give, free of I/O.
//
// Column j of a period P holds the bytes at positions n with n mod P = j. Under a key stream of
// that period, each holds the original's bytes moved by the stream's byte j, and the last (the
// zero column) holds them unmoved.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "find_key.hpp"

namespace keyadd {

using histogram = std::array<double, 256>;
using pieces_view = std::span<const file_piece>;

// How likely a key byte is before the file is looked at, in nats.
struct key_prior {
  // Typed, as the key of keyadd; or negated, as keysub's typed key undoes it.
  bool negated = false;
  // Any byte alike, zero too: a stream that no key argument carries (two keys' streams that
  // cancel in places), weighed against the keys.
  bool any_stream = false;

  key_prior(bool negated_typed = false) : negated(negated_typed) {}  // NOLINT: a bool says which
  static key_prior any() {
    key_prior prior;
    prior.any_stream = true;
    return prior;
  }
  // The lowest shift that may be a stream's byte: 0 for any stream, 1 for a key.
  unsigned lowest() const { return any_stream ? 0 : 1; }
  double operator()(unsigned shift) const;
};

// Typed keys are likelier than others, a prior and not a rule: any byte 1 - 255 may be a key's.
double typed_prior(unsigned value);

// log p(v) for a distribution estimated from counts, with a little for values never seen.
std::array<double, 256> log_probabilities(const histogram& counts);

// The counts of a column whose bytes were moved by shift, moved back.
histogram moved_back(const histogram& column, unsigned shift);

struct column_fit {
  unsigned shift = 0;
  double likelihood_margin = 0;  // over the next likeliest shift, the prior left out
  double over_no_shift = 0;      // over the shift 0, which no key byte makes
};

// The likeliest shift of a column against a distribution of the original's bytes.
column_fit fit_column(const histogram& column, const std::array<double, 256>& original,
                      key_prior prior);

struct solution {
  std::vector<unsigned char> key;
  std::vector<column_fit> fits;
  double posterior = 0;
  double weakest_margin = 0;
};

// The counts of each column of a period, over the pieces, each where it stands in the file.
std::vector<histogram> column_counts(pieces_view pieces, std::size_t period);

std::size_t total_size(pieces_view pieces);

// Periods show within a piece only: the shortest piece sets the longest key that can show.
std::size_t shortest_piece(pieces_view pieces);

// The original's bytes as the columns show them, each moved back by its shift, and the zero
// column as it is.
histogram pooled_back(const std::vector<histogram>& columns, const std::vector<unsigned>& shifts);

// A column's fit against the original's bytes as the pooled columns show them, its own bytes
// (moved back by its shift) left out, so that it cannot vote for itself: of the column's counts,
// or of others told in their stead.
column_fit fit_without_itself(const histogram& column, unsigned shift, const histogram& pooled,
                              key_prior prior, const histogram* fitted = nullptr);

// The key for a period: each column fitted to the original's bytes as the zero column shows
// them first, then as all the columns moved back show them, each column left out of its own
// reference so that it cannot vote for itself.
solution solve(const std::vector<histogram>& columns, key_prior prior);

// Roughly what the bytes of any file are, as log probabilities: zeros, text, and the rest. It
// tells an original from itself moved by a constant, which no comparison of columns can.
const std::array<double, 256>& any_file_log_probabilities();

// The log likelihood, in nats, of bytes as their counts give them, each moved by shift, as the
// bytes of any file.
double likelihood_as_any_file(const histogram& counts, unsigned shift);

// The key was likely written by keysub when only its negation reads as typed.
bool negation_reads_as_typed(std::span<const unsigned char> key);

}  // namespace keyadd
