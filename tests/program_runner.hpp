// SPDX-License-Identifier: MIT
// Starts a program directly (no shell), so that arguments reach it byte for byte, and collects
// its exit status, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace keyadd::testing {

struct outcome {
  int status = -1;  // the exit status, or -1 if the program did not exit normally
  std::string out;
  std::string err;
  bool wine_failed_to_start = false;  // Wine's own start-up failed, before the program ran
};

// Given as a descriptor: the program starts without that one.
inline constexpr int closed = -2;

// Descriptors to give the program; -1 leaves the default.
struct redirections {
  int input = -1;   // standard input; /dev/null by default
  int output = -1;  // standard output; by default a pipe whose text outcome::out collects
  int error = -1;   // standard error; by default a pipe whose text outcome::err collects
  int extra = -1;   // descriptor 3; none by default
};

// The programs run under Wine: its own "err:" lines are taken out of what they print, and a
// start that Wine itself failed is told apart (outcome::wine_failed_to_start).
void set_running_under_wine(bool under_wine);

class running_program {
 public:
  explicit running_program(const std::vector<std::string>& command, redirections fds = {});
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;
  ~running_program();

  pid_t pid() const { return pid_; }

  // Reads both output streams to their end and waits for the program to exit. A program still
  // running after limit_ms milliseconds (if not negative) is killed, and its status is -1.
  outcome finish(int limit_ms = -1);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Runs a program to its end. Under Wine, a start that Wine failed before the program ran is
// tried again, a few times at most; nothing else is.
outcome run_program(const std::vector<std::string>& command, redirections fds = {},
                    int limit_ms = -1);

}  // namespace keyadd::testing
