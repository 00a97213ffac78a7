// SPDX-License-Identifier: MIT
#include "column_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace keyadd {

double key_prior::operator()(unsigned shift) const {
  if (any_stream) {
    return -std::log(256.0);
  }
  return typed_prior(negated ? (256 - shift) & 0xFFU : shift);
}

double typed_prior(unsigned value) {
  if (value == 0) {
    return -std::numeric_limits<double>::infinity();
  }
  const bool printable = value >= 0x20 && value < 0x7F;
  return printable ? std::log(0.95 / 95.0) : std::log(0.05 / 160.0);
}

std::array<double, 256> log_probabilities(const histogram& counts) {
  constexpr double unseen = 0.5;
  double total = 0;
  for (const double count : counts) {
    total += count + unseen;
  }
  std::array<double, 256> logs{};
  for (std::size_t v = 0; v < 256; ++v) {
    logs[v] = std::log((counts[v] + unseen) / total);
  }
  return logs;
}

histogram moved_back(const histogram& column, unsigned shift) {
  histogram back{};
  for (unsigned v = 0; v < 256; ++v) {
    back[(v - shift) & 0xFFU] = column[v];
  }
  return back;
}

column_fit fit_column(const histogram& column, const std::array<double, 256>& original,
                      key_prior prior) {
  // A short file's column holds a few values only: the sums run over those.
  std::array<unsigned, 256> values{};
  std::size_t count = 0;
  for (unsigned v = 0; v < 256; ++v) {
    if (column[v] != 0) {
      values[count++] = v;
    }
  }
  // original[(v - shift) mod 256] is turned[256 - v + shift]: for each value, the shifts run
  // over contiguous memory, which the compiler makes vector code of. Each shift's sum still
  // adds the values in the same order, so the figures are the same to the last bit.
  std::array<double, 512> turned{};
  for (unsigned i = 0; i < 512; ++i) {
    turned[i] = original[(0U - i) & 0xFFU];
  }
  std::array<double, 256> likelihood{};
  for (std::size_t k = 0; k < count; ++k) {
    const double weight = column[values[k]];
    const double* const moved = &turned[256 - values[k]];
    for (unsigned shift = 0; shift < 256; ++shift) {
      likelihood[shift] += weight * moved[shift];
    }
  }
  column_fit best;
  double best_posterior = -std::numeric_limits<double>::infinity();
  for (unsigned shift = prior.lowest(); shift < 256; ++shift) {
    const double posterior = likelihood[shift] + prior(shift);
    if (posterior > best_posterior) {
      best_posterior = posterior;
      best.shift = shift;
    }
  }
  double runner_up = -std::numeric_limits<double>::infinity();
  for (unsigned shift = prior.lowest(); shift < 256; ++shift) {
    if (shift != best.shift) {
      runner_up = std::max(runner_up, likelihood[shift]);
    }
  }
  best.likelihood_margin = likelihood[best.shift] - runner_up;
  double unshifted = 0;
  for (unsigned v = 0; v < 256; ++v) {
    unshifted += column[v] * original[v];
  }
  best.over_no_shift = likelihood[best.shift] - unshifted;
  return best;
}

std::vector<histogram> column_counts(pieces_view pieces, std::size_t period) {
  // Counted as integers, which is several times faster than adding to doubles byte by byte.
  std::vector<std::uint32_t> counts(period * 256, 0);
  for (const file_piece& piece : pieces) {
    auto column = static_cast<std::size_t>(piece.offset % period);
    for (const unsigned char byte : piece.bytes) {
      ++counts[column * 256 + byte];
      column = column + 1 == period ? 0 : column + 1;
    }
  }
  std::vector<histogram> columns(period);
  for (std::size_t j = 0; j < period; ++j) {
    for (std::size_t v = 0; v < 256; ++v) {
      columns[j][v] = counts[j * 256 + v];
    }
  }
  return columns;
}

std::size_t total_size(pieces_view pieces) {
  std::size_t size = 0;
  for (const file_piece& piece : pieces) {
    size += piece.bytes.size();
  }
  return size;
}

