// What the driver needs from the operating system beyond standard C++: everything here differs
// between platforms, and nothing else in the program does.
#pragma once

#include <cstdio>
#include <string>

namespace keyadd::platform {

// Makes argv the command line as UTF-8, the same bytes on every system for the same typed key
// and any file name. POSIX systems pass the bytes as they are, so there it changes nothing.
void use_utf8_arguments(int& argc, char**& argv);

// A closed pipe on the output must show up as a failed write, not end the process silently.
void ignore_broken_pipe();

// Returns a copy of the key and overwrites the argument in place, so that other users cannot
// read the key from the process list while the run lasts.
std::string take_key(char* argument);

// Opens a UTF-8 path with an fopen mode; the path is passed through exactly as given.
std::FILE* open_file(const char* path, const char* mode);

bool is_directory(std::FILE* stream);

// True when input is a regular file and path names that same file (links followed), which
// opening path for writing would empty.
bool is_same_file(std::FILE* input, const char* path);

}  // namespace keyadd::platform
