// SPDX-License-Identifier: MIT
#include "key_stream.hpp"

#include <algorithm>

#include "add_bytes.hpp"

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

// 32-bit ARM Linux without NEON in its baseline: a NEON version beside the plain one, chosen by
// what the kernel says the processor has. (64-bit ARM always has NEON, and the plain loop uses it.)
#if defined(__arm__) && defined(__linux__) && !defined(__ARM_NEON)
#define KEYADD_NEON_AT_RUN_TIME
#include <sys/auxv.h>
#endif

namespace keyadd {

namespace detail {

namespace {

KEYADD_TARGET_CLONES void add_bytes_plain(unsigned char* __restrict data,
                                          const unsigned char* __restrict addend,
                                          std::size_t count) noexcept {
  add_loop(data, addend, count);
}

}  // namespace

#ifdef KEYADD_NEON_AT_RUN_TIME
void add_bytes_neon(unsigned char* __restrict data, const unsigned char* __restrict addend,
                    std::size_t count) noexcept;

namespace {

bool has_neon() noexcept {
  constexpr unsigned long hwcap_neon = 1UL << 12;  // HWCAP_NEON in the kernel's ARM headers
  return (getauxval(AT_HWCAP) & hwcap_neon) != 0;
}

}  // namespace

std::span<const add_version> add_versions() noexcept {
  static const add_version versions[] = {{"plain", add_bytes_plain, true},
                                         {"neon", add_bytes_neon, has_neon()}};
  return versions;
}

add_function best_add() noexcept {
  return has_neon() ? add_bytes_neon : add_bytes_plain;
}
#else
std::span<const add_version> add_versions() noexcept {
  static constexpr add_version versions[] = {{"plain", add_bytes_plain, true}};
  return versions;
}

add_function best_add() noexcept {
  return add_bytes_plain;
}
#endif

}  // namespace detail

key_stream::key_stream(std::string_view key, direction dir, std::size_t window) noexcept
    : period_(key.size() + 1), window_(std::max<std::size_t>(window, 1)), add_(detail::best_add()) {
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

key_stream::key_stream(std::span<const unsigned char> period, std::size_t start, direction dir,
                       std::size_t window) noexcept
    : period_(std::max<std::size_t>(period.size(), 1)),
      window_(std::max<std::size_t>(window, 1)),
      add_(detail::best_add()),
      offset_(start % period_) {
  const std::size_t size = window_ + period_ - 1;
  stream_.reset(static_cast<unsigned char*>(std::malloc(size)));
  if (stream_ == nullptr) {
    return;
  }
  for (std::size_t j = 0; j < size; ++j) {
    const unsigned char k = period.empty() ? 0 : period[j % period_];
    stream_[j] = dir == direction::add ? k : static_cast<unsigned char>(-k);
  }
}

void key_stream::apply(std::span<unsigned char> data) noexcept {
  while (!data.empty()) {
    const std::size_t count = std::min(data.size(), window_);
    add_(data.data(), stream_.get() + offset_, count);
    offset_ = (offset_ + count) % period_;
    data = data.subspan(count);
  }
}

}  // namespace keyadd
