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
};

class running_program {
 public:
  // Standard input is input_fd (or /dev/null when it is -1); extra_fd, when given, becomes
  // descriptor 3 of the program.
  running_program(const std::vector<std::string>& command, int input_fd = -1, int extra_fd = -1);
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;
  ~running_program();

  pid_t pid() const { return pid_; }

  // Reads both output streams to their end and waits for the program to exit.
  outcome finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

inline outcome run_program(const std::vector<std::string>& command, int input_fd = -1,
                           int extra_fd = -1) {
  return running_program(command, input_fd, extra_fd).finish();
}

}  // namespace keyadd::testing