std::size_t shortest_piece(pieces_view pieces) {
  std::size_t shortest = pieces.empty() ? 0 : pieces.front().bytes.size();
  for (const file_piece& piece : pieces) {
    shortest = std::min(shortest, piece.bytes.size());
  }
  return shortest;
}

histogram pooled_back(const std::vector<histogram>& columns, const std::vector<unsigned>& shifts) {
  histogram pooled = columns.back();
  for (std::size_t j = 0; j < shifts.size(); ++j) {
    const histogram back = moved_back(columns[j], shifts[j]);
    for (std::size_t v = 0; v < 256; ++v) {
      pooled[v] += back[v];
    }
  }
  return pooled;
}

column_fit fit_without_itself(const histogram& column, unsigned shift, const histogram& pooled,
                              key_prior prior, const histogram* fitted) {
  histogram others = pooled;
  const histogram own = moved_back(column, shift);
  for (std::size_t v = 0; v < 256; ++v) {
    others[v] -= own[v];
  }
  return fit_column(fitted != nullptr ? *fitted : column, log_probabilities(others), prior);
}

solution solve(const std::vector<histogram>& columns, key_prior prior) {
  const std::size_t key_length = columns.size() - 1;
  std::vector<unsigned> shifts(key_length, 0);
  const auto zero_column = log_probabilities(columns.back());
  for (std::size_t j = 0; j < key_length; ++j) {
    shifts[j] = fit_column(columns[j], zero_column, prior).shift;
  }
  solution result;
  constexpr int rounds = 2;
  for (int round = 0; round < rounds; ++round) {
    // Each column is left out with the shift it had as this round began.
    const std::vector<unsigned> round_shifts = shifts;
    const histogram pooled = pooled_back(columns, round_shifts);
    result = {};
    result.weakest_margin = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < key_length; ++j) {
      const column_fit fit = fit_without_itself(columns[j], round_shifts[j], pooled, prior);
      shifts[j] = fit.shift;
      result.fits.push_back(fit);
      result.weakest_margin = std::min(result.weakest_margin, fit.likelihood_margin);
    }
  }
  const auto original = log_probabilities(pooled_back(columns, shifts));
  for (std::size_t j = 0; j < key_length; ++j) {
    result.key.push_back(static_cast<unsigned char>(shifts[j]));
    for (unsigned v = 0; v < 256; ++v) {
      result.posterior += columns[j][v] * original[(v - shifts[j]) & 0xFFU];
    }
    result.posterior += prior(shifts[j]);
  }
  return result;
}

const std::array<double, 256>& any_file_log_probabilities() {
  static const std::array<double, 256> logs = [] {
    std::array<double, 256> p{};
    p.fill(0.28 / 156);
    p[0x00] = 0.15;
    p[' '] = 0.10;
    p['\n'] = 0.02;
    p['\r'] = 0.005;
    p['\t'] = 0.005;
    p[0xFF] = 0.02;
    for (unsigned v = 0x21; v < 0x7F; ++v) {
      const bool lower = v >= 'a' && v <= 'z';
      const bool upper = v >= 'A' && v <= 'Z';
      const bool digit = v >= '0' && v <= '9';
      p[v] = lower ? 0.30 / 26 : upper ? 0.04 / 26 : digit ? 0.03 / 10 : 0.05 / 32;
    }
    std::array<double, 256> result{};
    for (std::size_t v = 0; v < 256; ++v) {
      result[v] = std::log(p[v]);
    }
    return result;
  }();
  return logs;
}

bool negation_reads_as_typed(std::span<const unsigned char> key) {
  return !reads_as_typed(key) && reads_as_typed(negated(key));
}

double likelihood_as_any_file(const histogram& counts, unsigned shift) {
  const auto& any_file = any_file_log_probabilities();
  double sum = 0;
  for (unsigned v = 0; v < 256; ++v) {
    sum += counts[v] * any_file[(v + shift) & 0xFFU];
  }
  return sum;
}

}  // namespace keyadd
