// SPDX-License-Identifier: MIT
// The model of neighbouring bytes and the likeliest path through a period's columns: the
// table reads as a model (each row a distribution, text cheap and random bytes dear), the path
// gives a short text's key exactly and costs what its original and its key cost, wherever the
// pieces stand; and keyfind's analysis gives the keys of files of a few hundred bytes, sure of
// them from 1 KiB.
#include "key_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "find_key.hpp"
#include "key_stream.hpp"
#include "neighbour_model.hpp"
#include "sample_files.hpp"

namespace {

using namespace keyadd::testing::samples;
using keyadd::file_kind;
using keyadd::file_piece;

// One period of the stream that keyadd (or keysub) adds: the key, or its negation, and a zero.
bytes stream_of(const bytes& key, keyadd::direction direction) {
  bytes stream(key.size() + 1, 0);
  return written(stream, key, direction);
}

double bits_of(const std::vector<file_piece>& pieces, const keyadd::path_key& path) {
  double bits = keyadd::model_bits(pieces, path.stream, path.kind);
  for (std::size_t j = 0; j + 1 < path.stream.size(); ++j) {
    bits += keyadd::key_byte_bits(path.stream[j]);
  }
  return bits;
}

const char* name_of(file_kind kind) {
  return kind == file_kind::text ? "text" : kind == file_kind::utf16_text ? "UTF-16" : "programs";
}

TEST(neighbour_model, each_row_is_a_distribution_of_the_next_byte) {
  for (const file_kind kind : keyadd::file_kinds) {
    for (unsigned before = 0; before <= keyadd::no_byte_before; ++before) {
      double total = 0;
      for (const std::uint8_t cost : keyadd::costs_after(kind, before)) {
        total += std::exp2(-cost * keyadd::bits_per_cost);
      }
      ASSERT_NEAR(total, 1.0, 0.05) << name_of(kind) << ", after byte " << before;
    }
  }
}

// The bits of text by its model of three neighbouring bytes.
double bits_by_threes(const bytes& text) {
  double bits = 0;
  unsigned before_last = keyadd::no_byte_before;
  unsigned last = keyadd::no_byte_before;
  for (const unsigned char byte : text) {
    bits += keyadd::text_costs_after(before_last, last)[byte] * keyadd::bits_per_cost;
    before_last = last;
    last = byte;
  }
  return bits;
}

// After any two bytes, text's costs are a distribution too, and they tell words where pairs
// alone cannot: prose costs clearly less by them.
TEST(neighbour_model, threes_of_text_are_distributions_that_know_words) {
  for (unsigned before_last = 0; before_last < 256; ++before_last) {
    for (unsigned last = 0; last < 256; ++last) {
      double total = 0;
      for (const std::uint8_t cost : keyadd::text_costs_after(before_last, last)) {
        total += std::exp2(-cost * keyadd::bits_per_cost);
      }
      ASSERT_NEAR(total, 1.0, 0.05) << "after bytes " << before_last << " and " << last;
    }
  }
  for (const bytes& text : {text_of(4096, 2), russian_text_of(4096, 2)}) {
    const file_piece whole{0, text};
    const double by_pairs = keyadd::model_bits({&whole, 1}, {}, file_kind::text);
    EXPECT_LT(bits_by_threes(text), by_pairs - 0.5 * static_cast<double>(text.size()));
  }
}

// Text costs some 4 bits a byte, far less than as UTF-16, and UTF-16 text far less than as
// text; random bytes cost more than their 8 bits each under every kind.
TEST(neighbour_model, prices_text_as_text_and_random_bytes_dearly) {
  const bytes text = text_of(4096, 1);
  const bytes utf16 = utf16_text_of(4096, 1, false);
  const bytes random = random_of(4096, 1);
  const auto per_byte = [](const bytes& data, file_kind kind) {
    const file_piece whole{0, data};
    return keyadd::model_bits({&whole, 1}, {}, kind) / static_cast<double>(data.size());
  };
  EXPECT_LT(per_byte(text, file_kind::text), 4.5);
  EXPECT_LT(per_byte(text, file_kind::text), per_byte(text, file_kind::utf16_text) - 4.0);
  EXPECT_LT(per_byte(utf16, file_kind::utf16_text), 3.0);
  EXPECT_LT(per_byte(utf16, file_kind::utf16_text), per_byte(utf16, file_kind::text) - 1.0);
  for (const file_kind kind : keyadd::file_kinds) {
    EXPECT_GT(per_byte(random, kind), 8.0) << name_of(kind);
  }
}

// The path at the key's period is the key's stream, in either direction and for keys of any
// bytes, from a few bytes a column; its bits are its original's and its key's, and each of its
// bytes beats every other in its column.
TEST(key_path, gives_a_short_texts_key_at_its_period) {
  struct path_case {
    std::size_t size;
    std::size_t length;
  };
  const path_case cases[] = {{256, 1}, {256, 5}, {256, 16}, {512, 24}, {512, 32}};
  for (const path_case& piece : cases) {
    for (const bool typed : {true, false}) {
      for (const auto direction : {keyadd::direction::add, keyadd::direction::subtract}) {
        SCOPED_TRACE(std::to_string(piece.size) + " bytes, key of " + std::to_string(piece.length) +
                     (typed ? " typed" : " arbitrary") +
                     (direction == keyadd::direction::add ? " bytes, keyadd" : " bytes, keysub"));
        const auto seed = static_cast<std::uint32_t>(piece.length * 4 + typed * 2 +
                                                     (direction == keyadd::direction::add));
        const bytes key = key_of(piece.length, typed, seed);
        const bytes file = written(text_of(piece.size, seed), key, direction);
        const std::vector<file_piece> pieces{{0, file}};
        const keyadd::path_key path = keyadd::likeliest_path(pieces, piece.length + 1, 32);
        EXPECT_EQ(path.stream, stream_of(key, direction));
        EXPECT_EQ(path.kind, file_kind::text);
        EXPECT_NEAR(path.bits, bits_of(pieces, path), 1e-6);
        EXPECT_GT(path.weakest_margin, 0.0);
      }
    }
  }
}

// A column whose byte the pairs got wrong, moved by one or to the other case, is mended by the
// words its bytes make with their neighbours'; the zero column stays, and a period below 3
// is left as it is.
TEST(key_path, refined_by_threes_mends_a_column_the_pairs_left_open) {
  const bytes key = as_bytes("Twelve bytes");
  const bytes stream = stream_of(key, keyadd::direction::add);
  const bytes file = written(text_of(160, 6), key, keyadd::direction::add);
  const std::vector<file_piece> pieces{{0, file}};
  EXPECT_EQ(keyadd::refined_by_threes(pieces, stream), stream);
  const struct {
    std::size_t column;
    unsigned char moved_by;
  } cases[] = {{0, 1}, {4, 255}, {7, 32}, {11, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " moved by " + std::to_string(c.moved_by));
    bytes wrong = stream;
    wrong[c.column] = static_cast<unsigned char>(wrong[c.column] + c.moved_by);
    EXPECT_EQ(keyadd::refined_by_threes(pieces, wrong), stream);
  }
  const bytes short_stream{0x41, 0};
  EXPECT_EQ(keyadd::refined_by_threes(pieces, short_stream), short_stream);
}

// The answer's margin holds against every value of each key byte, the others kept, not only
// against the few likeliest bytes of each column that its path weighed: a value outside them
// may cost nearly as little.
TEST(key_path, the_answers_margin_holds_against_every_value_of_each_key_byte) {
  // 1200 bytes, some 90 a column: eight likeliest bytes each are weighed.
  for (const std::uint32_t seed : {1U, 2U, 4U}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const bytes key = key_of(12, true, seed);
    const bytes file = written(text_of(1200, seed), key, keyadd::direction::add);
    const std::vector<file_piece> pieces{{0, file}};
    const std::vector<std::size_t> periods{1, 13};
    const keyadd::neighbour_answer answer = keyadd::likeliest_key_by_neighbours(pieces, periods);
    ASSERT_EQ(answer.best.stream, stream_of(key, keyadd::direction::add));
    double fewest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < key.size(); ++j) {
      for (unsigned value = 0; value < 256; ++value) {
        bytes other = answer.best.stream;
        if (value == other[j]) {
          continue;
        }
        other[j] = static_cast<unsigned char>(value);
        const double key_byte = value == 0 ? 8.0 : keyadd::key_byte_bits(value);
        fewest =
            std::min(fewest, keyadd::model_bits(pieces, other, answer.best.kind) + key_byte -
                                 keyadd::key_byte_bits(answer.best.stream[j]) -
                                 keyadd::model_bits(pieces, answer.best.stream, answer.best.kind));
      }
    }
    EXPECT_LE(answer.best.weakest_margin, fewest + 1e-6);
  }
}

