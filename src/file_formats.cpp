// SPDX-License-Identifier: MIT
#include "file_formats.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "deflate_stream.hpp"

namespace keyadd {

decoded_file::decoded_file(std::span<const file_piece> pieces, std::optional<std::uint64_t> size,
                           std::span<const unsigned char> stream_period,
                           std::uint64_t reads_allowed)
    : pieces_(pieces),
      size_(size),
      stream_(stream_period),
      columns_read_(stream_period.size()),
      reads_left_(reads_allowed) {}

const file_piece* decoded_file::piece_at(std::uint64_t position) const {
  const auto holds = [position](const file_piece& piece) {
    return position >= piece.offset && position - piece.offset < piece.bytes.size();
  };
  if (last_piece_ != nullptr && holds(*last_piece_)) {
    return last_piece_;
  }
  for (const file_piece& piece : pieces_) {
    if (holds(piece)) {
      last_piece_ = &piece;
      return &piece;
    }
  }
  return nullptr;
}

std::optional<unsigned> decoded_file::at(std::uint64_t position) {
  const file_piece* piece = piece_at(position);
  if (piece == nullptr || reads_left_ == 0) {
    return std::nullopt;
  }
  --reads_left_;
  const std::size_t column = static_cast<std::size_t>(position % stream_.size());
  columns_read_[column] = true;
  return static_cast<unsigned char>(piece->bytes[position - piece->offset] - stream_[column]);
}

std::optional<std::uint64_t> decoded_file::little_endian(std::uint64_t position, unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = count; i-- > 0;) {
    const std::optional<unsigned> byte = at(position + i);
    if (!byte) {
      return std::nullopt;
    }
    value = value << 8 | *byte;
  }
  return value;
}

std::optional<std::uint64_t> decoded_file::big_endian(std::uint64_t position, unsigned count) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::optional<unsigned> byte = at(position + i);
    if (!byte) {
      return std::nullopt;
    }
    value = value << 8 | *byte;
  }
  return value;
}

bool decoded_file::holds(std::uint64_t position, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (at(position + i) != static_cast<unsigned char>(bytes[i])) {
      return false;
    }
  }
  return true;
}

std::vector<unsigned char> decoded_file::bytes(std::uint64_t position, std::size_t count) {
  std::vector<unsigned char> read;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<unsigned> byte = at(position + i);
    if (!byte) {
      break;
    }
    read.push_back(static_cast<unsigned char>(*byte));
  }
  return read;
}

