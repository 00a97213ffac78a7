// The command-line driver: checks the arguments, opens the two files, runs the transform and
// reports the outcome. Every failure prints one message, then the readme pointer, and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apply_key.hpp"
#include "platform.hpp"

namespace {

#ifdef KEYADD_SUBTRACT
constexpr keyadd::direction program_direction = keyadd::direction::subtract;
#else
constexpr keyadd::direction program_direction = keyadd::direction::add;
#endif

[[noreturn]] void terminate() {
  std::printf("Read the readme.txt file\n");
  std::exit(EXIT_FAILURE);
}

// Opens the input, refusing a directory before anything has been read from it.
std::FILE* open_input(const char* path) {
  std::FILE* infile = keyadd::platform::open_file(path, "rb");
  if (infile != nullptr && keyadd::platform::is_directory(infile)) {
    std::fclose(infile);
    return nullptr;
  }
  return infile;
}

}  // namespace

int main(int argc, char** argv) {
  keyadd::platform::use_utf8_arguments(argc, argv);
  keyadd::platform::ignore_broken_pipe();
  if (argc < 4) {
    std::printf("Missing arguments\n");
    terminate();
  }
  if (argc > 4) {
    std::printf("Too many arguments\n");
    terminate();
  }
  const char* const in_path = argv[1];
  const char* const out_path = argv[2];
  const std::string key = keyadd::platform::take_key(argv[3]);

  std::FILE* const infile = open_input(in_path);
  if (infile == nullptr) {
    std::printf("Cannot open input file: %s\n", in_path);
    terminate();
  }
  // Opening the output empties it, so it must not be the input under another name.
  if (keyadd::platform::is_same_file(infile, out_path)) {
    std::printf("Input and output are the same file: %s\n", out_path);
    terminate();
  }
  std::FILE* const outfile = keyadd::platform::open_file(out_path, "wb");
  if (outfile == nullptr) {
    std::printf("Cannot open output file: %s\n", out_path);
    terminate();
  }
  // apply_key writes whole blocks; a stream buffer would split each of them into two system
  // calls, which measurably slows the run.
  std::setvbuf(outfile, nullptr, _IONBF, 0);

  const keyadd::transfer_result result = keyadd::apply_key(infile, outfile, key, program_direction);
  // Closing flushes the last bytes; only a clean close means the output is complete.
  const bool closed = std::fclose(outfile) == 0;
  if (result == keyadd::transfer_result::read_failed) {
    std::printf("Cannot read input file: %s\n", in_path);
    terminate();
  }
  if (result == keyadd::transfer_result::write_failed || !closed) {
    std::printf("Cannot write output file: %s\n", out_path);
    terminate();
  }
  std::printf("Done.");
  return EXIT_SUCCESS;
}
