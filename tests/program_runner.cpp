#include "program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

extern char** environ;

namespace keyadd::testing {

namespace {

void check(int result, const char* what) {
  if (result != 0) {
    throw std::system_error(result, std::generic_category(), what);
  }
}

void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
}

}  // namespace

running_program::running_program(const std::vector<std::string>& command, redirections fds) {
  int out[2] = {-1, -1};
  int err[2];
  if (fds.output < 0) {
    make_pipe(out);
  }
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  if (fds.input >= 0) {
    check(posix_spawn_file_actions_adddup2(&actions, fds.input, 0), "adddup2");
  } else {
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "addopen");
  }
  check(posix_spawn_file_actions_adddup2(&actions, fds.output >= 0 ? fds.output : out[1], 1),
        "adddup2");
  check(posix_spawn_file_actions_adddup2(&actions, err[1], 2), "adddup2");
  if (fds.extra >= 0) {
    check(posix_spawn_file_actions_adddup2(&actions, fds.extra, 3), "adddup2");
  }
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out[1] >= 0) {
    close(out[1]);
  }
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  check(spawned, "posix_spawnp");
}

running_program::~running_program() {
  if (pid_ > 0) {
    finish();
  }
}

outcome running_program::finish() {
  outcome result;
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  for (int open = (out_fd_ >= 0) + (err_fd_ >= 0); open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[65536];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace keyadd::testing
