// SPDX-License-Identifier: MIT
// How often the analysis finds the key: for each file given, pieces cut at seeded random offsets
// (the whole file where it is smaller), each written by keyadd and by keysub with seeded random
// keys of 1 to 32 bytes, typed and arbitrary. Prints, per file and size: exact keys (of them,
// those of typed keys and those of keys of any bytes, half the pieces each), sure, sure but
// wrong, guesses, nothing, and the time per piece.
//
// With --whole=NAME, the files are taken whole instead, each under trials / 10 keys of each kind
// (at least one), and counted in one row of that name: files whose first bytes their format
// fixes, which pieces cut at random offsets seldom hold.
//
// With --families, each piece of each size is written in the ways that make other answers close
// to the key's own, one row each: keys that repeat a unit cut short of a whole repeat ("ha ha
// ha"); files keyed twice, by keyadd and keyadd or keysub; keys longer than --max-length; a piece
// cut from within a keyed file; the piece never keyed (its answer the empty key); and, made from
// the piece's bytes, raw RGB pixels and records of a size that the key's period divides. A key
// is counted exact, and a sure one right, when it gives the original back, from where the file
// starts in its stream.
//
//   find_key_accuracy [--trials=N] [--seed=S] [--sizes=1024,4096,...] FILE...
//   find_key_accuracy [--trials=N] [--seed=S] --whole=NAME FILE...
//   find_key_accuracy [--trials=N] [--seed=S] [--sizes=...] --families FILE...
//   find_key_accuracy [--trials=N] [--seed=S] --several=COUNTxSIZE FILE...
//
// With --several, COUNT pieces of SIZE bytes of each file, under one key of 16 bytes, are
// looked at together, as notes that one key wrote; exact where they come back in one group
// with that key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "find_key.hpp"
#include "key_stream.hpp"
#include "several_files.hpp"

