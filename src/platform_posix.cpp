// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform.hpp"

namespace keyadd::platform {

namespace {

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_device(const struct stat& status) {
  return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

// Where written bytes end up: a device is the same wherever its node is (a second node made
// with mknod names the same disk), anything else is its own file, pipe or socket.
bool same_destination(const struct stat& a, const struct stat& b) {
  if (is_device(a) || is_device(b)) {
    return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
  }
  return same_object(a, b);
}

// Data that could be destroyed or fed back into itself: a file, a FIFO or a pipe. Devices
// (/dev/null both ways, a disk transformed in place) never are.
bool could_overwrite_itself(const struct stat& input) {
  return S_ISREG(input.st_mode) || S_ISFIFO(input.st_mode);
}

bool is_null_device(const struct stat& status) {
  struct stat null {};
  return S_ISCHR(status.st_mode) && stat("/dev/null", &null) == 0 && same_destination(status, null);
}

// Anything may carry data that messages would corrupt, a disk or a tape too, but a terminal,
// which shows them, and the null device, which takes them away.
bool carries_data(int descriptor, const struct stat& status) {
  return !(S_ISCHR(status.st_mode) && (isatty(descriptor) || is_null_device(status)));
}

// A pipe that the shell made (cmd | keyadd ...), not a FIFO with a name: it lives on the pipe
// file system, which no folder holds.
bool is_anonymous_pipe(int descriptor, const struct stat& status) {
  constexpr decltype(statfs::f_type) pipe_file_system = 0x50495045;  // PIPEFS_MAGIC
  struct statfs where {};
  return S_ISFIFO(status.st_mode) && fstatfs(descriptor, &where) == 0 &&
         where.f_type == pipe_file_system;
}

// What is no file in a folder: a socket or a pipe without a name. Only a link to a descriptor
// (/dev/stdout, /proc/self/fd/1) opens one by a path, and should a path that could not be looked
// at open so after all, what it opened is checked again as an open file before anything is
// written.
bool lives_in_no_folder(int descriptor, const struct stat& status) {
  return S_ISSOCK(status.st_mode) || is_anonymous_pipe(descriptor, status);
}

// True when path, links followed, names the object that an open descriptor has.
bool path_names(const char* path, const struct stat& open) {
  struct stat named {};
  return stat(path, &named) == 0 && same_object(open, named);
}

// The errors that say a path names nothing that exists, so not standard output either.
bool names_nothing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

// The standard descriptors the program was started without, and what took their place.
struct closed_descriptor {
  bool closed = false;
  struct stat taken_by {};
};
closed_descriptor closed_at_start[3];

// True when status is what took the place of a closed standard descriptor.
bool took_a_closed_descriptor(const struct stat& status) {
  for (const closed_descriptor& standard : closed_at_start) {
    if (standard.closed && same_object(standard.taken_by, status)) {
      return true;
    }
  }
  return false;
}

bool names_a_closed_descriptor(const char* path) {
  // Most runs start with all three: then no path needs looking up.
  const bool any_closed =
      closed_at_start[0].closed || closed_at_start[1].closed || closed_at_start[2].closed;
  struct stat named {};
  return any_closed && stat(path, &named) == 0 && took_a_closed_descriptor(named);
}

// Takes descriptor with a pipe of its own, whose other end is closed: nothing can name it but
// the descriptor itself (through /dev/stdout and the like), unlike /dev/null, which the user
// may name as a file. Failing that, /dev/null.
void take(int descriptor) {
  int ends[2];
  if (pipe(ends) == 0) {
    const int kept = descriptor == STDIN_FILENO ? ends[0] : ends[1];
    const int other = descriptor == STDIN_FILENO ? ends[1] : ends[0];
    if (kept != descriptor) {
      dup2(kept, descriptor);
      close(kept);
    }
    if (other != descriptor) {
      close(other);
    }
  } else {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != descriptor) {
      dup2(null, descriptor);
      close(null);
    }
  }
  closed_descriptor& standard = closed_at_start[descriptor];
  standard.closed = fstat(descriptor, &standard.taken_by) == 0;
}

// Writes all of data, or fails: an error, or a write that takes nothing of a request that is
// not empty (a broken driver or file system may do that for ever), ends it. Returns the count
// written, which is short only on failure.
ssize_t write_fully(void* cookie, const char* data, std::size_t size) {
  const int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = write(descriptor, data + done, size - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

int close_descriptor(void* cookie) {
  return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

// A stream for writing to descriptor through write_fully; it closes the descriptor when it is
// closed itself when owning. The C library's own streams would retry a write that takes nothing
// for ever; a short count from write_fully marks the stream as failed instead.
std::FILE* unretried_stream(int descriptor, bool owning) {
  cookie_io_functions_t io{};
  io.write = write_fully;
  if (owning) {
    io.close = close_descriptor;
  }
  return fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)), "w", io);
}

int descriptor_of(standard_stream stream) {
  return stream == standard_stream::output ? STDOUT_FILENO : STDERR_FILENO;
}

// What compare answers for the object that the stream writes into, unless that is a terminal or
// the null device, which no message can harm, or cannot be told.
template <typename Comparison>
answer compare_with_stream(standard_stream stream, Comparison compare) {
  const int descriptor = descriptor_of(stream);
  struct stat held {};
  if (fstat(descriptor, &held) != 0) {
    return answer::unknown;
  }
  return carries_data(descriptor, held) ? compare(held) : answer::no;
}

answer stream_reaches_descriptor(standard_stream stream, int opened) {
  return compare_with_stream(stream, [opened](const struct stat& held) {
    struct stat status {};
    if (fstat(opened, &status) != 0) {
      return answer::unknown;
    }
    return same_destination(held, status) ? answer::yes : answer::no;
  });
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

void take_closed_standard_descriptors() {
  for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      take(descriptor);
    }
  }
}

bool was_open_at_start(standard_stream stream) {
  return !closed_at_start[descriptor_of(stream)].closed;
}

answer stream_reaches(standard_stream stream, const char* path) {
  const int descriptor = descriptor_of(stream);
  return compare_with_stream(stream, [path, descriptor](const struct stat& held) {
    struct stat named {};
    if (stat(path, &named) != 0) {
      // A path that cannot be looked at (a folder that may not be searched) may be a file the
      // stream writes into; a pipe or socket it can reach only through a link to a descriptor,
      // which the check of the opened file catches.
      return names_nothing(errno) || lives_in_no_folder(descriptor, held) ? answer::no
                                                                          : answer::unknown;
    }
    return same_destination(held, named) ? answer::yes : answer::no;
  });
}

answer stream_reaches(standard_stream stream, std::FILE* input) {
  return stream_reaches_descriptor(stream, fileno(input));
}

answer stream_reaches(standard_stream stream, const output_file& output) {
  return stream_reaches_descriptor(stream, output.descriptor);
}

// A stream of our own for the descriptor; the C library's own one should there be no memory
// for another, since a message is better than none.
std::FILE* messages_on(standard_stream stream) {
  const int descriptor = descriptor_of(stream);
  std::FILE* own = unretried_stream(descriptor, false);
  if (own != nullptr) {
    return own;
  }
  return descriptor == STDOUT_FILENO ? stdout : stderr;
}

void hide_key(char* argument) {
  std::memset(argument, 0, std::strlen(argument));
}

answer names_standard_output(const char* path) {
  if (closed_at_start[STDOUT_FILENO].closed) {
    return path_names(path, closed_at_start[STDOUT_FILENO].taken_by) ? answer::unknown : answer::no;
  }
  return stream_reaches(standard_stream::output, path);
}

bool names_one_fifo(const char* input, const char* output) {
  struct stat in {};
  return stat(input, &in) == 0 && S_ISFIFO(in.st_mode) && !names_a_closed_descriptor(input) &&
         faccessat(AT_FDCWD, input, R_OK, AT_EACCESS) == 0 && path_names(output, in);
}

std::FILE* open_for_reading(const char* path) {
  if (names_a_closed_descriptor(path)) {
    return nullptr;
  }
  std::FILE* stream = std::fopen(path, "rb");
  if (stream != nullptr || errno != ENXIO) {
    return stream;
  }
  // A socket cannot be opened by its name, but standard input may be one (inetd, socat): then
  // read it through a descriptor of its own. Only then, since a copy of any other standard
  // input would share the shell's position in it, where opening by name starts at the start.
  struct stat named {};
  struct stat in {};
  if (stat(path, &named) != 0 || !S_ISSOCK(named.st_mode) || fstat(STDIN_FILENO, &in) != 0 ||
      !same_object(named, in)) {
    return nullptr;
  }
  const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) {
    return nullptr;
  }
  stream = fdopen(descriptor, "rb");
  if (stream == nullptr) {
    close(descriptor);
  }
  return stream;
}

