// SPDX-License-Identifier: MIT
// What the driver needs from the operating system beyond standard C++: everything here differs
// between platforms, and nothing else in the program does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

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

// Takes each standard descriptor (0, 1 or 2) that the program was started without, so that no
// file it opens can land there and be taken for standard input, output or error. Called before
// anything else is opened; nothing is ever read from or written to what takes them, and a path
// that names one of them (/dev/stdout with standard output closed) names no usable file.
void take_closed_standard_descriptors();

enum class answer { no, yes, unknown };

// The two standard streams that may carry the messages, in the order they are tried.
enum class standard_stream { output, error };

// Whether the program was started with the stream open: what took the place of one it was
// started without is nobody's to read.
bool was_open_at_start(standard_stream stream);

// Whether messages written to the stream would land in the object that path names: a file,
// pipe, socket or device that the stream writes into (devices by their numbers), anything but a
// terminal, which shows them, or the null device, which takes them away. unknown when that
// cannot be told.
answer stream_reaches(standard_stream stream, const char* path);

// The same for the input and the output once they are open.
answer stream_reaches(standard_stream stream, std::FILE* input);
struct output_file;
answer stream_reaches(standard_stream stream, const output_file& output);

// A stream for the messages on a standard stream. A write that takes nothing fails there at
// once, where the C library's own streams would retry it for ever.
std::FILE* messages_on(standard_stream stream);

// Overwrites the key in place, so that other users cannot read it from the process list while
// the run lasts. Whatever needs the key must have taken it before.
void hide_key(char* argument);

// Whether path names the very object that standard output already is: a file, pipe, socket or
// device, anything but a terminal or the null device, which take no data that messages could
// corrupt. If so, the data goes out through standard output itself, never reopened or cut, and
// the messages go elsewhere so as not to mix with it. unknown when that cannot be told, or when
// the program was started without standard output and path names it: writing the path could
// then put the messages into the data, or write nowhere.
answer names_standard_output(const char* path);

// True when both paths name one FIFO that may be read: opening it to read would wait for ever
// for a writer, which the output could only become by opening it after that.
bool names_one_fifo(const char* input, const char* output);

// Opens a UTF-8 path for binary reading; the path is passed through exactly as given.
std::FILE* open_for_reading(const char* path);

bool is_directory(std::FILE* stream);

// True when the input is a FIFO or pipe that standard output or standard error writes into:
// with the program's own descriptor a writer, its read would never reach an end.
bool is_fed_by_standard_stream(std::FILE* input);

// True when path names the input itself (links followed) and writing it would destroy or feed
// back into what is being read: a regular file, a FIFO or a pipe. Devices never count.
bool is_same_file(std::FILE* input, const char* path);

enum class open_result { opened, same_file, failed };

struct output_file {
  // Its writes never retry one that takes nothing: that is a failed write.
  std::FILE* stream = nullptr;
  int descriptor = -1;  // the system's, under the stream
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

// True when the output is a pipe or socket, whose reader is another process.
bool is_pipe(const output_file& output);

// Ends the file at the current position, which follows the last byte written.
bool cut_at_current_position(const output_file& output);

// What keyfind needs besides.

// The length of a regular file, or nothing for anything else: a pipe, a terminal, a device.
std::optional<std::uint64_t> regular_file_length(std::FILE* stream);

// Moves the stream to the offset, counted from the file's start.
bool seek_to(std::FILE* stream, std::uint64_t offset);

// Makes a standard stream carry bytes as they are, where a text stream would turn a line end
// into CR LF or stop reading at a Ctrl+Z (Windows).
void use_binary_mode(std::FILE* stream);

// Whether the stream is a terminal or console that a person watches.
bool is_terminal(std::FILE* stream);

// The shell that this system's users type commands into: keyfind quotes what it prints for it.
enum class shell { posix, cmd };
shell command_shell();

// Writes UTF-8 text to a stream. A Windows console shows bytes in its own code page, so there the
// text goes as the characters it stands for, and a command copied from the console is the one
// printed; everywhere else, as the bytes. False when the write fails.
bool write_text(std::FILE* stream, std::string_view text);

}  // namespace keyadd::platform
