#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "platform.hpp"

namespace keyadd::platform {

void use_utf8_arguments(int&, char**&) {}

void ignore_broken_pipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

std::string take_key(char* argument) {
  std::string key(argument);
  std::memset(argument, 0, key.size());
  return key;
}

std::FILE* open_file(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

bool is_directory(std::FILE* stream) {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_same_file(std::FILE* input, const char* path) {
  struct stat in {};
  struct stat out {};
  return fstat(fileno(input), &in) == 0 && S_ISREG(in.st_mode) && stat(path, &out) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace keyadd::platform
