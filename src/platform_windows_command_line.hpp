// SPDX-License-Identifier: MIT
// Where the last word of a Windows command line stands, as CommandLineToArgvW splits it (the
// program's own split), so that the key can be blanked there however it was quoted. Free of
// Windows itself, so that it is tested everywhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace keyadd::platform {

struct text_span {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character; begin == end when there is no such word
};

// The raw span of the last word after the program's name: from its first character to the
// blank outside quotes that ends it, or the line's end. Quotes and backslashes count as
// CommandLineToArgvW counts them: 2n backslashes and a quote give n backslashes and open or
// close a quoted part, 2n + 1 give a literal quote, and a quote right after a closing one is a
// literal quote that leaves the quoted part.
template <typename Char>
text_span last_word(std::basic_string_view<Char> line) {
  const auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  std::size_t at = 0;
  // The program's name: up to the next quote if it starts with one, else up to a blank.
  if (at < line.size() && line[at] == Char('"')) {
    ++at;
    while (at < line.size() && line[at++] != Char('"')) {
    }
  } else {
    while (at < line.size() && !blank(line[at])) {
      ++at;
    }
  }
  text_span word{line.size(), line.size()};
  bool in_word = false;
  unsigned quotes = 0;  // 1 inside a quoted part
  std::size_t backslashes = 0;
  while (at < line.size()) {
    const Char c = line[at];
    if (blank(c) && quotes == 0) {
      if (in_word) {
        word.end = at;
        in_word = false;
      }
      backslashes = 0;
      ++at;
      continue;
    }
    if (!in_word) {
      word = {at, line.size()};
      in_word = true;
    }
    ++at;
    if (c == Char('\\')) {
      ++backslashes;
    } else if (c == Char('"')) {
      quotes += (backslashes % 2 == 0) ? 1 : 0;
      backslashes = 0;
      for (; at < line.size() && line[at] == Char('"'); ++at) {
        ++quotes;
      }
      quotes %= 3;
      if (quotes == 2) {
        quotes = 0;
      }
    } else {
      backslashes = 0;
    }
  }
  return word;
}

}  // namespace keyadd::platform
