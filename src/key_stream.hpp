// SPDX-License-Identifier: MIT
// The additive transform on memory buffers: no I/O, so it can be tested and timed directly.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "add_bytes.hpp"

namespace keyadd {

// Memory taken with std::malloc, which fails by returning nullptr: operator new, even its
// nothrow form, fails by throwing, and throwing needs memory of its own.
struct free_memory {
  void operator()(void* memory) const noexcept { std::free(memory); }
};
template <class T>
using malloc_ptr = std::unique_ptr<T, free_memory>;

// Whether the key stream is added to the data (keyadd) or subtracted from it (keysub).
enum class direction { add, subtract };

// The key stream is the key's bytes followed by one zero byte, repeated: its period is
// key.size() + 1, and the zero byte leaves one data byte in every cycle unchanged.
//
// The stream is laid out once over a whole window plus one period, so each window of data is
// a plain element-wise add from the current offset into it, which the compiler vectorizes and
// whose speed does not depend on the key's length.
class key_stream {
 public:
  // Small, so that the laid-out stream stays in the fastest caches for short keys; smaller
  // still in the one 64 KiB segment of a DOS program.
#ifdef KEYADD_DOS
  static constexpr std::size_t default_window = 2 * 1024;
#else
  static constexpr std::size_t default_window = 16 * 1024;
#endif

  // Never throws, since throwing needs memory too: ready() tells whether the memory for the
  // laid-out stream could be had, and only then may apply be called.
  explicit key_stream(std::string_view key, direction dir = direction::add,
                      std::size_t window = default_window) noexcept;
  // Any stream: one period of it (at least one byte), and how far into it the data starts. No
  // key argument gives a stream with more than one zero a period, or one that the data enters
  // midway, as in a file keyed twice or a piece cut from within a keyed file.
  key_stream(std::span<const unsigned char> period, std::size_t start, direction dir,
             std::size_t window = default_window) noexcept;

  bool ready() const noexcept {
    return stream_ != nullptr;
  }

  // Transforms data in place and moves the stream on by data.size() bytes, so consecutive
  // calls continue where the last one stopped, whatever their sizes.
  void apply(std::span<unsigned char> data) noexcept;

  std::size_t period() const noexcept {
    return period_;
  }

 private:
  std::size_t period_;
  std::size_t window_;
  detail::add_function add_;  // the processor's best version
  std::size_t offset_ = 0;    // position within the current cycle, below period_
  // window_ + period_ - 1 bytes of the stream from a cycle's start
  malloc_ptr<unsigned char[]> stream_;
};

}  // namespace keyadd
