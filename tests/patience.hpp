// SPDX-License-Identifier: MIT
// How long a test waits for something that comes within moments when all is well.
#pragma once

#include <algorithm>
#include <chrono>

namespace keyadd::testing {

// So long that a loaded machine, a sanitizer or an emulator never reaches it: reaching it means
// that the event is not coming.
inline constexpr std::chrono::seconds patience{120};

// Milliseconds left until deadline, as poll takes them: never negative.
inline int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace keyadd::testing
