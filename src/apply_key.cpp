// SPDX-License-Identifier: MIT
#include "apply_key.hpp"

#include <vector>

#ifndef KEYADD_DOS
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace keyadd {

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

// The blocks between the reading thread and the writing one. Only two threads use it, and the
// ring is never full and empty at once, so one condition serves both of them.
struct block_ring {
  std::mutex mutex;
  std::condition_variable changed;
  // Left uninitialised: a page is touched only once a block is read into it.
  std::unique_ptr<unsigned char[]> storage{new unsigned char[ring_blocks * io_block_size]};
  std::array<std::size_t, ring_blocks> counts{};
  std::size_t filled = 0;       // blocks read and not yet written
  bool input_ended = false;     // the last block has been filled
  bool read_failed = false;     // and it ended with a failed read
  bool writer_stopped = false;  // a write failed: read no further

  unsigned char* block(std::size_t number) {
    return storage.get() + number % ring_blocks * io_block_size;
  }
};

constexpr std::size_t resume_at = ring_blocks / 2;

// Reads block number into the ring and transforms it; true once the input has ended.
bool read_block(block_ring& ring, std::FILE* infile, key_stream& stream, std::size_t number) {
  unsigned char* data = ring.block(number);
  const std::size_t count = std::fread(data, 1, io_block_size, infile);
  stream.apply({data, count});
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
void read_blocks(block_ring& ring, std::FILE* infile, key_stream& stream, std::size_t number) {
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
    if (read_block(ring, infile, stream, number)) {
      return;
    }
  }
}

// Writes the ring's blocks in order as they come.
transfer_result write_blocks(block_ring& ring, std::FILE* outfile) {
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

transfer_result apply_key_in_turn(std::FILE* infile, std::FILE* outfile, std::string_view key,
                                  direction dir) {
  key_stream stream(key, dir);
  std::vector<unsigned char> block(io_block_size);
  return transfer_in_turn(infile, outfile, stream, block.data());
}

transfer_result apply_key(std::FILE* infile, std::FILE* outfile, std::string_view key,
                          direction dir) {
#ifdef KEYADD_DOS
  return apply_key_in_turn(infile, outfile, key, dir);
#else
  key_stream stream(key, dir);
  block_ring ring;
  // An input of one block needs no second thread, whose start would cost more than it saves.
  if (read_block(ring, infile, stream, 0)) {
    return write_blocks(ring, outfile);
  }
  std::thread reader;
  try {
    reader = std::thread(read_blocks, std::ref(ring), infile, std::ref(stream), 1);
  } catch (const std::system_error&) {
    // No thread to be had: write the block read so far, then go on in turn.
    if (!write_block(outfile, ring.block(0), ring.counts[0])) {
      return transfer_result::write_failed;
    }
    return transfer_in_turn(infile, outfile, stream, ring.block(0));
  }
  const transfer_result result = write_blocks(ring, outfile);
  reader.join();
  return result;
#endif
}

}  // namespace keyadd
