// SPDX-License-Identifier: MIT
// Files made by the tests, as the files whose key is looked for are: prose, binary data with
// many zeros and a hex dump of it, random bytes; keys, typed or of any bytes; and
// what keyadd or keysub writes of them. Seeded: the same bytes every run.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "key_stream.hpp"

namespace keyadd::testing::samples {

using bytes = std::vector<unsigned char>;

inline bytes as_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Prose of the words given picked at random, more often the earlier ones, in sentences and
// lines as a letter or a manual has them.
inline bytes prose_of(std::span<const char* const> words, std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  std::size_t line = 0;
  bool sentence_start = true;
  while (text.size() < size) {
    // Zipf-like: the square of a uniform number favours the first words.
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    std::string word = words[static_cast<std::size_t>(u * u * static_cast<double>(words.size()))];
    if (sentence_start && word[0] >= 'a' && word[0] <= 'z') {
      word[0] = static_cast<char>(word[0] - 'a' + 'A');
    }
    sentence_start = random() % 12 == 0;
    word += sentence_start ? (random() % 4 == 0 ? "," : ".") : "";
    if (line + word.size() > 72) {
      text += '\n';
      line = 0;
    } else if (line > 0) {
      text += ' ';
      ++line;
    }
    text += word;
    line += word.size();
  }
  return as_bytes(text.substr(0, size));
}

// Prose of common English words.
inline bytes text_of(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {
      "the",     "of",     "and",     "to",     "a",     "in",     "is",      "it",     "that",
      "was",     "for",    "on",      "are",    "with",  "as",     "be",      "at",     "one",
      "have",    "this",   "from",    "by",     "not",   "but",    "what",    "all",    "were",
      "when",    "we",     "there",   "can",    "an",    "your",   "which",   "their",  "said",
      "if",      "do",     "will",    "each",   "about", "how",    "up",      "out",    "them",
      "then",    "she",    "many",    "some",   "so",    "these",  "would",   "other",  "into",
      "has",     "more",   "her",     "two",    "like",  "him",    "see",     "time",   "could",
      "no",      "make",   "than",    "first",  "been",  "its",    "who",     "now",    "people",
      "my",      "made",   "over",    "did",    "down",  "only",   "way",     "find",   "use",
      "may",     "water",  "long",    "little", "very",  "after",  "words",   "called", "just",
      "where",   "most",   "know",    "file",   "key",   "letter", "morning", "river",  "friend",
      "written", "stream", "program", "output",
  };
  return prose_of(words, size, seed);
}

// Prose of common Russian words in UTF-8: two bytes a letter, most of them D0 or D1 first.
inline bytes russian_text_of(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {
      "и",       "в",    "не",    "на",     "я",         "что",    "он",     "с",     "это",
      "как",     "а",    "по",    "но",     "они",       "к",      "у",      "мы",    "из",
      "за",      "вы",   "так",   "же",     "от",        "для",    "файл",   "ключ",  "все",
      "она",     "был",  "его",   "только", "если",      "когда",  "уже",    "или",   "время",
      "человек", "дело", "жизнь", "день",   "рука",      "работа", "слово",  "место", "вопрос",
      "письмо",  "утро", "река",  "друг",   "программа", "строка", "данные",
  };
  return prose_of(words, size, seed);
}

// The text in UTF-16, each character's zero byte first (big-endian) or second (little-endian).
inline bytes utf16_text_of(std::size_t size, std::uint32_t seed, bool big_endian) {
  bytes data;
  for (const unsigned char character : text_of(size / 2, seed)) {
    data.push_back(big_endian ? 0 : character);
    data.push_back(big_endian ? character : 0);
  }
  return data;
}

// Binary data that is mostly zeros, as in an executable's tables and code: the rest mostly a few
// common values (opcodes, small numbers), some of any value.
inline bytes zeros_of(std::size_t size, std::uint32_t seed) {
  static constexpr unsigned char common[] = {0x48, 0x89, 0x8B, 0xFF, 0xE8, 0x0F, 0x01, 0x08};
  std::mt19937 random(seed);
  bytes data(size);
  for (unsigned char& byte : data) {
    const unsigned kind = random() % 10;
    byte = kind < 7 ? 0 : kind < 9 ? common[random() % 8] : static_cast<unsigned char>(random());
  }
  return data;
}

// A hex dump of such data, as od prints it past 16 MiB: an octal offset of 8 digits and 16 bytes
// a line, each a space and two hex digits, in lines of 57 bytes: every third byte but the
// offset's is a space.
inline bytes hex_dump_of(std::size_t size, std::uint32_t seed) {
  const bytes data = zeros_of(size / 3 + 16, seed);
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    std::string offset;
    for (std::size_t rest = (std::size_t{1} << 24) + 16 * line; offset.size() < 8; rest /= 8) {
      offset.insert(offset.begin(), static_cast<char>('0' + rest % 8));
    }
    text += offset;
    for (std::size_t i = 16 * line; i < 16 * line + 16; ++i) {
      text += ' ';
      text += "0123456789abcdef"[data[i % data.size()] >> 4];
      text += "0123456789abcdef"[data[i % data.size()] & 15];
    }
    text += '\n';
  }
  return as_bytes(text.substr(0, size));
}

inline bytes random_of(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  bytes data(size);
  for (unsigned char& byte : data) {
    byte = static_cast<unsigned char>(random());
  }
  return data;
}

inline bytes key_of(std::size_t length, bool typed, std::uint32_t seed) {
  std::mt19937 random(seed);
  bytes key(length);
  for (unsigned char& byte : key) {
    byte = static_cast<unsigned char>(typed ? 0x20 + random() % 95 : 1 + random() % 255);
  }
  return key;
}

// What keyadd (or keysub) writes for the original and the key.
inline bytes written(bytes data, const bytes& key, keyadd::direction direction) {
  keyadd::key_stream stream(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                            direction);
  stream.apply(data);
  return data;
}

}  // namespace keyadd::testing::samples
