// SPDX-License-Identifier: MIT
// Small files of the formats whose fixed bytes and structure keyfind reads, made as their
// programs make them: a PNG image, a ZIP archive, a program for Linux and one for Windows, a
// Debian package and so on, each with its checksums and lengths right, its compressed parts
// random bytes and its other parts text. Seeded: the same bytes every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sample_files.hpp"

namespace keyadd::testing::samples {

// Bytes put together field by field.
struct built {
  bytes data;

  built& text(std::string_view part) {
    data.insert(data.end(), part.begin(), part.end());
    return *this;
  }
  built& raw(const bytes& part) {
    data.insert(data.end(), part.begin(), part.end());
    return *this;
  }
  built& zeros(std::size_t count) {
    data.insert(data.end(), count, 0);
    return *this;
  }
  built& little(std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    return *this;
  }
  built& big(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    return *this;
  }
  void put_little(std::size_t at, std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      data[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
  }
  std::size_t size() const { return data.size(); }
};

// CRC-32 as PNG and ZIP have it, computed bit by bit.
inline std::uint32_t crc_of(const bytes& data, std::size_t from = 0, std::size_t count = ~0UL) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = from; i < data.size() && i - from < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

inline built& png_chunk(built& file, std::string_view type, const bytes& content) {
  file.big(content.size(), 4);
  const std::size_t typed_at = file.size();
  file.text(type).raw(content);
  return file.big(crc_of(file.data, typed_at), 4);
}

// A PNG image of 32 x 32 pixels whose compressed data are random bytes.
inline bytes png_of(std::size_t size, std::uint32_t seed) {
  built file;
  file.text("\x89PNG\r\n\x1a\n");
  png_chunk(file, "IHDR", {0, 0, 0, 32, 0, 0, 0, 32, 8, 6, 0, 0, 0});
  png_chunk(file, "IDAT", random_of(size - 57, seed));
  png_chunk(file, "IEND", {});
  return file.data;
}

// A JPEG image as libjpeg writes one (JFIF), its scan random bytes with each 0xFF stuffed.
inline bytes jpeg_of(std::size_t size, std::uint32_t seed) {
  built file;
  file.text("\xff\xd8\xff\xe0").big(16, 2).text(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  file.text("\xff\xdb").big(67, 2).zeros(1).raw(random_of(64, seed));
  file.text("\xff\xc0").big(17, 2).raw({8, 0, 32, 0, 32, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  file.text("\xff\xda").big(12, 2).raw({3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3f, 0});
  for (const unsigned char byte : random_of(size, seed + 1)) {
    if (file.size() + 3 >= size) {
      break;
    }
    file.data.push_back(byte);
    if (byte == 0xFF) {
      file.data.push_back(0);
    }
  }
  return file.text("\xff\xd9").data;
}

// A GIF image of about this size: a screen of 64 pixels wide with a table of 256 colours, and
// one image of random pixels as LZW codes of 9 bits that never grow (a clear code before every
// 254 pixels), least significant bit first, in sub-blocks of 255 bytes.
inline bytes gif_of(std::size_t size, std::uint32_t seed) {
  const std::size_t height = (size - 800) / 74;
  built file;
  file.text("GIF89a").little(64, 2).little(height, 2).raw({0xF7, 0, 0});
  file.raw(random_of(768, seed));
  file.raw({0x2C}).little(0, 2).little(0, 2).little(64, 2).little(height, 2).raw({0, 8});
  bytes codes;
  std::uint32_t pending = 0;
  unsigned pending_bits = 0;
  std::size_t count = 0;
  const auto put = [&](unsigned code) {
    pending |= code << pending_bits;
    for (pending_bits += 9; pending_bits >= 8; pending_bits -= 8, pending >>= 8) {
      codes.push_back(static_cast<unsigned char>(pending));
    }
  };
  for (const unsigned char pixel : random_of(64 * height, seed + 1)) {
    if (count++ % 254 == 0) {
      put(256);  // clear
    }
    put(pixel);
  }
  put(257);  // the end of the codes
  if (pending_bits > 0) {
    codes.push_back(static_cast<unsigned char>(pending));
  }
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, codes.size() - at);
    file.data.push_back(static_cast<unsigned char>(length));
    file.data.insert(file.data.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                     codes.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  return file.zeros(1).text(";").data;
}

// A gzip file as gzip -n writes one of random bytes: they do not compress, so they stand as
// they are in one stored block, and its trailer holds their CRC-32 and their length.
inline bytes gzip_of(std::size_t size, std::uint32_t seed) {
  const bytes content = random_of(size - 23, seed);
  built file;
  file.raw({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3, 1});
  file.little(content.size(), 2).little(content.size() ^ 0xFFFFU, 2).raw(content);
  return file.little(crc_of(content), 4).little(content.size(), 4).data;
}

// A ZIP archive of files named in the list, each deflated into random bytes.
inline bytes zip_of(std::size_t size, std::uint32_t seed) {
  const char* names[] = {"README", "src/main.c", "docs/manual.txt"};
  built file;
  built directory;
  std::uint32_t n = 0;
  for (const char* name : names) {
    const bytes content = random_of(size / 4, seed + n++);
    const std::size_t local = file.size();
    const std::string_view named(name);
    file.text("PK\3\4").little(20, 2).little(0, 2).little(8, 2).little(0x5A21, 4);
    file.little(crc_of(content), 4).little(content.size(), 4).little(content.size() * 2, 4);
    file.little(named.size(), 2).little(0, 2).text(named).raw(content);
    directory.text("PK\1\2").little(0x031E, 2).little(20, 2).little(0, 2).little(8, 2);
    directory.little(0x5A21, 4).little(crc_of(content), 4).little(content.size(), 4);
    directory.little(content.size() * 2, 4).little(named.size(), 2).little(0, 2).little(0, 2);
    directory.little(0, 2).little(0, 2).little(0x81A40000U, 4).little(local, 4).text(named);
  }
  const std::size_t directory_at = file.size();
  file.raw(directory.data);
  file.text("PK\5\6").little(0, 4).little(3, 2).little(3, 2).little(directory.size(), 4);
  return file.little(directory_at, 4).little(0, 2).data;
}

// A PDF document of text objects, its cross-reference table where startxref says.
inline bytes pdf_of(std::size_t size, std::uint32_t seed) {
  built file;
  file.text("%PDF-1.4\n");
  std::string offsets;
  const bytes words = text_of(size, seed);
  for (int object = 1; file.size() + 200 < size; ++object) {
    offsets += std::string(10 - std::to_string(file.size()).size(), '0') +
               std::to_string(file.size()) + " 00000 n \n";
    file.text(std::to_string(object) + " 0 obj\n(").raw(bytes(words.begin(), words.begin() + 300));
    file.text(")\nendobj\n");
  }
  const std::size_t table = file.size();
  file.text("xref\n0 1\n0000000000 65535 f \n").text(offsets);
  file.text("trailer\n<< /Size 1 >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n");
  return file.data;
}

// A program for Linux (64-bit ELF): its header, code and strings, and the section header
// table at its end.
inline bytes elf_of(std::size_t size, std::uint32_t seed) {
  constexpr std::size_t sections = 8;
  built file;
  file.text(
          "\x7f"
          "ELF\2\1\1")
      .zeros(9)
      .little(3, 2)
      .little(62, 2)
      .little(1, 4);
  file.little(0x1040, 8).little(64, 8).little(size - sections * 64, 8).little(0, 4);
  file.little(64, 2).little(56, 2).little(1, 2).little(64, 2).little(sections, 2).little(7, 2);
  const bytes body = zeros_of(size - 64 - sections * 64, seed);
  file.raw(body);
  for (std::size_t s = 0; s < sections; ++s) {
    file.little(s * 9, 4).little(s == 0 ? 0 : 1, 4).little(6, 8).little(0x1000 * s, 8);
    file.little(0x1000 * s, 8).little(256, 8).zeros(16).little(16, 8).little(0, 8);
  }
  return file.data;
}

// A program for Windows as MinGW's linker writes one: the usual DOS header and stub, the PE
// header and a checksum over the whole file.
inline bytes pe_of(std::size_t size, std::uint32_t seed) {
  built file;
  file.raw({'M',  'Z', 0x90, 0, 3, 0, 0, 0, 4,    0, 0, 0, 0xFF, 0xFF, 0, 0,
            0xB8, 0,   0,    0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0,    0,    0, 0});
  file.zeros(28).little(0x80, 4);
  file.raw({0x0e, 0x1f, 0xba, 0x0e, 0x00, 0xb4, 0x09, 0xcd, 0x21, 0xb8, 0x01, 0x4c, 0xcd, 0x21});
  file.text("This program cannot be run in DOS mode.\r\r\n$").zeros(7);
  file.text(std::string_view("PE\0\0", 4)).little(0x8664, 2).little(3, 2).little(0, 4);
  file.little(0, 4).little(0, 4).little(0xF0, 2).little(0x22, 2);
  file.little(0x20B, 2).raw({2, 40}).little(size / 2, 4).zeros(56).little(0, 4);
  const std::size_t checksum_at = file.size() - 4;
  file.raw(zeros_of(size - file.size(), seed));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    sum += file.data[i] | (i + 1 < file.size() ? file.data[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  file.put_little(checksum_at, ((sum & 0xFFFF) + (sum >> 16)) + file.size(), 4);
  return file.data;
}

inline built& ar_member(built& file, std::string_view name, const bytes& content) {
  std::string header(name);
  header.resize(16, ' ');
  header += "1798000000  0     0     100644  ";
  const std::string length = std::to_string(content.size());
  header += length + std::string(10 - length.size(), ' ') + "`\n";
  file.text(header).raw(content);
  return content.size() % 2 == 0 ? file : file.text("\n");
}

// A Debian package: debian-binary and two compressed members.
inline bytes deb_of(std::size_t size, std::uint32_t seed) {
  built file;
  file.text("!<arch>\n");
  ar_member(file, "debian-binary", as_bytes("2.0\n"));
  ar_member(file, "control.tar.xz", random_of(size / 8 + 1, seed));
  return ar_member(file, "data.tar.xz", random_of(size - size / 8 - 200, seed + 1)).data;
}

inline built& tar_member(built& file, std::string_view name, const bytes& content) {
  built header;
  header.text(name).zeros(100 - name.size()).text("0000644").zeros(1).text("0001750").zeros(1);
  header.text("0001750").zeros(1);
  char octal[16];
  std::snprintf(octal, sizeof octal, "%011zo", content.size());
  header.text(octal).zeros(1).text("15000000000").zeros(1).text("        0").zeros(100);
  header
      .text(std::string_view("ustar\0"
                             "00",
                             8))
      .text("user")
      .zeros(28)
      .text("user")
      .zeros(28);
  header.zeros(512 - header.size());
  unsigned sum = 0;
  for (const unsigned char byte : header.data) {
    sum += byte;
  }
  std::snprintf(octal, sizeof octal, "%06o", sum);
  std::copy(octal, octal + 7, header.data.begin() + 148);
  file.raw(header.data).raw(content);
  return file.zeros((512 - content.size() % 512) % 512);
}

// A tar archive of two texts, as tar writes it: padded with zeros to records of 10 KiB.
inline bytes tar_of(std::size_t size, std::uint32_t seed) {
  built file;
  tar_member(file, "notes/first.txt", text_of(size / 3, seed));
  tar_member(file, "notes/second.txt", text_of(size / 4, seed + 1));
  return file.zeros(1024 + (10240 - (file.size() + 1024) % 10240) % 10240).data;
}

// A WAV sound: 16-bit samples of a slow wave, as a recorder writes them.
inline bytes wav_of(std::size_t size, std::uint32_t seed) {
  built file;
  const std::size_t samples = (size - 44) / 2;
  file.text("RIFF").little(36 + 2 * samples, 4).text("WAVEfmt ").little(16, 4).little(1, 2);
  file.little(1, 2).little(8000, 4).little(16000, 4).little(2, 2).little(16, 2);
  file.text("data").little(2 * samples, 4);
  std::mt19937 random(seed);
  int level = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    level += static_cast<int>(random() % 201) - 100 - level / 64;
    file.little(static_cast<std::uint16_t>(level), 2);
  }
  return file.data;
}

// An SQLite database of pages of 1 KiB, its header's count of pages valid.
inline bytes sqlite_of(std::size_t pages, std::uint32_t seed) {
  built file;
  file.text(std::string_view("SQLite format 3\0", 16)).big(1024, 2).raw({1, 1, 0, 64, 32, 32});
  file.big(7, 4).big(pages, 4).big(0, 4).big(0, 4).big(1, 4).big(4, 4).big(0, 4).big(0, 4);
  file.big(1, 4).big(0, 4).big(0, 4).big(0, 4).zeros(20).big(7, 4).big(3039002, 4);
  return file.raw(zeros_of(pages * 1024 - file.size(), seed)).data;
}

// A gettext catalogue of about this size in either byte order: pairs of strings of text (an
// original and its translation), each ended by a zero byte, and the two tables that point at
// them.
inline bytes mo_of(std::size_t size, std::uint32_t seed, bool big_endian) {
  constexpr std::size_t pairs = 16;
  const auto number = [big_endian](built& file, std::uint64_t value) -> built& {
    return big_endian ? file.big(value, 4) : file.little(value, 4);
  };
  const std::size_t tables_end = 28 + 16 * pairs;
  const std::size_t each = (size - tables_end) / (2 * pairs) - 1;
  built file;
  file.raw(big_endian ? bytes{0x95, 0x04, 0x12, 0xDE} : bytes{0xDE, 0x12, 0x04, 0x95});
  number(file, 0);
  number(file, pairs);
  number(file, 28);
  number(file, 28 + 8 * pairs);
  number(file, 0);
  number(file, tables_end);
  for (std::size_t k = 0; k < 2 * pairs; ++k) {
    number(file, each);
    number(file, tables_end + k * (each + 1));
  }
  for (std::size_t k = 0; k < 2 * pairs; ++k) {
    file.raw(text_of(each, seed + static_cast<std::uint32_t>(k))).zeros(1);
  }
  return file.data;
}

// A TrueType font's table directory and tables, each table's checksum beside it.
inline bytes font_of(std::size_t size, std::uint32_t seed) {
  const char* tags[] = {"OS/2", "cmap", "glyf", "head", "hhea", "loca"};
  constexpr std::size_t count = 6;
  built file;
  file.big(0x00010000, 4).big(count, 2).big(64, 2).big(2, 2).big(count * 16 - 64, 2);
  std::size_t offset = 12 + 16 * count;
  std::vector<bytes> tables;
  for (std::size_t t = 0; t < count; ++t) {
    tables.push_back(zeros_of((size - offset) / count / 4 * 4, seed + static_cast<unsigned>(t)));
  }
  for (std::size_t t = 0; t < count; ++t) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < tables[t].size(); i += 4) {
      sum += static_cast<std::uint32_t>(tables[t][i] << 24 | tables[t][i + 1] << 16 |
                                        tables[t][i + 2] << 8 | tables[t][i + 3]);
    }
    file.text(tags[t]).big(sum, 4).big(offset, 4).big(tables[t].size(), 4);
    offset += tables[t].size();
  }
  for (const bytes& table : tables) {
    file.raw(table);
  }
  return file.data;
}

// An MP4 video: its top-level boxes, the media data random bytes.
inline bytes mp4_of(std::size_t size, std::uint32_t seed) {
  built file;
  file.big(24, 4).text("ftypisom").big(512, 4).text("isomiso2");
  file.big(8, 4).text("free");
  const bytes media = random_of(size - 32 - 8, seed);
  return file.big(media.size() + 8, 4).text("mdat").raw(media).data;
}

}  // namespace keyadd::testing::samples
