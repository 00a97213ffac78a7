// SPDX-License-Identifier: MIT
// The DOS system calls (int 0x21) that the runtime and the platform code make.
#pragma once

#include <cstdint>

namespace keyadd::dos {

// The registers of one call: ah holds the function number. The pointers the calls take are
// offsets in the program's one segment, which DS and ES both hold.
struct registers {
  std::uint32_t ax = 0;
  std::uint32_t bx = 0;
  std::uint32_t cx = 0;
  std::uint32_t dx = 0;
  std::uint32_t si = 0;
  std::uint32_t di = 0;
};

// Makes the call; returns false when DOS reports a failure (the carry flag), with its code in ax.
inline bool call(registers& r) {
  bool failed;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(failed)
               :
               : "memory");
  r.ax &= 0xffff;
  r.bx &= 0xffff;
  r.cx &= 0xffff;
  r.dx &= 0xffff;
  return !failed;
}

inline std::uint32_t offset_of(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

inline bool close_handle(int handle) {
  registers r;
  r.ax = 0x3e00;
  r.bx = static_cast<std::uint32_t>(handle);
  return call(r);
}

// The command tail as typed after the program's name: its length, then the text (program
// segment prefix, offset 0x80). DOS keeps at most 126 characters of it.
extern "C" const unsigned char command_tail[];
inline constexpr unsigned longest_whole_tail = 125;

}  // namespace keyadd::dos
