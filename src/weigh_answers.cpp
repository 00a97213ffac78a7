// SPDX-License-Identifier: MIT
#include "weigh_answers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "code_length.hpp"
#include "platform_tasks.hpp"

namespace keyadd {

stream_period stream_of(std::span<const unsigned char> key) {
  if (key.empty()) {
    return {};
  }
  stream_period stream(key.begin(), key.end());
  stream.push_back(0);
  return stream;
}

bool carried_by_a_key(const stream_period& stream) {
  return stream.empty() ||
         (stream.back() == 0 && std::find(stream.begin(), stream.end() - 1, 0) == stream.end() - 1);
}

namespace {

constexpr double nats_per_bit = 0.6931471805599453;

// The bits that say which stream it is: its period among those in reach, then its bytes as
// the likeliest of three codes gives them: as a typed key, as keysub's typed key, or as any
// bytes. A bit says whether there is a key at all.
// The prior of a key's bytes in nats, as keyadd's typed key or keysub's, whichever is likelier.
double key_log_prior(std::span<const unsigned char> key) {
  double typed = 0;
  double negated = 0;
  for (const unsigned char byte : key) {
    typed += key_prior(false)(byte);
    negated += key_prior(true)(byte);
  }
  return std::max(typed, negated);
}

double stream_bits(const stream_period& stream, std::size_t longest_period) {
  if (stream.empty()) {
    return 1;
  }
  // A zero byte within the period makes the typed codes' bits infinite: only any bytes carry it.
  const std::span<const unsigned char> bytes(stream.data(), stream.size() - 1);
  const double typed = -key_log_prior(bytes) / nats_per_bit;
  const double any = 8.0 * static_cast<double>(bytes.size());
  return 1 + std::log2(static_cast<double>(std::max<std::size_t>(longest_period, 2))) +
         std::log2(3.0) + std::min(typed, any);
}

weighed_answer weighed(pieces_view pieces, stream_period stream, std::size_t longest_period) {
  weighed_answer answer;
  const coded original = code_length(pieces, stream);
  answer.original_bits = original.bits;
  answer.bits = original.bits + stream_bits(stream, longest_period);
  for (const double count : original.counts) {
    answer.coded_bytes += count;
  }
  answer.as_any_file = std::numeric_limits<double>::infinity();
  std::array<bool, 256> moved_by{};
  moved_by[0] = true;
  for (const unsigned char byte : stream) {
    moved_by[byte] = true;
  }
  for (unsigned shift = 0; shift < 256; ++shift) {
    if (!moved_by[shift]) {
      continue;
    }
    const double bits = -likelihood_as_any_file(original.counts, shift) / nats_per_bit;
    answer.as_any_file = std::min(answer.as_any_file, bits);
  }
  answer.stream = std::move(stream);
  return answer;
}

stream_period solved_stream(const std::vector<histogram>& columns, key_prior prior) {
  stream_period stream = solve(columns, prior).key;
  stream.push_back(0);
  return stream;
}

}  // namespace

bool same_original(const stream_period& a_stream, const stream_period& b_stream) {
  // The empty key takes nothing away, as a stream of zeros does.
  static const stream_period nothing{0};
  const stream_period& a = a_stream.empty() ? nothing : a_stream;
  const stream_period& b = b_stream.empty() ? nothing : b_stream;
  const std::size_t both = std::lcm(a.size(), b.size());
  for (std::size_t n = 0; n < both; ++n) {
    if (a[n % a.size()] != b[n % b.size()]) {
      return false;
    }
  }
  return true;
}

std::vector<weighed_answer> weigh(pieces_view pieces, const stream_period& chosen,
                                  std::span<const std::size_t> periods, std::size_t longest_period,
                                  key_prior typed) {
  std::vector<std::size_t> solved;
  for (const std::size_t period : periods) {
    // With few bytes a column, any stream fits each column to its few bytes and codes them in
    // fewer bits than its own cost: such a rival shows nothing.
    constexpr std::size_t fewest_a_column = 32;
    if (period >= 2 && period <= longest_period && total_size(pieces) >= fewest_a_column * period) {
      solved.push_back(period);
    }
  }
  // A period's stream as the data alone gives it, and as a typed key, where the prior decides
  // a column that the data leaves open: past a few dozen columns, only the chosen period's
  // is solved twice, since each solution takes time by its columns.
  constexpr std::size_t solved_twice = 32;
  std::vector<std::array<stream_period, 2>> streams(solved.size());
  run_tasks(solved.size(), [&](std::size_t k) {
    const std::vector<histogram> columns = column_counts(pieces, solved[k]);
    streams[k][0] = solved_stream(columns, key_prior::any());
    if (solved[k] <= solved_twice || solved[k] == chosen.size()) {
      streams[k][1] = solved_stream(columns, typed);
    }
  });
  // Each stream once, in the order found: the chosen one first, then the empty key.
  std::vector<stream_period> candidates{chosen};
  const auto add = [&](stream_period& stream) {
    if (std::find(candidates.begin(), candidates.end(), stream) == candidates.end()) {
      candidates.push_back(std::move(stream));
    }
  };
  stream_period empty_key;
  add(empty_key);
  for (std::array<stream_period, 2>& both : streams) {
    for (stream_period& stream : both) {
      // An empty one is a typed solution not sought: a solved stream ends in a zero.
      if (!stream.empty()) {
        add(stream);
      }
    }
  }
  std::vector<weighed_answer> answers(candidates.size());
  run_tasks(candidates.size(), [&](std::size_t k) {
    answers[k] = weighed(pieces, std::move(candidates[k]), longest_period);
  });
  return answers;
}

double margin_over_rivals(std::span<const weighed_answer> answers, const weighed_answer& answer) {
  double margin = std::numeric_limits<double>::infinity();
  for (const weighed_answer& other : answers) {
    if (!same_original(other.stream, answer.stream)) {
      margin = std::min(margin, other.bits - answer.bits);
    }
  }
  return margin;
}

const weighed_answer& clearly_best(std::span<const weighed_answer> answers, double close) {
  const weighed_answer& chosen = answers.front();
  // The fixed model's verdict counts where it is a clear one for the whole original: a tenth
  // of a bit a byte. A class of an original's bytes moved by a few values, which its own period
  // can make look likelier, changes far less; an original that reads as one, far more.
  const double clearly = std::max(close, 0.1 * chosen.coded_bytes);
  const weighed_answer* best = &chosen;
  for (const weighed_answer& answer : answers) {
    if (answer.bits < std::min(best->bits, chosen.bits - close) &&
        answer.as_any_file <= chosen.as_any_file - clearly) {
      best = &answer;
    }
  }
  if (best != &chosen) {
    return *best;
  }
  for (const weighed_answer& answer : answers) {
    if (std::abs(answer.bits - chosen.bits) < close &&
        answer.as_any_file < std::min(best->as_any_file, chosen.as_any_file - clearly)) {
      best = &answer;
    }
  }
  return *best;
}

std::vector<stream_start> starts_of(pieces_view pieces, const stream_period& stream) {
  std::vector<stream_start> starts;
  const std::size_t period = stream.size();
  if (period < 2) {
    return starts;
  }
  // The original's bytes, each column moved back by its stream byte.
  const std::vector<histogram> columns = column_counts(pieces, period);
  histogram original{};
  for (std::size_t j = 0; j < period; ++j) {
    const histogram back = moved_back(columns[j], stream[j]);
    for (std::size_t v = 0; v < 256; ++v) {
      original[v] += back[v];
    }
  }
  // With its zero in column j, the file starts period - 1 - j bytes into the stream; the last
  // column first, the file's own start.
  for (std::size_t k = 0; k < period; ++k) {
    const std::size_t j = period - 1 - k;
    stream_start start{k, {}, 0};
    for (std::size_t i = 1; i < period; ++i) {
      start.key.push_back(static_cast<unsigned char>(stream[(j + i) % period] - stream[j]));
    }
    start.by_a_key = std::find(start.key.begin(), start.key.end(), 0) == start.key.end();
    if (!start.by_a_key && k != 0) {
      continue;  // a key byte of zero: no key gives that stream
    }
    start.likelihood = (start.by_a_key ? key_log_prior(start.key)
                                       : -std::log(256.0) * static_cast<double>(period - 1)) +
                       likelihood_as_any_file(original, stream[j]);
    starts.push_back(std::move(start));
  }
  return starts;
}

}  // namespace keyadd
