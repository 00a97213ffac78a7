// SPDX-License-Identifier: MIT
// The first bytes that file formats fix, as a known piece of the original for free, and the
// checks those formats make of themselves. Free of I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "find_key.hpp"

namespace keyadd {

// The key that a format's first bytes give, from the file's start: sure where the format's own
// check agrees, a guess where the signature spans two periods, and nothing otherwise.
std::optional<found_key> key_from_signature(std::span<const unsigned char> start,
                                            std::size_t max_length);

}  // namespace keyadd
