// SPDX-License-Identifier: MIT
// The few C and C++ runtime functions that keyadd calls, over DOS system calls: start-up and
// the argument words, unbuffered binary streams, formatted messages, exit, memory and strings.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dos.hpp"

using keyadd::dos::call;
using keyadd::dos::close_handle;
using keyadd::dos::offset_of;
using keyadd::dos::registers;

// ---- memory and strings, which the compiler may also call by itself ----

extern "C" void* memset(void* target, int value, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(target);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(value);
  }
  return target;
}

extern "C" void* memmove(void* target, const void* source, std::size_t count) {
  auto* to = static_cast<unsigned char*>(target);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to < from) {
    for (std::size_t i = 0; i < count; ++i) {
      to[i] = from[i];
    }
  } else {
    for (std::size_t i = count; i > 0; --i) {
      to[i - 1] = from[i - 1];
    }
  }
  return target;
}

extern "C" void* memcpy(void* target, const void* source, std::size_t count) {
  return memmove(target, source, count);
}

extern "C" int memcmp(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

extern "C" std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

extern "C" int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// ---- exit ----

extern "C" void exit(int status) {
  // DOS closes the files; the streams hold no buffered data.
  registers r;
  r.ax = 0x4c00 | (static_cast<unsigned>(status) & 0xff);
  call(r);
  __builtin_unreachable();
}

extern "C" void _Exit(int status) {
  exit(status);
}

// ---- the heap: what is left of the segment between the program and its stack ----

extern "C" unsigned char __heap_start[];

namespace {

constexpr std::uintptr_t stack_reserve = 8 * 1024;
constexpr std::uintptr_t stack_top = 0xfffc;
std::uintptr_t heap_next = 0;

// The program asks for a few blocks of fixed size; running out means it was built too big.
[[noreturn]] void out_of_memory() {
  exit(EXIT_FAILURE);
}

// The next size bytes of the heap, or nullptr when they would reach into the stack.
void* take(std::size_t size) {
  if (heap_next == 0) {
    heap_next = reinterpret_cast<std::uintptr_t>(__heap_start);
  }
  const std::uintptr_t start = (heap_next + 15) & ~std::uintptr_t{15};
  if (size > stack_top - stack_reserve || start > stack_top - stack_reserve - size) {
    return nullptr;
  }
  heap_next = start + size;
  return reinterpret_cast<void*>(start);
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
  return take(size);
}

void* operator new(std::size_t size) {
  void* block = take(size);
  if (block == nullptr) {
    out_of_memory();
  }
  return block;
}

// Each block lives until the program ends, so nothing is given back.
extern "C" void free(void*) {}
void operator delete(void*) noexcept {}
void operator delete(void*, std::size_t) noexcept {}

namespace std {
void __throw_bad_alloc() {
  out_of_memory();
}
void __throw_length_error(const char*) {
  out_of_memory();
}
void __throw_logic_error(const char*) {
  out_of_memory();
}
}  // namespace std

// ---- streams: DOS handles, unbuffered, binary but for "\n" on the console ----

namespace {

struct stream_state {
  int handle = -1;
  bool console = false;  // handle 1: "\n" goes out as CR LF
  bool error = false;
  bool end = false;
};

constexpr int stream_count = 6;
FILE streams[stream_count];
stream_state states[stream_count] = {{1, true}, {2, true}};

stream_state& state_of(FILE* stream) {
  return states[stream - streams];
}

// Writes count bytes as they are; false unless DOS took all of them (a full disk takes fewer).
bool write_bytes(int handle, const char* data, std::size_t count) {
  while (count > 0) {
    // A write of 0 bytes would cut the file short at the current position.
    const std::size_t chunk = count < 0x8000 ? count : 0x8000;
    registers r;
    r.ax = 0x4000;
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = static_cast<std::uint32_t>(chunk);
    r.dx = offset_of(data);
    if (!call(r) || r.ax != chunk) {
      return false;
    }
    data += chunk;
    count -= chunk;
  }
  return true;
}

bool write_text(stream_state& state, const char* text, std::size_t count) {
  if (!state.console) {
    return write_bytes(state.handle, text, count);
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] == '\n') {
      if (!write_bytes(state.handle, text + start, i - start) ||
          !write_bytes(state.handle, "\r\n", 2)) {
        return false;
      }
      start = i + 1;
    }
  }
  return write_bytes(state.handle, text + start, count - start);
}

bool put(FILE* stream, const char* text, std::size_t count) {
  stream_state& state = state_of(stream);
  if (!write_text(state, text, count)) {
    state.error = true;
    return false;
  }
  return true;
}

// A stream over an open handle, in the first free slot.
FILE* stream_for(int handle) {
  for (int slot = 0; slot < stream_count; ++slot) {
    if (states[slot].handle < 0) {
      states[slot] = {handle, false, false, false};
      return &streams[slot];
    }
  }
  return nullptr;
}

}  // namespace

