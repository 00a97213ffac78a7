// SPDX-License-Identifier: MIT
#include "known_piece.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "column_fit.hpp"

namespace keyadd {

bool fits_period(const stream_piece& stream, std::size_t period,
                 std::span<const std::size_t> telling) {
  // The bytes that tell first: at a wrong offset in mostly uniform data (zeros), the uniform
  // bytes fit any stream, and only checking the piece's few others fails it soon.
  for (const std::size_t i : telling) {
    const std::size_t other = i + period < stream.size() ? i + period
                              : i >= period              ? i - period
                                                         : i;
    if ((stream[i] == 0) != ((stream.at + i + 1) % period == 0) || stream[i] != stream[other]) {
      return false;
    }
  }
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if ((stream[i] == 0) != ((stream.at + i + 1) % period == 0)) {
      return false;
    }
    if (i + period < stream.size() && stream[i] != stream[i + period]) {
      return false;
    }
  }
  return true;
}

std::size_t period_shown(const stream_piece& stream, std::size_t max_length,
                         std::span<const std::size_t> telling) {
  const std::size_t window = max_length + 1;
  std::size_t first = 0;
  while (first < stream.size() && first < window && stream[first] != 0) {
    ++first;
  }
  if (first == stream.size() || first == window) {
    return 0;
  }
  for (std::size_t second = first + 1; second < stream.size() && second <= first + window;
       ++second) {
    if (stream[second] == 0) {
      const std::size_t period = second - first;
      return (stream.at + first + 1) % period == 0 && fits_period(stream, period, telling) ? period
                                                                                           : 0;
    }
  }
  return 0;
}

std::vector<unsigned char> key_from_stream(const stream_piece& stream, std::size_t period) {
  std::vector<unsigned char> key(period - 1);
  for (std::size_t i = 0; i < stream.size() && i < period; ++i) {
    const auto column = static_cast<std::size_t>((stream.at + i) % period);
    if (column < period - 1) {
      key[column] = stream[i];
    }
  }
  return key;
}

std::vector<std::size_t> telling_bytes(std::span<const unsigned char> known) {
  std::array<std::size_t, 256> counts{};
  for (const unsigned char byte : known) {
    ++counts[byte];
  }
  const auto mode =
      static_cast<unsigned char>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  constexpr std::size_t most = 64;
  std::vector<std::size_t> telling;
  for (std::size_t i = 0; i < known.size() && telling.size() < most; ++i) {
    if (known[i] != mode) {
      telling.push_back(i);
    }
  }
  return telling;
}

bool is_unchanged(const stream_piece& stream) {
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != 0) {
      return false;
    }
  }
  return true;
}

namespace {

// "2 to 12", "1 to 5 and 16 to 19": the key's bytes, counted from 1, that a piece covers.
std::string byte_ranges(const std::vector<bool>& covered) {
  std::string ranges;
  for (std::size_t first = 0; first < covered.size();) {
    if (!covered[first]) {
      ++first;
      continue;
    }
    std::size_t last = first;
    while (last + 1 < covered.size() && covered[last + 1]) {
      ++last;
    }
    ranges += (ranges.empty() ? "" : " and ") + std::to_string(first + 1);
    if (last > first) {
      ranges += " to " + std::to_string(last + 1);
    }
    first = last + 1;
  }
  return ranges;
}

// A piece at an offset given that is shorter than the file's key gives the key bytes it covers
// and no more: the file's own key gives the others, and the answer says which are which.
found_key with_key_bytes_known(const found_key& analysed, const stream_piece& stream) {
  found_key found = analysed;
  const std::size_t period = found.key.size() + 1;
  std::vector<bool> covered(found.key.size(), false);
  bool agrees = true;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const auto column = static_cast<std::size_t>((stream.at + i) % period);
    if (column < found.key.size()) {
      covered[column] = true;
      agrees = agrees && found.key[column] == stream[i];
      found.key[column] = stream[i];
    }
  }
  const std::string given = "the known piece gives key bytes " + byte_ranges(covered) + " of " +
                            std::to_string(found.key.size());
  if (agrees && analysed.how == certainty::sure) {
    found.why = given + ", as the file's own key has them";
    return found;
  }
  found.how = certainty::guess;
  found.why =
      given + (agrees ? "; the others are the file's guess"
                      : ", which the file's own key has otherwise; the others are its guess");
  return found;
}

}  // namespace