namespace {

using namespace std::string_view_literals;

// The evidence a check gives: no structure is counted for more than this, so that one long walk
// cannot outweigh everything else.
constexpr double most_bits = 256;

// A check's findings as it goes: bits for every field that agrees, and the first that does not.
struct findings {
  check_outcome outcome;
  std::set<std::uint64_t> links;  // by their bytes' FNV-1a hash
  void agrees(double bits) { outcome.bits = std::min(most_bits, outcome.bits + bits); }
  // A link of a chain (a header, a box) that repeats an earlier one adds nothing: under a wrong
  // key whose period divides the stream's, the original comes out periodic, and a walk through
  // it can repeat one link for ever.
  void agrees_once(const std::vector<unsigned char>& link, double bits) {
    std::uint64_t hash = 0xCBF29CE484222325U;
    for (const unsigned char byte : link) {
      hash = (hash ^ byte) * 0x100000001B3U;
    }
    if (links.insert(hash).second) {
      agrees(bits);
    }
  }
  check_outcome disagrees() {
    outcome.disagrees = true;
    return outcome;
  }
  bool enough() const { return outcome.bits >= most_bits; }
};

bool is_letter(unsigned byte) {
  return (byte | 0x20U) >= 'a' && (byte | 0x20U) <= 'z';
}
bool is_printable(unsigned byte) {
  return byte >= 0x20 && byte < 0x7F;
}

// PNG: a chain of chunks from byte 8, each its length, its type (four letters), its data and
// the CRC of its type and data; IEND ends it.
check_outcome png_check(decoded_file& original) {
  findings found;
  std::uint64_t position = 8;
  while (!found.enough()) {
    const std::optional<std::uint64_t> length = original.big_endian(position, 4);
    const std::vector<unsigned char> type = original.bytes(position + 4, 4);
    if (!length || type.size() < 4) {
      break;
    }
    if (*length > 0x7FFFFFFFU || !std::all_of(type.begin(), type.end(), is_letter)) {
      return found.disagrees();
    }
    const std::uint64_t crc_at = position + 8 + *length;
    if (original.size() && crc_at + 4 > *original.size()) {
      return found.disagrees();
    }
    const std::vector<unsigned char> checked = original.bytes(position + 4, 4 + *length);
    const std::optional<std::uint64_t> stored = original.big_endian(crc_at, 4);
    if (checked.size() < 4 + *length || !stored) {
      break;
    }
    if (crc32_of(checked) != *stored) {
      return found.disagrees();
    }
    found.agrees(32);
    if (type == std::vector<unsigned char>{'I', 'E', 'N', 'D'}) {
      break;
    }
    position = crc_at + 4;
  }
  return found.outcome;
}

// A GIF's chain of sub-blocks from a position: each its length and that many bytes, up to a
// length of zero. Their bytes one after another, and the position after the chain; nothing
// where a part was not read, the chain runs past the file's end or past `most` bytes.
struct sub_blocks {
  std::vector<unsigned char> data;
  std::uint64_t end = 0;
  bool past_the_end = false;
};
std::optional<sub_blocks> sub_blocks_at(decoded_file& original, std::uint64_t position,
                                        std::size_t most) {
  sub_blocks chain;
  while (chain.data.size() <= most) {
    const std::optional<unsigned> length = original.at(position);
    if (!length) {
      return std::nullopt;
    }
    if (*length == 0) {
      chain.end = position + 1;
      return chain;
    }
    if (original.size() && position + 1 + *length >= *original.size()) {
      chain.past_the_end = true;
      return chain;
    }
    const std::vector<unsigned char> bytes = original.bytes(position + 1, *length);
    if (bytes.size() < *length) {
      return std::nullopt;
    }
    chain.data.insert(chain.data.end(), bytes.begin(), bytes.end());
    position += 1 + *length;
  }
  return std::nullopt;
}

// How many pixels a GIF's LZW codes give, and whether every code was one the table had then:
// the table's strings are followed by their lengths alone. Codes start at min_size + 1 bits,
// least significant bit first, and grow a bit each time the table fills that many.
struct lzw_outcome {
  std::uint64_t pixels = 0;
  std::uint64_t codes = 0;
  bool valid = true;
  bool ended = false;  // by the end-of-information code
};
lzw_outcome lzw_pixels(const std::vector<unsigned char>& data, unsigned min_size,
                       std::uint64_t most_pixels) {
  constexpr unsigned table_size = 4096;
  const unsigned clear = 1U << min_size;
  const unsigned end_code = clear + 1;
  std::vector<std::uint32_t> length(table_size, 1);
  unsigned size = min_size + 1;
  unsigned next = clear + 2;
  constexpr unsigned none = table_size;  // no code yet since a clear
  unsigned previous = none;
  lzw_outcome found;
  std::uint64_t bit = 0;
  while (bit + size <= 8 * data.size() && found.pixels <= most_pixels) {
    unsigned code = 0;
    for (unsigned k = 0; k < size; ++k, ++bit) {
      code |= ((data[bit / 8] >> (bit % 8)) & 1U) << k;
    }
    ++found.codes;
    if (code == clear) {
      size = min_size + 1;
      next = clear + 2;
      previous = none;
      continue;
    }
    if (code == end_code) {
      found.ended = true;
      return found;
    }
    if (previous == none) {
      if (code > clear) {
        found.valid = false;
        return found;
      }
      found.pixels += 1;
      previous = code;
      continue;
    }
    if (code > next || (code > end_code && code < clear + 2)) {
      found.valid = false;
      return found;
    }
    found.pixels += code == next ? length[previous] + 1 : length[code];
    if (next < table_size) {
      length[next] = length[previous] + 1;
      ++next;
      if (next == (1U << size) && size < 12) {
        ++size;
      }
    }
    previous = code;
  }
  return found;
}

// GIF: the screen's descriptor and its colour table, then blocks up to the trailer at the file's
// end: extensions, each a label and sub-blocks, and images, each a descriptor, a colour table,
// and LZW codes in sub-blocks that give exactly as many pixels as the image has, where any
// wrong byte among them would give another count or a code the table did not have then.
check_outcome gif_check(decoded_file& original) {
  findings found;
  const std::optional<unsigned> screen_flags = original.at(10);
  if (!screen_flags) {
    return found.outcome;
  }
  std::uint64_t position = 13 + ((*screen_flags & 0x80U) ? 3U << ((*screen_flags & 7U) + 1) : 0);
  constexpr std::uint64_t walked_at_most = std::uint64_t{4} << 20;
  constexpr std::size_t most_data = std::size_t{1} << 20;
  while (!found.enough() && position < walked_at_most) {
    const std::optional<unsigned> introducer = original.at(position);
    if (!introducer) {
      break;
    }
    if (*introducer == ';') {
      if (original.size() && position + 1 == *original.size()) {
        found.agrees(8);
      }
      break;
    }
    std::uint64_t data_at = position + 2;
    std::optional<std::uint64_t> pixels;
    std::optional<unsigned> min_size;
    if (*introducer == 0x2C) {
      const std::optional<std::uint64_t> width = original.little_endian(position + 5, 2);
      const std::optional<std::uint64_t> height = original.little_endian(position + 7, 2);
      const std::optional<unsigned> flags = original.at(position + 9);
      if (!width || !height || !flags) {
        break;
      }
      const std::uint64_t table_at =
          position + 10 + ((*flags & 0x80U) ? 3U << ((*flags & 7U) + 1) : 0);
      min_size = original.at(table_at);
      if (!min_size) {
        break;
      }
      if (*min_size < 1 || *min_size > 11) {
        return found.disagrees();
      }
      pixels = *width * *height;
      data_at = table_at + 1;
    } else if (*introducer != 0x21) {
      return found.disagrees();
    }
    const std::optional<sub_blocks> chain = sub_blocks_at(original, data_at, most_data);
    if (!chain) {
      break;
    }
    if (chain->past_the_end) {
      return found.disagrees();
    }
    if (pixels) {
      const lzw_outcome codes = lzw_pixels(chain->data, *min_size, *pixels);
      if (!codes.valid || codes.pixels != *pixels) {
        return found.disagrees();
      }
      found.agrees(std::min(32.0, static_cast<double>(codes.codes) / 2 + (codes.ended ? 8 : 0)));
    }
    position = chain->end;
  }
  return found.outcome;
}

// JPEG: segments of a marker and a length, each a 0xFF and a marker's code; an entropy-coded
// scan in which every 0xFF is followed by a zero or a restart marker, up to the next segment.
check_outcome jpeg_check(decoded_file& original) {
  findings found;
  std::uint64_t position = 2;
  constexpr std::uint64_t walked_at_most = std::uint64_t{4} << 20;
  while (!found.enough() && position < walked_at_most) {
    const std::optional<unsigned> mark = original.at(position);
    std::optional<unsigned> code = original.at(position + 1);
    if (!mark || !code) {
      break;
    }
    if (*mark != 0xFF || *code < 0xC0 || *code == 0xFF) {
      return found.disagrees();
    }
    std::vector<unsigned char> link = original.bytes(position + 2, 2);
    link.push_back(static_cast<unsigned char>(*code));
    found.agrees_once(link, 8);
    if (*code == 0xD9) {  // the end of the image: at the file's end, or with bytes after it
      found.agrees(original.size() && position + 2 == *original.size() ? 16 : 0);
      break;
    }
    if (*code >= 0xD0 && *code <= 0xD7) {  // a restart marker between scans' pieces
      position += 2;
      continue;
    }
    const std::optional<std::uint64_t> length = original.big_endian(position + 2, 2);
    if (!length) {
      break;
    }
    if (*length < 2) {
      return found.disagrees();
    }
    position += 2 + *length;
    if (*code != 0xDA) {
      continue;
    }
    // The scan: its data up to a 0xFF that is not a stuffed byte or a restart marker.
    for (;;) {
      const std::optional<unsigned> byte = original.at(position);
      if (!byte || position >= walked_at_most) {
        return found.outcome;
      }
      if (*byte == 0xFF) {
        const std::optional<unsigned> next = original.at(position + 1);
        if (!next) {
          return found.outcome;
        }
        if (*next != 0 && (*next < 0xD0 || *next > 0xD7)) {
          break;
        }
        // A zero after 0xFF is common in other data too (programs, tables): a bit, not eight.
        found.agrees(1);
        ++position;
      }
      ++position;
    }
  }
  return found.outcome;
}

// gzip: the flags' reserved bits clear, the extra flags and the system one of the known values.
// Where a gzip member's deflate stream starts: past its header's optional fields (an extra
// field, a name and a comment, each ended by a zero, a header CRC). Nothing where a part was
// not read or a field runs on too long.
std::optional<std::uint64_t> gzip_stream_start(decoded_file& original, unsigned flags) {
  std::uint64_t position = 10;
  if ((flags & 4U) != 0) {
    const std::optional<std::uint64_t> extra_size = original.little_endian(position, 2);
    if (!extra_size) {
      return std::nullopt;
    }
    position += 2 + *extra_size;
  }
  for (const unsigned text_field : {8U, 16U}) {
    if ((flags & text_field) == 0) {
      continue;
    }
    for (std::uint64_t end = position;; ++end) {
      const std::optional<unsigned> byte = original.at(end);
      if (!byte || end - position > 0xFFFF) {
        return std::nullopt;
      }
      if (*byte == 0) {
        position = end + 1;
        break;
      }
    }
  }
  return position + ((flags & 2U) != 0 ? 2 : 0);
}

// gzip: its header's fields, then its deflate stream, decoded: valid blocks with complete codes,
// and where it ends, the trailer's CRC-32 and length of what it gave.
check_outcome gzip_check(decoded_file& original) {
  findings found;
  const std::optional<unsigned> flags = original.at(3);
  const std::optional<unsigned> extra = original.at(8);
  const std::optional<unsigned> system = original.at(9);
  if (!flags || !extra || !system) {
    return found.outcome;
  }
  if ((*flags & 0xE0U) != 0 || (*extra != 0 && *extra != 2 && *extra != 4) ||
      (*system > 13 && *system != 255)) {
    return found.disagrees();
  }
  found.agrees(8);
  const std::optional<std::uint64_t> start = gzip_stream_start(original, *flags);
  if (!start) {
    return found.outcome;
  }
  constexpr std::size_t read_at_most = std::size_t{4} << 20;
  constexpr std::uint64_t output_at_most = std::uint64_t{16} << 20;
  const std::vector<unsigned char> stream = original.bytes(*start, read_at_most);
  const inflated decoded = inflate(stream, output_at_most);
  if (decoded.how == inflated::ending::invalid) {
    return found.disagrees();
  }
  // A random table of code lengths is rarely a complete code, let alone three of them.
  found.agrees(12 * decoded.complete_code_tables);
  if (decoded.how != inflated::ending::whole) {
    return found.outcome;
  }
  const std::optional<std::uint64_t> crc = original.little_endian(*start + decoded.consumed, 4);
  const std::optional<std::uint64_t> length =
      original.little_endian(*start + decoded.consumed + 4, 4);
  if (!crc || !length) {
    return found.outcome;
  }
  if (*crc != decoded.crc || *length != (decoded.output_size & 0xFFFFFFFFU)) {
    return found.disagrees();
  }
  found.agrees(64);
  return found.outcome;
}

// ZIP: the end record (found within the comment's greatest length from the end) counts the
// central directory's entries twice and gives its size and offset, which end where the record
// starts; each entry there starts with its signature and points at a local header.
check_outcome zip_check(decoded_file& original) {
  findings found;
  if (!original.size() || *original.size() < 22) {
    return found.outcome;
  }
  const std::uint64_t size = *original.size();
  std::optional<std::uint64_t> end_record;
  for (std::uint64_t back = 22; back <= std::min<std::uint64_t>(size, 22 + 0xFFFF); ++back) {
    const std::optional<unsigned> first = original.at(size - back);
    if (!first) {
      return found.outcome;  // not read (or no more reads allowed): nothing to tell
    }
    if (*first == 'P' && original.holds(size - back, "PK\5\6"sv)) {
      end_record = size - back;
      break;
    }
  }
  if (!end_record) {
    return found.disagrees();
  }
  const std::optional<std::uint64_t> on_disk = original.little_endian(*end_record + 8, 2);
  const std::optional<std::uint64_t> entries = original.little_endian(*end_record + 10, 2);
  const std::optional<std::uint64_t> directory_size = original.little_endian(*end_record + 12, 4);
  const std::optional<std::uint64_t> directory_at = original.little_endian(*end_record + 16, 4);
  if (!on_disk || !entries || !directory_size || !directory_at) {
    return found.outcome;
  }
  if (*on_disk != *entries || *directory_size > *end_record) {
    return found.disagrees();
  }
  found.agrees(16);
  if (*directory_at == 0xFFFFFFFFU) {  // ZIP64: the offsets stand in records of their own
    return found.outcome;
  }
  // A prefix (a self-extracting program's) moves every offset by its length.
  const std::uint64_t directory = *end_record - *directory_size;
  if (*directory_at > directory) {
    return found.disagrees();
  }
  const std::uint64_t prefix = directory - *directory_at;
  found.agrees(prefix == 0 ? 32 : 0);
  std::uint64_t position = directory;
  for (std::uint64_t entry = 0; entry < *entries && !found.enough(); ++entry) {
    if (!original.holds(position, "PK\1\2"sv)) {
      return found.disagrees();
    }
    const std::optional<std::uint64_t> name = original.little_endian(position + 28, 2);
    const std::optional<std::uint64_t> extra = original.little_endian(position + 30, 2);
    const std::optional<std::uint64_t> comment = original.little_endian(position + 32, 2);
    const std::optional<std::uint64_t> local = original.little_endian(position + 42, 4);
    if (!name || !extra || !comment || !local) {
      return found.outcome;
    }
    if (*local != 0xFFFFFFFFU && !original.holds(prefix + *local, "PK\3\4"sv)) {
      return found.disagrees();
    }
    found.agrees(64);
    position += 46 + *name + *extra + *comment;
  }
  return found.outcome;
}

// PDF: startxref, near the end, gives the offset of the cross-reference table or stream.
check_outcome pdf_check(decoded_file& original) {
  findings found;
  if (!original.size()) {
    return found.outcome;
  }
  const std::uint64_t size = *original.size();
  const std::uint64_t from = size - std::min<std::uint64_t>(size, 1024);
  const std::vector<unsigned char> end =
      original.bytes(from, static_cast<std::size_t>(size - from));
  const std::string text(end.begin(), end.end());
  const std::size_t word = text.rfind("startxref");
  if (word == std::string::npos) {
    return found.disagrees();
  }
  std::size_t digit = text.find_first_not_of(" \r\n", word + 9);
  std::uint64_t offset = 0;
  std::size_t digits = 0;
  for (; digit < text.size() && text[digit] >= '0' && text[digit] <= '9' && digits < 19;
       ++digit, ++digits) {
    offset = offset * 10 + static_cast<unsigned>(text[digit] - '0');
  }
  if (digits == 0 || offset >= size) {
    return found.disagrees();
  }
  found.agrees(16);
  const std::vector<unsigned char> there = original.bytes(offset, 24);
  const std::string table(there.begin(), there.end());
  const std::size_t number_end = table.find_first_not_of("0123456789");
  if (table.starts_with("xref") || (number_end != 0 && number_end != std::string::npos &&
                                    table.find(" obj", number_end) != std::string::npos)) {
    found.agrees(32);
    return found.outcome;
  }
  return there.empty() ? found.outcome : found.disagrees();
}

// ELF: the header's version, its own size and its tables' entry sizes as the class fixes them,
// and the section header table, which ends where the file does.
check_outcome elf_check(decoded_file& original) {
  findings found;
  const std::optional<unsigned> elf_class = original.at(4);
  const std::optional<unsigned> data = original.at(5);
  if (!elf_class || !data) {
    return found.outcome;
  }
  const bool wide = *elf_class == 2;
  const auto field = [&](std::uint64_t at, unsigned count) {
    return *data == 1 ? original.little_endian(at, count) : original.big_endian(at, count);
  };
  const std::optional<std::uint64_t> version = field(20, 4);
  const std::optional<std::uint64_t> header_size = field(wide ? 52 : 40, 2);
  const std::optional<std::uint64_t> program_entry = field(wide ? 54 : 42, 2);
  const std::optional<std::uint64_t> section_entry = field(wide ? 58 : 46, 2);
  const std::optional<std::uint64_t> sections_at = field(wide ? 40 : 32, wide ? 8 : 4);
  const std::optional<std::uint64_t> sections = field(wide ? 60 : 48, 2);
  if (!version || !header_size || !program_entry || !section_entry || !sections_at || !sections) {
    return found.outcome;
  }
  if (*version != 1 || *header_size != (wide ? 64U : 52U) ||
      (*program_entry != 0 && *program_entry != (wide ? 56U : 32U)) ||
      (*section_entry != 0 && *section_entry != (wide ? 64U : 40U))) {
    return found.disagrees();
  }
  found.agrees(64);
  if (original.size() && *sections_at != 0 && *sections != 0) {
    if (*sections_at + *sections * *section_entry != *original.size()) {
      return found.disagrees();
    }
    found.agrees(32);
  }
  return found.outcome;
}

// PE's checksum: the file's 16-bit words summed with their carries, the checksum's own field
// left out, plus the file's length.
std::optional<std::uint32_t> pe_checksum(decoded_file& original, std::uint64_t field) {
  const std::uint64_t size = *original.size();
  std::uint64_t sum = 0;
  for (std::uint64_t position = 0; position < size; position += 2) {
    if (position >= field && position < field + 4) {
      continue;
    }
    const std::optional<unsigned> low = original.at(position);
    const std::optional<unsigned> high =
        position + 1 < size ? original.at(position + 1) : std::optional<unsigned>(0);
    if (!low || !high) {
      return std::nullopt;
    }
    sum += *low | *high << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size);
}

// PE: the MZ header points at the PE signature, whose optional header has one of two magics;
// its CheckSum, where a linker set one, covers the whole file.
check_outcome pe_check(decoded_file& original) {
  findings found;
  const std::optional<std::uint64_t> pe_at = original.little_endian(0x3C, 4);
  if (!pe_at) {
    return found.outcome;
  }
  if (original.size() && *pe_at + 24 > *original.size()) {
    return found.disagrees();
  }
  const std::optional<std::uint64_t> magic = original.little_endian(*pe_at + 24, 2);
  if (!original.holds(*pe_at, "PE\0\0"sv) || !magic || (*magic != 0x10B && *magic != 0x20B)) {
    return original.at(*pe_at) ? found.disagrees() : found.outcome;
  }
  found.agrees(48);
  const std::uint64_t checksum_at = *pe_at + 24 + 64;
  const std::optional<std::uint64_t> checksum = original.little_endian(checksum_at, 4);
  if (checksum && *checksum != 0 && original.size()) {
    const std::optional<std::uint32_t> computed = pe_checksum(original, checksum_at);
    if (computed && *computed != *checksum) {
      return found.disagrees();
    }
    found.agrees(computed ? 32 : 0);
  }
  return found.outcome;
}

// An ar archive's member headers: a size in decimal digits padded with spaces, and the header's
// closing "`\n"; each member starts where the last ended (at an even offset), the last ending
// where the file does.
check_outcome ar_check(decoded_file& original) {
  findings found;
  std::uint64_t position = 8;
  while (!found.enough() && (!original.size() || position < *original.size())) {
    const std::vector<unsigned char> field = original.bytes(position + 48, 12);
    if (field.size() < 12) {
      break;
    }
    if (field[10] != '`' || field[11] != '\n') {
      return found.disagrees();
    }
    std::uint64_t size = 0;
    std::size_t digits = 0;
    while (digits < 10 && field[digits] >= '0' && field[digits] <= '9') {
      size = size * 10 + (field[digits++] - '0');
    }
    if (digits == 0 || !std::all_of(field.begin() + static_cast<std::ptrdiff_t>(digits),
                                    field.begin() + 10, [](unsigned c) { return c == ' '; })) {
      return found.disagrees();
    }
    found.agrees_once(original.bytes(position, 60), 16);
    position += 60 + size + (size & 1);
  }
  if (original.size() && position > *original.size() + 1) {
    return found.disagrees();
  }
  return found.outcome;
}

// A tar header's checksum: its bytes summed with the checksum's own field as spaces.
bool tar_header_checks(const std::vector<unsigned char>& header) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    sum += i >= 148 && i < 156 ? ' ' : header[i];
  }
  unsigned stored = 0;
  std::size_t i = 148;
  while (i < 156 && header[i] == ' ') {
    ++i;
  }
  for (; i < 156 && header[i] >= '0' && header[i] <= '7'; ++i) {
    stored = stored * 8 + (header[i] - '0');
  }
  return stored == sum;
}

