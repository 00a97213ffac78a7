// SPDX-License-Identifier: MIT
// Whole files of many formats under keys of many lengths: the key from the bytes each format
// fixes and the checks of its structure, sure only where they fix every byte of the key, in part
// where they fix some, and never sure where the structure disagrees.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "find_key.hpp"
#include "format_samples.hpp"
#include "key_stream.hpp"
#include "shell_quote.hpp"

namespace {

using namespace keyadd::testing::samples;
using keyadd::certainty;
using keyadd::find_key;
using keyadd::found_key;
using namespace std::string_view_literals;

constexpr std::size_t key_lengths[] = {0, 1, 5, 12, 20, 31};

// One letter for an answer: S sure and right, g a guess and right, x a guess and wrong, p the
// key in part with every byte given right, . nothing; ! sure and wrong, P in part and wrong.
char answer_of(const found_key& found, const bytes& key) {
  if (!found.key_in_part.empty()) {
    bool right = found.key_in_part.size() == key.size();
    for (std::size_t j = 0; right && j < key.size(); ++j) {
      right = !found.key_in_part[j] || *found.key_in_part[j] == key[j];
    }
    return right ? 'p' : 'P';
  }
  const bool exact = found.key == key;
  switch (found.how) {
    case certainty::sure:
      return exact ? 'S' : '!';
    case certainty::guess:
      return exact ? 'g' : 'x';
    case certainty::nothing:
      break;
  }
  return '.';
}

// The answers for each key length, typed and of any bytes, by keyadd and keysub.
std::string answers_for(const bytes& original) {
  std::string answers;
  for (const std::size_t length : key_lengths) {
    answers += answers.empty() ? "" : " ";
    for (const bool typed : {true, false}) {
      for (const auto direction : {keyadd::direction::add, keyadd::direction::subtract}) {
        const bytes key = key_of(length, typed, static_cast<std::uint32_t>(100 + length));
        const bytes file = length == 0 ? original : written(original, key, direction);
        const bytes undoing = direction == keyadd::direction::add ? key : keyadd::negated(key);
        answers += answer_of(find_key(file), undoing);
      }
    }
  }
  return answers;
}

struct format_case {
  const char* format;  // a name for the test
  bytes (*made)();
  const char* answers;  // for keys of 0, 1, 5, 12, 20 and 31 bytes
};

class whole_file : public ::testing::TestWithParam<format_case> {};

// Each format, unchanged and under keys of 1 to 31 bytes (four answers each: typed and not, by
// keyadd and keysub). Where the rest of a file is compressed, its fixed bytes give the key only
// up to their own extent; past it, nothing is said, or the bytes fixed in part.
TEST_P(whole_file, gives_the_key_where_its_fixed_bytes_and_checks_cover_it) {
  EXPECT_EQ(answers_for(GetParam().made()), GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    file_formats, whole_file,
    ::testing::Values(
        format_case{"PNG", [] { return png_of(3000, 1); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"JPEG", [] { return jpeg_of(3000, 2); }, "SSSS SSSS SSSS gggg .... ...."},
        format_case{"GIF", [] { return gif_of(3000, 3); }, "SSSS SSSS SSSS .... .... ...."},
        format_case{"gzip", [] { return gzip_of(3000, 4); }, "SSSS SSSS SSSS .... .... ...."},
        format_case{"ZIP", [] { return zip_of(3000, 5); }, "SSSS SSSS SSSS SSSS xxxx xxxx"},
        format_case{"PDF", [] { return pdf_of(3000, 6); }, "SSSS SSSS SSSS SSSS SSSS gggg"},
        format_case{"ELF", [] { return elf_of(4096, 7); }, "gggg SSSS SSSS SSSS SSSS SSSS"},
        format_case{"PE", [] { return pe_of(4096, 8); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"deb", [] { return deb_of(3000, 9); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"tar", [] { return tar_of(3000, 10); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"WAV", [] { return wav_of(3000, 11); }, "SSSS SSSS SSSS SSSS SSSS pppp"},
        format_case{"SQLite", [] { return sqlite_of(4, 12); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"TrueType", [] { return font_of(3000, 13); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"mo", [] { return mo_of(3000, 15, false); }, "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"mo_big_endian", [] { return mo_of(3000, 15, true); },
                    "SSSS SSSS SSSS SSSS SSSS SSSS"},
        format_case{"MP4", [] { return mp4_of(3000, 14); }, "SSSS SSSS gggg .... .... ...."}),
    [](const ::testing::TestParamInfo<format_case>& info) { return info.param.format; });

// A file whose structure disagrees with itself (a CRC, a length or an offset one off, as a
// damaged file or a wrong key gives it) has its fixed bytes still, which may make a key likely,
// but nothing that makes it sure: a sure key comes from the file's statistics alone.
TEST(file_formats, a_structure_that_disagrees_makes_no_key_sure) {
  bytes png = png_of(3000, 1);
  png[png.size() - 13] ^= 1;  // the image data's CRC
  bytes zip = zip_of(3000, 5);
  zip[zip.size() - 6] ^= 1;  // the directory's offset
  bytes deb = deb_of(3000, 9);
  deb[8 + 60 + 4 + 48] ^= 1;  // the second member's size, a digit
  bytes mp4 = mp4_of(3000, 14);
  mp4[35] ^= 1;  // the media box's size
  bytes gzip = gzip_of(3000, 4);
  gzip[gzip.size() - 8] ^= 1;  // the CRC-32 of what it holds
  bytes gif = gif_of(3000, 3);
  gif[13 + 768 + 7] ^= 1;  // the image's height: its codes give another count of pixels
  const struct {
    const char* format;
    bytes original;
    const char* answers;  // for keys of 0, 1, 5, 12, 20 and 31 bytes
  } cases[] = {
      {"PNG, a wrong CRC", png, "gggg gggg gggg gggg pppp ...."},
      {"ZIP, a wrong offset", zip, "gggg SSSS gggg xxxx xxxx xxxx"},
      {".deb, a wrong size", deb, "gggg gggg gggg gggg gggg gggg"},
      {"MP4, a wrong size", mp4, ".... .... .... .... .... ...."},
      {"gzip, a wrong CRC", gzip, "gggg gggg .... .... .... ...."},
      {"GIF, a wrong height", gif, ".... .... .... .... .... ...."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answers_for(c.original), c.answers) << c.format;
    for (const std::size_t length : key_lengths) {
      const bytes key = key_of(length, true, static_cast<std::uint32_t>(100 + length));
      const found_key found = find_key(written(c.original, key, keyadd::direction::add));
      EXPECT_FALSE(found.how == certainty::sure && found.why.starts_with("the file is"))
          << c.format << ", a key of " << length << ": " << found.why;
    }
  }
}

// Under a period whose columns the fixed bytes all give, nothing may show the zero that ends
// the key: a key as long as a multiple of the period, with other bytes there, explains the file
// as well. A GIF of 103 bytes (three frames of 3 by 2 pixels) under a key of 47 bytes of "@":
// the key of 7 "@" gives an original wrong in 10 bytes, each in a field no check reads.
TEST(file_formats, a_key_whose_ending_zero_nothing_shows_is_a_guess) {
  const std::string_view gif =
      "\x47\x49\x46\x38\x39\x61\x03\x00\x02\x00\x80\x00\x00\x00\x01\x02\x03\x04\x05\x21\xff\x0b\x4e"
      "\x45\x54\x53\x43\x41\x50\x45\x32\x2e\x30\x03\x01\x00\x00\x00\x21\xf9\x04\x09\x1e\x00\x20\x00"
      "\x2c\x00\x00\x00\x00\x03\x00\x02\x00\x00\x02\x03\x44\x62\x51\x00\x2c\x00\x00\x00\x00\x03\x00"
      "\x02\x00\x00\x02\x03\x44\x0c\x50\x00\x21\xf9\x04\x00\x2d\x00\x64\x00\x2c\x00\x00\x00\x00\x03"
      "\x00\x02\x00\x00\x02\x03\x04\x82\x50\x00\x3b"sv;
  const bytes original(gif.begin(), gif.end());
  ASSERT_EQ(original.size(), 103U);
  EXPECT_EQ(find_key(original).how, certainty::sure);
  const found_key found = find_key(written(original, bytes(47, '@'), keyadd::direction::add));
  EXPECT_NE(found.how, certainty::sure) << keyadd::escaped(found.key) << ": " << found.why;
  // Under the key of 7, that key is right, sure or not.
  const found_key seven = find_key(written(original, bytes(7, '@'), keyadd::direction::add));
  EXPECT_EQ(keyadd::escaped(seven.key), "@@@@@@@");
}

}  // namespace
