// SPDX-License-Identifier: MIT
// The key's place on a Windows command line, found as CommandLineToArgvW splits the line: the
// whole raw spelling of the last word, however it is quoted, and never another word.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform_windows_command_line.hpp"

namespace {

using keyadd::platform::last_word;

TEST(command_line, the_last_word_is_found_in_its_raw_spelling) {
  const struct {
    std::string_view line;
    std::string_view key;  // the raw last word, as it stands in the line
  } cases[] = {
      {"keyadd.exe IN o.bin key", "key"},
      {"keyadd.exe IN o.bin key  \t ", "key"},
      {"keyadd.exe\tIN\to.bin\tkey", "key"},
      // Quotes, as the program's split reads them: the word is every character of them.
      {"keyadd.exe IN o.bin pass\\\"word", "pass\\\"word"},  // \" is a quote (PowerShell 7.3)
      {"keyadd.exe IN o.bin my\" \"secret", "my\" \"secret"},
      {"keyadd.exe IN pw.bin p\"w\"", "p\"w\""},  // not "pw" inside the output's name
      {"keyadd.exe IN o.bin \"my secret\"", "\"my secret\""},
      {"keyadd.exe IN o.bin \"\"", "\"\""},
      {"keyadd.exe IN o.bin \"x\"\"y z\"", "z\""},  // "" is a quote that leaves the quotes
      {"keyadd.exe IN o.bin \"a b\\\\\"", "\"a b\\\\\""},    // \\" : a backslash, then a quote
      {"keyadd.exe IN o.bin \"a b\\\" c", "\"a b\\\" c"},    // \" keeps the quotes open
      {"keyadd.exe IN o.bin key\\\\", "key\\\\"},
      {"keyadd.exe IN o.bin a\"b c\"d e", "e"},
      // A key equal to another word, or inside one: only the last word.
      {"keyadd.exe IN IN IN", "IN"},
      {"keyadd.exe IN secret.bin secret", "secret"},
      // The program's name is split by its own rule: up to the next quote, spaces and all.
      {"\"C:\\Program Files\\keyadd.exe\" IN o.bin key", "key"},
      {"\"C:\\a b\\keyadd.exe\"IN o.bin key", "key"},
      // No backslash escapes a quote there: the name is "C:\a \", and a quote opens after exe.
      {"\"C:\\a \\\" b\\keyadd.exe\" IN o.bin \"a b\"", "b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    const auto span = last_word(c.line);
    ASSERT_LE(span.begin, span.end);
    ASSERT_LE(span.end, c.line.size());
    EXPECT_EQ(c.line.substr(span.begin, span.end - span.begin), c.key);
    EXPECT_EQ(span.end, c.line.find_last_not_of(" \t") + 1);
  }
  // Wide lines, as Windows hands them over.
  const std::wstring_view wide = L"keyadd.exe IN o.bin my\" \"secret";
  const auto span = last_word(wide);
  EXPECT_EQ(wide.substr(span.begin), L"my\" \"secret");
}

TEST(command_line, a_line_without_words_after_the_name_has_no_last_word) {
  for (const std::string_view line : {"", "keyadd.exe", "keyadd.exe   ", "\"a b.exe\""}) {
    SCOPED_TRACE(std::string(line));
    const auto span = last_word(line);
    EXPECT_EQ(span.begin, span.end);
  }
}

}  // namespace
