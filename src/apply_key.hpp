// SPDX-License-Identifier: MIT
// Streams one file into another through the key stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "key_stream.hpp"

namespace keyadd {

// The bytes read and written at once. Measured against dd bs=1M on page-cached files: 64 KiB
// keeps the data in the processor's cache between the read, the add and the write, and costs
// few enough system calls. A DOS .COM program has one 64 KiB segment for its code, data, stack
// and this block.
#ifdef KEYADD_DOS
inline constexpr std::size_t io_block_size = 16 * 1024;
#else
inline constexpr std::size_t io_block_size = 64 * 1024;
#endif

// The blocks read ahead of the writer: enough to keep reading and writing busy at once, few
// enough to keep the memory small.
inline constexpr std::size_t ring_blocks = 8;

enum class transfer_result { done, read_failed, write_failed };

// Reads infile to its end in blocks, transforms each block and writes it to outfile, in order.
// Stops at the first failed write; on a failed read it first writes out what was read. Neither
// opens, flushes nor closes the streams, and prints nothing. One thread reads and transforms
// up to ring_blocks blocks ahead while the calling thread writes, so that reading and writing
// overlap; on DOS, which has no threads, it is apply_key_in_turn.
transfer_result apply_key(std::FILE* infile, std::FILE* outfile, std::string_view key,
                          direction dir = direction::add);

// The same in the calling thread alone: each block is read, transformed and written in turn.
transfer_result apply_key_in_turn(std::FILE* infile, std::FILE* outfile, std::string_view key,
                                  direction dir = direction::add);

}  // namespace keyadd
