// SPDX-License-Identifier: MIT
// Finding the key of a file that keyadd or keysub wrote: files made here (text, binary data
// with many zeros, random bytes) under typed and arbitrary keys of a few lengths, a known
// piece of the original at an offset and anywhere, and the files that show nothing.
#include "find_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "column_fit.hpp"
#include "key_stream.hpp"
#include "own_period.hpp"
#include "sample_files.hpp"

namespace {

using namespace keyadd::testing::samples;
using keyadd::certainty;
using keyadd::find_key;
using keyadd::find_key_from_known;
using keyadd::found_key;

std::string hex(const bytes& data) {
  std::string text;
  for (const unsigned char byte : data) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 15];
  }
  return text;
}

// The bytes of the original from at on, size of them: a piece the user knows.
bytes piece_of(const bytes& original, std::size_t at, std::size_t size) {
  return {original.begin() + static_cast<std::ptrdiff_t>(at),
          original.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

struct file_case {
  const char* kind;
  bytes (*make)(std::size_t, std::uint32_t);
  std::size_t size;
};

TEST(find_key, gives_the_key_of_files_with_structure_and_says_it_is_sure) {
  const file_case files[] = {
      {"text, 4 KiB", text_of, 4096},
      {"text, 64 KiB", text_of, 65536},
      {"binary with many zeros, 16 KiB", zeros_of, 16384},
  };
  // 1 and 2: bytes a few apart are alike in their own way; 7: its multiples look periodic too;
  // 40 and 100: long keys, with few bytes in each column.
  const std::size_t lengths[] = {1, 2, 7, 40, 100};
  for (const file_case& file : files) {
    for (const std::size_t length : lengths) {
      if (file.size < 128 * (length + 1)) {
        continue;  // too few bytes in each column to be sure
      }
      for (const bool typed : {true, false}) {
        for (const keyadd::direction direction :
             {keyadd::direction::add, keyadd::direction::subtract}) {
          const bool by_keysub = direction == keyadd::direction::subtract;
          SCOPED_TRACE(std::string(file.kind) + ", key of " + std::to_string(length) +
                       (typed ? " typed" : " arbitrary") +
                       (by_keysub ? " bytes, by keysub" : " bytes"));
          const auto seed = static_cast<std::uint32_t>(length * 4 + typed * 2 + by_keysub);
          const bytes key = key_of(length, typed, seed);
          const found_key found = find_key(written(file.make(file.size, seed), key, direction));
          // keysub with the key found gives the original back: for keysub's file, the negation.
          EXPECT_EQ(hex(found.key), hex(by_keysub ? keyadd::negated(key) : key));
          EXPECT_EQ(found.how, certainty::sure) << found.why;
          EXPECT_EQ(found.why, "every column agrees");
          EXPECT_EQ(found.written_by_keysub, typed && by_keysub);
        }
      }
    }
  }
}

// A short text gives the key exactly, though a long key's columns are too short to call it
// sure: a key of one byte shows only faintly at each lag, and an original that repeats itself a
// multiple of the period on shows far more strongly there than at all the period's other
// multiples together.
TEST(find_key, gives_the_key_of_a_short_text) {
  struct short_case {
    std::size_t length;
    std::size_t repeated_at;  // how far on the original's bytes repeat, or 0
  };
  const short_case cases[] = {{1, 0}, {2, 0}, {8, 0}, {29, 210}, {29, 240}};
  for (const short_case& piece : cases) {
    for (const bool typed : {true, false}) {
      SCOPED_TRACE("key of " + std::to_string(piece.length) + (typed ? " typed" : " arbitrary") +
                   " bytes, repeated at " + std::to_string(piece.repeated_at));
      const auto seed = static_cast<std::uint32_t>(piece.length * 2 + typed);
      bytes original = text_of(1024, seed);
      if (piece.repeated_at != 0) {
        const bytes part(original.begin(),
                         original.end() - static_cast<std::ptrdiff_t>(piece.repeated_at));
        std::copy(part.begin(), part.end(),
                  original.begin() + static_cast<std::ptrdiff_t>(piece.repeated_at));
      }
      const bytes key = key_of(piece.length, typed, seed);
      const found_key found = find_key(written(original, key, keyadd::direction::add));
      EXPECT_EQ(hex(found.key), hex(key)) << found.why;
    }
  }
}

// UTF-16 text has a period of its own, 2. A key of even length (an odd period) mixes both bytes
// of each character evenly in every column, and the columns are sure of the key; a key of odd
// length leaves the characters' other bytes seen only moved, by an offset that the columns
// cannot fix, and the key is sure only by what UTF-16 text's neighbouring bytes look like, read
// from the file's first 16 KiB. A key of one byte moves only one byte of each character, and
// the other answers come close: exact, however sure.
TEST(find_key, gives_the_key_of_utf16_text_and_is_sure_of_it_by_the_columns_or_by_the_path) {
  for (const std::size_t length : {1, 2, 7, 8, 30, 31}) {
    for (const bool big_endian : {false, true}) {
      for (const bool typed : {true, false}) {
        SCOPED_TRACE("key of " + std::to_string(length) + (typed ? " typed" : " arbitrary") +
                     (big_endian ? " bytes, UTF-16BE" : " bytes, UTF-16LE"));
        const auto seed = static_cast<std::uint32_t>(length * 4 + big_endian * 2 + typed);
        const bytes key = key_of(length, typed, seed);
        const found_key found =
            find_key(written(utf16_text_of(65536, seed, big_endian), key, keyadd::direction::add));
        EXPECT_EQ(hex(found.key), hex(key));
        if (length == 1) {
          continue;
        }
        EXPECT_EQ(found.how, certainty::sure) << found.why;
        EXPECT_EQ(found.why, length % 2 == 0
                                 ? "every column agrees"
                                 : "every other key and length explains the file far worse");
      }
    }
  }
}

// A short UTF-16 text in capitals (a licence's disclaimer) under a key of odd length: the model
// of UTF-16's byte pairs sees each character beside its zero byte alone, and takes the text
// moved into small letters, its spaces into '@', for likelier; the characters read as text,
// each after the one before, tell. A guess at 1 KiB, but the key's own.
TEST(find_key, gives_the_key_of_a_short_utf16_text_in_capitals) {
  bytes capitals = text_of(512, 21);
  for (unsigned char& byte : capitals) {
    byte = static_cast<unsigned char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
  }
  for (const bool big_endian : {false, true}) {
    bytes utf16;
    for (const unsigned char character : capitals) {
      utf16.push_back(big_endian ? 0 : character);
      utf16.push_back(big_endian ? character : 0);
    }
    for (const std::size_t length : {11, 15, 25}) {
      for (const bool typed : {true, false}) {
        SCOPED_TRACE("key of " + std::to_string(length) + (typed ? " typed" : " arbitrary") +
                     (big_endian ? " bytes, UTF-16BE" : " bytes, UTF-16LE"));
        const bytes key = key_of(length, typed, static_cast<std::uint32_t>(length + typed));
        const found_key found = find_key(written(utf16, key, keyadd::direction::add));
        EXPECT_EQ(hex(found.key), hex(key)) << found.why;
      }
    }
  }
}

// Records of four bytes whose classes differ, the last mostly 8 where the others are mostly 0,
// as in a program's tables of numbers and their types.
bytes records_of(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto percent = [&] { return random() % 100; };
  bytes data;
  while (data.size() < size) {
    const unsigned first = percent();
    const unsigned second = percent();
    const unsigned third = percent();
    const unsigned type = percent();
    data.push_back(first < 23 ? 0x00 : first < 32 ? 0xFE : random() % 256);
    data.push_back(second < 70 ? 0x00 : second < 74 ? 0xFF : random() % 256);
    data.push_back(third < 56 ? 0x00 : third < 61 ? 0xC3 : random() % 256);
    data.push_back(type < 27 ? 0x08 : type < 52 ? 0x00 : type < 62 ? 0x09 : random() % 256);
  }
  return data;
}

// A key of one byte over such records shows most at a period of four, whose columns are fitted
// to the class of the last bytes, unlike the rest: the key comes out as three bytes, each moved
// by the one offset that the second shows where the key stream has a zero.
TEST(find_key, gives_a_key_of_one_byte_over_records_of_four) {
  constexpr std::uint32_t files = 40;
  std::uint32_t exact = 0;
  for (std::uint32_t seed = 1; seed <= files; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const bytes key = key_of(1, true, seed);
    const found_key found = find_key(written(records_of(16384, seed), key, keyadd::direction::add));
    EXPECT_EQ(found.key.size(), 1U) << hex(found.key);
    EXPECT_EQ(found.how, certainty::guess);
    exact += found.key == key ? 1 : 0;
  }
  // The offset between the classes is itself a guess, off by one for a few of the files.
  EXPECT_GE(exact, files * 3 / 4);
}

// Random bytes with a stretch where the original repeats 18 bytes over and over, under a key of
// one byte: the file repeats every 18 bytes there, and a key of 17 fits each column to the zero
// column by the one value that the stretch gives it, with nothing else to tell.
TEST(find_key, is_not_sure_of_a_key_that_rests_on_a_stretch_the_original_repeats) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    bytes original = random_of(4096, seed);
    for (std::size_t i = 1024; i < 2560; ++i) {
      original[i] = original[1024 + (i - 1024) % 18];
    }
    const found_key found =
        find_key(written(original, key_of(1, true, seed), keyadd::direction::add));
    EXPECT_NE(found.how, certainty::sure) << hex(found.key);
  }
}

