// SPDX-License-Identifier: MIT
// The add at the heart of the transform, in every version that this build has for its processor.
#pragma once

#include <cstddef>
#include <span>

namespace keyadd::detail {

using add_function = void (*)(unsigned char* __restrict data,
                              const unsigned char* __restrict addend, std::size_t count) noexcept;

// One way to add: its name, the function, and whether this processor can run it.
struct add_version {
  const char* name;
  add_function add;
  bool usable;
};

// Every version built here: the plain loop first, then those chosen at run time by processor.
std::span<const add_version> add_versions() noexcept;

// The version that this processor runs best.
add_function best_add() noexcept;

// data[j] += addend[j] for every j below count. Compiled in each unit that builds a version of
// it, with that unit's processor features, which let the compiler vectorize it; internal to
// each, so that the linker can never take one unit's copy for another's.
namespace {
[[gnu::always_inline]] inline void add_loop(unsigned char* __restrict data,
                                            const unsigned char* __restrict addend,
                                            std::size_t count) noexcept {
  for (std::size_t j = 0; j < count; ++j) {
    data[j] = static_cast<unsigned char>(data[j] + addend[j]);
  }
}
}  // namespace

}  // namespace keyadd::detail
