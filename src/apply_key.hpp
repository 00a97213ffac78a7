// Streams one file into another through the key stream.
#pragma once

#include <cstdio>
#include <string_view>

#include "key_stream.hpp"

namespace keyadd {

enum class transfer_result { done, read_failed, write_failed };

// Reads infile to its end in blocks, transforms each block and writes it to outfile. Stops at
// the first failed write; on a failed read it first writes out what was read. Neither opens,
// flushes nor closes the streams, and prints nothing.
transfer_result apply_key(std::FILE* infile, std::FILE* outfile, std::string_view key,
                          direction dir = direction::add);

}  // namespace keyadd
