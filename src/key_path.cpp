// SPDX-License-Identifier: MIT
#include "key_path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "platform_tasks.hpp"

namespace keyadd {

namespace {

using counts = std::array<std::uint32_t, 256>;

// What a column holds: its bytes, those of them that start a piece, and the pairs each of its
// other bytes makes with the byte before it, in the column before.
struct column_data {
  counts bytes{};
  std::vector<unsigned char> starts;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> pairs;  // (before << 8 | byte, count)
};

std::vector<column_data> columns_of(pieces_view pieces, std::size_t period) {
  std::vector<column_data> columns(period);
  std::vector<std::vector<std::uint16_t>> pairs(period);
  for (const file_piece& piece : pieces) {
    std::size_t column = static_cast<std::size_t>(piece.offset % period);
    for (std::size_t i = 0; i < piece.bytes.size(); ++i) {
      const unsigned char byte = piece.bytes[i];
      ++columns[column].bytes[byte];
      if (i == 0) {
        columns[column].starts.push_back(byte);
      } else {
        pairs[column].push_back(static_cast<std::uint16_t>(piece.bytes[i - 1] << 8 | byte));
      }
      column = column + 1 == period ? 0 : column + 1;
    }
  }
  for (std::size_t j = 0; j < period; ++j) {
    std::sort(pairs[j].begin(), pairs[j].end());
    for (const std::uint16_t pair : pairs[j]) {
      if (columns[j].pairs.empty() || columns[j].pairs.back().first != pair) {
        columns[j].pairs.emplace_back(pair, 0);
      }
      ++columns[j].pairs.back().second;
    }
  }
  return columns;
}

// The key bytes' prior in costs, each value's.
const std::array<double, 256>& prior_costs() {
  static const std::array<double, 256> costs = [] {
    std::array<double, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
      table[v] = key_byte_bits(v) / bits_per_cost;
    }
    return table;
  }();
  return costs;
}

// The cost of byte y moved back by each shift s, alone[(y - s) mod 256], runs backwards
// through the row from y: read from the row turned round and doubled, it is contiguous in s.
using turned_row = std::array<std::uint8_t, 512>;
turned_row turned_round(cost_row alone) {
  turned_row turned{};
  for (unsigned t = 0; t < 512; ++t) {
    turned[t] = alone[(512 - t) & 0xFFU];
  }
  return turned;
}

// The likeliest bytes of a column by its own counts and the key bytes' prior.
std::vector<unsigned char> candidates_of(const column_data& column, const turned_row& turned,
                                         std::size_t count) {
  std::array<std::uint32_t, 256> sums{};
  for (unsigned y = 0; y < 256; ++y) {
    const std::uint32_t times = column.bytes[y];
    if (times != 0) {
      const std::uint8_t* from = &turned[256 - y];
      for (unsigned shift = 0; shift < 256; ++shift) {
        sums[shift] += times * from[shift];
      }
    }
  }
  const std::array<double, 256>& prior = prior_costs();
  std::array<double, 256> cost{};
  for (unsigned shift = 0; shift < 256; ++shift) {
    cost[shift] = static_cast<double>(sums[shift]) + prior[shift];
  }
  std::vector<unsigned char> order(255);
  std::iota(order.begin(), order.end(), 1);
  count = std::min(count, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                    [&](unsigned char a, unsigned char b) { return cost[a] < cost[b]; });
  order.resize(count);
  return order;
}

// The cost of a column's own bytes that start a piece, and of its key byte, for each candidate.
std::vector<double> node_costs(const column_data& column, const std::vector<unsigned char>& bytes,
                               file_kind kind, bool key_column) {
  const cost_row alone = costs_after(kind, no_byte_before);
  std::vector<double> costs;
  for (const unsigned char shift : bytes) {
    std::uint64_t sum = 0;
    for (const unsigned char y : column.starts) {
      sum += alone[(y - shift) & 0xFFU];
    }
    costs.push_back(static_cast<double>(sum) + (key_column ? prior_costs()[shift] : 0.0));
  }
  return costs;
}

// The cost of the pairs that end in a column, for each candidate of the column before (rows)
// and of this one.
std::vector<std::uint64_t> pair_costs(const column_data& column,
                                      const std::vector<unsigned char>& before,
                                      const std::vector<unsigned char>& here, file_kind kind) {
  std::vector<std::uint64_t> costs(before.size() * here.size(), 0);
  for (const auto& [pair, count] : column.pairs) {
    const unsigned x = pair >> 8;
    const unsigned y = pair & 0xFFU;
    for (std::size_t a = 0; a < before.size(); ++a) {
      const cost_row row = costs_after(kind, (x - before[a]) & 0xFFU);
      std::uint64_t* out = &costs[a * here.size()];
      for (std::size_t b = 0; b < here.size(); ++b) {
        out[b] += std::uint64_t{count} * row[(y - here[b]) & 0xFFU];
      }
    }
  }
  return costs;
}

// The cost of the pairs that end in a column, under the shifts of the column before and its own.
double cost_between(const column_data& column, unsigned before, unsigned here, file_kind kind) {
  std::uint64_t sum = 0;
  for (const auto& [pair, count] : column.pairs) {
    sum += std::uint64_t{count} *
           costs_after(kind, ((pair >> 8) - before) & 0xFFU)[((pair & 0xFFU) - here) & 0xFFU];
  }
  return static_cast<double>(sum);
}

// What the path's column j costs with its byte a value, its neighbours kept (the pairs that
// end in it and in the next column, its bytes that start a piece, and the byte's prior): a
// zero's stream byte priced as any byte's (8 bits) in the key byte's stead, since no key
// carries a zero but the stream of two keys together may have one, and a path that wins only
// by leaving the zero out is no key's.
double cost_in_place(const std::vector<column_data>& columns,
                     const std::vector<unsigned char>& stream, std::size_t j, file_kind kind,
                     unsigned value) {
  const std::size_t period = stream.size();
  const std::size_t before = j == 0 ? period - 1 : j - 1;
  const std::size_t after = j + 1 == period ? 0 : j + 1;
  const cost_row alone = costs_after(kind, no_byte_before);
  double sum = cost_between(columns[j], stream[before], value, kind) +
               cost_between(columns[after], value, stream[after], kind);
  for (const unsigned char y : columns[j].starts) {
    sum += alone[(y - value) & 0xFFU];
  }
  return sum + (value == 0 ? 8.0 / bits_per_cost : prior_costs()[value]);
}

// The fewest bits by which a path's stream beats itself with any one key byte another value,
// the rest kept: the path's own margins weigh only each column's likeliest bytes.
double every_byte_margin(const std::vector<column_data>& columns,
                         const std::vector<unsigned char>& stream, file_kind kind) {
  double margin = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j + 1 < stream.size(); ++j) {
    const double own = cost_in_place(columns, stream, j, kind, stream[j]);
    for (unsigned value = 0; value < 256; ++value) {
      if (value != stream[j]) {
        margin = std::min(margin, cost_in_place(columns, stream, j, kind, value) - own);
      }
    }
  }
  return margin * bits_per_cost;
}

