// SPDX-License-Identifier: MIT
// An original with a period of its own (UTF-16 text, tables, records) whose period shares a
// factor with the key's: its classes of columns differ, and each class's key bytes are known
// only up to one offset. Free of I/O.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "column_fit.hpp"

namespace keyadd {

// How two samples of bytes differ: a G test's statistic over its degrees of freedom, in
// standard deviations (is there a difference at all?), and the information that telling the
// samples apart gives per byte, in nats (is it large enough to matter?).
struct difference {
  double z = 0;
  double information = 0;
  double unbiased_information = 0;  // less what chance alone gives samples of their size
};

difference difference_of(const histogram& a, const histogram& b);

// The period of the original's own that shares a factor with the key's, or 0: UTF-16 text (2),
// hex dumps and RGB pixels (3), tables of 32- or 64-bit numbers (4, 8), records. The columns then
// fall into classes whose bytes differ, and only the zero column's class is seen unmoved: every
// other class's key bytes are known only up to one offset that the file cannot tell, so the key is
// a guess.
struct own_period {
  std::size_t phases = 0;  // 0 when none shows
  // The classes differ as UTF-16 text's do, strongly enough to be solved one by one; a weaker
  // difference (the alignment in a program's code) only makes the key a guess.
  bool strong = false;
};

own_period phases_of_its_own(const std::vector<histogram>& columns,
                             std::span<const unsigned char> key);

// Whether every column moved back by its key byte is as the zero column: a period that is not the
// key stream's leaves columns that mix two shifts, unlike any.
bool columns_alike(const std::vector<histogram>& columns, std::span<const unsigned char> key);

// The key bytes of each class of columns (by position modulo the original's own period): first
// fitted to each other, each to the rest of its class moved back; then the zero column's class
// stays where the zero column holds it, and each other class is moved as a whole to where its
// bytes look likeliest for any file, its key bytes likeliest as typed.
void solve_in_phases(const std::vector<histogram>& columns, std::size_t phases, bool keysub_prior,
                     std::vector<unsigned char>& key);

// The key of a divisor of the key's period that gives the key found, an original with a period
// of its own moving each of its classes of columns by an offset: every class holds one of the
// divisor's zero columns, which shows the class's offset. Empty when no divisor does.
std::vector<unsigned char> shorter_key_explaining(std::span<const unsigned char> key,
                                                  std::size_t divisor);

// In an original with a period of its own, the columns of a multiple of the key's period may be
// fitted to a zero column whose class of the original differs from the rest: the key comes out
// repeated with every byte moved by one offset, which the divisor's own zero columns show as their
// shift. The key is then the divisor's, each byte moved back (and none of them zero).
void reduce_to_a_moved_divisor(std::vector<unsigned char>& key);

}  // namespace keyadd
