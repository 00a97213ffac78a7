// SPDX-License-Identifier: MIT
#include "format_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>

#include "column_fit.hpp"
#include "file_formats.hpp"

namespace keyadd {

namespace {

// A format's answer is sure where its evidence, less what looking at every format and period
// costs, is this much: odds of 2^40 to 1. No rival may come within rival_margin of it.
constexpr double sure_bits = 40;
constexpr double rival_margin = 16;
// Less than this tells nothing of a format: its fixed bytes agree with the file by chance.
constexpr double guess_bits = 16;
// A format's check that agrees by this much confirms the key bytes of the columns it read.
constexpr double confirming_bits = 32;
// Columns that neither the fixed bytes nor the statistics give right are tried with every
// byte where the format checks itself: one column with tries that read up to 4 KiB each (a
// header and the structure's first links), two with tries that read 1 KiB (a header's
// checksum), so that all the tries take a moment. The fill that passes is checked whole.
constexpr std::uint64_t read_by_a_try_of_one = 1 << 12;
constexpr std::uint64_t read_by_a_try_of_two = 1 << 10;
constexpr double tried_column_cost = 32;
// A column's byte changed to see whether the check hangs on it, reading up to 4 MiB each time.
constexpr std::uint64_t read_by_a_flip = 1 << 22;

using stream_columns = std::vector<int>;  // one period; below 0 where not known

// A format's fixed bytes under one period of the key stream.
struct hypothesis {
  const file_format* format = nullptr;
  stream_columns stream;
  std::size_t checks = 0;  // fixed bytes that fell in a column already known, and agreed
  check_outcome checked;
  std::vector<bool> confirmed;  // by the fixed bytes or by the format's check
  // The stream's zero after the key, shown by a fixed byte or the check: where nothing shows
  // it, a key as long as a multiple of the period, another byte there, explains as much.
  bool zero_shown = false;
  bool structure_disagrees = false;