FILE* stdin = nullptr;
FILE* stdout = &streams[0];
FILE* stderr = &streams[1];

// Only reading: the platform code opens the output itself, so as not to empty it.
extern "C" FILE* fopen(const char* path, const char* mode) {
  if (mode[0] != 'r') {
    return nullptr;
  }
  registers r;
  r.ax = 0x3d00;  // open for reading
  r.dx = offset_of(path);
  if (!call(r)) {
    return nullptr;
  }
  FILE* stream = stream_for(static_cast<int>(r.ax));
  if (stream == nullptr) {
    close_handle(static_cast<int>(r.ax));
  }
  return stream;
}

extern "C" FILE* fdopen(int handle, const char*) {
  return stream_for(handle);
}

extern "C" int fclose(FILE* stream) {
  stream_state& state = state_of(stream);
  const bool closed = close_handle(state.handle);
  state = {};
  return closed ? 0 : EOF;
}

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* stream) {
  stream_state& state = state_of(stream);
  auto* bytes = static_cast<unsigned char*>(buffer);
  const std::size_t total = size * count;
  std::size_t done = 0;
  while (done < total) {
    const std::size_t left = total - done;
    registers r;
    r.ax = 0x3f00;
    r.bx = static_cast<std::uint32_t>(state.handle);
    r.cx = static_cast<std::uint32_t>(left < 0x8000 ? left : 0x8000);
    r.dx = offset_of(bytes + done);
    if (!call(r)) {
      state.error = true;
      break;
    }
    if (r.ax == 0) {
      state.end = true;
      break;
    }
    done += r.ax;
  }
  return size == 0 ? 0 : done / size;
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  return put(stream, static_cast<const char*>(data), size * count) ? count : 0;
}

extern "C" int ferror(FILE* stream) {
  return state_of(stream).error;
}

extern "C" int feof(FILE* stream) {
  return state_of(stream).end;
}

extern "C" int fileno(FILE* stream) {
  return state_of(stream).handle;
}

// Every stream is unbuffered already.
extern "C" int setvbuf(FILE*, char*, int, std::size_t) {
  return 0;
}

extern "C" int fflush(FILE*) {
  return 0;
}

extern "C" int fputs(const char* text, FILE* stream) {
  return put(stream, text, strlen(text)) ? 0 : EOF;
}

// Only what keyadd's messages use: %s and %%.
extern "C" int vfprintf(FILE* stream, const char* format, va_list arguments) {
  bool written = true;
  const char* start = format;
  const char* at = format;
  for (; *at != '\0'; ++at) {
    if (*at != '%' || (at[1] != 's' && at[1] != '%')) {
      continue;
    }
    written = put(stream, start, static_cast<std::size_t>(at - start)) && written;
    ++at;
    const char* piece = *at == 's' ? va_arg(arguments, const char*) : "%";
    written = put(stream, piece, strlen(piece)) && written;
    start = at + 1;
  }
  written = put(stream, start, static_cast<std::size_t>(at - start)) && written;
  return written ? 0 : -1;
}

// ---- start-up ----

extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();
// In a freestanding build main is an ordinary function, which the start-up calls.
int main(int argc, char** argv);

namespace {

// Room for every word of the longest tail, each with its terminating zero.
char words[2 * 128];
char* argument_vector[2 + 128];

// Splits the command tail at spaces and tabs. A '"' toggles quoting and is dropped, so "my key"
// is one word and "" an empty one; a backslash is an ordinary character.
int split_command_tail(char** argv) {
  static char program_name[] = "";
  int argc = 0;
  argv[argc++] = program_name;
  const unsigned length = keyadd::dos::command_tail[0];
  const unsigned char* text = keyadd::dos::command_tail + 1;
  char* out = words;
  bool quoted = false;
  bool in_word = false;
  for (unsigned i = 0; i < length; ++i) {
    const char ch = static_cast<char>(text[i]);
    if (!quoted && (ch == ' ' || ch == '\t')) {
      if (in_word) {
        *out++ = '\0';
        in_word = false;
      }
      continue;
    }
    if (!in_word) {
      argv[argc++] = out;
      in_word = true;
    }
    if (ch == '"') {
      quoted = !quoted;
    } else {
      *out++ = ch;
    }
  }
  if (in_word) {
    *out = '\0';
  }
  argv[argc] = nullptr;
  return argc;
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
  const int argc = split_command_tail(argument_vector);
  exit(main(argc, argument_vector));
}
