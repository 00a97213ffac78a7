// SPDX-License-Identifier: MIT
// Bytes per second of the buffer transform, against memcpy of the same block as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "apply_key.hpp"

namespace {

constexpr std::size_t block_size = keyadd::io_block_size;

void transform(benchmark::State& state) {
  const std::string key(static_cast<std::size_t>(state.range(0)), '\x5a');
  keyadd::key_stream stream(key);
  std::vector<unsigned char> block(block_size, 0x33);
  // The block is transformed in place and never refilled, so each iteration adds to the last one's
  // output.
  for (auto _ : state) {
    stream.apply(block);
    // These two calls make the compiler treat the block as read, so it can't drop the stores.
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block_size));
}
// The lengths include 7, which doesn't divide the block size, and 100000, which is longer than a
// whole 64 KiB block.
BENCHMARK(transform)
    ->ArgName("key_length")
    ->Arg(0)
    ->Arg(1)
    ->Arg(7)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(100000);

// Unlike the transform, this reads one buffer and writes another.
void memcpy_reference(benchmark::State& state) {
  std::vector<unsigned char> from(block_size, 0x33);
  std::vector<unsigned char> to(block_size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), block_size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block_size));
}
BENCHMARK(memcpy_reference);

}  // namespace

BENCHMARK_MAIN();