// tar: headers of 512 bytes with their checksums and the members' sizes in octal, each member
// padded to 512 bytes; blocks of zeros end it.
check_outcome tar_check(decoded_file& original) {
  findings found;
  std::uint64_t position = 0;
  while (!found.enough()) {
    const std::vector<unsigned char> header = original.bytes(position, 512);
    if (header.size() < 512 ||
        std::all_of(header.begin(), header.end(), [](unsigned c) { return c == 0; })) {
      break;
    }
    if (!tar_header_checks(header)) {
      return found.disagrees();
    }
    found.agrees_once(header, 16);
    std::uint64_t size = 0;
    for (std::size_t i = 124; i < 136 && header[i] >= '0' && header[i] <= '7'; ++i) {
      size = size * 8 + (header[i] - '0');
    }
    position += 512 + (size + 511) / 512 * 512;
  }
  return found.outcome;
}

// A WAV sound's format chunk: its block is a sample of every channel, and its byte rate the
// sample rate's count of blocks.
check_outcome wav_format_check(decoded_file& original) {
  findings found;
  const std::optional<std::uint64_t> channels = original.little_endian(22, 2);
  const std::optional<std::uint64_t> rate = original.little_endian(24, 4);
  const std::optional<std::uint64_t> byte_rate = original.little_endian(28, 4);
  const std::optional<std::uint64_t> block = original.little_endian(32, 2);
  const std::optional<std::uint64_t> bits = original.little_endian(34, 2);
  if (!channels || !rate || !byte_rate || !block || !bits) {
    return found.outcome;
  }
  if (*channels == 0 || *channels > 64 || *bits == 0 || *bits > 64 || *rate == 0 ||
      *rate > 1000000 || *block != *channels * ((*bits + 7) / 8) || *byte_rate != *rate * *block) {
    return found.disagrees();
  }
  found.agrees(48);
  return found.outcome;
}

