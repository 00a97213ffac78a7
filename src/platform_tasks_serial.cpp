// SPDX-License-Identifier: MIT
// Tasks in turn, for a platform without threads.
#include "platform_tasks.hpp"

namespace keyadd {

void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t index = 0; index < count; ++index) {
    task(index);
  }
}

}  // namespace keyadd