// The likeliest path of a period by one kind's model, from the period's columns.
path_key path_through(const std::vector<column_data>& columns, file_kind kind,
                      std::size_t candidates) {
  const std::size_t period = columns.size();
  path_key found;
  found.kind = kind;
  const std::size_t zero = period - 1;
  std::vector<std::vector<unsigned char>> bytes(period);
  std::vector<std::vector<double>> nodes(period);
  const turned_row turned = turned_round(costs_after(kind, no_byte_before));
  for (std::size_t j = 0; j < period; ++j) {
    bytes[j] =
        j == zero ? std::vector<unsigned char>{0} : candidates_of(columns[j], turned, candidates);
    nodes[j] = node_costs(columns[j], bytes[j], kind, j != zero);
  }
  // Forward from the zero column (as column -1) through columns 0 .. zero, and backward.
  std::vector<std::vector<std::uint64_t>> pairs(period);
  for (std::size_t j = 0; j < period; ++j) {
    pairs[j] = pair_costs(columns[j], bytes[j == 0 ? zero : j - 1], bytes[j], kind);
  }
  std::vector<std::vector<double>> ahead(period), behind(period);
  std::vector<std::vector<std::size_t>> from(period);
  for (std::size_t j = 0; j < period; ++j) {
    const std::size_t width = bytes[j].size();
    ahead[j].assign(width, std::numeric_limits<double>::infinity());
    from[j].assign(width, 0);
    const std::size_t before = j == 0 ? 1 : bytes[j - 1].size();
    for (std::size_t a = 0; a < before; ++a) {
      const double start = j == 0 ? 0.0 : ahead[j - 1][a];
      for (std::size_t b = 0; b < width; ++b) {
        const double cost = start + static_cast<double>(pairs[j][a * width + b]);
        if (cost < ahead[j][b]) {
          ahead[j][b] = cost;
          from[j][b] = a;
        }
      }
    }
    for (std::size_t b = 0; b < width; ++b) {
      ahead[j][b] += nodes[j][b];
    }
  }
  for (std::size_t j = period; j-- > 0;) {
    const std::size_t width = bytes[j].size();
    behind[j].assign(width, j == zero ? 0.0 : std::numeric_limits<double>::infinity());
    if (j == zero) {
      continue;
    }
    const std::size_t next_width = bytes[j + 1].size();
    for (std::size_t a = 0; a < width; ++a) {
      for (std::size_t b = 0; b < next_width; ++b) {
        behind[j][a] =
            std::min(behind[j][a], static_cast<double>(pairs[j + 1][a * next_width + b]) +
                                       nodes[j + 1][b] + behind[j + 1][b]);
      }
    }
  }
  found.stream.assign(period, 0);
  std::size_t at = 0;
  for (std::size_t j = period; j-- > 0;) {
    found.stream[j] = bytes[j][at];
    at = from[j][at];
  }
  const double best = ahead[zero][0];
  found.bits = best * bits_per_cost;
  found.weakest_margin = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < zero; ++j) {
    double second = std::numeric_limits<double>::infinity();
    for (std::size_t b = 0; b < bytes[j].size(); ++b) {
      if (bytes[j][b] != found.stream[j]) {
        second = std::min(second, ahead[j][b] + behind[j][b]);
      }
    }
    found.weakest_margin = std::min(found.weakest_margin, (second - best) * bits_per_cost);
    const double zero_in_place = cost_in_place(columns, found.stream, j, kind, 0) -
                                 cost_in_place(columns, found.stream, j, kind, found.stream[j]);
    found.weakest_margin = std::min(found.weakest_margin, zero_in_place * bits_per_cost);
  }
  return found;
}

}  // namespace