// RIFF (WAV, WEBP, AVI): a WAV sound's format chunk, and the chunks within, each a name of four
// printable characters and a size (its length, where it is the file's less 8, is fixed bytes of
// the formats that have it).
check_outcome riff_check(decoded_file& original) {
  findings found;
  const std::optional<std::uint64_t> size = original.little_endian(4, 4);
  if (!size) {
    return found.outcome;
  }
  if (original.holds(8, "WAVEfmt "sv)) {
    const check_outcome format = wav_format_check(original);
    if (format.disagrees) {
      return found.disagrees();
    }
    found.agrees(format.bits);
  }
  std::uint64_t position = 12;
  const std::uint64_t end =
      std::min<std::uint64_t>(*size == 0 || *size == 0xFFFFFFFFU ? ~std::uint64_t{0} : *size + 8,
                              original.size().value_or(~std::uint64_t{0}));
  for (int chunk = 0; chunk < 16 && position + 8 <= end; ++chunk) {
    const std::vector<unsigned char> name = original.bytes(position, 4);
    const std::optional<std::uint64_t> length = original.little_endian(position + 4, 4);
    if (name.size() < 4 || !length) {
      break;
    }
    if (!std::all_of(name.begin(), name.end(), is_printable)) {
      return found.disagrees();
    }
    found.agrees_once(original.bytes(position, 8), 4);
    position += 8 + *length + (*length & 1);
  }
  return found.outcome;
}

