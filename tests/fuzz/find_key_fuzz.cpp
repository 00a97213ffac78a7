// SPDX-License-Identifier: MIT
// libFuzzer's entry into the analysis: the file's bytes alone, as pieces spread over a larger
// file, and with a known piece at an offset or anywhere. The sanitizers report what breaks; the
// checks below hold for any input, however it was made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "find_key.hpp"

namespace {

// What no input may give: a sure key that no command can carry.
void check(const keyadd::found_key& found) {
  if (found.how != keyadd::certainty::sure) {
    return;
  }
  for (const unsigned char byte : found.key) {
    if (byte == 0) {
      std::abort();  // a key argument ends at a zero byte
    }
  }
  if (found.stream_offset != 0 || found.given_by_no_key) {
    std::abort();  // sure, but no keysub command gives the file back
  }
}

}  // namespace

// The first bytes choose: how the rest is read (alone, in pieces, with a known piece), the
// longest key, the known piece's length and where it stands.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const unsigned how = data[0] % 3;
  keyadd::find_settings settings;
  settings.max_length = 1 + data[1];
  const std::span<const unsigned char> rest(data + 4, size - 4);
  if (how == 0) {
    check(keyadd::find_key(rest, settings));
  } else if (how == 1) {
    // Pieces of equal size, as a large file's sample is, spread apart by a gap.
    const std::size_t count = 1 + data[2] % 4;
    const std::size_t each = rest.size() / count;
    const std::uint64_t gap = std::uint64_t{data[3]} * 4099;
    std::vector<keyadd::file_piece> pieces;
    for (std::size_t k = 0; k < count && each > 0; ++k) {
      pieces.push_back({k * (each + gap), rest.subspan(k * each, each)});
    }
    check(keyadd::find_key(pieces, settings));
  } else {
    const std::size_t known_size = std::min<std::size_t>(data[2], rest.size());
    const std::span<const unsigned char> known = rest.first(known_size);
    const std::span<const unsigned char> file = rest.subspan(known_size);
    std::optional<std::uint64_t> at;
    if (data[3] != 0xFF) {
      at = data[3];
    }
    check(keyadd::find_key_from_known(file, known, at, settings));
  }
  return 0;
}
