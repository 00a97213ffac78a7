// SPDX-License-Identifier: MIT
#include "format_signatures.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "column_fit.hpp"
#include "key_stream.hpp"
#include "known_piece.hpp"

namespace keyadd {

namespace {

// CRC-32 as PNG, ZIP and gzip compute it (the polynomial 0xEDB88320, bits reflected).
std::uint32_t crc32_of(std::span<const unsigned char> bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

// A PNG image's header chunk (bytes 8 - 32) ends with the CRC of its type and data.
bool png_header_checks(std::span<const unsigned char> start) {
  const std::uint32_t stored = std::uint32_t{start[29]} << 24 | std::uint32_t{start[30]} << 16 |
                               std::uint32_t{start[31]} << 8 | start[32];
  return crc32_of(start.subspan(12, 17)) == stored;
}

// The first bytes that a file format fixes: a few bytes of the original for free. They give the
// key where they cover its every column; as the known piece, two periods of them are a guess,
// and where the format checks itself soon after (PNG's header's CRC), that check makes it sure.
struct signature {
  const char* format;
  std::string_view start;
  std::size_t checked = 0;  // the bytes that check reads, 0 for none
  bool (*check)(std::span<const unsigned char> original_start) = nullptr;
};

using namespace std::string_view_literals;

const signature signatures[] = {
    {"a PNG image", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, 33, png_header_checks},
    {"a JPEG image", "\xff\xd8\xff\xe0\0\x10JFIF\0"sv},
    {"a GIF image", "GIF89a"sv},
    {"a GIF image", "GIF87a"sv},
    {"a PDF document", "%PDF-1."sv},
    {"a gzip file (gzip -n)", "\x1f\x8b\x08\0\0\0\0\0\x02\x03"sv},  // -9n, as Debian packs
    {"a gzip file (gzip -n)", "\x1f\x8b\x08\0\0\0\0\0\0\x03"sv},
    {"an xz file", "\xfd\x37zXZ\0"sv},
    {"a 7-Zip archive", "7z\xbc\xaf\x27\x1c"sv},
    {"a ZIP archive", "PK\x03\x04"sv},
};

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The original's first bytes: the file's, with the key as keysub takes it away.
std::vector<unsigned char> taken_away(std::span<const unsigned char> file,
                                      std::span<const unsigned char> key, std::size_t length) {
  std::vector<unsigned char> original(file.begin(),
                                      file.begin() + static_cast<std::ptrdiff_t>(length));
  key_stream stream(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                    direction::subtract);
  if (!stream.ready()) {
    throw std::bad_alloc();
  }
  stream.apply(original);
  return original;
}

}  // namespace

std::optional<found_key> key_from_signature(std::span<const unsigned char> start,
                                            std::size_t max_length) {
  std::optional<found_key> guess;
  for (const signature& format : signatures) {
    const std::span<const unsigned char> known = bytes_of(format.start);
    if (start.size() < std::max(known.size(), format.checked)) {
      continue;
    }
    const stream_piece stream{{0, start}, known, 0};
    const std::string starts = std::string("the file starts as ") + format.format + " does";
    if (is_unchanged(stream)) {
      if (!guess) {
        guess = found_key{};
        guess->how = certainty::guess;
        guess->why = starts + ", unchanged: it may be its own original (an empty key)";
      }
      continue;
    }
    for (std::size_t period = 2; period <= known.size() && period <= max_length + 1; ++period) {
      if (!fits_period(stream, period)) {
        continue;
      }
      found_key found;
      found.how = certainty::guess;
      found.key = key_from_stream(stream, period);
      found.written_by_keysub = negation_reads_as_typed(found.key);
      if (format.check != nullptr && format.check(taken_away(start, found.key, format.checked))) {
        found.how = certainty::sure;
        found.why = starts + ", and its own checksum agrees";
        return found;
      }
      if (!guess && 2 * period <= known.size()) {
        found.why = starts + ": a guess from its first bytes";
        guess = found;
      }
    }
  }
  return guess;
}

}  // namespace keyadd
