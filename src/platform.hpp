// SPDX-License-Identifier: MIT
// What the driver needs from the operating system beyond standard C++: everything here differs
// between platforms, and nothing else in the program does.
#pragma once

#include <cstdio>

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

// Overwrites the key in place, so that other users cannot read it from the process list while
// the run lasts. Whatever needs the key must have taken it before.
void hide_key(char* argument);

enum class answer { no, yes, unknown };

// Whether path names the very file, pipe or socket that standard output already is (a terminal
// or another device does not count). If so, the data goes out through standard output itself,
// never reopened or cut, and the messages go elsewhere so as not to mix with it. unknown when
// that cannot be told: writing the path could then put the messages into the data.
answer names_standard_output(const char* path);

// Where the messages go while standard output may carry the data: standard error, or nowhere
// (nullptr) when standard error is that same object too.
std::FILE* messages_beside_the_data();

// True when both paths name one FIFO that may be read: opening it to read would wait for ever
// for a writer, which the output could only become by opening it after that.
bool names_one_fifo(const char* input, const char* output);

// Opens a UTF-8 path for binary reading; the path is passed through exactly as given.
std::FILE* open_for_reading(const char* path);

bool is_directory(std::FILE* stream);

// True when path names the input itself (links followed) and writing it would destroy or feed
// back into what is being read: a regular file, a FIFO or a pipe. Devices never count.
bool is_same_file(std::FILE* input, const char* path);

// True when stream writes into a pipe or socket, whose reader is another process.
bool is_pipe(std::FILE* stream);

enum class open_result { opened, same_file, failed };

struct output_file {
  std::FILE* stream = nullptr;
  // An existing file with bytes in it: it is overwritten from its start and must be cut to the
  // length written once the whole output is there.
  bool cut_when_done = false;
};

// Opens the output for writing without emptying it, and checks that the opened file is not the
// input, whatever happened to the path meanwhile. Nothing is erased before it is written: an
// alias of the input that no check can see is transformed in place, never emptied, since the
// input is always read before the same bytes of the output are written. With
// use_standard_output the data goes to a copy of standard output instead, left as it is.
open_result open_output(const char* path, bool use_standard_output, std::FILE* input,
                        output_file& output);

// Ends the file at the stream's current position, which follows the last byte written.
bool cut_at_current_position(std::FILE* stream);

}  // namespace keyadd::platform
