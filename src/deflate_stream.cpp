// SPDX-License-Identifier: MIT
#include "deflate_stream.hpp"

#include <array>
#include <vector>

namespace keyadd {

std::uint32_t crc32_of(std::span<const unsigned char> bytes, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t value = n;
      for (int bit = 0; bit < 8; ++bit) {
        value = (value >> 1) ^ (0xEDB88320U & (0U - (value & 1U)));
      }
      made[n] = value;
    }
    return made;
  }();
  crc = ~crc;
  for (const unsigned char byte : bytes) {
    crc = table[(crc ^ byte) & 0xFFU] ^ (crc >> 8);
  }
  return ~crc;
}

namespace {

// The input's bits, least significant first; reading past its end sets ran_out and gives 0s.
class bit_reader {
 public:
  explicit bit_reader(std::span<const unsigned char> input) : input_(input) {}

  unsigned bits(unsigned count) {
    unsigned value = 0;
    for (unsigned k = 0; k < count; ++k) {
      if (at_ / 8 >= input_.size()) {
        ran_out = true;
        return 0;
      }
      value |= ((input_[at_ / 8] >> (at_ % 8)) & 1U) << k;
      ++at_;
    }
    return value;
  }
  void to_a_byte() { at_ = (at_ + 7) / 8 * 8; }
  void skip_bytes(std::uint64_t count) { at_ += 8 * count; }
  std::uint64_t byte_position() const { return (at_ + 7) / 8; }
  bool ran_out = false;

 private:
  std::span<const unsigned char> input_;
  std::uint64_t at_ = 0;
};

constexpr unsigned longest_code = 15;

// A canonical Huffman code from its codes' lengths, decoded a bit at a time.
struct huffman {
  std::array<std::uint16_t, longest_code + 1> count{};
  std::vector<std::uint16_t> symbol;
  int left = 0;  // below 0: more codes than the lengths allow; above: some left unused
  unsigned used = 0;

  explicit huffman(std::span<const std::uint8_t> lengths) {
    for (const std::uint8_t length : lengths) {
      ++count[length];
    }
    std::array<std::uint16_t, longest_code + 2> offset{};
    left = 1;
    for (unsigned length = 1; length <= longest_code; ++length) {
      left = left * 2 - count[length];
      used += count[length];
      offset[length + 1] = static_cast<std::uint16_t>(offset[length] + count[length]);
    }
    if (used == 0) {
      left = 0;  // no code at all: fine until one is needed
    }
    symbol.resize(used);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) {
        symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
      }
    }
  }
  bool complete() const { return left == 0 && used > 0; }
  // As the decoders allow: complete, or a single code of one bit.
  bool usable() const { return left == 0 || (used == 1 && count[1] == 1); }

  // The next symbol, or -1 for a code that the lengths leave unused.
  int decode(bit_reader& in) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= longest_code; ++length) {
      code |= static_cast<int>(in.bits(1));
      const int here = count[length];
      if (code - first < here) {
        return symbol[static_cast<std::size_t>(index + code - first)];
      }
      index += here;
      first = (first + here) << 1;
      code <<= 1;
      if (in.ran_out) {
        return -1;
      }
    }
    return -1;
  }
};

constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class inflater {
 public:
  inflater(std::span<const unsigned char> input, std::uint64_t most_output)
      : in_(input), input_(input), most_output_(most_output) {}

  inflated run() {
    for (bool final = false; !final;) {
      final = in_.bits(1) == 1;
      const unsigned type = in_.bits(2);
      if (in_.ran_out) {
        return ended(inflated::ending::cut_short);
      }
      const inflated::ending block = type == 0   ? stored()
                                     : type == 1 ? fixed()
                                     : type == 2 ? dynamic()
                                                 : inflated::ending::invalid;
      if (block != inflated::ending::whole) {
        return ended(block);
      }
    }
    found_.crc = crc32_of(output_);
    return ended(inflated::ending::whole);
  }

 private:
  inflated ended(inflated::ending how) {
    found_.how = how;
    found_.consumed = in_.byte_position();
    found_.output_size = output_.size();
    return found_;
  }

  inflated::ending stored() {
    in_.to_a_byte();
    const unsigned length = in_.bits(16);
    const unsigned complement = in_.bits(16);
    if (in_.ran_out) {
      return inflated::ending::cut_short;
    }
    if ((length ^ 0xFFFFU) != complement) {
      return inflated::ending::invalid;
    }
    const std::uint64_t at = in_.byte_position();
    if (at + length > input_.size()) {
      return inflated::ending::cut_short;
    }
    if (output_.size() + length > most_output_) {
      return inflated::ending::too_long;
    }
    output_.insert(output_.end(), input_.begin() + static_cast<std::ptrdiff_t>(at),
                   input_.begin() + static_cast<std::ptrdiff_t>(at + length));
    in_.skip_bytes(length);
    return inflated::ending::whole;
  }

  inflated::ending fixed() {
    static const huffman literals = [] {
      std::array<std::uint8_t, 288> lengths{};
      for (std::size_t s = 0; s < lengths.size(); ++s) {
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      }
      return huffman(lengths);
    }();
    static const huffman distances = [] {
      std::array<std::uint8_t, 30> lengths{};
      lengths.fill(5);
      return huffman(lengths);
    }();
    return codes(literals, distances);
  }

  inflated::ending dynamic() {
    const unsigned literal_count = in_.bits(5) + 257;
    const unsigned distance_count = in_.bits(5) + 1;
    const unsigned length_code_count = in_.bits(4) + 4;
    if (literal_count > 286 || distance_count > 30) {
      return inflated::ending::invalid;
    }
    static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> length_lengths{};
    for (unsigned k = 0; k < length_code_count; ++k) {
      length_lengths[order[k]] = static_cast<std::uint8_t>(in_.bits(3));
    }
    if (in_.ran_out) {
      return inflated::ending::cut_short;
    }
    const huffman length_code(length_lengths);
    if (!length_code.complete()) {
      return inflated::ending::invalid;
    }
    std::vector<std::uint8_t> lengths;
    while (lengths.size() < literal_count + distance_count) {
      const int symbol = length_code.decode(in_);
      if (in_.ran_out) {
        return inflated::ending::cut_short;
      }
      if (symbol < 16) {
        lengths.push_back(static_cast<std::uint8_t>(symbol));
        continue;
      }
      if (symbol == 16 && lengths.empty()) {
        return inflated::ending::invalid;
      }
      const std::uint8_t repeated = symbol == 16 ? lengths.back() : 0;
      const unsigned times = symbol == 16   ? 3 + in_.bits(2)
                             : symbol == 17 ? 3 + in_.bits(3)
                                            : 11 + in_.bits(7);
      if (lengths.size() + times > literal_count + distance_count) {
        return inflated::ending::invalid;
      }
      lengths.insert(lengths.end(), times, repeated);
    }
    if (lengths[256] == 0) {
      return inflated::ending::invalid;  // no code to end the block with
    }
    const std::span<const std::uint8_t> all(lengths);
    const huffman literals(all.first(literal_count));
    const huffman distances(all.subspan(literal_count));
    if (!literals.usable() || !distances.usable()) {
      return inflated::ending::invalid;
    }
    ++found_.complete_code_tables;
    return codes(literals, distances);
  }

  inflated::ending codes(const huffman& literals, const huffman& distances) {
    for (;;) {
      const int symbol = literals.decode(in_);
      if (in_.ran_out) {
        return inflated::ending::cut_short;
      }
      if (symbol < 0 || symbol > 285) {
        return inflated::ending::invalid;
      }
      if (symbol < 256) {
        if (output_.size() >= most_output_) {
          return inflated::ending::too_long;
        }
        output_.push_back(static_cast<unsigned char>(symbol));
        continue;
      }
      if (symbol == 256) {
        return inflated::ending::whole;
      }
      const auto l = static_cast<std::size_t>(symbol - 257);
      const unsigned length = length_base[l] + in_.bits(length_extra[l]);
      const int d = distances.decode(in_);
      if (in_.ran_out) {
        return inflated::ending::cut_short;
      }
      if (d < 0 || d > 29) {
        return inflated::ending::invalid;
      }
      const auto di = static_cast<std::size_t>(d);
      const std::uint64_t distance = distance_base[di] + in_.bits(distance_extra[di]);
      if (in_.ran_out) {
        return inflated::ending::cut_short;
      }
      if (distance > output_.size()) {
        return inflated::ending::invalid;
      }
      if (output_.size() + length > most_output_) {
        return inflated::ending::too_long;
      }
      for (unsigned k = 0; k < length; ++k) {
        output_.push_back(output_[output_.size() - distance]);
      }
    }
  }

  bit_reader in_;
  std::span<const unsigned char> input_;
  std::uint64_t most_output_;
  std::vector<unsigned char> output_;
  inflated found_;
};

}  // namespace

inflated inflate(std::span<const unsigned char> input, std::uint64_t most_output) {
  return inflater(input, most_output).run();
}

}  // namespace keyadd
