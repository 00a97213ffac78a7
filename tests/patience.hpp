// SPDX-License-Identifier: MIT
// How long a test waits for something that comes within moments when all is well.
#pragma once

#include <chrono>

namespace keyadd::testing {

// So long that a loaded machine, a sanitizer or an emulator never reaches it: reaching it means
// that the event is not coming.
inline constexpr std::chrono::seconds patience{120};

}  // namespace keyadd::testing
