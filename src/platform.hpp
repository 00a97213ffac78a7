// SPDX-License-Identifier: MIT
// What the driver needs from the operating system beyond standard C++: everything here differs
// between platforms, and nothing else in the program does.
#pragma once

#include <cstdio>
#include <string>

namespace keyadd::platform {

// Makes argv the command line as UTF-8, the same bytes on every system for the same typed key
// and any file name. POSIX systems pass the bytes as they are, so there it changes nothing.
void use_utf8_arguments(int& argc, char**& argv);

// True when the system may have cut the command line short, so that the words seen are not
// all the words typed (DOS keeps 126 characters of it).
bool command_line_cut_short();

// A closed pipe or a file-size limit on the output must show up as a failed write, not end the
// process without a word.
void ignore_write_signals();

// Returns a copy of the key and overwrites the argument in place, so that other users cannot
// read the key from the process list while the run lasts.
std::string take_key(char* argument);

// True when path names the very file, pipe or socket that standard output already is (a
// terminal or another device does not count). The data then goes out through standard output
// itself, never reopened or emptied, and the messages go elsewhere so as not to mix with it.
bool names_standard_output(const char* path);

// Where the messages go while standard output carries the data: standard error, or nowhere
// (nullptr) when standard error is that same object too.
std::FILE* messages_beside_the_data();

// Opens a UTF-8 path for binary reading; the path is passed through exactly as given.
std::FILE* open_for_reading(const char* path);

bool is_directory(std::FILE* stream);

// True when path names the input itself (links followed) and writing it would destroy or feed
// back into what is being read: a regular file, a FIFO or a pipe. Devices never count.
bool is_same_file(std::FILE* input, const char* path);

// True when stream writes into a pipe or socket, whose reader is another process.
bool is_pipe(std::FILE* stream);

enum class open_result { opened, same_file, failed };

// Opens the output for writing, without emptying it yet: an existing file is emptied only once
// the opened file is known not to be the input, whatever happened to the path meanwhile. With
// use_standard_output the data goes to a copy of standard output instead, left as it is.
open_result open_output(const char* path, bool use_standard_output, std::FILE* input,
                        std::FILE*& output);

}  // namespace keyadd::platform