// A time-zone table: the types of its changes, two by turns, then the times of the changes, four
// bytes each, big-endian, half a year apart.
bytes time_zone_table_of(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  bytes table;
  while (table.size() < 170) {
    table.push_back(8);
    table.push_back(7);
  }
  std::uint32_t time = 0x9B000000U + random() % 0x1000000U;
  while (table.size() < size) {
    time = (time + 15000000 + random() % 2000000) & ~std::uint32_t{0xF};
    for (const int shift : {24, 16, 8, 0}) {
      table.push_back(static_cast<unsigned char>(time >> shift));
    }
  }
  table.resize(size);
  return table;
}

// Under a key whose period is a multiple of the types' two, the file repeats at the key's period,
// where the key's columns see the two types apart; the key is then a guess. A period of half of
// it mixes the two in every column, but so does the wrong one that half the key's period is: it
// is taken only where the key found at the full period is the shorter key, repeated, each class
// of columns moved by the one offset that the shorter key's zeros show.
TEST(find_key, takes_half_a_period_under_a_table_only_as_the_key_found_at_the_full_one_allows) {
  // Of 3000 tables, those where the wrong half had been taken and called sure.
  for (const std::uint32_t seed : {188, 888, 999, 1582, 2048, 2272, 2974}) {
    for (const keyadd::direction direction :
         {keyadd::direction::add, keyadd::direction::subtract}) {
      const bytes key = key_of(11, true, seed);
      const found_key found = find_key(written(time_zone_table_of(1024, seed), key, direction));
      const bytes wanted = direction == keyadd::direction::add ? key : keyadd::negated(key);
      EXPECT_TRUE(found.how != certainty::sure || found.key == wanted)
          << "seed " << seed << ": " << hex(found.key);
    }
  }
}

