// SPDX-License-Identifier: MIT
#include "apply_key.hpp"

#include <array>
#include <cstdlib>
#include <new>
#include <span>

#ifndef KEYADD_DOS
#include <pthread.h>
#endif

namespace keyadd {

namespace {

#ifdef KEYADD_DOS
constexpr bool has_threads = false;
#else
constexpr bool has_threads = true;
#endif

}  // namespace

// The key stream and the blocks between the reading thread and the writing one. Only two
// threads use the ring, and it is never full and empty at once, so one condition serves both.
struct transfer_state {
  transfer_state(std::string_view key, direction dir) noexcept : stream(key, dir) {}
  transfer_state(std::span<const unsigned char> period, std::size_t start, direction dir) noexcept
      : stream(period, start, dir) {}

  key_stream stream;
  // Each block taken on its own, with room to start it at block_alignment.
  std::array<malloc_ptr<unsigned char[]>, ring_blocks> storage;
  std::size_t blocks = 0;  // in storage: ring_blocks, or 1 for the single loop
  std::array<std::size_t, ring_blocks> counts{};
  std::size_t filled = 0;       // blocks read and not yet written
  bool input_ended = false;     // the last block has been filled
  bool read_failed = false;     // and it ended with a failed read
  bool writer_stopped = false;  // a write failed: read no further

#ifndef KEYADD_DOS
  // POSIX threads' own lock and condition, which report failures as values: the standard
  // library's would throw them (and std::thread a failed start), and throwing needs memory,
  // which may be what ran out. Nor do they bring the C++ library's exceptions into the program.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  pthread_t reader{};
  bool reader_running = false;  // started and not yet joined
  std::FILE* infile = nullptr;  // the reader's

  void join_reader() noexcept {
    if (reader_running) {
      pthread_join(reader, nullptr);
      reader_running = false;
    }
  }

  // A reader left behind by a failed write stops before its next block.
  ~transfer_state() {
    join_reader();
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
  }
#endif

  unsigned char* block(std::size_t number) {
    void* start = storage[number % blocks].get();
    std::size_t room = block_allocation_size;
    return static_cast<unsigned char*>(std::align(block_alignment, io_block_size, start, room));
  }
};

void transfer_memory::end_state::operator()(transfer_state* state) const noexcept {
  state->~transfer_state();
  std::free(state);
}

transfer_memory::transfer_memory(std::string_view key, direction dir) noexcept {
  void* memory = std::malloc(sizeof(transfer_state));
  if (memory == nullptr) {
    return;
  }
  state_.reset(new (memory) transfer_state(key, dir));
  take_blocks();
}

transfer_memory::transfer_memory(std::span<const unsigned char> period, std::size_t start,
                                 direction dir) noexcept {
  void* memory = std::malloc(sizeof(transfer_state));
  if (memory == nullptr) {
    return;
  }
  state_.reset(new (memory) transfer_state(period, start, dir));
  take_blocks();
}

// The blocks, once the key stream is laid out: none at all when it could not be.
void transfer_memory::take_blocks() noexcept {
  if (!state_->stream.ready()) {
    state_.reset();
    return;
  }
  // Left uninitialised: a page is touched only once a block is read into it. Without the whole
  // ring, its first block still serves the single loop.
  const std::size_t wanted = has_threads ? ring_blocks : 1;
  for (std::size_t i = 0; i < wanted; ++i) {
    state_->storage[i].reset(static_cast<unsigned char*>(std::malloc(block_allocation_size)));
    if (state_->storage[i] == nullptr) {
      break;
    }
    ++state_->blocks;
  }
  if (state_->blocks == 0) {
    state_.reset();
  } else if (state_->blocks < wanted) {
    for (auto& block : std::span(state_->storage).subspan(1)) {
      block.reset();
    }
    state_->blocks = 1;
  }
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

// Holds the ring's lock while it lives.
class ring_lock {
 public:
  explicit ring_lock(transfer_state& ring) noexcept : ring_(ring) {
    pthread_mutex_lock(&ring_.mutex);
  }
  ~ring_lock() { pthread_mutex_unlock(&ring_.mutex); }
  ring_lock(const ring_lock&) = delete;
  ring_lock& operator=(const ring_lock&) = delete;

  // Waits, with the lock given up meanwhile, until ready() holds.
  template <class Condition>
  void wait_until(Condition ready) noexcept {
    while (!ready()) {
      pthread_cond_wait(&ring_.changed, &ring_.mutex);
    }
  }

 private:
  transfer_state& ring_;
};

void wake(transfer_state& ring) noexcept {
  pthread_cond_signal(&ring.changed);
}

// Reads block number into the ring and transforms it; true once the input has ended.
bool read_block(transfer_state& ring, std::FILE* infile, std::size_t number) {
  unsigned char* data = ring.block(number);
  const std::size_t count = std::fread(data, 1, io_block_size, infile);
  ring.stream.apply({data, count});
  const bool failed = std::ferror(infile) != 0;
  const bool ended = failed || std::feof(infile) != 0;
  {
    const ring_lock lock(ring);
    ring.counts[number % ring_blocks] = count;
    ++ring.filled;
    ring.input_ended = ended;
    ring.read_failed = failed;
  }
  wake(ring);
  return ended;
}

// Fills the ring with transformed blocks from block 1 on, until the input ends or the writer
// stops; the reading thread's start.
void* read_blocks(void* state) {
  transfer_state& ring = *static_cast<transfer_state*>(state);
  for (std::size_t number = 1;; ++number) {
    {
      ring_lock lock(ring);
      // Once the ring is full, reading resumes only when half of it is free again: waking
      // for every block that the writer frees would cost a switch between the threads each.
      if (ring.filled == ring_blocks) {
        lock.wait_until([&] { return ring.filled <= resume_at || ring.writer_stopped; });
      }
      if (ring.writer_stopped) {
        return nullptr;
      }
    }
    if (read_block(ring, ring.infile, number)) {
      return nullptr;
    }
  }
}

// Writes the ring's blocks in order as they come.
transfer_result write_blocks(transfer_state& ring, std::FILE* outfile) {
  for (std::size_t number = 0;; ++number) {
    std::size_t count = 0;
    {
      ring_lock lock(ring);
      lock.wait_until([&] { return ring.filled > 0; });
      count = ring.counts[number % ring_blocks];
    }
    const bool written = write_block(outfile, ring.block(number), count);
    bool reader_may_resume = false;
    {
      const ring_lock lock(ring);
      if (!written) {
        ring.writer_stopped = true;
      } else {
        --ring.filled;
        if (ring.input_ended && ring.filled == 0) {
          return ring.read_failed ? transfer_result::read_failed : transfer_result::done;
        }
        reader_may_resume = ring.filled == resume_at;
      }
    }
    if (!written) {
      wake(ring);
      return transfer_result::write_failed;
    }
    if (reader_may_resume) {
      wake(ring);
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
  ring.infile = infile;
  ring.reader_running = pthread_create(&ring.reader, nullptr, read_blocks, &ring) == 0;
  if (!ring.reader_running) {
    // No thread to be had: write the block read so far, then go on in turn.
    if (!write_block(outfile, ring.block(0), ring.counts[0])) {
      return transfer_result::write_failed;
    }
    return transfer_in_turn(infile, outfile, ring.stream, ring.block(0));
  }
  const transfer_result result = write_blocks(ring, outfile);
  // After a failed write the reader may be waiting in a read that never returns: it is left
  // to the memory's end. Otherwise it has read the input's end.
  if (result != transfer_result::write_failed) {
    ring.join_reader();
  }
  return result;
#endif
}

}  // namespace keyadd
