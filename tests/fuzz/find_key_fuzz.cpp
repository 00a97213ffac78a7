// SPDX-License-Identifier: MIT
// libFuzzer's entry into the analysis: the file's bytes alone, as pieces spread over a larger
// file, with a known piece at an offset or anywhere, and cut into several files. The sanitizers
// report what breaks; the checks below hold for any input, however it was made.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "find_key.hpp"
#include "several_files.hpp"

namespace {

// What no input may give: a sure key that no command can carry; a key in part beside a key.
void check(const keyadd::found_key& found) {
  if (!found.key_in_part.empty() &&
      (found.how != keyadd::certainty::nothing || !found.key.empty())) {
    std::abort();  // a key in part is said where no key is
  }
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
  const unsigned how = data[0] % 4;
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
  } else if (how == 3) {
    // Several files, each from the key stream's start: every file in one group, once.
    const std::size_t count = 2 + data[2] % 6;
    const std::size_t each = rest.size() / count;
    std::vector<std::vector<keyadd::file_piece>> files;
    for (std::size_t k = 0; k < count; ++k) {
      files.push_back({{0, rest.subspan(k * each, each)}});
    }
    std::vector<bool> seen(count);
    for (const keyadd::file_group& group : keyadd::find_keys(files, settings)) {
      check(group.found);
      for (const std::size_t f : group.files) {
        if (f >= count || seen[f]) {
          std::abort();  // a file in no group, or in two
        }
        seen[f] = true;
      }
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) {
      std::abort();
    }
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
