// SPDX-License-Identifier: MIT
// Words as a POSIX shell takes them back, byte for byte: for the commands keyfind prints.
#pragma once

#include <span>
#include <string>

namespace keyadd {

// The word quoted for a POSIX shell: as it is when it needs no quotes, in single quotes when it
// reads as typed text, and otherwise as "$(printf '...')" with each byte that cannot be typed
// as an octal escape. Command substitution drops trailing line feeds, so a word that ends in one
// cannot be given this way: ends_in_line_feed tells the caller to say so.
std::string shell_quoted(std::span<const unsigned char> word);

inline bool ends_in_line_feed(std::span<const unsigned char> word) {
  return !word.empty() && word.back() == '\n';
}

}  // namespace keyadd
