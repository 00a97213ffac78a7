// SPDX-License-Identifier: MIT
// Independent pieces of the analysis run side by side where the platform has threads, and in
// turn where it has none (the browser page's module): the results are the same either way.
#pragma once

#include <cstddef>
#include <functional>

namespace keyadd {

// Runs task(0) to task(count - 1) and returns when all have run. Each task may write only its
// own results. A task that throws has its first exception, by the order the tasks ran in,
// thrown again here once all are done. Tasks started from within a task run in turn, in its
// thread, so that nested analysis does not start threads by the dozen.
void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace keyadd
