// SPDX-License-Identifier: MIT
// The command-line driver: checks the arguments, opens the two files, runs the transform and
// reports the outcome. Every failure prints one message, then the readme pointer, and exits 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "apply_key.hpp"
#include "platform.hpp"

namespace {

using keyadd::platform::answer;
using keyadd::platform::standard_stream;

#ifdef KEYADD_SUBTRACT
constexpr keyadd::direction program_direction = keyadd::direction::subtract;
#else
constexpr keyadd::direction program_direction = keyadd::direction::add;
#endif

// Where the messages go: the first of standard output and standard error that the program was
// started with and that reaches neither the input nor the output, nor may; nullptr when neither
// is left, and the status alone tells.
std::FILE* messages = nullptr;

constexpr standard_stream message_streams[] = {standard_stream::output, standard_stream::error};
bool may_carry_messages[2] = {};
std::FILE* opened_messages[2] = {};  // each made once, when first used

void use_the_first_message_stream() {
  messages = nullptr;
  for (const standard_stream stream : message_streams) {
    const auto at = static_cast<std::size_t>(stream);
    if (may_carry_messages[at]) {
      if (opened_messages[at] == nullptr) {
        opened_messages[at] = keyadd::platform::messages_on(stream);
      }
      messages = opened_messages[at];
      return;
    }
  }
}

void start_messages() {
  for (const standard_stream stream : message_streams) {
    may_carry_messages[static_cast<std::size_t>(stream)] =
        keyadd::platform::was_open_at_start(stream);
  }
  use_the_first_message_stream();
}

// Rules out each stream that reaches file, a path or an open file: messages written there would
// change the input or mix with the data. A stream that may reach it counts as reaching it.
template <typename File>
void keep_messages_out_of(const File& file) {
  for (const standard_stream stream : message_streams) {
    bool& may = may_carry_messages[static_cast<std::size_t>(stream)];
    may = may && keyadd::platform::stream_reaches(stream, file) == answer::no;
  }
  use_the_first_message_stream();
}

void say(const char* text) {
  if (messages != nullptr) {
    std::fputs(text, messages);
  }
}

// Ends the run without the usual exit path, which could wait for a reading thread left behind
// in a read that never returns: only the messages need flushing.
[[noreturn]] void terminate() {
  say("Read the readme.txt file\n");
  if (messages != nullptr) {
    std::fflush(messages);
  }
  std::_Exit(EXIT_FAILURE);
}

// A message formatted as printf formats it, then the readme line. A path is always an argument,
// never part of the format. Through vfprintf, which the C library checks (_FORTIFY_SOURCE)
// whatever the compiler.
[[noreturn, gnu::format(printf, 1, 2)]] void refuse(const char* format, ...) {
  if (messages != nullptr) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(messages, format, arguments);
    va_end(arguments);
  }
  terminate();
}

// Opens the input, refusing a directory before anything has been read from it.
std::FILE* open_input(const char* path) {
  std::FILE* infile = keyadd::platform::open_for_reading(path);
  if (infile != nullptr && keyadd::platform::is_directory(infile)) {
    std::fclose(infile);
    return nullptr;
  }
  return infile;
}

}  // namespace

// The program file says which version it is, for `strings` to find: the programs take no
// option to print it. The DOS link keeps it by this name.
extern "C" [[gnu::used]] const char keyadd_version[] = KEYADD_PROGRAM_NAME " " KEYADD_VERSION;

int main(int argc, char** argv) {
  keyadd::platform::use_utf8_arguments(argc, argv);
  keyadd::platform::ignore_write_signals();
  keyadd::platform::take_closed_standard_descriptors();
  start_messages();
  // Judged by name first, so that not even a refusal lands in a file a run was to touch.
  for (int named = 1; named < argc && named <= 2; ++named) {
    keep_messages_out_of(static_cast<const char*>(argv[named]));
  }
  // A command line that the system may have cut short is too long, whatever words it shows.
  const bool cut_short = keyadd::platform::command_line_cut_short();
  if (argc < 4 && !cut_short) {
    say("Missing arguments\n");
    terminate();
  }
  if (argc > 4 || cut_short) {
    say("Too many arguments\n");
    terminate();
  }
  const char* const in_path = argv[1];
  const char* const out_path = argv[2];
  // All the memory the run needs is taken now, before any file is touched; the key stream
  // holds the key, so that the argument can be hidden.
  keyadd::transfer_memory memory(argv[3], program_direction);
  keyadd::platform::hide_key(argv[3]);
  // The data goes out through standard output itself when the output names it.
  const answer on_standard_output = keyadd::platform::names_standard_output(out_path);

  // Opening one FIFO to read would wait for ever for the writer that the output would become.
  if (keyadd::platform::names_one_fifo(in_path, out_path)) {
    refuse("Input and output are the same file: %s\n", out_path);
  }
  std::FILE* const infile = open_input(in_path);
  if (infile == nullptr) {
    refuse("Cannot open input file: %s\n", in_path);
  }
  keep_messages_out_of(infile);
  if (keyadd::platform::is_fed_by_standard_stream(infile)) {
    refuse("Cannot open input file: %s\n", in_path);
  }
  // Checked before opening: opening the input itself for writing could fail on its
  // permissions, and opening a FIFO for writing may block.
  if (keyadd::platform::is_same_file(infile, out_path)) {
    refuse("Input and output are the same file: %s\n", out_path);
  }
  if (on_standard_output == answer::unknown) {
    refuse("Cannot open output file: %s\n", out_path);
  }
  if (!memory.ready()) {
    refuse("Cannot write output file: %s\n", out_path);
  }
  keyadd::platform::output_file output;
  switch (
      keyadd::platform::open_output(out_path, on_standard_output == answer::yes, infile, output)) {
    case keyadd::platform::open_result::opened:
      break;
    case keyadd::platform::open_result::same_file:
      refuse("Input and output are the same file: %s\n", out_path);
    case keyadd::platform::open_result::failed:
      refuse("Cannot open output file: %s\n", out_path);
  }
  // A name may have been changed to a standard stream's file since it was checked.
  keep_messages_out_of(output);
  // apply_key writes whole blocks; a stream buffer would split each of them into two system
  // calls, which measurably slows the run.
  std::setvbuf(output.stream, nullptr, _IONBF, 0);

  // Reading while the last block is written pays for files and devices. A pipe's reader is
  // another process that needs a processor of its own, and handing each block from one of
  // our threads to another only slows the pipeline down.
  const auto transfer =
      keyadd::platform::is_pipe(output) ? keyadd::apply_key_in_turn : keyadd::apply_key;
  const keyadd::transfer_result result = transfer(infile, output.stream, memory);
  // Only a complete output replaces the old bytes beyond its end: until then an existing file
  // keeps its length, and nothing in it is lost before it is written.
  const bool cut = result != keyadd::transfer_result::done || !output.cut_when_done ||
                   keyadd::platform::cut_at_current_position(output);
  // Closing flushes the last bytes; only a clean close means the output is complete.
  const bool closed = std::fclose(output.stream) == 0;
  if (result == keyadd::transfer_result::read_failed) {
    refuse("Cannot read input file: %s\n", in_path);
  }
  if (result == keyadd::transfer_result::write_failed || !cut || !closed) {
    refuse("Cannot write output file: %s\n", out_path);
  }
  say("Done.");
  return EXIT_SUCCESS;
}
