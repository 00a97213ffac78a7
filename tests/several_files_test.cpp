// SPDX-License-Identifier: MIT
// Several files under one key or under a few: their columns pooled, so that short notes give a
// key that none gives alone, and the files that do not fit it set apart with keys of their own.
#include "several_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "format_samples.hpp"
#include "key_stream.hpp"
#include "sample_files.hpp"
#include "shell_quote.hpp"

namespace {

using namespace keyadd::testing::samples;
using keyadd::certainty;
using keyadd::file_group;
using keyadd::file_piece;
using namespace std::string_view_literals;

// Each file whole, as its one piece.
struct several {
  std::vector<bytes> data;
  std::vector<std::vector<file_piece>> files() const {
    std::vector<std::vector<file_piece>> pieces;
    for (const bytes& file : data) {
      pieces.push_back({{0, file}});
    }
    return pieces;
  }
};

// The groups as text: each its files' places and its key, escaped, or "-" for none.
std::string shown(const std::vector<file_group>& groups) {
  std::string text;
  for (const file_group& group : groups) {
    text += text.empty() ? "" : " | ";
    for (const std::size_t f : group.files) {
      text += std::to_string(f) + ",";
    }
    text += group.found.how == certainty::nothing ? "-" : keyadd::escaped(group.found.key);
  }
  return text;
}

TEST(several_files, share_a_key_that_none_gives_alone) {
  const bytes key = as_bytes("sixteen byte key");
  several notes;
  for (std::uint32_t n = 0; n < 20; ++n) {
    notes.data.push_back(written(text_of(100, 10 + n), key, keyadd::direction::add));
  }
  const std::vector<file_group> groups = keyadd::find_keys(notes.files());
  EXPECT_EQ(shown(groups), "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,sixteen byte key");
  EXPECT_EQ(groups.front().found.how, certainty::sure) << groups.front().found.why;
  // One note alone is too short to be sure of it.
  const auto one = notes.files();
  EXPECT_NE(keyadd::find_key(one.front()).how, certainty::sure);
}

TEST(several_files, that_two_keys_wrote_come_in_two_groups) {
  const bytes first = as_bytes("first key");
  const bytes second = as_bytes("another, longer key");
  several notes;
  for (std::uint32_t n = 0; n < 12; ++n) {
    notes.data.push_back(
        written(text_of(400, 30 + n), n % 3 == 1 ? second : first, keyadd::direction::add));
  }
  notes.data.push_back(random_of(400, 5));  // compressed data: no key
  EXPECT_EQ(shown(keyadd::find_keys(notes.files())),
            "0,2,3,5,6,8,9,11,first key | 1,4,7,10,another, longer key | 12,-");
}

// Where no key of them all fits any file and one file's own key fits both, but the key of the
// two fits neither, each is given its own key, once, and the search ends.
TEST(several_files, give_each_file_one_group_where_no_key_fits_two) {
  several files;
  files.data.push_back(as_bytes("`"));
  files.data.push_back(
      written(as_bytes("Hello there, this is a letter to Anna about the weather and the key.\n"),
              as_bytes("abc"), keyadd::direction::add));
  EXPECT_EQ(shown(keyadd::find_keys(files.files())), "0,- | 1,abc");
}

// A format's structure is one file's: pooled, the files' pieces all stand at the stream's
// start, and a check reads the first file alone. An unkeyed GIF beside a keyed one must not
// lend its empty key, sure, to the other, nor its certainty to a key that is a guess.
TEST(several_files, weigh_a_format_on_each_file_alone) {
  several files;
  files.data.push_back(gif_of(1200, 3));
  // A GIF87a of 101 bytes, keyed with sixteen "e": alone, the empty key is a guess for it.
  const std::string_view keyed =
      "\xac\xae\xab\x9d\x9c\xc6\x68\x65\x66\x65\x18\x65\x65\x65\x65\x65\x11\x76\x76\x87\x87\x87"
      "\x98\x98\x98\xa9\xa9\xa9\xba\xba\xba\xcb\xcb\x66\xdc\xdc\xdc\xed\xed\xed\xfe\xfe\xfe\x0f"
      "\x0f\x0f\x20\x20\x20\x31\xcc\x31\x42\x42\x42\x53\x53\x53\x64\x64\x64\x91\x65\x65\x65\x65"
      "\x68\x00\x66\x65\xe7\x65\x65\x65\x89\x89\x89\xad\xad\xad\xd2\xd2\xd2\xf6\x91\xf6\x1b\x1b"
      "\x1b\x3f\x3f\x3f\x64\x64\x64\x68\x67\x6d\xff\x65\xa0"sv;
  files.data.emplace_back(keyed.begin(), keyed.end());
  for (const file_group& group : keyadd::find_keys(files.files())) {
    const bool keyed_one_in_it =
        std::find(group.files.begin(), group.files.end(), 1) != group.files.end();
    if (keyed_one_in_it) {
      EXPECT_NE(group.found.how, certainty::sure) << keyadd::escaped(group.found.key);
    }
  }
}

// The key that fits most of all the files may be the later files' key: the first file's group
// still comes first, as keyfind's --raw and the page take it.
TEST(several_files, give_the_first_files_group_first) {
  several notes;
  for (std::uint32_t n = 0; n < 12; ++n) {
    notes.data.push_back(written(text_of(150, 60 + n),
                                 as_bytes(n < 6 ? "one shared key!!" : "other"),
                                 keyadd::direction::add));
  }
  EXPECT_EQ(shown(keyadd::find_keys(notes.files())),
            "0,1,2,3,4,5,one shared key!! | 6,7,8,9,10,11,other");
}

}  // namespace
