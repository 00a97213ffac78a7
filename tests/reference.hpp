// SPDX-License-Identifier: MIT
// The transform written out byte by byte, as the tests' independent reference.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "key_stream.hpp"

namespace keyadd::testing {

// Output byte n is input byte n plus (or minus) key byte n mod (L + 1), where the byte at
// index L is the key's terminating zero.
inline std::string reference_transform(std::string_view input, std::string_view key,
                                       direction dir = direction::add, std::size_t start = 0) {
  std::string output(input);
  for (std::size_t n = 0; n < input.size(); ++n) {
    const std::size_t index = (start + n) % (key.size() + 1);
    const int k = index < key.size() ? static_cast<unsigned char>(key[index]) : 0;
    const int sum = static_cast<unsigned char>(input[n]) + (dir == direction::add ? k : -k);
    output[n] = static_cast<char>(static_cast<unsigned char>((sum + 256) % 256));
  }
  return output;
}

// Seeded pseudo-random bytes, the same in every run: they repeat with no period, so that an
// offset error in the key stream shows, and so does a block written twice or out of its place.
inline std::string sample_bytes(std::size_t size, std::uint32_t seed = 20261223) {
  std::mt19937 generator(seed);
  std::string text(size, '\0');
  for (std::size_t n = 0; n < size; n += 4) {
    const std::uint32_t bits = generator();
    for (std::size_t k = 0; k < 4 && n + k < size; ++k) {
      text[n + k] = static_cast<char>((bits >> (8 * k)) & 0xff);
    }
  }
  return text;
}

}  // namespace keyadd::testing