  std::size_t period() const { return stream.size(); }
  std::size_t unknown() const {
    return static_cast<std::size_t>(std::count(confirmed.begin(), confirmed.end(), false));
  }
  bool complete() const { return std::all_of(confirmed.begin(), confirmed.end(), std::identity{}); }
  // A structure that disagrees counts against: a file damaged, or the wrong period.
  double bits(double cost) const {
    return 8.0 * static_cast<double>(checks) +
           (structure_disagrees ? -confirming_bits : checked.bits) - cost;
  }
};

// A byte of the original that a format fixes, as the stream's byte it gives where the file was
// read: the file's byte there less the original's.
struct known_byte {
  std::uint64_t position = 0;
  unsigned char stream = 0;
};

std::optional<unsigned char> byte_at(std::span<const file_piece> pieces, std::uint64_t position) {
  for (const file_piece& piece : pieces) {
    if (position >= piece.offset && position - piece.offset < piece.bytes.size()) {
      return piece.bytes[position - piece.offset];
    }
  }
  return std::nullopt;
}

// The stream's bytes that a format's fixed bytes and length fields give where the file was read,
// the same under every period: nothing where the file is too short for the format, or where
// none of them was read.
std::optional<std::vector<known_byte>> known_bytes_of(const file_format& format,
                                                      std::span<const file_piece> pieces,
                                                      std::optional<std::uint64_t> size) {
  std::vector<known_byte> known;
  const auto add = [&](std::uint64_t position, unsigned char original) {
    if (const std::optional<unsigned char> file_byte = byte_at(pieces, position)) {
      known.push_back({position, static_cast<unsigned char>(*file_byte - original)});
    }
  };
  for (const fixed_bytes& fixed : format.fixed) {
    const std::uint64_t back = fixed.offset < 0 ? static_cast<std::uint64_t>(-fixed.offset) : 0;
    if (fixed.offset < 0 && (!size || *size < back)) {
      if (size) {
        return std::nullopt;  // too short for the format
      }
      continue;
    }
    const std::uint64_t start =
        fixed.offset < 0 ? *size - back : static_cast<std::uint64_t>(fixed.offset);
    for (std::size_t i = 0; i < fixed.bytes.size(); ++i) {
      if (size && start + i >= *size) {
        return std::nullopt;
      }
      add(start + i, static_cast<unsigned char>(fixed.bytes[i]));
    }
  }
  if (size) {
    for (const length_field& field : format.lengths) {
      if (*size < field.less || field.offset + field.width > *size) {
        return std::nullopt;
      }
      const std::uint64_t value = *size - field.less;
      if (field.width < 8 && value >> (8 * field.width) != 0) {
        return std::nullopt;
      }
      for (unsigned i = 0; i < field.width; ++i) {
        add(field.offset + i, static_cast<unsigned char>(value >> (8 * i)));
      }
    }
  }
  if (known.empty()) {
    return std::nullopt;
  }
  return known;
}

// The format's known bytes under a period: nothing where two disagree in a column, or where one
// would make a key byte zero, which no key argument holds.
std::optional<hypothesis> fixed_under(const file_format& format, std::size_t period,
                                      std::span<const known_byte> known) {
  hypothesis made;
  made.format = &format;
  made.stream.assign(period, -1);
  made.stream.back() = 0;
  for (const known_byte& byte : known) {
    int& column = made.stream[static_cast<std::size_t>(byte.position % period)];
    if (column < 0) {
      if (byte.stream == 0) {
        return std::nullopt;
      }
      column = byte.stream;
    } else if (column != byte.stream) {
      return std::nullopt;
    } else {
      ++made.checks;
      made.zero_shown = made.zero_shown || byte.position % period == period - 1;
    }
  }
  made.confirmed.resize(period);
  for (std::size_t j = 0; j < period; ++j) {
    made.confirmed[j] = made.stream[j] >= 0;
  }
  return made;
}

std::vector<unsigned char> filled(const stream_columns& stream,
                                  const std::vector<unsigned char>& others) {
  std::vector<unsigned char> full(stream.size());
  for (std::size_t j = 0; j < stream.size(); ++j) {
    full[j] = stream[j] >= 0                        ? static_cast<unsigned char>(stream[j])
              : j < others.size() && others[j] != 0 ? others[j]
                                                    : 1;
  }
  return full;
}

check_outcome check_of(const hypothesis& made, std::span<const file_piece> pieces,
                       std::optional<std::uint64_t> size, const std::vector<unsigned char>& full,
                       std::vector<bool>* read = nullptr,
                       std::uint64_t reads_allowed = ~std::uint64_t{0}) {
  decoded_file original(pieces, size, full, reads_allowed);
  const check_outcome outcome = made.format->check(original);
  if (read != nullptr) {
    *read = original.columns_read();
  }
  return outcome;
}

// Whether the check's agreement hangs on a column's byte: with the byte changed, it fails or
// loses what confirms it. A field read but hardly checked (a name that need only be printable)
// confirms nothing.
bool hangs_on(const hypothesis& made, std::span<const file_piece> pieces,
              std::optional<std::uint64_t> size, std::vector<unsigned char> full,
              std::size_t column, const check_outcome& baseline) {
  full[column] = static_cast<unsigned char>(full[column] == 255 ? 1 : full[column] + 1);
  const check_outcome changed = check_of(made, pieces, size, full, nullptr, read_by_a_flip);
  return changed.disagrees || changed.bits < confirming_bits ||
         changed.bits <= baseline.bits - confirming_bits;
}

// Where no fixed byte fell on the stream's zero, the check shows it if it hangs on that byte.
void show_the_zero(hypothesis& made, std::span<const file_piece> pieces,
                   std::optional<std::uint64_t> size, const std::vector<unsigned char>& full,
                   const std::vector<bool>& read, const check_outcome& baseline) {
  const std::size_t zero = made.period() - 1;
  if (!made.zero_shown && read[zero] && hangs_on(made, pieces, size, full, zero, baseline)) {
    made.zero_shown = true;
  }
}

// The one or two columns that the fixed bytes leave, tried with every byte against the format's
// check: the one fill that alone passes it confirms them, at the cost of the tries.
bool tried_by_the_check(hypothesis& made, std::span<const file_piece> pieces,
                        std::optional<std::uint64_t> size, std::vector<unsigned char> full) {
  std::vector<std::size_t> unknown;
  for (std::size_t j = 0; j < made.period() && unknown.size() <= 2; ++j) {
    if (made.stream[j] < 0) {
      unknown.push_back(j);
    }
  }
  if (unknown.empty() || unknown.size() > 2) {
    return false;
  }
  const bool two = unknown.size() == 2;
  const std::size_t tries = two ? 256 * 256 : 256;
  std::optional<std::vector<unsigned char>> passing;
  check_outcome best;
  for (std::size_t t = 0; t < tries; ++t) {
    full[unknown[0]] = static_cast<unsigned char>(t % 256);
    if (two) {
      full[unknown[1]] = static_cast<unsigned char>(t / 256);
    }
    std::vector<bool> read;
    const check_outcome outcome = check_of(made, pieces, size, full, &read,
                                           two ? read_by_a_try_of_two : read_by_a_try_of_one);
    if (outcome.disagrees || outcome.bits < confirming_bits ||
        !std::all_of(unknown.begin(), unknown.end(),
                     [&](std::size_t j) { return static_cast<bool>(read[j]); })) {
      continue;
    }
    if (passing) {
      return false;  // two fills pass: the check cannot tell
    }
    passing = full;
    best = outcome;
  }
  if (!passing) {
    return false;
  }
  // No key byte is zero, yet zero is tried too: where it alone passes, the stream holds a zero
  // there, and the key is not of this length (a multiple of its period, say).
  if (std::any_of(unknown.begin(), unknown.end(),
                  [&](std::size_t j) { return (*passing)[j] == 0; })) {
    made.structure_disagrees = true;
    return false;
  }
  // The tries read only the structure's start: the rest must agree too.
  std::vector<bool> read;
  const check_outcome whole = check_of(made, pieces, size, *passing, &read);
  if (whole.disagrees) {
    made.structure_disagrees = true;
    return false;
  }
  show_the_zero(made, pieces, size, *passing, read, whole);
  // A tried byte may be a length that the try itself makes agree with the file's (an MP4
  // file's one box over the whole of it): each costs what such an agreement counts.
  best = whole;
  best.bits -= tried_column_cost * static_cast<double>(unknown.size());
  made.checked = best;
  for (const std::size_t j : unknown) {
    made.stream[j] = (*passing)[j];
    made.confirmed[j] = true;
  }
  return true;
}

// The format's check on the original that the fixed bytes and, in the other columns, the
// statistics give: what it read is confirmed where it agrees by enough. Where it disagrees, up
// to to_try columns left unknown are tried, at once where the statistics are not asked for.
void run_the_check(hypothesis& made, std::span<const file_piece> pieces,
                   std::optional<std::uint64_t> size, const key_for_period& statistics_key,
                   std::size_t to_try, bool with_statistics) {
  if (made.format->check == nullptr) {
    return;
  }
  const bool all_fixed =
      std::all_of(made.stream.begin(), made.stream.end(), [](int c) { return c >= 0; });
  // A column or two left to try need not wait for the statistics, which cost the most.
  if (!all_fixed && made.unknown() <= to_try && !with_statistics) {
    tried_by_the_check(made, pieces, size, filled(made.stream, {}));
    return;
  }
  const std::vector<unsigned char> full =
      filled(made.stream, all_fixed ? std::vector<unsigned char>{} : statistics_key(made.period()));
  std::vector<bool> read;
  const check_outcome outcome = check_of(made, pieces, size, full, &read);
  if (outcome.disagrees) {
    if (all_fixed) {
      made.structure_disagrees = true;
    } else if (made.unknown() <= to_try) {
      tried_by_the_check(made, pieces, size, full);
    }
    return;
  }
  made.checked = outcome;
  if (outcome.bits < confirming_bits) {
    return;
  }
  const check_outcome baseline = check_of(made, pieces, size, full, nullptr, read_by_a_flip);
  for (std::size_t j = 0; j < made.period(); ++j) {
    if (made.stream[j] < 0 && read[j] && hangs_on(made, pieces, size, full, j, baseline)) {
      made.stream[j] = full[j];
      made.confirmed[j] = true;
    }
  }
  show_the_zero(made, pieces, size, full, read, baseline);
}

// Whether two streams (a period each, columns below 0 unknown) agree wherever both are known:
// then they are one answer (a period and a multiple of it). Column i of one and j of the other
// meet at some position exactly where i and j are alike modulo their periods' greatest common
// divisor, so each class of columns modulo it must hold one value.
bool compatible(const stream_columns& one, const stream_columns& other) {
  const std::size_t classes = std::gcd(one.size(), other.size());
  std::vector<int> value(classes, -1);
  std::vector<bool> in_one(classes);
  for (std::size_t i = 0; i < one.size(); ++i) {
    if (one[i] >= 0) {
      in_one[i % classes] = true;
    }
  }
  for (std::size_t j = 0; j < other.size(); ++j) {
    const std::size_t c = j % classes;
    if (other[j] < 0 || !in_one[c]) {
      continue;
    }
    if (value[c] >= 0 && value[c] != other[j]) {
      return false;
    }
    value[c] = other[j];
  }
  for (std::size_t i = 0; i < one.size(); ++i) {
    const std::size_t c = i % classes;
    if (one[i] >= 0 && value[c] >= 0 && value[c] != one[i]) {
      return false;
    }
  }
  return true;
}

stream_columns columns_of(const found_key& found) {
  const std::vector<unsigned char> period = stream_period_of(found);
  return {period.begin(), period.end()};
}

std::vector<unsigned char> key_of(const hypothesis& made) {
  return {made.stream.begin(), made.stream.end() - 1};
}

std::string described(const hypothesis& made) {
  std::string why = std::string("the file is ") + made.format->name + ": its fixed bytes";
  if (made.checked.bits >= confirming_bits) {
    why += " and its structure";
  }
  return why;
}

found_key answer_of(const hypothesis& made, certainty how, const std::string& why) {
  found_key found;
  found.how = how;
  found.key = key_of(made);
  found.written_by_keysub = negation_reads_as_typed(found.key);
  found.why = why;
  return found;
}

found_key in_part(const hypothesis& made) {
  found_key found;
  found.how = certainty::nothing;
  found.why = std::string("the file is ") + made.format->name +
              ", whose fixed bytes give only some of the key's bytes";
  for (std::size_t j = 0; j + 1 < made.period(); ++j) {
    found.key_in_part.push_back(
        made.confirmed[j] ? std::optional<unsigned char>(static_cast<unsigned char>(made.stream[j]))
                          : std::nullopt);
  }
  return found;
}

}  // namespace

found_key weighed_with_formats(found_key from_statistics, std::span<const file_piece> pieces,
                               const find_settings& settings,
                               const key_for_period& statistics_key) {
  if (!settings.one_file || pieces.empty() || pieces.front().offset != 0 ||
      from_statistics.stream_offset != 0) {
    return from_statistics;
  }
  const std::optional<std::uint64_t> size =
      settings.end_read
          ? std::optional<std::uint64_t>(pieces.back().offset + pieces.back().bytes.size())
          : std::nullopt;
  const std::size_t longest = std::min(settings.max_length, longest_key_for_formats);
  const std::size_t shortest_period = settings.length != 0 ? settings.length + 1 : 1;
  const std::size_t longest_period = settings.length != 0 ? settings.length + 1 : longest + 1;
  const bool from_columns = from_statistics.how != certainty::nothing &&
                            !from_statistics.given_by_no_key && !from_statistics.key.empty();
  const std::size_t statistics_period = from_columns ? from_statistics.key.size() + 1 : 0;
  const bool statistics_sure = from_statistics.how == certainty::sure;
  // Kept where the fixed bytes tell something, or where the format's check may: at the period
  // the statistics found, and where the fixed bytes leave no more columns than can be tried.
  std::vector<hypothesis> found;
  for (const file_format& format : file_formats()) {
    const std::optional<std::vector<known_byte>> known = known_bytes_of(format, pieces, size);
    if (!known) {
      continue;
    }
    for (std::size_t period = shortest_period; period <= longest_period; ++period) {
      std::optional<hypothesis> made = fixed_under(format, period, *known);
      if (made && (made->checks > 0 || period == statistics_period ||
                   (format.check != nullptr && made->unknown() <= 1))) {
        found.push_back(std::move(*made));
      }
    }
  }
  // Every format and period looked at is a chance for bytes to agree by accident.
  const double cost = std::log2(static_cast<double>(file_formats().size()) *
                                static_cast<double>(longest_period - shortest_period + 1));
  // The checks run where the fixed bytes already tell (with up to two columns tried), at the
  // period the statistics found, and where the fixed bytes leave one column to try.
  std::sort(found.begin(), found.end(), [](const hypothesis& a, const hypothesis& b) {
    return a.checks > b.checks || (a.checks == b.checks && a.period() < b.period());
  });
  std::size_t run = 0;
  for (hypothesis& made : found) {
    const bool telling = made.bits(cost) >= 8 && run < 8;
    // Where the statistics are sure already, only a format that its fixed bytes show can
    // change the answer: the others' checks and tries would cost time for nothing.
    const std::size_t to_try = telling ? 2 : statistics_sure ? 0 : 1;
    if (telling ||
        (!statistics_sure && (made.unknown() <= to_try || made.period() == statistics_period))) {
      run += telling ? 1 : 0;
      run_the_check(made, pieces, size, statistics_key, to_try,
                    telling || made.period() == statistics_period);
    }
  }
  const auto best =
      std::max_element(found.begin(), found.end(), [&](const hypothesis& a, const hypothesis& b) {
        return a.bits(cost) < b.bits(cost) ||
               (a.bits(cost) == b.bits(cost) && a.period() > b.period());
      });
  if (best == found.end() || best->bits(cost) < guess_bits) {
    return from_statistics;
  }
  double rival = -1e9;
  for (const hypothesis& other : found) {
    if (other.bits(cost) > best->bits(cost) - 2 * rival_margin &&
        !compatible(other.stream, best->stream)) {
      rival = std::max(rival, other.bits(cost));
    }
  }
  const bool agrees_with_statistics =
      !from_columns || compatible(columns_of(from_statistics), best->stream);
  if (best->complete() && best->zero_shown && !best->structure_disagrees &&
      best->bits(cost) >= sure_bits && rival <= best->bits(cost) - rival_margin &&
      (agrees_with_statistics || !statistics_sure)) {
    if (statistics_sure) {
      return from_statistics;
    }
    return answer_of(*best, certainty::sure, described(*best) + " fix every byte of the key");
  }
  if (statistics_sure) {
    if (agrees_with_statistics || best->bits(cost) < sure_bits) {
      return from_statistics;
    }
    from_statistics.how = certainty::guess;
    from_statistics.why = described(*best) + " give another key than its bytes' statistics";
    return from_statistics;
  }
  const bool stands_out = best->bits(cost) >= sure_bits && rival <= best->bits(cost) - rival_margin;
  if (best->complete() && (!best->structure_disagrees || stands_out)) {
    return answer_of(
        *best, certainty::guess,
        described(*best) + (best->structure_disagrees ? " give the key, but its structure disagrees"
                                                      : " give the key, but not by far"));
  }
  // The bytes of a key in part are the fixed bytes' own, so those alone must show the format,
  // not a check that reads the statistics' columns too.
  const bool fixed_bytes_show_it = 8.0 * static_cast<double>(best->checks) - cost >= sure_bits;
  if ((from_columns && agrees_with_statistics) || best->complete() || !stands_out ||
      best->structure_disagrees || !fixed_bytes_show_it) {
    return from_statistics;
  }
  return in_part(*best);
}

}  // namespace keyadd
