// SPDX-License-Identifier: MIT
// The key that file formats show: the bytes a format fixes, placed under every period of the
// key stream, give the stream's bytes in their columns, agree with each other or not, and,
// with the rest of the columns from the file's statistics, give an original whose structure
// its format's checks confirm or refute. Weighed with the statistics' own answer. Free of I/O.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "find_key.hpp"

namespace keyadd {

// The key that the statistics give for a period: a byte for each column but the last.
using key_for_period = std::function<std::vector<unsigned char>(std::size_t period)>;

// The answer, once the formats are weighed: the statistics' where no format tells more; a
// format's key, sure where its fixed bytes and checks fix every byte of it by far and nothing
// else comes near; or, where a format is plain but fixes only some of the key's bytes, those
// (found.key_in_part) with nothing sure. Looked for at the settings' length, or at every one up
// to their longest and longest_key_for_formats.
found_key weighed_with_formats(found_key from_statistics, std::span<const file_piece> pieces,
                               const find_settings& settings, const key_for_period& statistics_key);

// The longest key that formats are looked for at: their fixed bytes are a few dozen, so a
// longer key can only meet them by chance.
constexpr std::size_t longest_key_for_formats = 4096;

}  // namespace keyadd
