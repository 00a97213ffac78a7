// SPDX-License-Identifier: MIT
#include "key_stream.hpp"

#include <algorithm>

namespace keyadd {

namespace {

// Where the loader can pick a function's version by processor (x86-64 ELF), an AVX2 version
// of the add runs on processors that have it: it took a third off the add's share of a run.
// ThreadSanitizer's runtime is not set up yet when the loader picks, so it gets the one add.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEYADD_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KEYADD_THREAD_SANITIZER
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(KEYADD_THREAD_SANITIZER)
#define KEYADD_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KEYADD_TARGET_CLONES
#endif

// The compiler vectorizes this loop; __restrict tells it the two ranges never overlap.
KEYADD_TARGET_CLONES void add_bytes(unsigned char* __restrict data,
                                    const unsigned char* __restrict addend,
                                    std::size_t count) noexcept {
  for (std::size_t j = 0; j < count; ++j) {
    data[j] = static_cast<unsigned char>(data[j] + addend[j]);
  }
}

}  // namespace

key_stream::key_stream(std::string_view key, direction dir, std::size_t window) noexcept
    : period_(key.size() + 1), window_(std::max<std::size_t>(window, 1)) {
  const std::size_t size = window_ + period_ - 1;
  stream_.reset(static_cast<unsigned char*>(std::malloc(size)));
  if (stream_ == nullptr) {
    return;
  }
  for (std::size_t j = 0; j < size; ++j) {
    const std::size_t index = j % period_;
    const unsigned char k = index < key.size() ? static_cast<unsigned char>(key[index]) : 0;
    // Subtracting k modulo 256 is adding its two's complement.
    stream_[j] = dir == direction::add ? k : static_cast<unsigned char>(-k);
  }
}

void key_stream::apply(std::span<unsigned char> data) noexcept {
  while (!data.empty()) {
    const std::size_t count = std::min(data.size(), window_);
    add_bytes(data.data(), stream_.get() + offset_, count);
    offset_ = (offset_ + count) % period_;
    data = data.subspan(count);
  }
}

}  // namespace keyadd
