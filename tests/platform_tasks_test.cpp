// SPDX-License-Identifier: MIT
#include "platform_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace keyadd {
namespace {

TEST(run_tasks, runs_every_task_once_whatever_their_count) {
  for (const std::size_t count : {0U, 1U, 2U, 7U, 1000U}) {
    std::vector<int> runs(count);
    // The plain int increments need no lock as long as each index goes to one task, and the check
    // below needs run_tasks to return only after all have ended.
    run_tasks(count, [&](std::size_t index) { ++runs[index]; });
    EXPECT_EQ(runs, std::vector<int>(count, 1)) << count << " tasks";
  }
}

TEST(run_tasks, tasks_started_from_a_task_run_too) {
  constexpr std::size_t outer = 16;
  constexpr std::size_t inner = 50;
  std::vector<std::vector<std::size_t>> sums(outer, std::vector<std::size_t>(inner));
  run_tasks(outer, [&](std::size_t i) {
    // Each cell gets a number of its own, so a result in the wrong place shows: i = 2, j = 3 gives
    // 103.
    run_tasks(inner, [&](std::size_t j) { sums[i][j] = i * inner + j; });
  });
  for (std::size_t i = 0; i < outer; ++i) {
    std::vector<std::size_t> expected(inner);
    std::iota(expected.begin(), expected.end(), i * inner);
    EXPECT_EQ(sums[i], expected);
  }
}

TEST(run_tasks, a_failing_task_is_thrown_again_once_every_other_has_run) {
  constexpr std::size_t count = 200;
  std::vector<std::atomic<int>> runs(count);
  EXPECT_THROW(run_tasks(count,
                         [&](std::size_t index) {
                           // Counted before the throw, so that failing tasks also show one run.
                           ++runs[index];
                           // Indexes 7, 57, 107 and 157 throw; the caller gets one exception, and
                           // which of the four is not checked.
                           if (index % 50 == 7) {
                             throw std::runtime_error("task " + std::to_string(index));
                           }
                         }),
               std::runtime_error);
  for (std::size_t index = 0; index < count; ++index) {
    EXPECT_EQ(runs[index], 1) << "task " << index;
  }
}

}  // namespace
}  // namespace keyadd
