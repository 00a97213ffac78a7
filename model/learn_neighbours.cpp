// SPDX-License-Identifier: MIT
// Learns keyfind's model of neighbouring bytes: for each kind of file (text, the same text in
// UTF-16, programs), how many bits each byte costs after each other byte, from groups of
// files of that kind. Each group weighs alike within its kind, however large, so that no one
// package's style rules; text is learnt with its line ends as they are and, at a quarter of
// the weight, as CR LF, and UTF-16 from the text groups, little- and big-endian alike.
//
//   learn_neighbours PAIRS THREES KIND:FILE...    (KIND: text or program; FILE: one group's bytes)
//
// PAIRS is C++ text for an array [3][257][256] of costs in sixteenths of a bit: row x of a
// kind is the cost of each byte after byte x, row 256 the cost of a byte with none before it.
// THREES is C++ text for text's commonest pairs of bytes (the 2048 that the groups hold most
// of, in ascending order of first byte * 256 + second) and a row of 256 costs after each: a
// short file's key bytes that the pairs leave open are told by the words they make.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
using pair_counts = std::vector<double>;  // 256 x 256, row = the byte before

constexpr int kinds = 3;  // text, UTF-16 text, programs
constexpr double crlf_weight = 0.25;
// How many of a row's pairs a byte's overall frequency counts as: rows seen seldom lean on it.
constexpr double backoff_weight = 32;

using three_counts = std::vector<double>;  // 256 x 256 x 256, (first * 256 + second) * 256 + third
constexpr std::size_t commonest_pairs = 2048;
// How many of a pair's threes the cost after its last byte alone counts as.
constexpr double three_backoff_weight = 8;

bytes read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

pair_counts pairs_of(const bytes& data) {
  pair_counts counts(256 * 256);
  for (std::size_t i = 1; i < data.size(); ++i) {
    counts[data[i - 1] * 256 + data[i]] += 1;
  }
  return counts;
}

// Adds a group's threes of bytes to text's, scaled as add() scales pairs.
void add_threes(three_counts& total, const bytes& data, double weight) {
  if (data.size() < 3) {
    return;
  }
  std::vector<std::uint32_t> counts(total.size(), 0);
  for (std::size_t i = 2; i < data.size(); ++i) {
    ++counts[(std::size_t{data[i - 2]} << 16) | (std::size_t{data[i - 1]} << 8) | data[i]];
  }
  const double scale = weight * 1e6 / static_cast<double>(data.size() - 2);
  for (std::size_t k = 0; k < total.size(); ++k) {
    total[k] += scale * counts[k];
  }
}

bytes with_crlf(const bytes& data) {
  bytes out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) {
      out.push_back('\r');
    }
    out.push_back(data[i]);
  }
  return out;
}

// The code points of UTF-8 text, ill-formed sequences left out.
std::vector<char32_t> code_points(const bytes& data) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < data.size();) {
    const unsigned lead = data[i];
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > data.size()) {
      ++i;
      continue;
    }
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    bool well_formed = true;
    for (int k = 1; k < length; ++k) {
      well_formed = well_formed && (data[i + static_cast<std::size_t>(k)] & 0xC0) == 0x80;
      point = (point << 6) | (data[i + static_cast<std::size_t>(k)] & 0x3F);
    }
    i += well_formed ? static_cast<std::size_t>(length) : 1;
    if (well_formed) {
      points.push_back(point);
    }
  }
  return points;
}

bytes utf16(const std::vector<char32_t>& points, bool big_endian) {
  bytes out;
  const auto unit = [&](unsigned value) {
    out.push_back(static_cast<unsigned char>(big_endian ? value >> 8 : value & 0xFF));
    out.push_back(static_cast<unsigned char>(big_endian ? value & 0xFF : value >> 8));
  };
  for (const char32_t point : points) {
    if (point >= 0x10000) {
      unit(0xD800 + ((point - 0x10000) >> 10));
      unit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      unit(point);
    }
  }
  return out;
}

// Adds a group's pairs to its kind's, scaled to weigh as much as every other group does.
void add(pair_counts& total, const pair_counts& group, double weight) {
  double sum = 0;
  for (const double count : group) {
    sum += count;
  }
  if (sum == 0) {
    return;
  }
  for (std::size_t k = 0; k < total.size(); ++k) {
    total[k] += weight * 1e6 * group[k] / sum;
  }
}

unsigned cost_of(double probability) {
  const double sixteenths = std::round(-16.0 * std::log2(probability));
  return sixteenths > 255 ? 255 : static_cast<unsigned>(sixteenths);
}

