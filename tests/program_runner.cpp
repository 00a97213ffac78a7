// SPDX-License-Identifier: MIT
#include "program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>

#include "patience.hpp"

extern char** environ;

namespace keyadd::testing {

namespace {

bool under_wine = false;

// What Debian's Wine 8, which has no preloader, prints when the C library's first heap has
// taken the address of its shared user data (0x7ffe0000): it then ends with status 1 before the
// program starts. About one start in 5 000 on a loaded machine; the programs' own failures
// always print a message of theirs.
constexpr std::string_view wine_start_failure = "failed to map the shared user data";

// A line of Wine's own: "err:CHANNEL:...", after the hexadecimal process and thread numbers
// that Wine may put in front ("0024:" or "0020:0024:").
bool is_wine_error_line(std::string_view line) {
  for (int prefix = 0; prefix < 2; ++prefix) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        line.substr(0, colon).find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      break;
    }
    line.remove_prefix(colon + 1);
  }
  return line.starts_with("err:");
}

// Takes Wine's own lines ("0024:err:virtual:..." and the like) out of a program's standard
// error; true when one of them told that Wine could not start it.
bool take_out_wine_lines(std::string& err) {
  std::string kept;
  bool failed_to_start = false;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string_view line(err.data() + start, end - start);
    if (is_wine_error_line(line)) {
      failed_to_start = failed_to_start || line.find(wine_start_failure) != std::string_view::npos;
    } else {
      kept.append(line);
    }
    start = end;
  }
  err = kept;
  return failed_to_start;
}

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
  int err[2] = {-1, -1};
  if (fds.output < 0) {
    make_pipe(out);
  }
  if (fds.error < 0) {
    make_pipe(err);
  }
  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  if (fds.input >= 0) {
    check(posix_spawn_file_actions_adddup2(&actions, fds.input, 0), "adddup2");
  } else if (fds.input == closed) {
    check(posix_spawn_file_actions_addclose(&actions, 0), "addclose");
  } else {
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "addopen");
  }
  for (const auto& [given, pipe_end, descriptor] :
       {std::tuple{fds.output, out[1], 1}, std::tuple{fds.error, err[1], 2}}) {
    if (given == closed) {
      check(posix_spawn_file_actions_addclose(&actions, descriptor), "addclose");
    } else {
      check(posix_spawn_file_actions_adddup2(&actions, given >= 0 ? given : pipe_end, descriptor),
            "adddup2");
    }
  }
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
  for (const int end : {out[1], err[1]}) {
    if (end >= 0) {
      close(end);
    }
  }
  out_fd_ = out[0];
  err_fd_ = err[0];
  check(spawned, "posix_spawnp");
}

// Reached with the program still running only when a test ended early (a failed assertion):
// the program may be waiting for what will now never come.
running_program::~running_program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    finish();
  }
}

outcome running_program::finish(int limit_ms) {
  outcome result;
  // The program's exit is watched through a pidfd, so that a limit holds even when it writes
  // to no pipe of ours.
  const int exited_fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (exited_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "pidfd_open");
  }
  pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {exited_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  bool killed = false;
  const auto pending = [&] { return fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0; };
  while (pending()) {
    const int ready = poll(fds, 3, limit_ms >= 0 && !killed ? milliseconds_until(deadline) : -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (ready == 0) {
      kill(pid_, SIGKILL);
      killed = true;
      continue;
    }
    if (fds[2].revents != 0) {
      fds[2].fd = -1;  // exited; its pipes may still hold output, or be held open by others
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
      }
    }
  }
  close(exited_fd);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result.status = WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1;
  if (under_wine) {
    result.wine_failed_to_start = take_out_wine_lines(result.err);
  }
  return result;
}

void set_running_under_wine(bool wine) {
  under_wine = wine;
}

outcome run_program(const std::vector<std::string>& command, redirections fds, int limit_ms) {
  constexpr int most_starts = 4;
  outcome result;
  for (int start = 0; start < most_starts; ++start) {
    result = running_program(command, fds).finish(limit_ms);
    if (!result.wine_failed_to_start) {
      break;
    }
  }
  return result;
}

}  // namespace keyadd::testing
