// SPDX-License-Identifier: MIT
// Preloaded into a program under test (LD_PRELOAD) to make calls fail that no limit can fail
// reliably on every machine. Each fault is chosen by an environment variable:
//   FAULT_MALLOC_FROM=BYTES   malloc of BYTES or more returns nullptr (ENOMEM)
//   FAULT_MALLOC_SIZE=BYTES   malloc of exactly BYTES returns nullptr, except the first
//   FAULT_MALLOC_SPARE=N      N of them
//   FAULT_FSTAT_FD=FD         fstat of descriptor FD fails with EIO
//   FAULT_STAT_PATH=PATH      stat of PATH fails with EIO
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

// Read at each call: getenv neither allocates nor fails.
const char* fault(const char* name) {
  return std::getenv(name);
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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

extern "C" int fstat(int fd, struct stat* status) noexcept {
  const char* failing = fault("FAULT_FSTAT_FD");
  if (failing != nullptr && std::atoi(failing) == fd) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(int, struct stat*)>("fstat")(fd, status);
}

extern "C" int stat(const char* path, struct stat* status) noexcept {
  const char* failing = fault("FAULT_STAT_PATH");
  if (failing != nullptr && std::strcmp(failing, path) == 0) {
    errno = EIO;
    return -1;
  }
  return next<int (*)(const char*, struct stat*)>("stat")(path, status);
}