// Costs of a kind: each row's pairs backed off to the bytes' overall frequencies.
std::array<std::array<unsigned, 256>, 257> costs_of(const pair_counts& counts) {
  std::array<double, 256> overall{};
  double all = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    overall[k % 256] += counts[k];
    all += counts[k];
  }
  std::array<std::array<unsigned, 256>, 257> costs{};
  std::array<double, 256> unigram{};
  for (int y = 0; y < 256; ++y) {
    unigram[y] = (overall[y] + 0.5) / (all + 128);
    costs[256][y] = cost_of(unigram[y]);
  }
  for (int x = 0; x < 256; ++x) {
    double row = 0;
    for (int y = 0; y < 256; ++y) {
      row += counts[x * 256 + y];
    }
    // The scaled counts are fractions of a million per group; the backoff weighs a row as
    // that many real pairs would.
    for (int y = 0; y < 256; ++y) {
      costs[x][y] =
          cost_of((counts[x * 256 + y] + backoff_weight * unigram[y]) / (row + backoff_weight));
    }
  }
  return costs;
}

// Text's commonest pairs and the costs after each, backed off to the costs after the last byte.
void write_threes(std::FILE* out, const three_counts& counts,
                  const std::array<std::array<unsigned, 256>, 257>& after_one) {
  std::vector<double> pair_weight(256 * 256, 0);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    pair_weight[k >> 8] += counts[k];
  }
  std::vector<std::size_t> pairs(pair_weight.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    pairs[k] = k;
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](std::size_t a, std::size_t b) { return pair_weight[a] > pair_weight[b]; });
  pairs.resize(commonest_pairs);
  std::sort(pairs.begin(), pairs.end());
  std::fputs("{\n", out);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    std::fprintf(out, "%zu,%s", pairs[k], k % 16 == 15 ? "\n" : "");
  }
  std::fputs("},\n{\n", out);
  for (const std::size_t pair : pairs) {
    const auto& last_alone = after_one[pair & 0xFF];
    for (std::size_t z = 0; z < 256; ++z) {
      const double backoff = std::exp2(-static_cast<double>(last_alone[z]) / 16.0);
      const double cost = cost_of((counts[pair << 8 | z] + three_backoff_weight * backoff) /
                                  (pair_weight[pair] + three_backoff_weight));
      std::fprintf(out, "%u,%s", static_cast<unsigned>(cost), z % 32 == 31 ? "\n" : "");
    }
  }
  std::fputs("}\n", out);
}

const char* const made_by =
    "// SPDX-License-Identifier: MIT\n"
    "// Made by model/make_neighbour_tables.sh from the packages that model/corpus.txt names:\n"
    "// remake it with that script, never by hand. ";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: learn_neighbours PAIRS THREES KIND:FILE...\n", stderr);
    return 2;
  }
  std::vector<pair_counts> totals(kinds, pair_counts(256 * 256));
  three_counts text_threes(256 * 256 * 256, 0);
  for (int k = 3; k < argc; ++k) {
    const std::string arg = argv[k];
    const std::size_t colon = arg.find(':');
    const std::string kind = arg.substr(0, colon);
    const bytes data = read_whole(arg.substr(colon + 1));
    if (kind == "text") {
      add(totals[0], pairs_of(data), 1.0);
      add(totals[0], pairs_of(with_crlf(data)), crlf_weight);
      add_threes(text_threes, data, 1.0);
      add_threes(text_threes, with_crlf(data), crlf_weight);
      const std::vector<char32_t> points = code_points(data);
      add(totals[1], pairs_of(utf16(points, false)), 0.5);
      add(totals[1], pairs_of(utf16(points, true)), 0.5);
    } else if (kind == "program") {
      add(totals[2], pairs_of(data), 1.0);
    } else {
      std::fprintf(stderr, "learn_neighbours: unknown kind %s\n", kind.c_str());
      return 2;
    }
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(made_by, out);
  std::fputs(
      "For text, UTF-16 text and programs, 257\n"
      "// rows of 256 costs in sixteenths of a bit: row x the cost of each byte after byte x,\n"
      "// row 256 the cost of a byte with none before it.\n",
      out);
  const auto text_costs = costs_of(totals[0]);
  for (int kind = 0; kind < kinds; ++kind) {
    const auto costs = kind == 0 ? text_costs : costs_of(totals[kind]);
    for (const auto& row : costs) {
      for (int y = 0; y < 256; ++y) {
        std::fprintf(out, "%u,%s", row[y], y % 32 == 31 ? "\n" : "");
      }
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fputs(made_by, out);
  std::fprintf(out,
               "For text, its %zu commonest pairs of\n"
               "// bytes (first * 256 + second, ascending), then for each pair a row of 256 "
               "costs in\n"
               "// sixteenths of a bit: the cost of each byte after that pair.\n",
               commonest_pairs);
  write_threes(out, text_threes, text_costs);
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