// A large file is read as pieces spread over it: each piece's bytes sit in the key's columns
// by where the piece starts, which need not be a period's start.
TEST(find_key, gives_the_key_from_pieces_spread_over_a_file) {
  const bytes key = key_of(29, false, 11);
  const bytes file = written(text_of(2 << 20, 11), key, keyadd::direction::subtract);
  std::vector<keyadd::file_piece> pieces;
  for (const std::size_t offset : {std::size_t{0}, std::size_t{700001}, std::size_t{1400003},
                                   (std::size_t{2} << 20) - 65536}) {
    pieces.push_back({offset, std::span(file).subspan(offset, 65536)});
  }
  const found_key found = find_key(std::span<const keyadd::file_piece>(pieces));
  EXPECT_EQ(hex(found.key), hex(keyadd::negated(key)));
  EXPECT_EQ(found.how, certainty::sure) << found.why;
}

// Whatever the key, random bytes and compressed data show none, and are never called sure.
TEST(find_key, says_when_there_is_nothing_to_go_on) {
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    const bytes key = key_of(1 + seed % 32, seed % 2 == 0, seed);
    const found_key found = find_key(written(random_of(16384, seed), key, keyadd::direction::add));
    EXPECT_EQ(found.how, certainty::nothing);
    EXPECT_EQ(found.why, "no structure: compressed or random data");
    EXPECT_TRUE(found.key.empty());
  }
  // A short piece of random bytes holds fewer values than 8 bits a byte would need, yet no
  // more structure than its length allows; text as short has far less entropy.
  for (const std::size_t size : {100, 200, 256, 1000}) {
    for (std::uint32_t seed = 0; seed < 10; ++seed) {
      SCOPED_TRACE(std::to_string(size) + " random bytes, seed " + std::to_string(seed));
      const found_key found = find_key(random_of(size, seed));
      EXPECT_EQ(found.how, certainty::nothing);
      EXPECT_EQ(found.why, "no structure: compressed or random data");
    }
    const found_key text = find_key(text_of(size, 2));
    EXPECT_EQ(text.how, certainty::guess) << size;
  }
  const found_key tiny = find_key(as_bytes("abc"));
  EXPECT_EQ(tiny.how, certainty::nothing);
  EXPECT_EQ(tiny.why, "short file: fewer than two periods of any key");
}

