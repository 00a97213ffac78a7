// SPDX-License-Identifier: MIT
#include "shell_quote.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "find_key.hpp"

namespace keyadd {

namespace {

// Compares plain byte values, so the locale plays no part and bytes from 0x80 up always need
// quoting.
bool needs_no_quotes(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') ||
         std::string_view("_./:@%+=,-").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::string shell_quoted(std::span<const unsigned char> word) {
  // all_of holds for an empty word, which unquoted would vanish from the command line.
  if (!word.empty() && std::all_of(word.begin(), word.end(), needs_no_quotes)) {
    return {word.begin(), word.end()};
  }
  const bool typed = reads_as_typed(word);
  std::string quoted = typed ? "'" : "\"$(printf '";
  for (const unsigned char byte : word) {
    if (byte == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them; printf's format is
      // single-quoted too, so this serves both forms.
      quoted += "'\\''";
    } else if (!typed && (byte < 0x20 || byte >= 0x7F || byte == '\\' || byte == '%')) {
      char escape[8];
      // Always three digits, so that a digit after it stays separate: a line feed and then 1 give
      // \0121.
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      quoted += escape;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  quoted += typed ? "'" : "')\"";
  return quoted;
}

}  // namespace keyadd