// SQLite: a page size that is a power of two from 512 to 65536, and where the header's count
// of pages is valid (its change counter matches), the pages fill the file.
check_outcome sqlite_check(decoded_file& original) {
  findings found;
  const std::optional<std::uint64_t> page = original.big_endian(16, 2);
  const std::optional<std::uint64_t> changes = original.big_endian(24, 4);
  const std::optional<std::uint64_t> pages = original.big_endian(28, 4);
  const std::optional<std::uint64_t> valid_for = original.big_endian(92, 4);
  if (!page || !changes || !pages || !valid_for) {
    return found.outcome;
  }
  const std::uint64_t page_size = *page == 1 ? 65536 : *page;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) {
    return found.disagrees();
  }
  found.agrees(8);
  if (original.size() && *pages != 0 && *changes == *valid_for) {
    if (page_size * *pages != *original.size()) {
      return found.disagrees();
    }
    found.agrees(32);
  }
  return found.outcome;
}

// OLE2 (.doc, .xls): sectors of the size the header gives fill the file after the header.
check_outcome ole2_check(decoded_file& original) {
  findings found;
  const std::optional<std::uint64_t> shift = original.little_endian(30, 2);
  if (!shift || !original.size()) {
    return found.outcome;
  }
  if (*shift != 9 && *shift != 12) {
    return found.disagrees();
  }
  found.agrees(8);
  const std::uint64_t sector = std::uint64_t{1} << *shift;
  if (*original.size() % sector == 0 || (*original.size() - 512) % sector == 0) {
    found.agrees(8);
  }
  return found.outcome;
}

