// SPDX-License-Identifier: MIT
#include "key_stream.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "reference.hpp"

namespace {

using keyadd::direction;
using keyadd::key_stream;
using keyadd::testing::reference_transform;

// Checks key_stream, which adds or subtracts a repeating cycle, the key's bytes and then one zero
// byte, over a buffer in place. A table of hand-written cases runs in both directions through
// transformed, which gives each case a new stream. The random tests compare split calls with
// reference_transform, and adding followed by subtracting with the original data. The last test
// leaves the stream out and calls the add routines directly. Generators have fixed seeds, and
// failure messages carry the sizes that were drawn.
std::vector<unsigned char> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<unsigned char> transformed(std::string_view input, std::string_view key,
                                       direction dir = direction::add) {
  std::vector<unsigned char> data = bytes(input);
  key_stream(key, dir).apply(data);
  return data;
}

struct transform_case {
  const char* name;
  // A std::string keeps its length, so these fields can hold zero bytes, which a plain C string
  // would end at.
  std::string input;
  std::string key;
  std::string expected;  // the added bytes, written out by hand
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of a dump
// of the object.
void PrintTo(const transform_case& c, std::ostream* out) {
  *out << c.name;
}

class key_stream_cases : public ::testing::TestWithParam<transform_case> {};

TEST_P(key_stream_cases, adds_the_key_stream) {
  const transform_case& c = GetParam();
  EXPECT_EQ(transformed(c.input, c.key), bytes(c.expected));
}

TEST_P(key_stream_cases, subtracting_undoes_adding) {
  const transform_case& c = GetParam();
  // The roles swap: the expected bytes go in and the input must come out. This holds for wrapped
  // sums too, as 0x00 - 0x01 gives 0xff again.
  EXPECT_EQ(transformed(c.expected, c.key, direction::subtract), bytes(c.input));
}

using namespace std::string_literals;

// Literals with a zero byte need the s suffix, or the conversion to std::string would stop there.
// Some are split because a hex escape takes every hex digit after it: "\x01b" would be one escape,
// not 0x01 and 'b'.
INSTANTIATE_TEST_SUITE_P(
    table, key_stream_cases,
    ::testing::Values(
        transform_case{"empty_input", "", "key", ""},
        transform_case{"empty_key_copies", "\x00\x01\xff abc"s, "", "\x00\x01\xff abc"s},
        // One key byte: even positions get it added, odd positions are the zero byte.
        transform_case{"one_char_key", "\x00\x00\x00\x00\x00"s, "A",
                       "A\x00"
                       "A\x00"
                       "A"s},
        transform_case{"exactly_key_length", "\x01\x01\x01", "abc", "bcd"},
        transform_case{"key_length_plus_one_copies_last", "\x01\x01\x01\x01", "abc", "bcd\x01"},
        transform_case{"key_length_plus_two_wraps", "\x01\x01\x01\x01\x01", "abc",
                       "bcd\x01"
                       "b"},
        transform_case{"sum_wraps_past_255", "\xff\xf0\x80", "\x01\x20\x80", "\x00\x10\x00"s},
        transform_case{"high_key_bytes_are_unsigned", "\x01\x01", "\xc3\xa9", "\xc4\xaa"},
        transform_case{"line_ends_and_eof_mark_are_data", "\r\n\x1a\xff", "\x01\x01\x01\x01",
                       "\x0e\x0b\x1b\x00"s}),
    [](const auto& info) { return std::string(info.param.name); });

// Splits the data into random pieces and random window sizes, so that every way a cycle can
// straddle a call or a window boundary is met, and compares with the byte-by-byte formula.
TEST(key_stream, matches_the_formula_across_pieces_windows_and_key_lengths) {
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 300; ++trial) {
    // The first 20 trials take key lengths 0 to 19 in turn, so the empty key and the shortest
    // cycles are met whatever the generator draws.
    const std::size_t key_length = trial < 20 ? trial : rng() % 700;
    std::string key(key_length, '\0');
    for (char& ch : key) {
      ch = static_cast<char>(1 + rng() % 255);  // a key has no zero byte
    }
    std::string input(rng() % 5000, '\0');
    for (char& ch : input) {
      ch = static_cast<char>(byte(rng));
    }
    const direction dir = trial % 2 == 0 ? direction::add : direction::subtract;
    const std::size_t window = 1 + rng() % 1500;

    // One stream serves all pieces of a trial, so it must carry its place in the cycle from one
    // apply to the next.
    key_stream stream(key, dir, window);
    std::vector<unsigned char> data = bytes(input);
    for (std::size_t done = 0; done < data.size();) {
      // A draw of 0 makes an empty call, which must not move the stream; the loop then draws
      // again.
      const std::size_t piece = std::min<std::size_t>(data.size() - done, rng() % 3000);
      stream.apply(std::span(data).subspan(done, piece));
      done += piece;
    }
    ASSERT_EQ(data, bytes(reference_transform(input, key, dir)))
        << "key length " << key_length << ", input length " << input.size() << ", window "
        << window;
  }
}

// Whatever the size and the key, subtracting the key stream gives back what adding it changed.
TEST(key_stream, subtracting_restores_what_adding_changed) {
  std::mt19937 rng(4);
  const std::size_t window = key_stream::default_window;
  const std::size_t sizes[] = {0, 1, 2, 255, window - 1, window, window + 1, 2 * window + 1};
  for (int trial = 0; trial < 40; ++trial) {
    std::string key(trial < 2 ? trial : rng() % 2000, '\0');
    for (char& ch : key) {
      ch = static_cast<char>(1 + rng() % 255);
    }
    // The first eight trials use up the eight listed sizes, so the list and this bound must change
    // together.
    std::vector<unsigned char> original(trial < 8 ? sizes[trial] : rng() % (3 * window));
    for (unsigned char& byte : original) {
      byte = static_cast<unsigned char>(rng());
    }
    std::vector<unsigned char> data = original;
    key_stream(key, direction::add).apply(data);
    // A second stream is built so that subtraction starts at the key's first byte again.
    key_stream(key, direction::subtract).apply(data);
    ASSERT_EQ(data, original) << "key length " << key.size() << ", size " << original.size();
  }
}

// A stream given by one period and a start: byte n of the data gets byte (start + n) mod P of
// the period, zeros anywhere in it, across windows; a key's stream is its bytes and a zero.
TEST(key_stream, any_stream_period_from_any_start) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<unsigned char> period(1 + rng() % 300);
    for (unsigned char& byte : period) {
      byte = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    }
    const std::size_t start = rng() % 1000;
    const direction dir = trial % 2 == 0 ? direction::add : direction::subtract;
    std::vector<unsigned char> original(rng() % 5000);
    for (unsigned char& byte : original) {
      byte = static_cast<unsigned char>(rng());
    }
    std::vector<unsigned char> data = original;
    key_stream(period, start, dir, 1 + rng() % 700).apply(data);
    for (std::size_t n = 0; n < data.size(); ++n) {
      const unsigned char k = period[(start + n) % period.size()];
      ASSERT_EQ(data[n], static_cast<unsigned char>(dir == direction::add ? original[n] + k
                                                                          : original[n] - k))
          << "period " << period.size() << ", start " << start << ", byte " << n;
    }
  }
  const std::string key = "my key";
  std::vector<unsigned char> period = bytes(key);
  period.push_back(0);
  EXPECT_EQ(transformed("some data to key", key), [&] {
    std::vector<unsigned char> data = bytes("some data to key");
    key_stream(period, 0, direction::add).apply(data);
    return data;
  }());
}

