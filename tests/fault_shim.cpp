// SPDX-License-Identifier: MIT
// Preloaded into a program under test (LD_PRELOAD) to make calls fail that no limit can fail
// reliably on every machine. Each fault is chosen by an environment variable:
//   FAULT_MALLOC_FROM=BYTES   malloc of BYTES or more returns nullptr (ENOMEM)
//   FAULT_MALLOC_SIZE=BYTES   malloc of exactly BYTES returns nullptr, except the first
//   FAULT_MALLOC_SPARE=N      N of them
//   FAULT_FSTAT_FD=FD         fstat of descriptor FD fails with EIO
//   FAULT_FSTAT_PATH=PATH     fstat of a descriptor open on PATH fails with EIO
//   FAULT_STAT_PATH=PATH      stat of PATH fails with EIO
//   FAULT_CALLS=NAME:...      each named call fails: fclose (after closing, with EIO),
//                             ftruncate (EIO), pthread_create (EAGAIN), fopencookie and fdopen
//                             (ENOMEM), pipe and pipe2 (ENFILE)
//   FAULT_WRITE_PATH=PATH     write to a descriptor open on PATH is cut short: it writes a third
//                             of the request and one byte more, and returns that count, as a
//                             pipe or a signal may
//   FAULT_WRITE_ROOM=BYTES    ... and writes BYTES there at most, then fails (ENOSPC)
//   FAULT_CLOSE_PATH=PATH     close of a descriptor open on PATH closes it, then fails (EIO), as
//                             a file system may that writes back at close
//   FAULT_CLOSE_NOTE=FILE     each close of a descriptor open on FAULT_WRITE_PATH or
//                             FAULT_CLOSE_PATH appends "closed" to FILE
//   FAULT_SHRINK_PATH=PATH    the first fread from a stream open on PATH cuts the file to
//   FAULT_SHRINK_TO=BYTES     BYTES first, as another process may while it is read
//
// The program may call stat, fstat and ftruncate by any of the names the C library gives them:
// the plain one, the one with 64-bit offsets, and on 32-bit systems built with 64-bit times
// (armhf), the time64 one. Each name is taken here and passed on to the same name, with the
// buffer as it is; so this library is built without those options, and includes no header
// that declares the calls.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" ssize_t readlink(const char* path, char* buffer, std::size_t size) noexcept;

namespace {

// Read at each call: getenv neither allocates nor fails.
const char* fault(const char* name) {
  return std::getenv(name);
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool call_fails(const char* name) {
  const char* calls = fault("FAULT_CALLS");
  if (calls == nullptr) {
    return false;
  }
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(calls, name); at != nullptr; at = std::strstr(at + 1, name)) {
    const bool starts = at == calls || at[-1] == ':';
    const bool ends = at[length] == '\0' || at[length] == ':';
    if (starts && ends) {
      return true;
    }
  }
  return false;
}

// True when descriptor is open on the file that path names.
bool open_on(int descriptor, const char* path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[4096];
  const ssize_t size = readlink(link, target, sizeof target - 1);
  if (size < 0) {
    return false;
  }
  target[size] = '\0';
  return std::strcmp(target, path) == 0;
}

}  // namespace

std::atomic<unsigned long long> sized_allocations{0};

bool malloc_fails(std::size_t size) {
  const char* from = fault("FAULT_MALLOC_FROM");
  if (from != nullptr && size >= std::strtoull(from, nullptr, 10)) {
    return true;
  }
  const char* sized = fault("FAULT_MALLOC_SIZE");
  if (sized == nullptr || size != std::strtoull(sized, nullptr, 10)) {
    return false;
  }
  const char* spare = fault("FAULT_MALLOC_SPARE");
  return sized_allocations++ >= (spare != nullptr ? std::strtoull(spare, nullptr, 10) : 0);
}

