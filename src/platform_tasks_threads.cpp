// SPDX-License-Identifier: MIT
// Tasks side by side in threads of the standard library, which take each next task from a
// shared count until none is left.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform_tasks.hpp"

namespace keyadd {

namespace {

// More threads than this gain little: the tasks are a few dozen periods' solutions at most.
constexpr unsigned most_threads = 8;

thread_local bool within_a_task = false;

class task_queue {
 public:
  task_queue(std::size_t count, const std::function<void(std::size_t)>& task)
      : count_(count), task_(task) {}

  // Takes and runs tasks until none is left.
  void work() noexcept {
    within_a_task = true;
    for (std::size_t index = next_++; index < count_; index = next_++) {
      try {
        task_(index);
      } catch (...) {
        const std::lock_guard lock(failure_mutex_);
        if (!failure_) {
          failure_ = std::current_exception();
        }
      }
    }
    within_a_task = false;
  }

  void throw_any_failure() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  const std::size_t count_;
  const std::function<void(std::size_t)>& task_;
  std::atomic<std::size_t> next_{0};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace

void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  // hardware_concurrency may say 0 (not known): then one thread, this one.
  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>({std::thread::hardware_concurrency(), most_threads, count}));
  if (within_a_task || threads < 2) {
    for (std::size_t index = 0; index < count; ++index) {
      task(index);
    }
    return;
  }
  task_queue queue(count, task);
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    while (helpers.size() + 1 < threads) {
      helpers.emplace_back([&queue] { queue.work(); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one do the rest.
  }
  queue.work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  queue.throw_any_failure();
}

}  // namespace keyadd
