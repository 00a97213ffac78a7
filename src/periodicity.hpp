// SPDX-License-Identifier: MIT
// How periodic a file looks, free of I/O: at each lag, the excess of bytes equal to the byte a
// lag before them over what unrelated bytes give, and the period that stands out the most with
// its multiples.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "column_fit.hpp"

namespace keyadd {

// The period's multiples together must stand out of unrelated bytes by this many standard
// deviations.
constexpr double period_z = 6.0;

// The longest key whose stream shows twice in size bytes.
std::size_t longest_key_shown(std::size_t size, std::size_t max_length);

// The excess at each key length 1 .. max_length (index L - 1), over the pieces, in standard
// deviations; told how far it has come now and then.
std::vector<double> periodicity_of(pieces_view pieces, std::size_t max_length,
                                   const std::function<void(double)>& progress = {});

// How far the lags that are multiples of a period stand out together, in standard deviations.
double evidence_of(const std::vector<double>& z, std::size_t period);

// Whether the multiples of a divisor of the period found, the period's own multiples left out,
// stand out of the lags that are no multiples of the divisor: by their median, so that no one lag
// far out decides, and by the others' spread, whatever the file's size.
bool other_multiples_stand_out(const std::vector<double>& z, std::size_t divisor,
                               std::size_t period);

// The period whose multiples together stand out the most: a multiple of the key's period looks
// periodic too, so the key's own period has the most multiples that do, and a divisor of it
// has as many that do not. No single lag need stand out: bytes a few apart are alike in their
// own way (text repeats a letter two apart less than by chance), and at 1 KiB a key of one
// byte shows by some 4 standard deviations a lag, but at every other lag.
std::size_t likeliest_period(const std::vector<double>& z);

}  // namespace keyadd