// TrueType and OpenType: the table directory's search fields follow from its count, and each
// table's checksum (the sum of its 32-bit words) is stored beside it; head's is made without
// its own adjustment field.
check_outcome font_check(decoded_file& original) {
  findings found;
  const std::optional<std::uint64_t> tables = original.big_endian(4, 2);
  const std::optional<std::uint64_t> range = original.big_endian(6, 2);
  const std::optional<std::uint64_t> selector = original.big_endian(8, 2);
  const std::optional<std::uint64_t> shift = original.big_endian(10, 2);
  if (!tables || !range || !selector || !shift) {
    return found.outcome;
  }
  std::uint64_t power = 0;
  while (*tables != 0 && (std::uint64_t{2} << power) <= *tables) {
    ++power;
  }
  if (*tables == 0 || *range != std::uint64_t{16} << power || *selector != power ||
      *shift != *tables * 16 - *range) {
    return found.disagrees();
  }
  found.agrees(48);
  for (std::uint64_t table = 0; table < *tables && !found.enough(); ++table) {
    const std::uint64_t entry = 12 + 16 * table;
    const std::vector<unsigned char> tag = original.bytes(entry, 4);
    const std::optional<std::uint64_t> stored = original.big_endian(entry + 4, 4);
    const std::optional<std::uint64_t> offset = original.big_endian(entry + 8, 4);
    const std::optional<std::uint64_t> length = original.big_endian(entry + 12, 4);
    if (tag.size() < 4 || !stored || !offset || !length) {
      break;
    }
    if (!std::all_of(tag.begin(), tag.end(), is_printable) ||
        (original.size() && *offset + *length > *original.size())) {
      return found.disagrees();
    }
    const bool head = tag == std::vector<unsigned char>{'h', 'e', 'a', 'd'};
    std::uint32_t sum = 0;
    bool read = true;
    for (std::uint64_t word = 0; word < (*length + 3) / 4 && read; ++word) {
      std::uint32_t value = 0;
      for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint64_t position = *offset + 4 * word + i;
        const std::optional<unsigned> byte =
            4 * word + i < *length ? original.at(position) : std::optional<unsigned>(0);
        read = read && byte.has_value();
        value = value << 8 | byte.value_or(0);
      }
      sum += head && word == 2 ? 0 : value;
    }
    if (!read) {
      continue;
    }
    if (sum != *stored) {
      return found.disagrees();
    }
    found.agrees(32);
  }
  return found.outcome;
}

// GNU gettext's .mo, in either byte order (its magic number's): the translations' table
// follows the originals' (8 bytes for each of the count of strings), both lie within the file,
// and each entry (a length and an offset) points at a string that ends in a zero byte there.
check_outcome mo_check(decoded_file& original) {
  findings found;
  const std::optional<unsigned> first = original.at(0);
  if (!first) {
    return found.outcome;
  }
  const bool little = *first == 0xDE;
  const auto number = [&](std::uint64_t position) {
    return little ? original.little_endian(position, 4) : original.big_endian(position, 4);
  };
  const std::optional<std::uint64_t> strings = number(8);
  const std::optional<std::uint64_t> originals = number(12);
  const std::optional<std::uint64_t> translations = number(16);
  if (!strings || !originals || !translations) {
    return found.outcome;
  }
  if (*translations != *originals + 8 * *strings ||
      (original.size() && *translations + 8 * *strings > *original.size())) {
    return found.disagrees();
  }
  found.agrees(32);
  constexpr std::uint64_t entries_looked_at = 4096;
  for (std::uint64_t entry = 0; entry < std::min(2 * *strings, entries_looked_at); ++entry) {
    const std::uint64_t at = *originals + 8 * entry;
    const std::optional<std::uint64_t> length = number(at);
    const std::optional<std::uint64_t> offset = number(at + 4);
    if (!length || !offset) {
      break;
    }
    if (original.size() && *offset + *length >= *original.size()) {
      return found.disagrees();
    }
    const std::optional<unsigned> end = original.at(*offset + *length);
    if (!end) {
      continue;  // not read
    }
    if (*end != 0) {
      return found.disagrees();
    }
    found.agrees(4);
  }
  return found.outcome;
}

