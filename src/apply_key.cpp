// SPDX-License-Identifier: MIT
#include "apply_key.hpp"

#include <array>
#include <exception>
#include <functional>
#include <new>

#ifndef KEYADD_DOS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace keyadd {

namespace {

#ifdef KEYADD_DOS
constexpr bool has_threads = false;
#else
constexpr bool has_threads = true;
#endif

// Runs make, which allocates, and tells whether it could. Without exceptions (DOS) running out
// of memory ends the program instead, which its fixed sizes never do.
template <class Make>
bool allocated(Make make) noexcept {
#ifdef __cpp_exceptions
  try {
    make();
  } catch (const std::exception&) {
    return false;
  }
#else
  make();
#endif
  return true;
}

}  // namespace

// The key stream and the blocks between the reading thread and the writing one. Only two
// threads use the ring, and it is never full and empty at once, so one condition serves both.
struct transfer_state {
  transfer_state(std::string_view key, direction dir) : stream(key, dir) {}

  key_stream stream;
  std::unique_ptr<unsigned char[]> storage;
  std::size_t blocks = 0;  // in storage: ring_blocks, or 1 for the single loop
  std::array<std::size_t, ring_blocks> counts{};
  std::size_t filled = 0;       // blocks read and not yet written
  bool input_ended = false;     // the last block has been filled
  bool read_failed = false;     // and it ended with a failed read
  bool writer_stopped = false;  // a write failed: read no further

#ifndef KEYADD_DOS
  std::mutex mutex;
  std::condition_variable changed;
  std::thread reader;

  ~transfer_state() {
    if (reader.joinable()) {
      reader.join();  // left behind by a failed write, it stops before its next block
    }
  }
#endif

  unsigned char* block(std::size_t number) {
    return storage.get() + number % blocks * io_block_size;
  }
};

transfer_memory::transfer_memory(std::string_view key, direction dir) noexcept {
  if (!allocated([&] { state_ = std::make_unique<transfer_state>(key, dir); })) {
    return;
  }
  // Left uninitialised: a page is touched only once a block is read into it. Without the whole
  // ring, one block still serves the single loop.
  for (const std::size_t blocks : {has_threads ? ring_blocks : 1, std::size_t{1}}) {
    state_->storage.reset(new (std::nothrow) unsigned char[blocks * io_block_size]);
    if (state_->storage != nullptr) {
      state_->blocks = blocks;
      return;
    }
  }
  state_.reset();
}

transfer_memory::~transfer_memory() = default;

bool transfer_memory::overlapped() const noexcept {
  return state_ != nullptr && state_->blocks == ring_blocks;
}

namespace {

bool write_block(std::FILE* outfile, const unsigned char* data, std::size_t count) {
  // Some streams report a failed write only through the error flag, not the count.
  return count == 0 || (std::fwrite(data, 1, count, outfile) == count && !std::ferror(outfile));
}

// Reads, transforms and writes one block after another through the given buffer.
transfer_result transfer_in_turn(std::FILE* infile, std::FILE* outfile, key_stream& stream,
                                 unsigned char* block) {
  for (;;) {
    const std::size_t count = std::fread(block, 1, io_block_size, infile);
    stream.apply({block, count});
    if (!write_block(outfile, block, count)) {
      return transfer_result::write_failed;
    }
    if (std::ferror(infile)) {
      return transfer_result::read_failed;
    }
    if (std::feof(infile)) {
      return transfer_result::done;
    }
  }
}

#ifndef KEYADD_DOS

constexpr std::size_t resume_at = ring_blocks / 2;

// Reads block number into the ring and transforms it; true once the input has ended.
bool read_block(transfer_state& ring, std::FILE* infile, std::size_t number) {
  unsigned char* data = ring.block(number);
  const std::size_t count = std::fread(data, 1, io_block_size, infile);
  ring.stream.apply({data, count});
  const bool failed = std::ferror(infile) != 0;
  const bool ended = failed || std::feof(infile) != 0;
  {
    const std::lock_guard lock(ring.mutex);
    ring.counts[number % ring_blocks] = count;
    ++ring.filled;
    ring.input_ended = ended;
    ring.read_failed = failed;
  }
  ring.changed.notify_one();
  return ended;
}

// Fills the ring with transformed blocks from block number on, until the input ends or the
// writer stops.
void read_blocks(transfer_state& ring, std::FILE* infile, std::size_t number) {
  for (;; ++number) {
    {
      std::unique_lock lock(ring.mutex);
      // Once the ring is full, reading resumes only when half of it is free again: waking
      // for every block that the writer frees would cost a switch between the threads each.
      if (ring.filled == ring_blocks) {
        ring.changed.wait(lock, [&] { return ring.filled <= resume_at || ring.writer_stopped; });
      }
      if (ring.writer_stopped) {
        return;
      }
    }
    if (read_block(ring, infile, number)) {
      return;
    }
  }
}

// Writes the ring's blocks in order as they come.
transfer_result write_blocks(transfer_state& ring, std::FILE* outfile) {
  for (std::size_t number = 0;; ++number) {
    std::size_t count = 0;
    {
      std::unique_lock lock(ring.mutex);
      ring.changed.wait(lock, [&] { return ring.filled > 0; });
      count = ring.counts[number % ring_blocks];
    }
    const bool written = write_block(outfile, ring.block(number), count);
    std::unique_lock lock(ring.mutex);
    if (!written) {
      ring.writer_stopped = true;
      lock.unlock();
      ring.changed.notify_one();
      return transfer_result::write_failed;
    }
    --ring.filled;
    if (ring.input_ended && ring.filled == 0) {
      return ring.read_failed ? transfer_result::read_failed : transfer_result::done;
    }
    const bool reader_may_resume = ring.filled == resume_at;
    lock.unlock();
    if (reader_may_resume) {
      ring.changed.notify_one();
    }
  }
}

#endif

}  // namespace

transfer_result apply_key_in_turn(std::FILE* infile, std::FILE* outfile, transfer_memory& memory) {
  return transfer_in_turn(infile, outfile, memory.state_->stream, memory.state_->block(0));
}

transfer_result apply_key(std::FILE* infile, std::FILE* outfile, transfer_memory& memory) {
#ifdef KEYADD_DOS
  return apply_key_in_turn(infile, outfile, memory);
#else
  if (!memory.overlapped()) {
    return apply_key_in_turn(infile, outfile, memory);
  }
  transfer_state& ring = *memory.state_;
  // An input of one block needs no second thread, whose start would cost more than it saves.
  if (read_block(ring, infile, 0)) {
    return write_blocks(ring, outfile);
  }
  try {
    ring.reader = std::thread(read_blocks, std::ref(ring), infile, 1);
  } catch (const std::exception&) {
    // No thread to be had, or no memory for one: write the block read so far, then go on in turn.
    if (!write_block(outfile, ring.block(0), ring.counts[0])) {
      return transfer_result::write_failed;
    }
    return transfer_in_turn(infile, outfile, ring.stream, ring.block(0));
  }
  const transfer_result result = write_blocks(ring, outfile);
  // After a failed write the reader may be waiting in a read that never returns: it is left
  // to the memory's end. Otherwise it has read the input's end.
  if (result != transfer_result::write_failed) {
    ring.reader.join();
  }
  return result;
#endif
}

}  // namespace keyadd
