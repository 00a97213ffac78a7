// SPDX-License-Identifier: MIT
#include "own_period.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace keyadd {

difference difference_of(const histogram& a, const histogram& b) {
  double size_a = 0;
  double size_b = 0;
  std::size_t seen = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    size_a += a[v];
    size_b += b[v];
    seen += a[v] + b[v] > 0 ? 1 : 0;
  }
  if (size_a < 1 || size_b < 1 || seen < 2) {
    return {};
  }
  double g = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    const double both = a[v] + b[v];
    if (a[v] > 0) {
      g += 2 * a[v] * std::log(a[v] / (both * size_a / (size_a + size_b)));
    }
    if (b[v] > 0) {
      g += 2 * b[v] * std::log(b[v] / (both * size_b / (size_a + size_b)));
    }
  }
  const double freedom = static_cast<double>(seen - 1);
  return {(g - freedom) / std::sqrt(2 * freedom), g / (2 * (size_a + size_b)),
          std::max(0.0, g - freedom) / (2 * (size_a + size_b))};
}

own_period phases_of_its_own(const std::vector<histogram>& columns,
                             std::span<const unsigned char> key) {
  constexpr double different = 8.0;
  // Over megabytes, the test finds the faintest difference between the bytes at even and odd
  // positions of any real file; the ones that hide a key byte's shift are strong. UTF-16 text
  // gives 0.4 to 0.5 nats a byte, a program's tables seldom more than 0.2: their classes are
  // better fitted column by column, as any file's.
  constexpr double matters = 0.02;
  constexpr double strongly = 0.35;
  const std::size_t period = columns.size();
  own_period found;
  // Powers of two (UTF-16, numbers) and multiples of three (RGB pixels, hex dumps: a digit, a
  // digit and a space).
  constexpr std::array<std::size_t, 7> phase_counts{2, 3, 4, 6, 8, 12, 16};
  for (const std::size_t phases : phase_counts) {
    if (phases > period || period % phases != 0) {
      continue;
    }
    std::vector<histogram> pooled(phases, histogram{});
    for (std::size_t j = 0; j < period; ++j) {
      const histogram back = j + 1 < period ? moved_back(columns[j], key[j]) : columns[j];
      for (std::size_t v = 0; v < 256; ++v) {
        pooled[j % phases][v] += back[v];
      }
    }
    const histogram& unmoved = pooled[(period - 1) % phases];
    // A part of few byte values (padding, a run, a value repeated every few bytes) cannot show
    // whether its classes differ.
    constexpr std::size_t few_values = 8;
    if (std::count_if(unmoved.begin(), unmoved.end(), [](double n) { return n > 0; }) <
        static_cast<std::ptrdiff_t>(few_values)) {
      found = {phases, true};
      continue;
    }
    for (const histogram& phase : pooled) {
      const difference apart = difference_of(phase, unmoved);
      if (&phase != &unmoved && apart.z > different && apart.information > matters) {
        found.phases = phases;
        found.strong = found.strong || apart.unbiased_information > strongly;
      }
    }
  }
  return found;
}

bool columns_alike(const std::vector<histogram>& columns, std::span<const unsigned char> key) {
  constexpr double alike = 8.0;
  for (std::size_t j = 0; j + 1 < columns.size(); ++j) {
    if (difference_of(moved_back(columns[j], key[j]), columns.back()).z > alike) {
      return false;
    }
  }
  return true;
}

void solve_in_phases(const std::vector<histogram>& columns, std::size_t phases, bool keysub_prior,
                     std::vector<unsigned char>& key) {
  const std::size_t period = columns.size();
  const std::size_t zero_class = (period - 1) % phases;
  const auto prior = [&](unsigned shift) {
    return typed_prior(keysub_prior ? (256 - shift) & 0xFFU : shift & 0xFFU);
  };
  for (std::size_t phase = 0; phase < phases; ++phase) {
    const auto pooled_class = [&] {
      histogram pooled = phase == zero_class ? columns.back() : histogram{};
      for (std::size_t j = phase; j + 1 < period; j += phases) {
        const histogram back = moved_back(columns[j], key[j]);
        for (std::size_t v = 0; v < 256; ++v) {
          pooled[v] += back[v];
        }
      }
      return pooled;
    };
    for (int round = 0; round < 2; ++round) {
      const histogram pooled = pooled_class();
      for (std::size_t j = phase; j + 1 < period; j += phases) {
        key[j] = static_cast<unsigned char>(
            fit_without_itself(columns[j], key[j], pooled, keysub_prior).shift);
      }
    }
    if (phase == zero_class) {
      continue;
    }
    const histogram pooled = pooled_class();
    const auto& any_file = any_file_log_probabilities();
    unsigned best_offset = 0;
    double best_score = -std::numeric_limits<double>::infinity();
    for (unsigned offset = 0; offset < 256; ++offset) {
      double score = 0;
      for (std::size_t j = phase; j + 1 < period; j += phases) {
        score += prior(key[j] + offset);  // minus infinity for a zero key byte
      }
      for (unsigned v = 0; v < 256; ++v) {
        score += pooled[v] * any_file[(v - offset) & 0xFFU];
      }
      if (score > best_score) {
        best_score = score;
        best_offset = offset;
      }
    }
    for (std::size_t j = phase; j + 1 < period; j += phases) {
      key[j] = static_cast<unsigned char>(key[j] + best_offset);
    }
  }
}

std::vector<unsigned char> shorter_key_explaining(std::span<const unsigned char> key,
                                                  std::size_t divisor) {
  const std::size_t period = key.size() + 1;
  if (divisor % 2 == 0) {
    return {};  // the divisor's zero columns then miss every other class
  }
  const auto stream = [&](std::size_t j) { return j + 1 == period ? 0 : key[j]; };
  for (std::size_t classes = 2; classes <= 16 && period % classes == 0; classes *= 2) {
    std::array<int, 16> offset{};
    offset.fill(-1);
    bool fits = true;
    for (std::size_t j = divisor - 1; j < period && fits; j += divisor) {
      int& known = offset[j % classes];
      fits = known < 0 || known == stream(j);
      known = stream(j);
    }
    std::vector<unsigned char> shorter;
    for (std::size_t j = 0; j + 1 < divisor && fits; ++j) {
      shorter.push_back(static_cast<unsigned char>(key[j] - offset[j % classes]));
      fits = shorter.back() != 0;
    }
    for (std::size_t j = 0; j + 1 < period && fits; ++j) {
      fits = (j + 1) % divisor == 0 ||
             static_cast<unsigned char>(key[j] - offset[j % classes]) == shorter[j % divisor];
    }
    if (fits) {
      return shorter;
    }
  }
  return {};
}

void reduce_to_a_moved_divisor(std::vector<unsigned char>& key) {
  const std::size_t period = key.size() + 1;
  for (std::size_t divisor = 2; divisor < period; ++divisor) {
    if (period % divisor != 0) {
      continue;
    }
    const unsigned char offset = key[divisor - 1];
    bool repeats = true;
    for (std::size_t j = 0; j < key.size() && repeats; ++j) {
      const bool zero_column = (j + 1) % divisor == 0;
      repeats = zero_column ? key[j] == offset : key[j] == key[j % divisor] && key[j] != offset;
    }
    if (repeats) {
      key.resize(divisor - 1);
      for (unsigned char& byte : key) {
        byte = static_cast<unsigned char>(byte - offset);
      }
      return;
    }
  }
}

}  // namespace keyadd
