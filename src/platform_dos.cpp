// SPDX-License-Identifier: MIT
// DOS runs one program at a time and has no links, pipes or signals: the same file is told by
// its canonical name, and nothing can change between a check and an open.
#include <cstring>

#include "dos/dos.hpp"
#include "platform.hpp"

namespace keyadd::platform {

namespace {

using dos::call;
using dos::close_handle;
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

// Moves a handle's position to offset from the start (0x4200) or the end (0x4202); the new
// position is in DX:AX.
bool seek(int handle, std::uint32_t how, registers& r) {
  r = {};
  r.ax = how;
  r.bx = static_cast<std::uint32_t>(handle);
  return call(r);
}

constexpr std::uint32_t file_not_found = 2;

const char* input_path = nullptr;

}  // namespace

// The start-up has split the command tail into words already, as typed.
void use_utf8_arguments(int&, char**&) {}

bool command_line_cut_short() {
  return dos::command_tail[0] > dos::longest_whole_tail;
}

// The start-up handles Ctrl-C; nothing else can stop a write on DOS.
void ignore_write_signals() {}

// DOS gives every program its standard handles.
void take_closed_standard_descriptors() {}

bool was_open_at_start(standard_stream) {
  return true;
}

// DOS cannot tell which file a standard handle was redirected to.
answer stream_reaches(standard_stream, const char*) {
  return answer::no;
}

answer stream_reaches(standard_stream, std::FILE*) {
  return answer::no;
}

answer stream_reaches(standard_stream, const output_file&) {
  return answer::no;
}

std::FILE* messages_on(standard_stream stream) {
  return stream == standard_stream::output ? stdout : stderr;
}

void hide_key(char* argument) {
  std::memset(argument, 0, std::strlen(argument));
}

// DOS cannot tell which file handle 1 was redirected to.
answer names_standard_output(const char*) {
  return answer::no;
}

// DOS has no FIFOs.
bool names_one_fifo(const char*, const char*) {
  return false;
}

std::FILE* open_for_reading(const char* path) {
  input_path = path;
  return std::fopen(path, "rb");
}

// DOS refuses to open a directory as a file.
bool is_directory(std::FILE*) {
  return false;
}

// DOS has no pipes.
bool is_fed_by_standard_stream(std::FILE*) {
  return false;
}

bool is_same_file(std::FILE* input, const char* path) {
  char in[128];
  char out[128];
  return !is_device(input) && canonical_name(input_path, in) && canonical_name(path, out) &&
         std::strcmp(in, out) == 0;
}

namespace {

// Opens an existing file for writing, leaving its bytes as they are, or creates a new one;
// true with the handle and whether the file had bytes in it.
bool open_for_writing(const char* path, int& handle, bool& had_bytes) {
  registers r;
  r.ax = 0x3d01;  // open for writing
  r.dx = offset_of(path);
  if (call(r)) {
    handle = static_cast<int>(r.ax);
    registers end;
    registers start;
    if (!seek(handle, 0x4202, end) || !seek(handle, 0x4200, start)) {
      close_handle(handle);
      return false;
    }
    had_bytes = (end.ax | end.dx) != 0;
    return true;
  }
  if (r.ax != file_not_found) {
    return false;
  }
  r = {};
  r.ax = 0x3c00;  // create, with no attributes
  r.dx = offset_of(path);
  if (!call(r)) {
    return false;
  }
  handle = static_cast<int>(r.ax);
  had_bytes = false;
  return true;
}

}  // namespace

// Checked by name before: one program runs at a time, so the name still means that file.
open_result open_output(const char* path, bool, std::FILE*, output_file& output) {
  int handle = -1;
  bool had_bytes = false;
  if (names_a_directory(path) || !open_for_writing(path, handle, had_bytes)) {
    return open_result::failed;
  }
  output.stream = fdopen(handle, "wb");
  if (output.stream == nullptr) {
    close_handle(handle);
    return open_result::failed;
  }
  output.descriptor = handle;
  output.cut_when_done = had_bytes;
  return open_result::opened;
}

// DOS has no pipes: a shell "|" goes through a temporary file.
bool is_pipe(const output_file&) {
  return false;
}

// A write of no bytes ends the file at the current position.
bool cut_at_current_position(const output_file& output) {
  registers r;
  r.ax = 0x4000;
  r.bx = static_cast<std::uint32_t>(output.descriptor);
  r.cx = 0;
  return call(r);
}

}  // namespace keyadd::platform