// Pieces count where they stand in the file: cut anywhere, they give the key the whole does,
// and the pairs that straddle two pieces count in neither.
TEST(key_path, reads_pieces_where_they_stand) {
  const bytes key = as_bytes("mid-stream");
  const bytes file = written(text_of(1500, 3), key, keyadd::direction::add);
  const std::span<const unsigned char> all(file);
  const std::vector<file_piece> pieces{
      {0, all.first(300)}, {517, all.subspan(517, 400)}, {1203, all.subspan(1203)}};
  const keyadd::path_key path = keyadd::likeliest_path(pieces, key.size() + 1, 16);
  EXPECT_EQ(path.stream, stream_of(key, keyadd::direction::add));
  EXPECT_NEAR(path.bits, bits_of(pieces, path), 1e-6);
}

// Over every period that shows, the key's own period wins, and the empty key wins for a text
// never keyed.
TEST(key_path, weighs_every_period_and_the_empty_key) {
  const bytes text = text_of(384, 8);
  std::vector<std::size_t> periods;
  for (std::size_t period = 1; period <= 64; ++period) {
    periods.push_back(period);
  }
  const file_piece never_keyed{0, text};
  const keyadd::neighbour_answer unkeyed =
      keyadd::likeliest_key_by_neighbours({&never_keyed, 1}, periods);
  EXPECT_TRUE(unkeyed.best.stream.empty());
  EXPECT_GT(unkeyed.lead, 0.0);
  const bytes key = as_bytes("eleven keys");
  const bytes file = written(text, key, keyadd::direction::add);
  const file_piece keyed{0, file};
  const keyadd::neighbour_answer found = keyadd::likeliest_key_by_neighbours({&keyed, 1}, periods);
  EXPECT_EQ(found.best.stream, stream_of(key, keyadd::direction::add));
  EXPECT_GT(found.lead, 0.0);
}