// An empty key leaves the file as it was. Text that reads as text and that no key explains
// better is its own original, sure (in any script); other bytes only may be, a guess. Records of
// four, whose classes of bytes differ, may as well be keyed with a key that moves three classes of
// four: only a guess can tell.
TEST(find_key, a_file_that_no_key_explains_better_has_the_empty_key) {
  const struct {
    const char* label;
    bytes file;
    certainty how;
    bool empty = true;
  } cases[] = {
      {"text", text_of(8192, 1), certainty::sure},
      // Cyrillic moved into ASCII letters reads likelier to a model of bytes alone; the model
      // of neighbouring bytes tells.
      {"russian text, 1 KiB", russian_text_of(1024, 5), certainty::sure},
      {"russian text, 8 KiB", russian_text_of(8192, 6), certainty::sure},
      {"utf-16 text", utf16_text_of(8192, 2, false), certainty::guess},
      {"records", records_of(8192, 3), certainty::guess, false},
      {"a short text", text_of(600, 4), certainty::guess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const found_key found = find_key(c.file);
    if (c.empty) {
      EXPECT_TRUE(found.key.empty()) << hex(found.key);
    }
    EXPECT_EQ(found.how, c.how) << found.why;
  }
}

// Files whose other answers are close to the key's own: a key that repeats a unit, cut short of
// a whole repeat, shares most of its stream with the unit's key; a file keyed twice has one
// stream of both periods; a piece from within a keyed file starts elsewhere in the stream; a key
// longer than looked for shows at no period looked at, and where it repeats a unit, its unit's
// key is nearly right. Never a wrong key called sure, and the
// key where the file shows it.
TEST(find_key, weighs_every_answer_before_it_calls_a_key_sure) {
  const bytes text = text_of(20000, 5);
  const auto twice = [&](const char* first, keyadd::direction then, const char* second) {
    return written(written(text, as_bytes(first), keyadd::direction::add), as_bytes(second), then);
  };
  const std::size_t cut = 1000;
  const bytes piece_of_text(text.begin() + cut, text.end());
  const bytes keyed = written(text, as_bytes("my key"), keyadd::direction::add);
  const bytes piece_of_file(keyed.begin() + cut, keyed.end());
  const bytes utf16_of_letter = utf16_text_of(4100, 11, true);
  // Pixels never keyed whose channels differ by a constant, as a key would make them.
  std::mt19937 noise(1);
  bytes pixels;
  while (pixels.size() < 24576) {
    for (const int level : {30, 30, 90}) {
      pixels.push_back(static_cast<unsigned char>(level + static_cast<int>(noise() % 17) - 8));
    }
  }
  const struct {
    const char* label;
    bytes file;
    bytes original;
    std::size_t max_length;
    bytes key;  // the key to find, sure; empty where any answer but a wrong sure one will do
    std::size_t stream_offset = 0;
  } cases[] = {
      {"ha ha ha", written(text, as_bytes("ha ha ha"), keyadd::direction::add), text, 256,
       as_bytes("ha ha ha")},
      {"yo yo", written(text, as_bytes("yo yo"), keyadd::direction::add), text, 256,
       as_bytes("yo yo")},
      {"the xthe xthe ", written(text, as_bytes("the xthe xthe "), keyadd::direction::add), text,
       256, as_bytes("the xthe xthe ")},
      {"keyadd twice", twice("my key", keyadd::direction::add, "other key"), text, 256, {}},
      {"keyadd, then keysub",
       twice("my key", keyadd::direction::subtract, "other key"),
       text,
       256,
       {}},
      {"a piece from within", piece_of_file, piece_of_text, 256, {}, cut % 7},
      {"--max-length below the key",
       written(text, as_bytes("a thirty-three byte long key ...."), keyadd::direction::add),
       text,
       14,
       {}},
      // Its unit's key, at a period below --max-length, is wrong only where the key has its
      // zero and the unit's key not.
      {"--max-length below a key that repeats a unit",
       written(utf16_of_letter, as_bytes("k<1(k<1(k<1(k<1(k<1(k<1(k<1(k<1"),
               keyadd::direction::subtract),
       utf16_of_letter,
       16,
       {}},
      // Keys that move most bytes by one small value: text moved so still reads as text.
      {"a long key of one small byte",
       written(text, bytes(100, 3), keyadd::direction::add),
       text,
       256,
       {}},
      {"pixels never keyed", pixels, pixels, 256, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    keyadd::find_settings settings;
    settings.max_length = c.max_length;
    const found_key found = find_key(c.file, settings);
    EXPECT_EQ(found.stream_offset, c.stream_offset) << found.why;
    if (!c.key.empty()) {
      EXPECT_EQ(found.key, c.key) << hex(found.key);
      EXPECT_EQ(found.how, certainty::sure) << found.why;
    }
    if (found.how == certainty::sure) {
      EXPECT_EQ(written(c.file, found.key, keyadd::direction::subtract), c.original)
          << hex(found.key) << ": " << found.why;
    } else {
      EXPECT_EQ(found.how, certainty::guess) << found.why;
    }
  }
}

// Short files whose other answers come close, as a hunt over many found them: UTF-16 text under
// a key of one letter repeated, whose doubled period shows first (its columns' key has one
// column moved by 2, and only its divisor's key is right); a text keyed by keyadd and then by
// keysub whose combined stream (140 bytes) holds a zero that no key carries; records of 16-bit
// numbers never keyed, which read as UTF-16 text moved in one class of its bytes; a text keyed
// twice whose combined period is too long to weigh, and one whose first key repeats a unit cut
// short (its zero every 32 bytes, the rest of its stream of period 4, so that with the second
// key's 29 the answer at 116 fits all but every 32nd byte); UTF-16 text keyed twice, the
// second key of one byte, whose stream of period 2 moves one class of its bytes, so that
// the first key's columns agree; records whose size is a multiple of the period, whose
// columns of one value any key byte moves alike. Never a wrong key called sure.
TEST(find_key, weighs_every_answer_of_a_short_file_before_it_calls_a_key_sure) {
  std::mt19937 random(9);
  bytes numbers;
  while (numbers.size() < 3520) {
    numbers.push_back(static_cast<unsigned char>(random() % 3 == 0 ? 0 : random() % 10));
    numbers.push_back(0);
  }
  // Records of 24 bytes: a number, two bytes of any value, zeros, and a field of 0x12 every
  // third byte, as a program's symbol table has.
  std::mt19937 fields(24);
  bytes records;
  while (records.size() < 8192) {
    records.push_back(static_cast<unsigned char>(fields() % 40));
    for (std::size_t i = 1; i < 24; ++i) {
      records.push_back(i % 3 == 0 ? 0x12 : i < 3 ? static_cast<unsigned char>(fields()) : 0);
    }
  }
  const bytes text = text_of(3917, 11);
  const bytes utf16 = utf16_text_of(3483, 12, false);
  const bytes letter = text_of(2150, 3);
  const bytes utf16_letter = utf16_text_of(2040, 1, false);
  const char* const unit_cut_short = ":/#/:/#/:/#/:/#/:/#/:/#/:/#/:/#";
  const auto twice = [](const bytes& original, const char* first, keyadd::direction then,
                        const char* second) {
    return written(written(original, as_bytes(first), keyadd::direction::add), as_bytes(second),
                   then);
  };
  const struct {
    const char* label;
    bytes file;
    const bytes& original;
  } cases[] = {
      {"UTF-16 text, a key of one letter repeated",
       written(utf16, bytes(40, 'i'), keyadd::direction::add), utf16},
      {"keyadd, then keysub: a zero in the combined stream",
       twice(text, "8urZ", keyadd::direction::subtract, "Dz]Yl/WiPq_:+v[7iF$[D\"nUrJ="), text},
      {"records of numbers never keyed", numbers, numbers},
      {"records of 24 bytes under a key of 11",
       written(records, key_of(11, true, 811), keyadd::direction::add), records},
      {"keyadd twice, a combined period of 228",
       twice(text, "a key of 10", keyadd::direction::add, "another 104 bytes long key with words"),
       text},
      {"keyadd twice, the first key a unit repeated cut short",
       twice(letter, unit_cut_short, keyadd::direction::add, "BhBhBhBhBhBhBhBhBhBhBhBhBhBh"),
       letter},
      {"keyadd, then keysub, the first key a unit repeated cut short",
       twice(letter, unit_cut_short, keyadd::direction::subtract, "BhBhBhBhBhBhBhBhBhBhBhBhBhBh"),
       letter},
      {"UTF-16 text keyed twice, the second key of one byte",
       written(written(utf16_letter, key_of(6, true, 1), keyadd::direction::add), as_bytes("B"),
               keyadd::direction::subtract),
       utf16_letter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const found_key found = find_key(c.file);
    if (found.how == certainty::sure) {
      EXPECT_EQ(written(c.file, found.key, keyadd::direction::subtract), c.original)
          << hex(found.key) << ": " << found.why;
    } else {
      EXPECT_EQ(found.how, certainty::guess) << found.why;
    }
  }
}

// A key length that the user remembers: the key of that length, sure only where no other
// length explains the file nearly as well, and none where the file is too short for it.
TEST(find_key, a_remembered_length_gives_the_key_of_that_length) {
  const bytes text = text_of(20000, 6);
  const bytes repeating = written(text, as_bytes("ha ha ha"), keyadd::direction::add);
  const bytes typed = written(text, as_bytes("my key"), keyadd::direction::add);
  const struct {
    const char* label;
    const bytes& file;
    std::size_t length;
    certainty how;
    bytes key;  // empty for any
    std::string why;
  } cases[] = {
      {"the length of the key", repeating, 8, certainty::sure, as_bytes("ha ha ha"),
       "every column agrees"},
      {"the length of its unit, cut short",
       repeating,
       2,
       certainty::guess,
       {},
       "a key of 8 bytes explains the file better"},
      {"the length of a typed key", typed, 6, certainty::sure, as_bytes("my key"),
       "every column agrees"},
      {"half of it", typed, 3, certainty::guess, {}, "a key of 6 bytes explains the file better"},
      {"longer than half the file",
       typed,
       10000,
       certainty::nothing,
       {},
       "short file: fewer than two periods of a key of 10000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    keyadd::find_settings settings;
    settings.length = c.length;
    const found_key found = find_key(c.file, settings);
    EXPECT_EQ(found.how, c.how);
    EXPECT_EQ(found.why, c.why);
    if (c.how != certainty::nothing) {
      EXPECT_EQ(found.key.size(), c.length);
    }
    if (!c.key.empty()) {
      EXPECT_EQ(found.key, c.key) << hex(found.key);
    }
  }
}

// A short file gives the likeliest key, never called sure on too little.
TEST(find_key, a_short_file_gives_a_guess) {
  const bytes key = as_bytes("a longer key of 31 bytes, typed");
  const found_key found = find_key(written(text_of(256, 3), key, keyadd::direction::add));
  EXPECT_EQ(found.how, certainty::guess);
  EXPECT_EQ(found.why, "short file");
}

// Files near the line between a guess and a sure key, each on the side of it that one of the
// margins sets, found by sweeping sizes and keys: every key here is the right one, and a
// margin made half or twice as wide moves the answer across the line (a guess sure on less
// evidence than it asks for, or a sure key a guess).
TEST(find_key, is_sure_just_where_enough_shows) {
  const bytes text_512 = text_of(512, 101);
  const bytes text_768 = text_of(768, 111);
  const bytes text_1024 = text_of(1024, 5);
  const bytes utf16_384 = utf16_text_of(384, 103, true);
  const bytes utf16_1024 = utf16_text_of(1024, 116, false);
  const bytes program = zeros_of(2720, 5005);
  // Zeros and random bytes, half and half.
  const auto half_zeros = [](std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    bytes data = random_of(size, seed + 1);
    for (unsigned char& byte : data) {
      byte = random() % 2 == 0 ? 0 : byte;
    }
    return data;
  };
  const bytes half_zeros_2048 = half_zeros(2048, 1);
  const bytes half_zeros_8192 = half_zeros(8192, 3);
  const keyadd::direction add = keyadd::direction::add;
  const keyadd::direction subtract = keyadd::direction::subtract;
  const struct {
    const char* label;
    const bytes& original;
    bytes key;
    keyadd::direction direction;
    certainty how;
  } cases[] = {
      // Its period shows by fewer than ten standard deviations: too few for the columns.
      {"a key of one byte on 512 bytes of text", text_512, key_of(1, true, 201), add,
       certainty::guess},
      // Fewer than 128 bytes a column.
      {"a key of 6 bytes on 768 bytes of text", text_768, key_of(6, true, 211), add,
       certainty::guess},
      // The weighing's answer, a period that the columns' own answer divides, must pass the
      // columns' checks at its period.
      {"a key that repeats a unit cut short on 1 KiB of text", text_1024,
       as_bytes("the xthe xthe "), add, certainty::guess},
      // Each column's fit rests on its zeros alone: without them, the rest is random.
      {"a key of 3 bytes on 2 KiB of zeros and random bytes", half_zeros_2048,
       key_of(3, false, 7401), add, certainty::guess},
      {"a key of 1 byte on 8 KiB of zeros and random bytes", half_zeros_8192, key_of(1, true, 7403),
       add, certainty::guess},
      // Every other answer loses by 40 to 80 bits.
      {"a key of 2 bytes on 384 bytes of UTF-16 text, by keysub", utf16_384, key_of(2, true, 203),
       subtract, certainty::sure},
      // The path beats the same key with any one byte changed by 40 to 80 bits.
      {"a key of 27 bytes on 1 KiB of UTF-16 text", utf16_1024, key_of(27, true, 216), add,
       certainty::sure},
      // Its original is keyed no more: no class of its bytes reads better moved by a constant,
      // by the 48 bits that a sure path wins by.
      {"a key of 10 bytes on 2720 bytes of a program", program, key_of(10, true, 6005), add,
       certainty::sure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bytes file = written(c.original, c.key, c.direction);
    const found_key found = find_key(file);
    const bytes key = c.direction == add ? c.key : keyadd::negated(c.key);
    EXPECT_EQ(hex(found.key), hex(key)) << found.why;
    EXPECT_EQ(found.how, c.how) << found.why;
    EXPECT_EQ(written(file, found.key, subtract), c.original);
  }
}

// A piece of the original: at an offset, a piece that spans two of the stream's zeros gives the
// key exactly; found anywhere, it must fit at one offset and span two periods.
TEST(find_key, a_known_piece_of_the_original_gives_the_key) {
  const bytes key = key_of(23, false, 5);
  const std::size_t period = key.size() + 1;
  // Random data, which shows no key by itself.
  const bytes original = random_of(20000, 9);
  const bytes file = written(original, key, keyadd::direction::add);
  const auto piece = [&](std::size_t at, std::size_t size) { return piece_of(original, at, size); };
  const struct {
    const char* label;
    std::size_t at;
    std::size_t size;
    bool offset_given;
    certainty how;
    const char* why;
  } cases[] = {
      // Two periods hold two zeros wherever they start; one period and a byte, from a zero.
      {"at 777, two periods", 777, 2 * period, true, certainty::sure,
       "the known piece gives every byte of the key"},
      {"at a zero, one period and a byte", 12 * period - 1, period + 1, true, certainty::sure,
       "the known piece gives every byte of the key"},
      {"anywhere, two periods", 12345, 2 * period, false, certainty::sure,
       "the known piece fits at one offset only and gives every byte"},
      {"anywhere, one period and a half from a zero", 500 * period - 1, period + period / 2, false,
       certainty::guess, "the known piece is shorter than two periods"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const found_key found =
        find_key_from_known(file, piece(c.at, c.size),
                            c.offset_given ? std::optional<std::uint64_t>(c.at) : std::nullopt);
    EXPECT_EQ(hex(found.key), hex(key));
    EXPECT_EQ(found.how, c.how);
    EXPECT_EQ(found.why, c.why);
  }
  // A piece of a few bytes fits too easily to be sure of: two bytes anywhere (the empty key
  // where they stand unchanged), or two that show two zeros at an offset given.
  const found_key two_bytes = find_key_from_known(file, piece(3000, 2), std::nullopt);
  EXPECT_EQ(two_bytes.how, certainty::guess);
  EXPECT_EQ(two_bytes.why, "the known piece is too short to be sure of");
  const bytes unchanged_here = written(written(original, as_bytes("abc"), keyadd::direction::add),
                                       as_bytes("abcdefgh"), keyadd::direction::subtract);
  const found_key two_zeros = find_key_from_known(unchanged_here, piece(0, 2), std::uint64_t{0});
  EXPECT_EQ(two_zeros.how, certainty::guess);
  EXPECT_EQ(two_zeros.why, "the known piece is too short to be sure of");
  // A piece that is not of this file fits nowhere, and the file shows nothing else.
  const found_key stranger = find_key_from_known(file, random_of(2 * period, 77), std::nullopt);
  EXPECT_EQ(stranger.how, certainty::nothing);
  EXPECT_EQ(stranger.why, "the known piece fits nowhere, and the file shows no key");
  const found_key beyond = find_key_from_known(file, piece(0, 100), std::uint64_t{19950});
  EXPECT_EQ(beyond.how, certainty::nothing);
}

// Under a short key, a piece at an offset spans two zeros in a few bytes, and a few bytes fit a
// wrong offset or a stream that two keys made too easily: sure from 9 bytes on, and anywhere
// from a period and 8.
TEST(find_key, a_known_piece_is_sure_from_nine_bytes) {
  const bytes key = as_bytes("abc");
  const bytes original = random_of(8192, 21);
  const bytes file = written(original, key, keyadd::direction::add);
  const auto piece = [&](std::size_t at, std::size_t size) { return piece_of(original, at, size); };
  const struct {
    std::size_t size;
    bool offset_given;
    certainty how;
    const char* why;
  } cases[] = {
      {8, true, certainty::guess, "the known piece is too short to be sure of"},
      {9, true, certainty::sure, "the known piece gives every byte of the key"},
      {12, false, certainty::sure, "the known piece fits at one offset only and gives every byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.offset_given ? " bytes at 4003" : " bytes anywhere"));
    const found_key found =
        find_key_from_known(file, piece(4003, c.size),
                            c.offset_given ? std::optional<std::uint64_t>(4003) : std::nullopt);
    EXPECT_EQ(hex(found.key), hex(key));
    EXPECT_EQ(found.how, c.how);
    EXPECT_EQ(found.why, c.why);
  }
}

// A piece at an offset that holds one zero of the stream, not two, shows no period itself: the
// file's own period completes it where the file is sure of it, and a file too short to be sure
// leaves its own guess.
TEST(find_key, a_known_piece_with_one_zero_takes_the_files_period_only_where_it_is_sure) {
  const bytes key = key_of(12, true, 1012);
  const std::size_t piece_size = 16;  // a period and three bytes
  const struct {
    std::size_t size;
    certainty how;
    const char* why;
  } cases[] = {
      {4096, certainty::sure, "the known piece and the file's period give every byte"},
      {300, certainty::guess, "the known piece fits nowhere: the file's own guess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    const bytes original = text_of(c.size, 17);
    const bytes file = written(original, key, keyadd::direction::add);
    const std::size_t at = c.size / 3;
    const found_key found =
        find_key_from_known(file, piece_of(original, at, piece_size), std::uint64_t{at});
    EXPECT_EQ(hex(found.key), hex(key));
    EXPECT_EQ(found.how, c.how);
    EXPECT_EQ(found.why, c.why);
  }
}

// A piece looked for anywhere can fit a second offset under another key: where the file's
// bytes there are the piece plus that key's stream. Each key is then as likely as the other,
// whichever offset comes first, and neither is sure.
TEST(find_key, a_known_piece_that_fits_two_offsets_under_two_keys_is_a_guess) {
  const bytes key = as_bytes("first key");
  const bytes decoy_key = as_bytes("decoy key");
  const std::size_t size = 6000;
  const std::size_t piece_at = 3000;
  const std::size_t piece_size = 40;  // four periods: sure where it fits once
  const bytes stream = written(bytes(size), key, keyadd::direction::add);
  const bytes decoy_stream = written(bytes(size), decoy_key, keyadd::direction::add);
  for (const std::size_t decoy_at : {1003, 5001}) {
    SCOPED_TRACE("the other offset at " + std::to_string(decoy_at));
    bytes original = text_of(size, 31);
    const bytes known = piece_of(original, piece_at, piece_size);
    for (std::size_t i = 0; i < piece_size; ++i) {
      original[decoy_at + i] =
          static_cast<unsigned char>(known[i] + decoy_stream[decoy_at + i] - stream[decoy_at + i]);
    }
    const bytes file = written(original, key, keyadd::direction::add);
    const found_key found = find_key_from_known(file, known, std::nullopt);
    EXPECT_EQ(found.how, certainty::guess);
    EXPECT_EQ(found.why, "the known piece fits at more than one offset");
    EXPECT_TRUE(found.key == key || found.key == decoy_key) << hex(found.key);
    // At either offset given, the piece gives that offset's key, sure.
    for (const auto& [at, its_key] : {std::pair{piece_at, key}, std::pair{decoy_at, decoy_key}}) {
      const found_key there = find_key_from_known(file, known, std::uint64_t{at});
      EXPECT_EQ(hex(there.key), hex(its_key));
      EXPECT_EQ(there.how, certainty::sure) << there.why;
    }
  }
}

// A piece at an offset that is shorter than the key gives the key bytes it covers, which the
// answer names; the file's own key gives the others, and only a sure one that agrees stays sure.
TEST(find_key, a_known_piece_shorter_than_the_key_gives_the_bytes_it_covers) {
  const bytes key = as_bytes("a longer secret key");
  const std::size_t period = key.size() + 1;
  const bytes original = text_of(20000, 4);
  const bytes file = written(original, key, keyadd::direction::add);
  const bytes short_file(file.begin(), file.begin() + 600);
  const auto piece = [&](std::size_t at, std::size_t size, unsigned char changed) {
    bytes known = piece_of(original, at, size);
    known[0] = static_cast<unsigned char>(known[0] + changed);
    return known;
  };
  const struct {
    const char* label;
    const bytes& file;
    std::size_t at;
    std::size_t size;
    unsigned char changed;  // added to the piece's first byte: a piece the user misremembers
    const char* key;
    certainty how;
    const char* why;
  } cases[] = {
      {"inside the key", file, 10 * period + 2, 11, 0, "a longer secret key", certainty::sure,
       "the known piece gives key bytes 3 to 13 of 19, as the file's own key has them"},
      {"over the zero", file, 10 * period + 15, 19, 0, "a longer secret key", certainty::sure,
       "the known piece gives key bytes 1 to 14 and 16 to 19 of 19, as the file's own key has "
       "them"},
      {"one byte", file, 5 * period + 18, 1, 0, "a longer secret key", certainty::sure,
       "the known piece gives key bytes 19 of 19, as the file's own key has them"},
      {"misremembered", file, 10 * period + 2, 5, 1, "a konger secret key", certainty::guess,
       "the known piece gives key bytes 3 to 7 of 19, which the file's own key has otherwise; "
       "the others are its guess"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const found_key found =
        find_key_from_known(c.file, piece(c.at, c.size, c.changed), std::uint64_t{c.at});
    EXPECT_EQ(hex(found.key), hex(as_bytes(c.key)));
    EXPECT_EQ(found.how, c.how);
    EXPECT_EQ(found.why, c.why);
  }
}

// An original whose bytes come in classes by their position, modulo 2 (UTF-16 text) or 3 (a
// hex dump: two digits and a space), shows that period of its own under a key whose period it
// divides: the key bytes of each class but the zero column's are then known only up to one
// constant, which the file cannot tell. Text has none.
TEST(find_key, an_originals_own_period_shows_where_it_divides_the_keys) {
  const struct {
    const char* label;
    bytes original;
    std::size_t key_length;
    std::size_t divides;  // the own period's phases are a multiple of it; 0 for none
  } cases[] = {
      {"a hex dump, a key of 20 bytes", hex_dump_of(8192, 3), 20, 3},
      {"a hex dump, a key of 11 bytes", hex_dump_of(8192, 4), 11, 3},
      {"UTF-16 text, a key of 19 bytes", utf16_text_of(8192, 3, false), 19, 2},
      {"text, a key of 20 bytes", text_of(8192, 3), 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bytes key = key_of(c.key_length, true, 77);
    const bytes file = written(c.original, key, keyadd::direction::add);
    const keyadd::file_piece whole{0, file};
    const keyadd::own_period own =
        keyadd::phases_of_its_own(keyadd::column_counts(std::span(&whole, 1), key.size() + 1), key);
    if (c.divides == 0) {
      EXPECT_EQ(own.phases, 0U);
    } else {
      EXPECT_NE(own.phases, 0U);
      EXPECT_EQ(own.phases % c.divides, 0U) << own.phases;
    }
  }
}

// The plot of the page: the period's peak stands out, and so do its multiples.
TEST(find_key, periodicity_peaks_at_the_period_and_its_multiples) {
  const bytes key = as_bytes("secret");
  const std::vector<double> z =
      keyadd::periodicity(written(text_of(16384, 2), key, keyadd::direction::add), 30);
  ASSERT_EQ(z.size(), 30U);
  for (std::size_t length = 1; length <= z.size(); ++length) {
    SCOPED_TRACE(length);
    if ((length + 1) % 7 == 0) {
      EXPECT_GT(z[length - 1], 20.0);
    } else {
      EXPECT_LT(z[length - 1], 10.0);
    }
  }
}

}  // namespace

// Typed text is what a system's conversion of typed characters can give: UTF-8 in its shortest
// form, no surrogates, nothing past U+10FFFF, no control characters.
TEST(find_key, reads_as_typed_only_what_a_keyboard_gives) {
  const struct {
    const char* bytes;
    bool typed;
  } cases[] = {
      {"plain words", true},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x94\x91", true},
      {"tab\tin", false},
      {"del\x7F", false},
      {"\xC3", false},
      {"\xC0\xAF", false},  // an overlong "/"
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},  // overlong; a surrogate
      {"\xF4\x90\x80\x80", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyadd::reads_as_typed(as_bytes(c.bytes)), c.typed) << c.bytes;
  }
}