// MP3's ID3 tag: its size in four bytes of seven bits, after which an MPEG frame's sync (eleven
// bits set) or the tag's padding follows.
check_outcome id3_check(decoded_file& original) {
  findings found;
  const std::vector<unsigned char> size = original.bytes(6, 4);
  if (size.size() < 4) {
    return found.outcome;
  }
  if (std::any_of(size.begin(), size.end(), [](unsigned c) { return c >= 0x80; })) {
    return found.disagrees();
  }
  found.agrees(4);
  const std::uint64_t end =
      10 + (std::uint64_t{size[0]} << 21 | size[1] << 14 | size[2] << 7 | size[3]);
  const std::optional<unsigned> sync = original.at(end);
  const std::optional<unsigned> next = original.at(end + 1);
  if (sync && next) {
    if (*sync != 0xFF || (*next & 0xE0U) != 0xE0U) {
      return found.disagrees();
    }
    found.agrees(11);
  }
  return found.outcome;
}

// MP4 and the like: top-level boxes, each its size and a type of four printable characters,
// end to end up to the file's end.
check_outcome mp4_check(decoded_file& original) {
  findings found;
  std::uint64_t position = 0;
  for (int box = 0; box < 64; ++box) {
    if (original.size() && position == *original.size()) {
      found.agrees(32);
      break;
    }
    std::optional<std::uint64_t> size = original.big_endian(position, 4);
    const std::vector<unsigned char> type = original.bytes(position + 4, 4);
    if (!size || type.size() < 4) {
      break;
    }
    if (!std::all_of(type.begin(), type.end(), is_printable)) {
      return found.disagrees();
    }
    found.agrees_once(original.bytes(position, 8), 4);
    if (*size == 0) {
      break;  // the last box, to the end: it ends where the file does by itself
    }
    if (*size == 1) {
      size = original.big_endian(position + 8, 8);
    }
    if (!size || *size < 8 || (original.size() && position + *size > *original.size())) {
      return size ? found.disagrees() : found.outcome;
    }
    position += *size;
  }
  return found.outcome;
}

// The zero blocks that end a tar archive: two of 512 bytes at least.
constexpr char zero_blocks[1024] = {};

const std::string_view dos_stub =
    "\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
    "This program cannot be run in DOS mode.\r\r\n$\0\0\0\0\0\0\0"sv;

constexpr std::string_view png_start = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv;
constexpr std::string_view png_end = "\0\0\0\0IEND\xae\x42\x60\x82"sv;

// PNG as most files are: the top bytes of the width and of the height zero (two below 65536
// pixels, three below 256), and 8-bit pixels of one kind, not interlaced.
file_format png_of_kind(const char* name, std::string_view top_zeros, std::string_view kind) {
  return {name,
          {{0, png_start}, {16, top_zeros}, {20, top_zeros}, {24, kind}, {-12, png_end}},
          png_check};
}

