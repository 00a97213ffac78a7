// SPDX-License-Identifier: MIT
#include "several_files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>

#include "key_stream.hpp"
#include "neighbour_model.hpp"

namespace keyadd {

namespace {

using byte_counts = std::array<double, 256>;

// Bits a byte by the learnt model below which an original reads as a kind of file it knows, and
// how many more a file's original may take than the best quarter's and fit with them.
constexpr double reads_as_a_kind = 7.5;
constexpr double more_bits_fitting = 2.5;

// The counts of a file's bytes with the answer's stream taken away.
byte_counts original_counts(const std::vector<file_piece>& file, const found_key& found) {
  std::vector<unsigned char> period = stream_period_of(found);
  if (period.empty()) {
    period.push_back(0);  // the empty key's: the file as it is
  }
  byte_counts counts{};
  for (const file_piece& piece : file) {
    for (std::size_t i = 0; i < piece.bytes.size(); ++i) {
      const std::uint64_t position = piece.offset + i + found.stream_offset;
      ++counts[static_cast<unsigned char>(piece.bytes[i] - period[position % period.size()])];
    }
  }
  return counts;
}

std::vector<file_piece> pooled(std::span<const std::vector<file_piece>> files,
                               std::span<const std::size_t> which) {
  std::vector<file_piece> pieces;
  for (const std::size_t f : which) {
    pieces.insert(pieces.end(), files[f].begin(), files[f].end());
  }
  return pieces;
}

found_key key_of(std::span<const std::vector<file_piece>> files, std::span<const std::size_t> which,
                 const find_settings& settings) {
  find_settings pooled_settings = settings;
  // The end of the last piece is one file's end, and a format's structure one file's, only
  // where there is one file.
  pooled_settings.end_read = settings.end_read && which.size() == 1;
  pooled_settings.one_file = which.size() == 1;
  return find_key(pooled(files, which), pooled_settings);
}

// The same key, and as sure: a guess joined to a sure key would be reported sure with it.
bool same_answer(const found_key& one, const found_key& other) {
  return one.how != certainty::nothing && one.how == other.how &&
         stream_period_of(one) == stream_period_of(other) &&
         one.stream_offset == other.stream_offset;
}

// Groups whose keys came out the same become one.
// The group of the first file named moved to the front, the others in the order found.
std::vector<file_group> first_file_first(std::vector<file_group> groups) {
  const auto first = std::find_if(groups.begin(), groups.end(), [](const file_group& group) {
    return std::find(group.files.begin(), group.files.end(), 0) != group.files.end();
  });
  if (first != groups.end()) {
    std::rotate(groups.begin(), first, first + 1);
  }
  return groups;
}

std::vector<file_group> merged(std::vector<file_group> groups) {
  std::vector<file_group> joined;
  for (file_group& group : groups) {
    const auto same = std::find_if(joined.begin(), joined.end(), [&](const file_group& other) {
      return same_answer(other.found, group.found);
    });
    if (same == joined.end()) {
      joined.push_back(std::move(group));
    } else {
      same->files.insert(same->files.end(), group.files.begin(), group.files.end());
      std::sort(same->files.begin(), same->files.end());
    }
  }
  return joined;
}

// How a file's original under an answer reads by the learnt model of neighbouring bytes (text,
// UTF-16 text, programs): in bits a byte, by the kind that takes fewest, over its first 64 KiB.
// Text takes 3 to 6 (capitals the most), programs 4; another key's original, 10 or more, and
// so do random bytes.
double model_bits_a_byte(const std::vector<file_piece>& file, const found_key& found) {
  constexpr std::size_t enough = std::size_t{1} << 16;
  std::vector<file_piece> start;
  std::size_t size = 0;
  for (const file_piece& piece : file) {
    if (size < enough) {
      start.push_back({piece.offset, piece.bytes.first(std::min(piece.bytes.size(), enough))});
      size += start.back().bytes.size();
    }
  }
  const std::vector<unsigned char> stream = stream_period_of(found);
  double least = std::numeric_limits<double>::infinity();
  for (const file_kind kind : file_kinds) {
    least = std::min(least, model_bits(start, stream, kind));
  }
  return size == 0 ? 0 : least / static_cast<double>(size);
}

// Whether a file's bytes, with the answer's stream taken away, are likelier by the others'
// (those among the files named) than by chance.
bool alike_the_rest(std::span<const std::vector<file_piece>> files,
                    std::span<const std::size_t> among, std::size_t which, const found_key& found) {
  const byte_counts own = original_counts(files[which], found);
  byte_counts others{};
  for (const std::size_t f : among) {
    if (f != which) {
      const byte_counts counts = original_counts(files[f], found);
      std::transform(others.begin(), others.end(), counts.begin(), others.begin(), std::plus<>());
    }
  }
  const double others_total = std::accumulate(others.begin(), others.end(), 0.0);
  if (others_total == 0) {
    return true;
  }
  // Bits saved against bytes by chance (8 each), by the others' bytes with a little for those
  // they never hold.
  double saved = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (own[b] > 0) {
      saved += own[b] * (8 + std::log2((others[b] + 1.0 / 256) / (others_total + 1)));
    }
  }
  return saved > 0;
}

// The files among those named whose originals under an answer read as the rest's do. Where the
// learnt model reads a quarter of them as a kind it knows, it decides: a file fits whose
// original takes at most 2.5 bits a byte more than theirs (text in capitals takes 1.5 more than
// in small letters; another typed key's original, 4.5 more, and random bytes 6). Otherwise, as
// for data that the model does not know, by the others' bytes.
std::vector<std::size_t> fitting_files(std::span<const std::vector<file_piece>> files,
                                       std::span<const std::size_t> among, const found_key& found) {
  if (found.how == certainty::nothing) {
    return {};
  }
  if (among.size() == 1) {
    return {among.begin(), among.end()};
  }
  std::vector<double> bits;
  for (const std::size_t f : among) {
    bits.push_back(found.stream_offset == 0 ? model_bits_a_byte(files[f], found)
                                            : std::numeric_limits<double>::infinity());
  }
  std::vector<double> sorted = bits;
  std::sort(sorted.begin(), sorted.end());
  const double best_quarter = sorted[(sorted.size() - 1) / 4];
  std::vector<std::size_t> fitting;
  for (std::size_t k = 0; k < among.size(); ++k) {
    const bool fits = best_quarter < reads_as_a_kind
                          ? bits[k] <= best_quarter + more_bits_fitting
                          : alike_the_rest(files, among, among[k], found);
    if (fits) {
      fitting.push_back(among[k]);
    }
  }
  return fitting;
}

// Each file's key found from it alone, once: the files left are led by one of them where no key
// of them all fits, and are each given theirs where none fits two.
class own_keys {
 public:
  own_keys(std::span<const std::vector<file_piece>> files, const find_settings& settings)
      : files_(files), settings_(settings) {}