namespace {

using bytes = std::vector<unsigned char>;

struct tally {
  int exact = 0;
  int exact_typed = 0;  // of the half with typed keys
  int exact_any = 0;    // of the half with keys of any bytes
  int sure = 0;
  int sure_but_wrong = 0;
  int guesses = 0;
  int nothing = 0;
  int in_part = 0;        // of nothing: the key's bytes that the file's format fixes, all right
  int in_part_wrong = 0;  // of those, with a byte given wrong: as bad as a sure key wrong
  double seconds = 0;
};

// A file that can't be opened comes back empty, and main then skips it without a row for any size
// of 2 or more.
bytes read_whole(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bytes random_key(std::mt19937_64& random, bool typed) {
  bytes key(1 + random() % 32);
  for (unsigned char& byte : key) {
    // Typed bytes run from 0x20 to 0x20 + 94 = 0x7e, the printable ASCII range; arbitrary ones
    // from 1 to 255, so no key holds a zero byte.
    byte = static_cast<unsigned char>(typed ? 0x20 + random() % 95 : 1 + random() % 255);
  }
  return key;
}

// Whether each byte of a key given in part is the key's.
bool right_in_part(const keyadd::found_key& found, const bytes& key) {
  if (found.key_in_part.size() != key.size()) {
    return false;
  }
  for (std::size_t j = 0; j < key.size(); ++j) {
    if (found.key_in_part[j] && *found.key_in_part[j] != key[j]) {
      return false;
    }
  }
  return true;
}

// key: the one that gives the original back, to judge a key given in part by; null where no one
// key does (a family's file keyed twice): such an answer is counted, not judged.
// right: whether a sure answer's key is right, where that is more than exact (notes whose key
// is right but that come back in more than one group are not exact, nor wrong).
void count(tally& counts, const keyadd::found_key& found, bool exact, bool typed, double seconds,
           const bytes* key, std::optional<bool> right = std::nullopt) {
  counts.exact += exact;
  (typed ? counts.exact_typed : counts.exact_any) += exact;
  counts.sure += found.how == keyadd::certainty::sure;
  counts.sure_but_wrong += found.how == keyadd::certainty::sure && !right.value_or(exact);
  counts.guesses += found.how == keyadd::certainty::guess;
  counts.nothing += found.how == keyadd::certainty::nothing;
  if (!found.key_in_part.empty()) {
    const bool right = key == nullptr || right_in_part(found, *key);
    counts.in_part += right;
    counts.in_part_wrong += !right;
  }
  counts.seconds += seconds;
}

// The original written with a typed key and with one of any bytes, each by keyadd and by keysub,
// and the keys found counted.
void try_keys(tally& counts, const bytes& original, std::mt19937_64& random) {
  for (const bool typed : {true, false}) {
    for (const auto direction : {keyadd::direction::add, keyadd::direction::subtract}) {
      const bytes key = random_key(random, typed);
      bytes file = original;
      keyadd::key_stream stream(
          std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), direction);
      stream.apply(file);
      const auto started = std::chrono::steady_clock::now();
      const keyadd::found_key found = keyadd::find_key(file);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // keysub with the key found gives the original back.
      const bytes undoing = direction == keyadd::direction::add ? key : keyadd::negated(key);
      count(counts, found, found.key == undoing, typed, seconds, &undoing);
    }
  }
}

// Whether the answer gives the original back: the file less the stream found, from where the
// file starts in it.
bool gives_back(const keyadd::found_key& found, const bytes& file, const bytes& original) {
  if (found.how == keyadd::certainty::nothing) {
    return false;
  }
  bytes back = file;
  keyadd::key_stream(keyadd::stream_period_of(found), found.stream_offset,
                     keyadd::direction::subtract)
      .apply(back);
  return back == original;
}

bytes keyed(bytes data, const bytes& key, keyadd::direction direction) {
  keyadd::key_stream(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                     direction)
      .apply(data);
  return data;
}

// A key that repeats a unit of 1 to 4 bytes (a space after it, or not), cut short of a whole
// repeat: "ha ha ha", "xyzxyzxy".
bytes repeating_key(std::mt19937_64& random, bool typed) {
  bytes unit = random_key(random, typed);
  unit.resize(1 + random() % 3);
  if (random() % 2 == 0) {
    unit.push_back(' ');
  }
  bytes key;
  const std::size_t length = unit.size() * (2 + random() % 4) - 1 - random() % (unit.size());
  while (key.size() < length) {
    key.push_back(unit[key.size() % unit.size()]);
  }
  return key;
}

// The piece's bytes as raw RGB pixels: each channel a smooth run along the row, with a little
// noise, its level from the piece's bytes.
bytes pixels_of(const bytes& piece, std::mt19937_64& random) {
  bytes pixels;
  int level[3] = {piece.empty() ? 0 : piece[0], 128, 64};
  for (std::size_t i = 0; pixels.size() < piece.size(); ++i) {
    for (int& channel : level) {
      channel = std::clamp(channel + static_cast<int>(random() % 7) - 3, 0, 255);
      pixels.push_back(static_cast<unsigned char>(channel));
    }
  }
  pixels.resize(piece.size());
  return pixels;
}

// The piece's bytes in records of a size that the period divides: a counter, a type of a few
// values, padding, and the piece's bytes.
bytes records_of(const bytes& piece, std::size_t record_size, std::mt19937_64& random) {
  bytes records;
  for (std::size_t n = 0; records.size() < piece.size(); ++n) {
    records.push_back(static_cast<unsigned char>(n));
    records.push_back(static_cast<unsigned char>(random() % 3));
    for (std::size_t k = 2; k < record_size; ++k) {
      records.push_back(k % 2 == 0 ? 0 : piece[(records.size()) % piece.size()]);
    }
  }
  records.resize(piece.size());
  return records;
}

struct family {
  const char* name;
  tally counts;
};

// Each family once for the piece, with a typed key and with one of any bytes.
void try_families(std::vector<family>& families, const bytes& piece, std::mt19937_64& random) {
  for (const bool typed : {true, false}) {
    const auto find = [&](std::size_t which, const bytes& file, const bytes& original,
                          const keyadd::find_settings& settings) {
      const auto started = std::chrono::steady_clock::now();
      const keyadd::found_key found = keyadd::find_key(file, settings);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      count(families[which].counts, found, gives_back(found, file, original), typed, seconds,
            nullptr);
    };
    const keyadd::find_settings defaults;
    const bytes key = random_key(random, typed);
    find(0, keyed(piece, repeating_key(random, typed), keyadd::direction::add), piece, defaults);
    const auto second = random() % 2 == 0 ? keyadd::direction::add : keyadd::direction::subtract;
    find(1, keyed(keyed(piece, key, keyadd::direction::add), random_key(random, typed), second),
         piece, defaults);
    bytes long_key = random_key(random, typed);
    while (long_key.size() < 20) {
      long_key.push_back(long_key[long_key.size() % 3]);
    }
    keyadd::find_settings shorter;
    shorter.max_length = 4 + random() % (long_key.size() - 8);
    find(2, keyed(piece, long_key, keyadd::direction::add), piece, shorter);
    const std::size_t cut = 1 + random() % (piece.size() / 4);
    const bytes whole = keyed(piece, key, keyadd::direction::add);
    find(3, bytes(whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end()),
         bytes(piece.begin() + static_cast<std::ptrdiff_t>(cut), piece.end()), defaults);
    find(4, piece, piece, defaults);
    bytes rgb_key = random_key(random, typed);
    rgb_key.resize(3 * (1 + random() % 4) - 1, 'k');  // a period that is a multiple of 3
    const bytes pixels = pixels_of(piece, random);
    find(5, keyed(pixels, rgb_key, keyadd::direction::add), pixels, defaults);
    const std::size_t period = key.size() + 1;
    const bytes records = records_of(piece, period * (1 + random() % 3), random);
    find(6, keyed(records, key, keyadd::direction::add), records, defaults);
  }
}

// Notes under one key: notes_count pieces of size bytes cut at random offsets, each from the key
// stream's start, under one key of 16 bytes, typed and of any bytes, by keyadd; exact where the
// notes come back in one group with that key.
void try_several(tally& counts, const bytes& whole, std::size_t notes_count, std::size_t size,
                 std::mt19937_64& random) {
  for (const bool typed : {true, false}) {
    bytes key = random_key(random, typed);
    key.resize(16, typed ? 'k' : 0x9B);
    std::vector<bytes> notes;
    std::vector<std::vector<keyadd::file_piece>> files;
    for (std::size_t n = 0; n < notes_count; ++n) {
      const std::size_t offset = random() % (whole.size() - size + 1);
      notes.push_back(keyed(bytes(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                                  whole.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                            key, keyadd::direction::add));
    }
    for (const bytes& note : notes) {
      files.push_back({{0, note}});
    }
    const auto started = std::chrono::steady_clock::now();
    const std::vector<keyadd::file_group> groups = keyadd::find_keys(files);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const keyadd::found_key& found = groups.front().found;
    count(counts, found, groups.size() == 1 && found.key == key, typed, seconds, &key,
          found.key == key);
  }
}

void print_row(const std::string& name, const std::string& size, const tally& counts) {
  const int pieces = counts.sure + counts.guesses + counts.nothing;
  std::printf("%-24.24s %9s %6d %6d %6d %6d %6d %11d %6d %8d %9.2f %7d %11d\n", name.c_str(),
              size.c_str(), pieces, counts.exact, counts.exact_typed, counts.exact_any, counts.sure,
              counts.sure_but_wrong, counts.guesses, counts.nothing,
              counts.seconds * 1000 / std::max(pieces, 1), counts.in_part, counts.in_part_wrong);
}

std::vector<std::size_t> sizes_from(std::string_view list) {
  std::vector<std::size_t> sizes;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    sizes.push_back(std::stoul(std::string(list.substr(0, comma))));
    // "1024,4096" gives 1024 and leaves "4096", which has no comma, so the list becomes empty and
    // the loop ends. A trailing comma adds no size, but an entry without a leading number makes
    // std::stoul throw.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100;
  std::uint64_t seed = 1;
  std::vector<std::size_t> sizes = {1024, 4096, 16384, 65536};
  std::vector<const char*> files;
  std::string whole_files;  // the row's name, when the files are taken whole
  bool families = false;
  std::size_t several_count = 0;  // --several=COUNTxSIZE: notes under one key
  std::size_t several_size = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--trials=")) {
      trials = std::atoi(argv[i] + 9);
    } else if (arg.starts_with("--seed=")) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
    } else if (arg.starts_with("--sizes=")) {
      sizes = sizes_from(arg.substr(8));
    } else if (arg.starts_with("--several=")) {
      const std::string value(arg.substr(10));
      several_count = std::stoul(value);
      several_size = std::stoul(value.substr(value.find('x') + 1));
    } else if (arg == "--families") {
      families = true;
    } else if (arg.starts_with("--whole=")) {
      whole_files = arg.substr(8);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fputs(
        "usage: find_key_accuracy [--trials=N] [--seed=S] [--sizes=A,B,...] FILE...\n"
        "       find_key_accuracy [--trials=N] [--seed=S] --whole=NAME FILE...\n"
        "       find_key_accuracy [--trials=N] [--seed=S] [--sizes=A,B,...] --families FILE...\n"
        "       find_key_accuracy [--trials=N] [--seed=S] --several=COUNTxSIZE FILE...\n",
        stderr);
    return 1;
  }
  std::printf("%-24s %9s %6s %6s %6s %6s %6s %11s %6s %8s %9s %7s %11s\n", "file", "size", "pieces",
              "exact", "typed", "any", "sure", "sure-wrong", "guess", "nothing", "ms/piece",
              "in-part", "part-wrong");
  tally all;
  for (const char* path : several_count != 0 ? files : std::vector<const char*>{}) {
    const bytes whole = read_whole(path);
    std::mt19937_64 random(seed);
    tally counts;
    for (int trial = 0; trial < trials && whole.size() >= several_size; ++trial) {
      try_several(counts, whole, several_count, several_size, random);
    }
    print_row(std::to_string(several_count) + " x " + std::to_string(several_size) + ", " +
                  std::filesystem::path(path).filename().string(),
              "notes", counts);
    all.sure_but_wrong += counts.sure_but_wrong + counts.in_part_wrong;
  }
  if (several_count != 0) {
    files.clear();
  }
  if (!whole_files.empty()) {
    std::mt19937_64 random(seed);
    tally counts;
    for (const char* path : files) {
      const bytes original = read_whole(path);
      for (int trial = 0; trial < std::max(1, trials / 10); ++trial) {
        try_keys(counts, original, random);
      }
    }
    print_row(whole_files, "whole", counts);
    all.sure_but_wrong += counts.sure_but_wrong + counts.in_part_wrong;
    files.clear();
  }
  for (const char* path : families ? files : std::vector<const char*>{}) {
    const bytes whole = read_whole(path);
    for (const std::size_t size : sizes) {
      if (whole.size() < size) {
        continue;
      }
      std::mt19937_64 random(seed);
      std::vector<family> rows;
      for (const char* name : {"repeating key", "keyed twice", "key > max-length",
                               "piece from within", "never keyed", "RGB pixels", "records"}) {
        rows.push_back({name, {}});
      }
      for (int trial = 0; trial < trials; ++trial) {
        const std::size_t offset = random() % (whole.size() - size + 1);
        try_families(rows,
                     bytes(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                           whole.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                     random);
      }
      for (const family& row : rows) {
        print_row(row.name + std::string(", ") + std::filesystem::path(path).filename().string(),
                  std::to_string(size), row.counts);
        all.sure_but_wrong += row.counts.sure_but_wrong + row.counts.in_part_wrong;
      }
    }
  }
  if (families) {
    files.clear();
  }
  for (const char* path : files) {
    const bytes whole = read_whole(path);
    for (const std::size_t size : sizes) {
      if (whole.size() < size / 2) {
        continue;
      }
      std::mt19937_64 random(seed);
      tally counts;
      for (int trial = 0; trial < trials; ++trial) {
        const std::size_t length = std::min(size, whole.size());
        const std::size_t offset = whole.size() > length ? random() % (whole.size() - length) : 0;
        const bytes original(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                             whole.begin() + static_cast<std::ptrdiff_t>(offset + length));
        try_keys(counts, original, random);
      }
      print_row(std::filesystem::path(path).filename().string(), std::to_string(size), counts);
      all.sure_but_wrong += counts.sure_but_wrong + counts.in_part_wrong;
    }
  }
  // A key given in part with a byte wrong counts as a sure key wrong.
  std::printf("sure but wrong, over all: %d\n", all.sure_but_wrong);
  return all.sure_but_wrong == 0 ? 0 : 1;
}