const std::vector<file_format> formats = {
    // Its compression and filter methods are 0 in every PNG; most are narrower and lower than
    // 65536 pixels and of one of three kinds of pixel, not interlaced (icons, screenshots).
    {"a PNG image", {{0, png_start}, {26, "\0\0"sv}, {-12, png_end}}, png_check},
    png_of_kind("a PNG image (8-bit RGBA)", "\0\0"sv, "\x08\x06\0\0\0"sv),
    png_of_kind("a PNG image (8-bit RGB)", "\0\0"sv, "\x08\x02\0\0\0"sv),
    png_of_kind("a PNG image (8-bit palette)", "\0\0"sv, "\x08\x03\0\0\0"sv),
    // Icons: under 256 pixels each way, so that only the low bytes of the width and height
    // are left to try.
    png_of_kind("a PNG image (8-bit RGBA)", "\0\0\0"sv, "\x08\x06\0\0\0"sv),
    png_of_kind("a PNG image (8-bit RGB)", "\0\0\0"sv, "\x08\x02\0\0\0"sv),
    png_of_kind("a PNG image (8-bit palette)", "\0\0\0"sv, "\x08\x03\0\0\0"sv),
    // The last block's chain of sub-blocks ends in a zero before the trailer.
    {"a GIF image", {{0, "GIF89a"sv}, {-2, "\0;"sv}}, gif_check},
    {"a GIF image", {{0, "GIF87a"sv}, {-2, "\0;"sv}}, gif_check},
    {"a JPEG image (JFIF)", {{0, "\xff\xd8\xff\xe0\0\x10JFIF\0"sv}}, jpeg_check},
    {"a JPEG image (Exif)", {{0, "\xff\xd8\xff\xe1"sv}, {6, "Exif\0\0"sv}}, jpeg_check},
    {"a JPEG image", {{0, "\xff\xd8\xff"sv}, {-2, "\xff\xd9"sv}}, jpeg_check},
    {"a gzip file", {{0, "\x1f\x8b\x08"sv}}, gzip_check},
    {"a gzip file (gzip -n)", {{0, "\x1f\x8b\x08\0\0\0\0\0\x02\x03"sv}}, gzip_check},
    // Most hold less than 64 KiB, as the length at their end says.
    {"a gzip file (gzip -n)",
     {{0, "\x1f\x8b\x08\0\0\0\0\0\x02\x03"sv}, {-2, "\0\0"sv}},
     gzip_check},
    {"a gzip file (gzip -n)", {{0, "\x1f\x8b\x08\0\0\0\0\0\0\x03"sv}}, gzip_check},
    {"an xz file", {{0, "\xfd\x37zXZ\0"sv}, {-2, "YZ"sv}}},
    {"a 7-Zip archive", {{0, "7z\xbc\xaf\x27\x1c\0"sv}}},
    {"a ZIP archive", {{0, "PK\3\4"sv}, {-22, "PK\5\6\0\0\0\0"sv}, {-2, "\0\0"sv}}, zip_check},
    {"a ZIP archive", {{0, "PK\3\4"sv}}, zip_check},
    {"an OpenDocument file",
     {{0, "PK\3\4"sv},
      {8, "\0\0"sv},
      {26, "\x08\0\0\0mimetypeapplication/vnd.oasis.opendocument."sv},
      {-22, "PK\5\6\0\0\0\0"sv}},
     zip_check},
    {"an Office Open XML file",
     {{0, "PK\3\4"sv}, {26, "\x13\0"sv}, {30, "[Content_Types].xml"sv}, {-22, "PK\5\6\0\0\0\0"sv}},
     zip_check},
    {"an OLE2 file (.doc, .xls)",
     {{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x3e\0"sv},
      {28, "\xfe\xff"sv},
      {32, "\x06\0\0\0\0\0\0\0"sv}},
     ole2_check},
    {"a PDF document", {{0, "%PDF-1."sv}, {-6, "%%EOF\n"sv}}, pdf_check},
    {"a PDF document", {{0, "%PDF-1."sv}, {-7, "%%EOF\r\n"sv}}, pdf_check},
    {"a PDF document", {{0, "%PDF-1."sv}}, pdf_check},
    {"an ELF program (64-bit)",
     {{0,
       "\x7f"
       "ELF\x02\x01\x01"sv},
      {9, "\0\0\0\0\0\0\0"sv}},
     elf_check},
    {"an ELF program (32-bit)",
     {{0,
       "\x7f"
       "ELF\x01\x01\x01"sv},
      {9, "\0\0\0\0\0\0\0"sv}},
     elf_check},
    {"an ELF program (64-bit, big-endian)",
     {{0,
       "\x7f"
       "ELF\x02\x02\x01"sv},
      {9, "\0\0\0\0\0\0\0"sv}},
     elf_check},
    {"an ELF program (32-bit, big-endian)",
     {{0,
       "\x7f"
       "ELF\x01\x02\x01"sv},
      {9, "\0\0\0\0\0\0\0"sv}},
     elf_check},
    {"a Windows program",
     {{0, "MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0\xb8\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0"sv},
      {32, std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 28)},
      {64, dos_stub}},
     pe_check},
    {"a Windows program", {{0, "MZ"sv}}, pe_check},
    {"a Debian package",
     {{0, "!<arch>\ndebian-binary   "sv},
      {36, "0     0     100644  4         `\n2.0\ncontrol.tar."sv}},
     ar_check},
    {"an ar archive", {{0, "!<arch>\n"sv}}, ar_check},
    {"a tar archive",
     {{257,
       "ustar\0"
       "00"sv},
      {-1024, std::string_view(zero_blocks, sizeof zero_blocks)}},
     tar_check},
    {"a tar archive (GNU)",
     {{257, "ustar  \0"sv}, {-1024, std::string_view(zero_blocks, sizeof zero_blocks)}},
     tar_check},
    // RIFF's size is the file's less 8, but for a stream written before its end was known.
    {"a WAV sound (PCM)",
     {{0, "RIFF"sv}, {8, "WAVEfmt \x10\0\0\0\x01\0"sv}, {36, "data"sv}},
     riff_check,
     {{4, 8}, {40, 44}}},
    {"a WAV sound", {{0, "RIFF"sv}, {8, "WAVEfmt "sv}}, riff_check, {{4, 8}}},
    {"a WAV sound", {{0, "RIFF"sv}, {8, "WAVEfmt "sv}}, riff_check},
    {"a WEBP image", {{0, "RIFF"sv}, {8, "WEBPVP8"sv}}, riff_check, {{4, 8}}},
    {"an AVI video", {{0, "RIFF"sv}, {8, "AVI LIST"sv}}, riff_check},
    {"an SQLite database",
     {{0, "SQLite format 3\0"sv},
      {21, "\x40\x20\x20"sv},
      {72, std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)}},
     sqlite_check},
    {"a TrueType font", {{0, "\0\1\0\0"sv}}, font_check},
    {"an OpenType font", {{0, "OTTO"sv}}, font_check},
    {"a gettext catalogue (.mo)",
     {{0, "\xde\x12\x04\x95\0\0\0\0"sv}, {12, "\x1c\0\0\0"sv}},
     mo_check},
    {"a gettext catalogue (.mo)",
     {{0, "\x95\x04\x12\xde\0\0\0\0"sv}, {12, "\0\0\0\x1c"sv}},
     mo_check},
    {"a compiled Python module", {{2, "\r\n\0\0\0\0"sv}, {16, "\xe3"sv}}},
    {"an MP3 sound (ID3)", {{0, "ID3\x03\0"sv}}, id3_check},
    {"an MP3 sound (ID3)", {{0, "ID3\x04\0"sv}}, id3_check},
    // An MP4 file's first box, ftyp, holds a few brands: its size is below 256.
    {"an MP4 video", {{0, "\0\0\0"sv}, {4, "ftyp"sv}}, mp4_check},
};

}  // namespace

std::span<const file_format> file_formats() {
  return formats;
}

}  // namespace keyadd