  const found_key& of(std::size_t file) {
    auto known = found_.find(file);
    if (known == found_.end()) {
      known = found_.emplace(file, key_of(files_, std::span(&file, 1), settings_)).first;
    }
    return known->second;
  }

  void give_each(std::span<const std::size_t> which, std::vector<file_group>& groups) {
    for (const std::size_t f : which) {
      groups.push_back({{f}, of(f)});
    }
  }

 private:
  std::span<const std::vector<file_piece>> files_;
  const find_settings& settings_;
  std::map<std::size_t, found_key> found_;
};

std::vector<std::size_t> fitting_the_likeliest_own_key(
    std::span<const std::vector<file_piece>> files, std::span<const std::size_t> left,
    own_keys& own) {
  std::vector<std::size_t> most;
  for (const std::size_t seed : left) {
    std::vector<std::size_t> fitting = fitting_files(files, left, own.of(seed));
    if (std::find(fitting.begin(), fitting.end(), seed) == fitting.end()) {
      continue;
    }
    if (fitting.size() > most.size()) {
      most = fitting;
    }
  }
  return most;
}

}  // namespace

namespace {

// The groups of the files left, each found as find_keys says.
std::vector<file_group> groups_of(std::span<const std::vector<file_piece>> files,
                                  std::vector<std::size_t> left, const find_settings& settings) {
  std::vector<file_group> groups;
  own_keys own(files, settings);
  while (!left.empty()) {
    const found_key found = key_of(files, left, settings);
    std::vector<std::size_t> fitting = fitting_files(files, left, found);
    std::vector<std::size_t> rest;
    std::set_difference(left.begin(), left.end(), fitting.begin(), fitting.end(),
                        std::back_inserter(rest));
    if (rest.empty()) {
      groups.push_back({left, found});
      break;
    }
    if (fitting.empty()) {
      // A key that fits none of them mixes theirs: the files that one file's own key fits,
      // where that key fits most, then the rest again; where none fits two, each by its own.
      fitting = fitting_the_likeliest_own_key(files, left, own);
      if (fitting.size() < 2) {
        own.give_each(left, groups);
        break;
      }
      rest.clear();
      std::set_difference(left.begin(), left.end(), fitting.begin(), fitting.end(),
                          std::back_inserter(rest));
    }
    // The key of the files that fit, and again those that fit it: a first key from every file
    // may mix two keys' bytes that each file fits in part.
    found_key group_key = key_of(files, fitting, settings);
    const std::vector<std::size_t> first = fitting;
    fitting = fitting_files(files, first, group_key);
    if (fitting.empty()) {
      // Each is given its own key, and is done with: none goes back among those left.
      own.give_each(first, groups);
    } else {
      std::set_difference(first.begin(), first.end(), fitting.begin(), fitting.end(),
                          std::back_inserter(rest));
      if (fitting.size() != first.size()) {
        group_key = key_of(files, fitting, settings);
      }
      groups.push_back({fitting, group_key});
    }
    std::sort(rest.begin(), rest.end());
    left = rest;
  }
  return groups;
}

}  // namespace

std::size_t several_files_read_limit(std::size_t file_count) {
  return std::max<std::size_t>(std::size_t{1} << 20,
                               sample_limit / std::max<std::size_t>(file_count, 1));
}

std::vector<file_group> find_keys(std::span<const std::vector<file_piece>> files,
                                  const find_settings& settings) {
  std::vector<std::size_t> all(files.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return first_file_first(merged(groups_of(files, all, settings)));
}

std::vector<file_group> find_keys_with_the_first(std::span<const std::vector<file_piece>> files,
                                                 const found_key& first,
                                                 const find_settings& settings) {
  std::vector<std::size_t> all(files.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<std::size_t> with_it = fitting_files(files, all, first);
  if (std::find(with_it.begin(), with_it.end(), 0) == with_it.end()) {
    with_it.insert(with_it.begin(), 0);
  }
  std::vector<std::size_t> rest;
  std::set_difference(all.begin(), all.end(), with_it.begin(), with_it.end(),
                      std::back_inserter(rest));
  std::vector<file_group> groups = {{with_it, first}};
  std::vector<file_group> others = groups_of(files, rest, settings);
  groups.insert(groups.end(), others.begin(), others.end());
  return merged(std::move(groups));
}

}  // namespace keyadd
