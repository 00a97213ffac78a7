// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform.hpp"

namespace keyadd::platform {

namespace {

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Data that could be destroyed or fed back into itself: a file, a FIFO or a pipe. Devices
// (/dev/null both ways, a disk transformed in place) never are.
bool could_overwrite_itself(const struct stat& input) {
  return S_ISREG(input.st_mode) || S_ISFIFO(input.st_mode);
}

// Only an object that can hold or carry data counts: a terminal, /dev/null or a closed
// descriptor takes no data that messages could corrupt.
bool carries_data(const struct stat& status) {
  return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

// True when path, links followed, names the object that an open descriptor has.
bool path_names(const char* path, const struct stat& open) {
  struct stat named {};
  return stat(path, &named) == 0 && same_object(open, named);
}

}  // namespace

void use_utf8_arguments(int&, char**&) {}

// The system passes every argument whole, or refuses to start the program.
bool command_line_cut_short() {
  return false;
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void hide_key(char* argument) {
  std::memset(argument, 0, std::strlen(argument));
}

answer names_standard_output(const char* path) {
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0) {
    return errno == EBADF ? answer::no : answer::unknown;  // closed, or not to be told
  }
  if (!carries_data(out)) {
    return answer::no;
  }
  struct stat named {};
  if (stat(path, &named) != 0) {
    return errno == ENOENT ? answer::no : answer::unknown;  // a new file is not standard output
  }
  return same_object(out, named) ? answer::yes : answer::no;
}

std::FILE* messages_beside_the_data() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && same_object(out, err)) {
    return nullptr;
  }
  return stderr;
}

bool names_one_fifo(const char* input, const char* output) {
  struct stat in {};
  return stat(input, &in) == 0 && S_ISFIFO(in.st_mode) &&
         faccessat(AT_FDCWD, input, R_OK, AT_EACCESS) == 0 && path_names(output, in);
}

std::FILE* open_for_reading(const char* path) {
  return std::fopen(path, "rb");
}

bool is_directory(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_pipe(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool is_same_file(std::FILE* input, const char* path) {
  struct stat in {};
  return fstat(fileno(input), &in) == 0 && could_overwrite_itself(in) && path_names(path, in);
}

open_result open_output(const char* path, bool use_standard_output, std::FILE* input,
                        output_file& output) {
  // Neither O_TRUNC nor "wb": the old bytes stay until new ones take their place. Standard
  // output is written where the shell left it, so that ">>" appends.
  const int descriptor = use_standard_output ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                             : open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return open_result::failed;
  }
  const auto give_up = [descriptor](open_result why) {
    close(descriptor);
    return why;
  };
  struct stat in {};
  struct stat out {};
  if (fstat(fileno(input), &in) != 0 || fstat(descriptor, &out) != 0) {
    return give_up(open_result::failed);
  }
  if (could_overwrite_itself(in) && same_object(in, out)) {
    return give_up(open_result::same_file);
  }
  output.stream = fdopen(descriptor, "wb");
  if (output.stream == nullptr) {
    return give_up(open_result::failed);
  }
  // A new, empty file needs no cut, and is better without one: on ext4, truncating even an
  // empty file makes its close wait for the data to be allocated on disk.
  output.cut_when_done = !use_standard_output && S_ISREG(out.st_mode) && out.st_size > 0;
  return open_result::opened;
}

bool cut_at_current_position(std::FILE* stream) {
  const int descriptor = fileno(stream);
  const off_t end = lseek(descriptor, 0, SEEK_CUR);
  return end >= 0 && ftruncate(descriptor, end) == 0;
}

}  // namespace keyadd::platform