// keyfind's analysis: a file of a few hundred bytes gives its key as a guess, and from 1 KiB,
// text under a typed key of up to 32 bytes is sure, its certainty from how clearly the path
// wins; random bytes as short give nothing.
TEST(find_key, gives_the_keys_of_files_of_a_few_hundred_bytes_and_is_sure_from_1_kib) {
  struct short_case {
    std::size_t size;
    std::size_t length;
    keyadd::certainty how;
  };
  const short_case cases[] = {
      {256, 3, keyadd::certainty::guess},  {256, 12, keyadd::certainty::guess},
      {512, 20, keyadd::certainty::guess}, {1024, 9, keyadd::certainty::sure},
      {1024, 17, keyadd::certainty::sure}, {1024, 32, keyadd::certainty::sure},
      {2048, 31, keyadd::certainty::sure},
  };
  for (const short_case& piece : cases) {
    for (const auto direction : {keyadd::direction::add, keyadd::direction::subtract}) {
      SCOPED_TRACE(std::to_string(piece.size) + " bytes, key of " + std::to_string(piece.length) +
                   (direction == keyadd::direction::add ? ", keyadd" : ", keysub"));
      const auto seed = static_cast<std::uint32_t>(piece.size + piece.length);
      const bytes key = key_of(piece.length, true, seed);
      const keyadd::found_key found =
          keyadd::find_key(written(text_of(piece.size, seed), key, direction));
      EXPECT_EQ(found.how, piece.how) << found.why;
      EXPECT_EQ(found.written_by_keysub, direction == keyadd::direction::subtract);
      const bytes expected =
          direction == keyadd::direction::add ? key : bytes(keyadd::negated(key));
      EXPECT_EQ(found.key, expected) << found.why;
    }
  }
  // Keys of 128-byte texts that the pairs alone get wrong in a column.
  const struct {
    std::uint32_t seed;
    std::size_t length;
  } words_tell[] = {{7, 20}, {52, 20}, {193, 20}, {242, 16}};
  for (const auto& c : words_tell) {
    SCOPED_TRACE("128 bytes of seed " + std::to_string(c.seed) + ", key of " +
                 std::to_string(c.length));
    const bytes key = key_of(c.length, true, c.seed);
    const keyadd::found_key found =
        keyadd::find_key(written(text_of(128, c.seed), key, keyadd::direction::add));
    EXPECT_EQ(found.key, key) << found.why;
    EXPECT_EQ(found.how, keyadd::certainty::guess);
  }
  for (const std::size_t size : {128, 256, 700}) {
    const keyadd::found_key found = keyadd::find_key(random_of(size, 5));
    EXPECT_EQ(found.how, keyadd::certainty::nothing) << size << " random bytes: " << found.why;
  }
}

// Text in another script, whose bytes moved by a constant look as likely as its own to a model
// of bytes alone, is sure from 1 KiB as English is: the model of neighbouring bytes tells
// where the key stream starts.
TEST(find_key, is_sure_of_russian_text_from_1_kib) {
  for (const std::size_t size : {1024, 4096}) {
    for (const std::size_t length : {5, 13, 29}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, key of " + std::to_string(length));
      const auto seed = static_cast<std::uint32_t>(size + length);
      const bytes key = key_of(length, true, seed);
      const keyadd::found_key found =
          keyadd::find_key(written(russian_text_of(size, seed), key, keyadd::direction::add));
      EXPECT_EQ(found.key, key) << found.why;
      EXPECT_EQ(found.how, keyadd::certainty::sure) << found.why;
    }
  }
  // Keys of any bytes under which the fixed model took another start, reading Cyrillic moved
  // into ASCII as likelier.
  const struct {
    std::uint32_t seed;
    std::size_t length;
    bool typed;
  } other_start_likelier[] = {{11, 14, false}, {15, 18, false}, {21, 24, true}};
  for (const auto& c : other_start_likelier) {
    SCOPED_TRACE("1024 bytes of seed " + std::to_string(c.seed) + ", key of " +
                 std::to_string(c.length));
    const bytes key = key_of(c.length, c.typed, c.seed);
    const keyadd::found_key found =
        keyadd::find_key(written(russian_text_of(1024, c.seed), key, keyadd::direction::add));
    EXPECT_EQ(found.key, key) << found.why;
    EXPECT_EQ(found.stream_offset, 0U) << found.why;
    EXPECT_EQ(found.how, keyadd::certainty::sure) << found.why;
  }
}

}  // namespace