bool is_directory(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_fed_by_standard_stream(std::FILE* input) {
  struct stat in {};
  if (fstat(fileno(input), &in) != 0 || !S_ISFIFO(in.st_mode)) {
    return false;
  }
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat held {};
    if (!closed_at_start[descriptor].closed && fstat(descriptor, &held) == 0 &&
        same_object(in, held)) {
      return true;
    }
  }
  return false;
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
  // What took the place of a closed standard descriptor, reached through a name changed since
  // the check: not a file to write.
  if (took_a_closed_descriptor(out)) {
    return give_up(open_result::failed);
  }
  output.stream = unretried_stream(descriptor, true);
  if (output.stream == nullptr) {
    return give_up(open_result::failed);
  }
  output.descriptor = descriptor;
  // A new, empty file needs no cut, and is better without one: on ext4, truncating even an
  // empty file makes its close wait for the data to be allocated on disk.
  output.cut_when_done = !use_standard_output && S_ISREG(out.st_mode) && out.st_size > 0;
  return open_result::opened;
}

bool is_pipe(const output_file& output) {
  struct stat status {};
  return fstat(output.descriptor, &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool cut_at_current_position(const output_file& output) {
  const off_t end = lseek(output.descriptor, 0, SEEK_CUR);
  return end >= 0 && ftruncate(output.descriptor, end) == 0;
}

std::optional<std::uint64_t> regular_file_length(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

void use_binary_mode(std::FILE*) {}

bool is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

shell command_shell() {
  return shell::posix;
}

bool write_text(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace keyadd::platform
