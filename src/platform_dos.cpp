// SPDX-License-Identifier: MIT
// DOS runs one program at a time and has no links, pipes or signals: the same file is told by
// its canonical name, and nothing can change between a check and an open.
#include <cstring>

#include "dos/dos.hpp"
#include "platform.hpp"

namespace keyadd::platform {

namespace {

using dos::call;
using dos::offset_of;
using dos::registers;

// The canonical name of a path ("C:\DIR\FILE.EXT"), whatever its spelling: case, ".", "..",
// a drive letter or not.
bool canonical_name(const char* path, char (&name)[128]) {
  registers r;
  r.ax = 0x6000;
  r.si = offset_of(path);
  r.di = offset_of(name);
  return call(r);
}

bool is_device(std::FILE* stream) {
  registers r;
  r.ax = 0x4400;
  r.bx = static_cast<std::uint32_t>(fileno(stream));
  return call(r) && (r.dx & 0x80) != 0;
}

bool names_a_directory(const char* path) {
  registers r;
  r.ax = 0x4300;
  r.dx = offset_of(path);
  return call(r) && (r.cx & 0x10) != 0;
}

const char* input_path = nullptr;

}  // namespace

// The start-up has split the command tail into words already, as typed.
void use_utf8_arguments(int&, char**&) {}

bool command_line_cut_short() {
  return dos::command_tail[0] > dos::longest_whole_tail;
}

// The start-up handles Ctrl-C; nothing else can stop a write on DOS.
void ignore_write_signals() {}

std::string take_key(char* argument) {
  std::string key(argument);
  std::memset(argument, 0, key.size());
  return key;
}

// DOS cannot tell which file handle 1 was redirected to.
bool names_standard_output(const char*) {
  return false;
}

std::FILE* messages_beside_the_data() {
  return stdout;
}

std::FILE* open_for_reading(const char* path) {
  input_path = path;
  return std::fopen(path, "rb");
}

// DOS refuses to open a directory as a file.
bool is_directory(std::FILE*) {
  return false;
}

// DOS has no pipes: a shell "|" goes through a temporary file.
bool is_pipe(std::FILE*) {
  return false;
}

bool is_same_file(std::FILE* input, const char* path) {
  char in[128];
  char out[128];
  return !is_device(input) && canonical_name(input_path, in) && canonical_name(path, out) &&
         std::strcmp(in, out) == 0;
}

// Checked by name before: one program runs at a time, so the name still means that file.
open_result open_output(const char* path, bool, std::FILE*, std::FILE*& output) {
  if (names_a_directory(path)) {
    return open_result::failed;
  }
  output = std::fopen(path, "wb");
  return output != nullptr ? open_result::opened : open_result::failed;
}

}  // namespace keyadd::platform