double key_byte_bits(unsigned value) {
  if ((value & 0xFFU) == 0) {
    return std::numeric_limits<double>::infinity();
  }
  const auto typed = [](unsigned v) {
    return 0.5 * std::exp(typed_prior(v & 0xFFU)) + 0.5 / 255.0;
  };
  return -std::log2(0.5 * typed(value) + 0.5 * typed(256 - value));
}

path_key likeliest_path(pieces_view pieces, std::size_t period, file_kind kind,
                        std::size_t candidates) {
  if (period < 2) {
    path_key found;
    found.kind = kind;
    found.bits = model_bits(pieces, {}, kind);
    return found;
  }
  return path_through(columns_of(pieces, period), kind, candidates);
}

path_key likeliest_path(pieces_view pieces, std::size_t period, std::size_t candidates) {
  path_key best;
  best.bits = std::numeric_limits<double>::infinity();
  const std::vector<column_data> columns =
      period < 2 ? std::vector<column_data>{} : columns_of(pieces, period);
  for (const file_kind kind : file_kinds) {
    path_key found = period < 2 ? likeliest_path(pieces, period, kind, candidates)
                                : path_through(columns, kind, candidates);
    if (found.bits < best.bits) {
      best = std::move(found);
    }
  }
  return best;
}

std::vector<unsigned char> refined_by_threes(pieces_view pieces,
                                             std::vector<unsigned char> stream) {
  const std::size_t period = stream.size();
  if (period < 3) {
    return stream;
  }
  // Each piece's original under the stream, and where each column's bytes stand in them.
  std::vector<std::vector<unsigned char>> originals;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> places(period);
  for (const file_piece& piece : pieces) {
    auto column = static_cast<std::size_t>(piece.offset % period);
    std::vector<unsigned char> original(piece.bytes.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      original[i] = static_cast<unsigned char>(piece.bytes[i] - stream[column]);
      places[column].emplace_back(originals.size(), i);
      column = column + 1 == period ? 0 : column + 1;
    }
    originals.push_back(std::move(original));
  }
  // The cost of a column's bytes under a shift, with the two after each: from a period of 3,
  // the bytes around each of them stand in other columns, and keep their shifts.
  const auto column_cost = [&](std::size_t j, unsigned shift) {
    std::uint64_t sum = 0;
    for (const auto& [which, i] : places[j]) {
      const std::vector<unsigned char>& original = originals[which];
      const unsigned byte = (pieces[which].bytes[i] - shift) & 0xFFU;
      const unsigned before = i >= 1 ? original[i - 1] : no_byte_before;
      const unsigned before_that = i >= 2 ? original[i - 2] : no_byte_before;
      sum += text_costs_after(before_that, before)[byte];
      if (i + 1 < original.size()) {
        sum += text_costs_after(before, byte)[original[i + 1]];
      }
      if (i + 2 < original.size()) {
        sum += text_costs_after(byte, original[i + 1])[original[i + 2]];
      }
    }
    return static_cast<double>(sum) + prior_costs()[shift];
  };
  constexpr int most_rounds = 4;
  bool changed = true;
  for (int round = 0; round < most_rounds && changed; ++round) {
    changed = false;
    for (std::size_t j = 0; j + 1 < period; ++j) {
      unsigned best = stream[j];
      double best_cost = column_cost(j, best);
      for (unsigned shift = 1; shift < 256; ++shift) {
        const double cost = column_cost(j, shift);
        if (cost < best_cost) {
          best_cost = cost;
          best = shift;
        }
      }
      if (best != stream[j]) {
        stream[j] = static_cast<unsigned char>(best);
        for (const auto& [which, i] : places[j]) {
          originals[which][i] = static_cast<unsigned char>(pieces[which].bytes[i] - best);
        }
        changed = true;
      }
    }
  }
  return stream;
}