found_key find_key_from_known(std::span<const unsigned char> file,
                              std::span<const unsigned char> known, std::optional<std::uint64_t> at,
                              const find_settings& settings) {
  return find_key_from_known(file_piece{0, file}, known, at, settings);
}

found_key find_key_from_known(const file_piece& file, std::span<const unsigned char> known,
                              std::optional<std::uint64_t> at, const find_settings& settings) {
  found_key found;
  const std::uint64_t end = file.offset + file.bytes.size();
  if (known.empty() || known.size() > file.bytes.size()) {
    found.why =
        known.empty() ? "the known piece is empty" : "the known piece is longer than the file";
    return found;
  }
  if (at && (*at < file.offset || *at > end - known.size())) {
    found.why = "the known piece does not reach into the file at that offset";
    return found;
  }
  // The file's own analysis, made only when a piece shows fewer than two zeros or fits nowhere.
  std::optional<found_key> analysed;
  const auto analysis = [&]() -> const found_key& {
    if (!analysed) {
      analysed = find_key(std::span(&file, 1), settings);
    }
    return *analysed;
  };
  const auto file_period = [&] {
    return analysis().how == certainty::sure ? analysis().key.size() + 1 : 0;
  };
  const std::vector<std::size_t> telling = telling_bytes(known);
  const std::uint64_t first = at.value_or(file.offset);
  const std::uint64_t last = at.value_or(end - known.size());
  std::size_t fits = 0;
  for (std::uint64_t offset = first; offset <= last && fits < 2; ++offset) {
    const stream_piece stream{file, known, offset};
    std::size_t period = period_shown(stream, settings.max_length, telling);
    const bool by_its_zeros = period != 0;
    if (!by_its_zeros && file_period() != 0 && known.size() >= file_period() &&
        fits_period(stream, file_period(), telling)) {
      period = file_period();
    }
    if (period == 0) {
      continue;
    }
    ++fits;
    found.key = key_from_stream(stream, period);
    // Anywhere, two periods show the stream repeat; and everywhere, eight bytes past the first
    // make a piece that fits a wrong offset, or a stream that two keys made (two equal bytes
    // for the empty key), unlikely by chance.
    constexpr std::size_t beyond = 8;
    const bool long_enough = known.size() >= 1 + beyond && (at || known.size() >= period + beyond);
    const bool exact = long_enough && (at || known.size() >= 2 * period);
    found.how = exact ? certainty::sure : certainty::guess;
    found.why = !long_enough ? "the known piece is too short to be sure of"
                : !exact     ? "the known piece is shorter than two periods"
                : at         ? (by_its_zeros ? "the known piece gives every byte of the key"
                                             : "the known piece and the file's period give every byte")
                             : "the known piece fits at one offset only and gives every byte";
  }
  if (fits == 0 && at && analysis().how != certainty::nothing && !analysis().key.empty() &&
      known.size() <= analysis().key.size()) {
    const stream_piece stream{file, known, *at};
    if (fits_period(stream, analysis().key.size() + 1, telling)) {
      found = with_key_bytes_known(analysis(), stream);
      fits = 1;
    }
  }
  if (fits == 0) {
    found = analysis();
    if (found.how != certainty::nothing) {
      found.how = certainty::guess;
      found.why = "the known piece fits nowhere: the file's own guess";
    } else {
      found.why = "the known piece fits nowhere, and the file shows no key";
    }
    return found;
  }
  if (fits > 1) {
    found.how = certainty::guess;
    found.why = "the known piece fits at more than one offset";
  }
  found.written_by_keysub = negation_reads_as_typed(found.key);
  return found;
}

}  // namespace keyadd
