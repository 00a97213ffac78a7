// SPDX-License-Identifier: MIT
// Streams one file into another through the key stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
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

// Where each block starts: on a page boundary, so that the kernel's copies between it and the
// page cache or a pipe are never offset by a few bytes within a page. A copy into a buffer 16
// bytes below a boundary, or out of one 16 bytes past it (where malloc puts its blocks), ran
// up to twice as long on x86-64. DOS copies through its own buffers and has no room to spare.
#ifdef KEYADD_DOS
inline constexpr std::size_t block_alignment = 1;
#else
inline constexpr std::size_t block_alignment = 4096;
#endif
// What is taken for each block: enough to start it at block_alignment wherever malloc puts it.
inline constexpr std::size_t block_allocation_size = io_block_size + block_alignment - 1;

// The blocks read ahead of the writer: enough to keep reading and writing busy at once, few
// enough to keep the memory small.
inline constexpr std::size_t ring_blocks = 8;

enum class transfer_result { done, read_failed, write_failed };

struct transfer_state;

// The memory a transfer works in: the key stream, laid out, and the blocks between reading and
// writing. It is taken before the output is opened, and the transfer allocates nothing more, so
// a shortage of memory is told before any file has been changed. Destroying it waits for a
// reading thread that a failed write left behind (see apply_key).
class transfer_memory {
 public:
  // Never throws: ready() is false when not even the key stream and one block could be had, and
  // overlapped() tells whether the whole ring could, which reading ahead needs.
  transfer_memory(std::string_view key, direction dir) noexcept;
  // For any stream: one period of it, and how far into it the data starts.
  transfer_memory(std::span<const unsigned char> period, std::size_t start, direction dir) noexcept;
  ~transfer_memory();
  transfer_memory(const transfer_memory&) = delete;
  transfer_memory& operator=(const transfer_memory&) = delete;

  bool ready() const noexcept { return state_ != nullptr; }
  bool overlapped() const noexcept;

 private:
  friend transfer_result apply_key(std::FILE*, std::FILE*, transfer_memory&);
  friend transfer_result apply_key_in_turn(std::FILE*, std::FILE*, transfer_memory&);
  // Taken with std::malloc, like the memory within it.
  struct end_state {
    void operator()(transfer_state* state) const noexcept;
  };
  void take_blocks() noexcept;
  std::unique_ptr<transfer_state, end_state> state_;
};

// Reads infile to its end in blocks, transforms each block and writes it to outfile, in order,
// in memory that is ready(); a memory serves one transfer. Stops at the first failed write; on
// a failed read it first writes out what was read. Neither opens, flushes nor closes the
// streams, and prints nothing.
//
// With an overlapped() memory one thread reads and transforms up to ring_blocks blocks ahead
// while the calling thread writes, so that reading and writing overlap; otherwise, or when no
// thread can be started, or on DOS, which has none, it is apply_key_in_turn. A failed write is
// returned at once, whatever the reading thread is doing: it may be waiting for input that
// never comes, so it is left behind to stop before its next block; infile and the memory must
// stay until its read returns. The program ends the process instead of waiting for that.
transfer_result apply_key(std::FILE* infile, std::FILE* outfile, transfer_memory& memory);

// The same in the calling thread alone: each block is read, transformed and written in turn.
transfer_result apply_key_in_turn(std::FILE* infile, std::FILE* outfile, transfer_memory& memory);

}  // namespace keyadd
