// SPDX-License-Identifier: MIT
#include "shell_quote.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "find_key.hpp"

namespace keyadd {

namespace {

bool is_letter_or_digit(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

bool is_one_of(unsigned char byte, std::string_view set) {
  return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool needs_no_quotes(unsigned char byte) {
  return is_letter_or_digit(byte) || is_one_of(byte, "_./:@%+=,-");
}

// cmd.exe's own: an unquoted word may hold none of them, nor a space.
bool needs_no_quotes_in_cmd(unsigned char byte) {
  return is_letter_or_digit(byte) || is_one_of(byte, "_./:@+-\\");
}

// Builds a word for cmd.exe and CommandLineToArgvW at once. CommandLineToArgvW takes a run of
// backslashes literally except before a quote, where 2n of them give n; so a run is held back
// until what follows it is known. cmd.exe toggles its quoting at every quote character and
// treats & | < > ( ) ^ as its own outside quotes, where a caret makes them plain; so its state
// is followed, quote by quote. It expands %NAME% even inside quotes, so each % stands outside
// the program's quotes, with a quote right after it: no variable's name starts with a quote.
class cmd_word {
 public:
  cmd_word() { quote(); }

  void add(unsigned char byte) {
    if (byte == '\\') {
      ++backslashes_;
    } else if (byte == '"') {
      flush_backslashes(2);
      text_ += '\\';
      quote();  // a quote for the program: cmd.exe's quoting toggles all the same
    } else if (byte == '%') {
      flush_backslashes(2);
      quote();
      text_ += '%';
      quote();
    } else {
      flush_backslashes(1);
      if (!cmd_quoting_ && is_one_of(byte, "&|<>()^")) {
        text_ += '^';
      }
      text_ += static_cast<char>(byte);
    }
  }

  std::string finished() {
    flush_backslashes(2);
    quote();
    return text_;
  }

 private:
  void quote() {
    text_ += '"';
    cmd_quoting_ = !cmd_quoting_;
  }

  void flush_backslashes(std::size_t times) {
    text_.append(backslashes_ * times, '\\');
    backslashes_ = 0;
  }

  std::string text_;
  std::size_t backslashes_ = 0;
  bool cmd_quoting_ = false;
};

// The bytes in single quotes, each ' as '\'' and, in a format for printf, each byte that cannot
// be typed, \ and % as an octal escape.
std::string single_quoted(std::span<const unsigned char> word, bool printf_format) {
  std::string quoted = "'";
  for (const unsigned char byte : word) {
    if (byte == '\'') {
      quoted += "'\\''";
    } else if (printf_format && (byte < 0x20 || byte >= 0x7F || byte == '\\' || byte == '%')) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      quoted += escape;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  return quoted + "'";
}

}  // namespace

std::string shell_quoted(std::span<const unsigned char> word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), needs_no_quotes)) {
    return {word.begin(), word.end()};
  }
  if (reads_as_typed(word)) {
    return single_quoted(word, false);
  }
  return "\"$(printf " + single_quoted(word, true) + ")\"";
}

std::string shell_assignment(std::string_view name, std::span<const unsigned char> word) {
  std::vector<unsigned char> kept(word.begin(), word.end());
  kept.push_back('x');
  return std::string(name) + "=$(printf " + single_quoted(kept, true) + ")";
}

std::optional<std::string> cmd_quoted(std::span<const unsigned char> word) {
  if (!reads_as_typed(word)) {
    return std::nullopt;
  }
  if (!word.empty() && std::all_of(word.begin(), word.end(), needs_no_quotes_in_cmd)) {
    return std::string(word.begin(), word.end());
  }
  cmd_word quoted;
  for (const unsigned char byte : word) {
    quoted.add(byte);
  }
  return quoted.finished();
}

std::string escaped(std::span<const unsigned char> word) {
  std::string text;
  for (const unsigned char byte : word) {
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text;
}

std::string shown_on_a_line(std::span<const unsigned char> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = bytes[i];
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && i + length <= bytes.size() && reads_as_typed(bytes.subspan(i, length))) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
      i += length;
    } else {
      text += escaped(bytes.subspan(i, 1));
      ++i;
    }
  }
  return text;
}

std::string shown_in_part(std::span<const std::optional<unsigned char>> key) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const std::optional<unsigned char>& byte : key) {
    text += text.empty() ? "" : " ";
    text += byte ? std::string{digits[*byte >> 4], digits[*byte & 15]} : std::string("??");
  }
  return text;
}

std::string in_part_line(std::span<const std::optional<unsigned char>> key) {
  const auto known = std::count_if(key.begin(), key.end(),
                                   [](const std::optional<unsigned char>& byte) { return byte; });
  return "Key in part: " + shown_in_part(key) + " (" + std::to_string(key.size()) +
         (key.size() == 1 ? " byte, " : " bytes, ") + std::to_string(known) +
         " known: each in hex, ?? where not known).";
}

}  // namespace keyadd
