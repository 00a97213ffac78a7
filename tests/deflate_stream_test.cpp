// SPDX-License-Identifier: MIT
// Deflate streams as zlib writes them, and the faults that no encoder writes: each must be told
// apart, since a key is confirmed by the one and refuted by the other.
#include "deflate_stream.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using keyadd::inflated;
using namespace std::string_view_literals;

std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// zlib -9, raw: "hello, hello, hello, hello\n" in a block of fixed codes, and twenty words in
// a block of codes of its own (written with the text it gives, and its CRC-32, below).
constexpr std::string_view fixed_block = "\xcb\x48\xcd\xc9\xc9\xd7\x51\xc8\xc0\xa4\xb8\x00"sv;
constexpr std::string_view dynamic_block =
    "\x55\x8b\x4b\x0a\xc0\x20\x0c\x44\xaf\x92\xab\x59\x19\xad\x34\x46\x88\xc9\xc2\xdb\xb7\x58\x44"
    "\xdc\xcc\x87\x79\x93\x0a\x83\xba\xa9\x47\x73\x05\x35\x2d\xb9\x48\xe0\x1d\xbe\x0d\xa1\x52\x6c"
    "\xec\x55\x56\xeb\x07\x3b\xdb\x94\xd4\xb4\x06\x23\x86\x64\xbb\x37\x70\x0d\xc3\x71\x7d\x30\x16"
    "\xf4\xdb\x0b"sv;
constexpr std::string_view dynamic_text =
    "file structure original original stream column stream sure original sure sure format length "
    "original byte stream sure key length length"sv;

TEST(deflate_stream, gives_what_zlib_wrote_and_tells_each_fault_apart) {
  const struct {
    const char* label;
    std::string_view stream;
    std::uint64_t most_output;
    inflated::ending how;
    std::uint64_t consumed;
    std::uint64_t output_size;  // where whole
    unsigned code_tables;
  } cases[] = {
      {"fixed codes", fixed_block, 1000, inflated::ending::whole, 12, 27, 0},
      {"codes of its own", dynamic_block, 1000, inflated::ending::whole, 72, 135, 1},
      {"a stored block",
       "\x01\x03\x00\xfc\xff"
       "abc"
       "trailer"sv,
       1000, inflated::ending::whole, 8, 3, 0},
      {"cut short", dynamic_block.substr(0, 40), 1000, inflated::ending::cut_short, 40, 0, 1},
      {"more than allowed", dynamic_block, 100, inflated::ending::too_long, 0, 100, 1},
      {"a block type that does not exist", "\x07\x00"sv, 1000, inflated::ending::invalid, 1, 0, 0},
      {"a stored length whose complement is wrong",
       "\x01\x03\x00\x00\x00"
       "abc"sv,
       1000, inflated::ending::invalid, 5, 0, 0},
      {"a distance back before the output's start", "\x03\x02\x00"sv, 1000,
       inflated::ending::invalid, 0, 0, 0},
      {"a code-length code that is not complete", "\x05\x00\x00\x00\x00\x00"sv, 1000,
       inflated::ending::invalid, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<unsigned char> input = bytes_of(c.stream);
    const inflated found = keyadd::inflate(input, c.most_output);
    EXPECT_EQ(found.how, c.how);
    if (c.how == inflated::ending::whole || c.how == inflated::ending::cut_short) {
      EXPECT_EQ(found.consumed, c.consumed);
    }
    if (c.how == inflated::ending::whole) {
      EXPECT_EQ(found.output_size, c.output_size);
    }
    EXPECT_EQ(found.complete_code_tables, c.code_tables);
  }
}

TEST(deflate_stream, gives_the_crc_of_its_output) {
  EXPECT_EQ(keyadd::inflate(bytes_of(fixed_block), 1000).crc, 698425675U);
  EXPECT_EQ(keyadd::inflate(bytes_of(dynamic_block), 1000).crc, 869316676U);
  EXPECT_EQ(keyadd::inflate(bytes_of(dynamic_block), 1000).crc,
            keyadd::crc32_of(bytes_of(dynamic_text)));
  // The standard check value, and a CRC run on from the bytes before.
  EXPECT_EQ(keyadd::crc32_of(bytes_of("123456789")), 0xCBF43926U);
  EXPECT_EQ(keyadd::crc32_of(bytes_of("6789"), keyadd::crc32_of(bytes_of("12345"))), 0xCBF43926U);
}

}  // namespace
