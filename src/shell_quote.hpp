// SPDX-License-Identifier: MIT
// Words as a shell takes them back, byte for byte: for the commands keyfind prints, to be typed
// or pasted into a POSIX shell or into Windows' cmd.exe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keyadd {

// The word quoted for a POSIX shell: as it is when it needs no quotes, in single quotes when it
// reads as typed text, and otherwise as "$(printf '...')" with each byte that cannot be typed
// as an octal escape. Command substitution drops trailing line feeds, so a word that ends in one
// cannot be given this way: ends_in_line_feed tells the caller to use shell_assignment.
std::string shell_quoted(std::span<const unsigned char> word);

inline bool ends_in_line_feed(std::span<const unsigned char> word) {
  return !word.empty() && word.back() == '\n';
}

// A POSIX shell command that sets the variable name to the word and an x after it,
// name=$(printf '...x'): the x keeps the word's trailing line feeds from $(...), and
// "${name%x}" gives the word back, byte for byte.
std::string shell_assignment(std::string_view name, std::span<const unsigned char> word);

// The word quoted for cmd.exe's prompt, such that the program it starts gets it back whole from
// CommandLineToArgvW, or nothing when no Windows command line can carry it: Windows passes
// arguments as UTF-16 text, so the word must be UTF-8 text, without control characters.
// Assumes cmd.exe's default of no delayed expansion, in which "!" is an ordinary character.
std::optional<std::string> cmd_quoted(std::span<const unsigned char> word);

// The word for a person to read: printable ASCII as it is, a backslash doubled, every other
// byte as \xNN.
std::string escaped(std::span<const unsigned char> word);

// Bytes as one line shows them: UTF-8 text as it is, a backslash and every other byte as \xNN
// escapes (a line feed too).
std::string shown_on_a_line(std::span<const unsigned char> bytes);

// A key known only in part: each byte as two hex digits, a byte not known as ??, separated by
// spaces, so that no byte of the key can be taken for one not known.
std::string shown_in_part(std::span<const std::optional<unsigned char>> key);

// The line that reports a key known in part, as keyfind and the page show it: "Key in part:
// 61 ?? 63 (3 bytes, 2 known: each in hex, ?? where not known)."
std::string in_part_line(std::span<const std::optional<unsigned char>> key);

}  // namespace keyadd