std::size_t candidates_for(std::size_t bytes_per_column) {
  return bytes_per_column <= 16 ? 32 : bytes_per_column <= 64 ? 16 : 8;
}

std::vector<unsigned char> refined_characters_by_threes(pieces_view pieces,
                                                        std::vector<unsigned char> stream,
                                                        std::size_t low_bytes) {
  const std::size_t period = stream.size();
  if (period < 4 || period % 2 != 0) {
    return stream;
  }
  // Each piece's characters (its low bytes) as the file gives them, and their columns.
  struct characters {
    std::vector<unsigned char> file_bytes;
    std::vector<std::size_t> columns;
  };
  std::vector<characters> texts;
  for (const file_piece& piece : pieces) {
    characters& text = texts.emplace_back();
    for (std::size_t i = (piece.offset % 2 == low_bytes) ? 0 : 1; i < piece.bytes.size(); i += 2) {
      text.file_bytes.push_back(piece.bytes[i]);
      text.columns.push_back(static_cast<std::size_t>((piece.offset + i) % period));
    }
  }
  // The low bytes' columns in the order their characters follow each other, the zero column's
  // (which stays) among them where it is one.
  std::vector<std::size_t> order;
  for (std::size_t j = low_bytes; j < period; j += 2) {
    order.push_back(j);
  }
  const std::size_t zero_column = period - 1;
  // Where each column's characters stand.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> places(period);
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (std::size_t q = 0; q < texts[t].columns.size(); ++q) {
      places[texts[t].columns[q]].emplace_back(t, q);
    }
  }
  // The cost of the characters of a run of columns (a stretch of the order) moved by shift,
  // with the two after each, each counted once: every other character keeps its place.
  const auto run_cost = [&](const std::vector<std::size_t>& run, const std::vector<bool>& in_run,
                            unsigned shift) {
    std::uint64_t sum = 0;
    for (const std::size_t column : run) {
      for (const auto& [t, q] : places[column]) {
        const characters& text = texts[t];
        const auto byte = [&](std::size_t r) {
          const unsigned extra = in_run[text.columns[r]] ? shift : 0;
          return static_cast<unsigned>(text.file_bytes[r] - stream[text.columns[r]] - extra) &
                 0xFFU;
        };
        const auto cost_at = [&](std::size_t r) {
          return text_costs_after(r >= 2 ? byte(r - 2) : no_byte_before,
                                  r >= 1 ? byte(r - 1) : no_byte_before)[byte(r)];
        };
        const std::size_t size = text.columns.size();
        sum += cost_at(q);
        const bool next_out = q + 1 < size && !in_run[text.columns[q + 1]];
        if (next_out) {
          sum += cost_at(q + 1);
        }
        if (next_out && q + 2 < size && !in_run[text.columns[q + 2]]) {
          sum += cost_at(q + 2);
        }
      }
    }
    double prior = 0;
    for (const std::size_t column : run) {
      prior += prior_costs()[(stream[column] + shift) & 0xFFU];
    }
    return static_cast<double>(sum) + prior;
  };
  // Runs of one to a few columns moved together: a column's few characters leave its key byte
  // open to the pairs (its letters moved by one), and words in capitals moved into small
  // letters read better to them in a few neighbouring columns at once than in one alone.
  constexpr std::size_t longest_run = 8;
  constexpr int most_rounds = 8;
  // A column alone is tried under every constant; a run of columns under the moves that leave
  // letters letters, which the pairs cannot tell apart: by one to three, and to the other case
  // and next to it, either way (the class as a whole was moved before).
  constexpr std::array<unsigned, 12> letter_moves{1,    2,    3,    0x1F, 0x20, 0x21,
                                                  0xFF, 0xFE, 0xFD, 0xE1, 0xE0, 0xDF};
  for (int round = 0; round < most_rounds; ++round) {
    double best_gain = 0;
    std::vector<bool> best_run;
    unsigned best_shift = 0;
    for (std::size_t first = 0; first < order.size(); ++first) {
      std::vector<bool> in_run(period, false);
      std::vector<std::size_t> run;
      for (std::size_t length = 1; length <= longest_run && length < order.size(); ++length) {
        const std::size_t column = order[(first + length - 1) % order.size()];
        if (column == zero_column) {
          break;
        }
        in_run[column] = true;
        run.push_back(column);
        const double unmoved = run_cost(run, in_run, 0);
        const auto try_shift = [&](unsigned shift) {
          const double gain = unmoved - run_cost(run, in_run, shift);
          if (gain > best_gain) {
            best_gain = gain;
            best_run = in_run;
            best_shift = shift;
          }
        };
        if (length == 1) {
          for (unsigned shift = 1; shift < 256; ++shift) {
            try_shift(shift);
          }
        } else {
          for (const unsigned shift : letter_moves) {
            try_shift(shift);
          }
        }
      }
    }
    if (best_run.empty()) {
      break;
    }
    for (std::size_t j = 0; j < period; ++j) {
      if (best_run[j]) {
        stream[j] = static_cast<unsigned char>(stream[j] + best_shift);
      }
    }
  }
  return stream;
}