TEST(key_stream, longest_key_keeps_its_period) {
  const std::string key(131071, 'k');
  key_stream stream(key);
  EXPECT_EQ(stream.period(), 131072u);
  // Three whole cycles and 5 bytes: the bytes at 131071, 262143 and 393215 meet the zero byte and
  // stay 1.
  std::vector<unsigned char> data(3 * 131072 + 5, 1);
  stream.apply(data);
  EXPECT_EQ(data, bytes(reference_transform(std::string(data.size(), '\x01'), key)));
}

}  // namespace

// Every version of the add that this build has (on 32-bit ARM, the plain loop and NEON, chosen
// at run time) gives the plain sum for every length and alignment, and so does the one chosen.
TEST(add_versions, each_gives_the_sum_of_every_byte) {
  std::mt19937 rng(7);
  // The 64 spare bytes leave room for the largest offset, 15 + 4096 = 4111, and untouched bytes
  // behind it to check.
  std::vector<unsigned char> data(4096 + 64);
  std::vector<unsigned char> addend(data.size());
  for (std::size_t j = 0; j < data.size(); ++j) {
    data[j] = static_cast<unsigned char>(rng());
    addend[j] = static_cast<unsigned char>(rng());
  }
  auto versions =
      std::vector(keyadd::detail::add_versions().begin(), keyadd::detail::add_versions().end());
  versions.push_back({"chosen", keyadd::detail::best_add(), true});
  for (const auto& version : versions) {
    if (!version.usable) {
      std::cout << "this processor cannot run the " << version.name << " add\n";
      continue;
    }
    for (const std::size_t offset : {0, 1, 3, 15}) {
      for (const std::size_t count : {0, 1, 15, 16, 17, 63, 64, 1000, 4096}) {
        // A fresh copy each time, because add writes its sums over its first argument.
        std::vector<unsigned char> sum = data;
        // Offsets 0, 1, 3 and 15 pair with addend offsets 0, 7, 5 and 9, so the two pointers are
        // mostly misaligned differently.
        version.add(sum.data() + offset, addend.data() + (offset * 7) % 16, count);
        // The whole buffer is compared, so a write before or after the range fails as well.
        for (std::size_t j = 0; j < sum.size(); ++j) {
          const bool added = j >= offset && j < offset + count;
          const auto want = static_cast<unsigned char>(
              data[j] + (added ? addend[j - offset + (offset * 7) % 16] : 0));
          ASSERT_EQ(sum[j], want) << version.name << ", offset " << offset << ", count " << count
                                  << ", byte " << j;
        }
      }
    }
  }
}
