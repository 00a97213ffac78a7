// SPDX-License-Identifier: MIT
#include "periodicity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace keyadd {

namespace {

// The comparisons that periodicity may make, a few hundredths of a second's work: past it, each
// piece's start stands for the whole piece.
constexpr std::uint64_t comparison_budget = std::uint64_t{1} << 26;

// The lower median of values.
double lower_median(std::vector<double> values) {
  const auto median = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), median, values.end());
  return *median;
}

}  // namespace

std::size_t longest_key_shown(std::size_t size, std::size_t max_length) {
  return size < 4 ? 0 : std::min({max_length, size / 2 - 1, longest_key_looked_for});
}

std::vector<double> periodicity_of(pieces_view pieces, std::size_t max_length,
                                   const std::function<void(double)>& progress) {
  const std::size_t longest = longest_key_shown(shortest_piece(pieces), max_length);
  std::vector<double> z(longest, 0.0);
  if (longest == 0) {
    return z;
  }
  const std::size_t longest_period = longest + 1;
  // The comparisons are shared among the lags and the pieces: each lag compares the first bytes
  // of each piece with the bytes a lag later, as many as the budget leaves it, and never so few
  // that a period could not stand out.
  constexpr std::uint64_t fewest_per_lag = 4096;
  const std::uint64_t per_lag =
      std::max<std::uint64_t>(fewest_per_lag, comparison_budget / longest / pieces.size());
  std::vector<std::span<const unsigned char>> scanned;
  histogram counts{};
  double bytes = 0;
  for (const file_piece& piece : pieces) {
    scanned.push_back(
        piece.bytes.first(std::min<std::uint64_t>(piece.bytes.size(), per_lag + longest_period)));
    for (const unsigned char byte : scanned.back()) {
      counts[byte] += 1;
    }
    bytes += static_cast<double>(scanned.back().size());
  }
  double chance = 0;  // that two unrelated bytes are equal
  for (const double count : counts) {
    chance += (count / bytes) * (count / bytes);
  }
  if (chance >= 1.0) {
    return z;  // one byte value throughout: nothing to tell periods apart
  }
  for (std::size_t period = 2; period <= longest_period; ++period) {
    if (progress && period % 256 == 0) {
      progress(static_cast<double>(period) / static_cast<double>(longest_period));
    }
    std::size_t pairs = 0;
    std::size_t equal = 0;
    for (const std::span<const unsigned char> piece : scanned) {
      const unsigned char* const data = piece.data();
      const std::size_t count =
          piece.size() > period ? std::min<std::size_t>(piece.size() - period, per_lag) : 0;
      for (std::size_t i = 0; i < count; ++i) {
        equal += data[i] == data[i + period] ? 1 : 0;
      }
      pairs += count;
    }
    const double expected = static_cast<double>(pairs) * chance;
    z[period - 2] =
        pairs == 0 ? 0
                   : (static_cast<double>(equal) - expected) / std::sqrt(expected * (1 - chance));
  }
  return z;
}

std::vector<double> periodicity(std::span<const unsigned char> file, std::size_t max_length) {
  const file_piece whole{0, file};
  return periodicity_of({&whole, 1}, max_length);
}

double evidence_of(const std::vector<double>& z, std::size_t period) {
  double sum = 0;
  std::size_t multiples = 0;
  for (std::size_t multiple = period; multiple <= z.size() + 1; multiple += period) {
    sum += z[multiple - 2];
    ++multiples;
  }
  return sum / std::sqrt(static_cast<double>(multiples));
}

bool other_multiples_stand_out(const std::vector<double>& z, std::size_t divisor,
                               std::size_t period) {
  std::vector<double> others;
  std::vector<double> unrelated;
  for (std::size_t lag = 2; lag <= z.size() + 1; ++lag) {
    if (lag % divisor != 0) {
      unrelated.push_back(z[lag - 2]);
    } else if (lag % period != 0) {
      others.push_back(z[lag - 2]);
    }
  }
  constexpr std::size_t fewest_unrelated = 8;
  if (others.empty() || unrelated.size() < fewest_unrelated) {
    return false;
  }
  const double centre = lower_median(unrelated);
  std::vector<double> deviations;
  for (const double value : unrelated) {
    deviations.push_back(std::abs(value - centre));
  }
  // The median deviation of normal values is 0.6745 of their standard deviation; a lag's own
  // spread is at least 1, the unit of z.
  const double spread = std::max(1.0, lower_median(deviations) / 0.6745);
  constexpr double apart = 4.0;
  return lower_median(others) - centre >= apart * spread;
}

std::size_t likeliest_period(const std::vector<double>& z) {
  std::size_t best = 0;
  double best_evidence = period_z;
  for (std::size_t period = 2; period <= z.size() + 1; ++period) {
    const double evidence = evidence_of(z, period);
    if (evidence > best_evidence) {
      best_evidence = evidence;
      best = period;
    }
  }
  return best;
}

}  // namespace keyadd