neighbour_answer likeliest_key_by_neighbours(pieces_view pieces,
                                             std::span<const std::size_t> periods) {
  // A rough path takes each column's four likeliest bytes; the periods likeliest so are solved
  // in full, and the rest are left at their rough bits, which a full path only lowers a little.
  constexpr std::size_t rough_candidates = 4;
  constexpr std::size_t solved_in_full = 8;
  const std::size_t size = total_size(pieces);
  std::vector<path_key> answers(periods.size());
  run_tasks(periods.size(), [&](std::size_t k) {
    answers[k] = likeliest_path(pieces, periods[k], rough_candidates);
  });
  std::sort(answers.begin(), answers.end(),
            [](const path_key& a, const path_key& b) { return a.bits < b.bits; });
  run_tasks(std::min(answers.size(), solved_in_full), [&](std::size_t k) {
    const std::size_t period = std::max<std::size_t>(1, answers[k].stream.size());
    answers[k] = likeliest_path(pieces, period, candidates_for(size / period));
  });
  std::sort(answers.begin(), answers.end(),
            [](const path_key& a, const path_key& b) { return a.bits < b.bits; });
  neighbour_answer found;
  if (answers.empty()) {
    return found;
  }
  found.best = answers.front();
  found.lead = answers.size() > 1 ? answers[1].bits - answers[0].bits
                                  : std::numeric_limits<double>::infinity();
  if (found.best.stream.size() >= 2) {
    found.best.weakest_margin = std::min(
        found.best.weakest_margin, every_byte_margin(columns_of(pieces, found.best.stream.size()),
                                                     found.best.stream, found.best.kind));
  }
  return found;
}

}  // namespace keyadd