extern "C" void* malloc(std::size_t size) noexcept {
  if (malloc_fails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

namespace {

bool fstat_fails(int fd) {
  const char* failing = fault("FAULT_FSTAT_FD");
  const char* failing_path = fault("FAULT_FSTAT_PATH");
  return (failing != nullptr && std::atoi(failing) == fd) ||
         (failing_path != nullptr && open_on(fd, failing_path));
}

bool stat_fails(const char* path) {
  const char* failing = fault("FAULT_STAT_PATH");
  return failing != nullptr && std::strcmp(failing, path) == 0;
}

}  // namespace

#define KEYADD_FSTAT(name)                               \
  extern "C" int name(int fd, void* status) noexcept {   \
    if (fstat_fails(fd)) {                               \
      errno = EIO;                                       \
      return -1;                                         \
    }                                                    \
    return next<int (*)(int, void*)>(#name)(fd, status); \
  }
#define KEYADD_STAT(name)                                          \
  extern "C" int name(const char* path, void* status) noexcept {   \
    if (stat_fails(path)) {                                        \
      errno = EIO;                                                 \
      return -1;                                                   \
    }                                                              \
    return next<int (*)(const char*, void*)>(#name)(path, status); \
  }
#define KEYADD_FTRUNCATE(name, offset)                    \
  extern "C" int name(int fd, offset length) noexcept {   \
    if (call_fails("ftruncate")) {                        \
      errno = EIO;                                        \
      return -1;                                          \
    }                                                     \
    return next<int (*)(int, offset)>(#name)(fd, length); \
  }

KEYADD_FSTAT(fstat)
KEYADD_FSTAT(fstat64)
KEYADD_FSTAT(__fstat64_time64)
KEYADD_STAT(stat)
KEYADD_STAT(stat64)
KEYADD_STAT(__stat64_time64)
KEYADD_FTRUNCATE(ftruncate, off_t)
KEYADD_FTRUNCATE(ftruncate64, off64_t)

extern "C" int fclose(std::FILE* stream) {
  const int result = next<int (*)(std::FILE*)>("fclose")(stream);
  if (call_fails("fclose")) {
    errno = EIO;
    return EOF;
  }
  return result;
}

extern "C" std::size_t fread(void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  static std::atomic<bool> shrunk{false};
  const char* path = fault("FAULT_SHRINK_PATH");
  const char* to = fault("FAULT_SHRINK_TO");
  if (path != nullptr && to != nullptr && !shrunk && open_on(fileno(stream), path)) {
    shrunk = true;
    next<int (*)(const char*, long)>("truncate")(path, std::strtol(to, nullptr, 10));
  }
  return next<std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*)>("fread")(data, size,
                                                                                     count, stream);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  if (call_fails("pthread_create")) {
    return EAGAIN;
  }
  return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
      "pthread_create")(thread, attributes, start, argument);
}

extern "C" std::FILE* fopencookie(void* cookie, const char* mode,
                                  cookie_io_functions_t io) noexcept {
  if (call_fails("fopencookie")) {
    errno = ENOMEM;
    return nullptr;
  }
  return next<std::FILE* (*)(void*, const char*, cookie_io_functions_t)>("fopencookie")(cookie,
                                                                                        mode, io);
}

namespace {

std::atomic<unsigned long long> bytes_written{0};

bool on_path_of(int fd, const char* variable) {
  const char* path = fault(variable);
  return path != nullptr && open_on(fd, path);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  const auto real_write = next<ssize_t (*)(int, const void*, std::size_t)>("write");
  if (size == 0 || !on_path_of(fd, "FAULT_WRITE_PATH")) {
    return real_write(fd, data, size);
  }
  std::size_t part = size / 3 + 1;
  if (const char* room = fault("FAULT_WRITE_ROOM"); room != nullptr) {
    const unsigned long long left =
        std::strtoull(room, nullptr, 10) -
        std::min(bytes_written.load(), std::strtoull(room, nullptr, 10));
    if (left == 0) {
      errno = ENOSPC;
      return -1;
    }
    part = static_cast<std::size_t>(std::min<unsigned long long>(part, left));
  }
  const ssize_t count = real_write(fd, data, part);
  if (count > 0) {
    bytes_written += static_cast<unsigned long long>(count);
  }
  return count;
}

extern "C" int close(int fd) {
  const bool watched = on_path_of(fd, "FAULT_WRITE_PATH") || on_path_of(fd, "FAULT_CLOSE_PATH");
  const bool fails = on_path_of(fd, "FAULT_CLOSE_PATH");
  const int result = next<int (*)(int)>("close")(fd);
  const char* note = fault("FAULT_CLOSE_NOTE");
  if (watched && note != nullptr) {
    std::FILE* notes = std::fopen(note, "a");
    if (notes != nullptr) {
      std::fputs("closed\n", notes);
      std::fclose(notes);
    }
  }
  if (fails && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

extern "C" int pipe(int ends[2]) noexcept {
  if (call_fails("pipe")) {
    errno = ENFILE;
    return -1;
  }
  return next<int (*)(int[2])>("pipe")(ends);
}

extern "C" int pipe2(int ends[2], int flags) noexcept {
  if (call_fails("pipe2")) {
    errno = ENFILE;
    return -1;
  }
  return next<int (*)(int[2], int)>("pipe2")(ends, flags);
}

extern "C" std::FILE* fdopen(int fd, const char* mode) noexcept {
  if (call_fails("fdopen")) {
    errno = ENOMEM;
    return nullptr;
  }
  return next<std::FILE* (*)(int, const char*)>("fdopen")(fd, mode);
}
