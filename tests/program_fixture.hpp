// SPDX-License-Identifier: MIT
// What the tests of the built programs share: the programs under test, a scratch folder for
// each test, files read and written whole, and the expected console text of a run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "key_stream.hpp"
#include "patience.hpp"
#include "program_runner.hpp"
#include "reference.hpp"

namespace keyadd::testing {

namespace fs = std::filesystem;

inline const std::string readme_line = "Read the readme.txt file\n";

// The key most tests use. Its period, 7, divides no block size, so that a block written twice
// or out of its place cannot give the expected bytes by chance.
inline const std::string test_key = "the key";

struct program_under_test {
  std::string name;
  std::vector<std::string> wrapper;  // the words that start it before its path: an emulator
  std::string path;
  direction dir;
  bool windows = false;   // a Windows executable, run under Wine
  bool emulated = false;  // run under QEMU, which sees the arguments and environment first
};

void PrintTo(const program_under_test& p, std::ostream* out);

// The programs to test, as main found them on the command line.
std::vector<program_under_test>& programs();

// The keyfind to test beside them.
extern std::string keyfind_path;

// The messages end in "\n"; a Windows console writes that as CR LF.
std::string console_text(const program_under_test& program, const std::string& text);

// The fault library, preloaded into a program to fail chosen calls.
extern std::string fault_shim_path;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view data);

// Reads a descriptor to its end.
std::string read_all(int descriptor);

// Every regular file below a folder with its bytes, to show that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder);

// A new empty folder for one test, removed with everything in it when the test ends, even what
// a test left without permissions.
class scratch_folder {
 public:
  scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  ~scratch_folder();

  const fs::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// The words that start a program with these arguments.
std::vector<std::string> command_line(const program_under_test& program,
                                      const std::vector<std::string>& args);

// The words that start a program with these environment variables set for it alone: under
// QEMU they must not reach QEMU itself.
std::vector<std::string> command_line_with_environment(const program_under_test& program,
                                                       const std::vector<std::string>& variables,
                                                       const std::vector<std::string>& args);

// The words that run command behind others, such as prlimit or env.
std::vector<std::string> behind(std::vector<std::string> words,
                                const std::vector<std::string>& command);

// The programs given as the test's parameter, in a scratch folder of their own.
class program : public ::testing::TestWithParam<program_under_test> {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }

  outcome run(const std::vector<std::string>& args, redirections fds = {}) const {
    return run_program(command(args), fds);
  }

  std::vector<std::string> command(const std::vector<std::string>& args) const {
    return command_line(GetParam(), args);
  }

  // The program started with the fault library preloaded and these faults chosen.
  std::vector<std::string> with_faults(const std::vector<std::string>& faults,
                                       const std::vector<std::string>& args) const;

  std::string expected(std::string_view input, std::string_view key = test_key) const {
    return reference_transform(input, key, GetParam().dir);
  }

  std::string console_text(const std::string& text) const {
    return testing::console_text(GetParam(), text);
  }

  // A message and the readme line, as the console shows them.
  std::string refusal(const std::string& message) const {
    return console_text(message + readme_line);
  }

  void expect_refused(const outcome& result, const std::string& message) const {
    EXPECT_EQ(result.out, refusal(message));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }

  void expect_done(const outcome& result) const {
    EXPECT_EQ(result.out, "Done.");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  scratch_folder scratch_;
};

// The patience as a limit on a run that might hang: a run still going then is killed, and its
// status (-1) fails the test.
inline constexpr int hang_limit_ms = static_cast<int>(patience.count()) * 1000;

// Waits until process pid waits for the other end of a FIFO that it opens; false (with a failure
// that says so) when that does not come within the patience.
[[nodiscard]] bool wait_until_opening_a_fifo(pid_t pid);

// Waits until there are bytes to read on descriptor; false (with a failure that says what) when
// none come within the patience.
[[nodiscard]] bool wait_until_readable(int descriptor, const char* what);

// A pseudo-terminal, both sides: the program is given the side it writes to, and the test reads
// what it showed from the other.
struct pseudo_terminal {
  pseudo_terminal();
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;
  ~pseudo_terminal();

  std::string name;  // of the side a program writes to
  int screen = -1;   // the side a person would read, where its bytes arrive
  int side = -1;     // the program's side, held open by the test until closed

  // Closes the test's own copy of the program's side and of the screen.
  void close_side();
  void close_screen();

  // Everything that was shown, read until the program's side is closed everywhere (the test's
  // copy included: call once every program that wrote there has ended). A terminal hands written
  // bytes to its reader a while after the write returns; only a read to the end sees them all.
  std::string read_to_end();
};

}  // namespace keyadd::testing

// Cases that need Linux itself: its devices, /proc, FIFOs and links.
#define SKIP_ON_WINDOWS(why)                  \
  if (GetParam().windows) {                   \
    GTEST_SKIP() << "needs Linux: " << (why); \
  }

// Cases that cannot hold under QEMU, whose own process is the one that others see.
#define SKIP_UNDER_EMULATION(why)                 \
  if (GetParam().emulated) {                      \
    GTEST_SKIP() << "under emulation: " << (why); \
  }

// Cases that need what only some machines allow: root, a device node, a loop device, an overlay
// mount. The words mark the skip, so that CI, whose machine allows all of them, fails on one.
#define SKIP_WHERE_NOT_ALLOWED(why) GTEST_SKIP() << "the machine does not allow it: " << why

// A preloaded library cannot stand in for a sanitizer's own allocator and interceptors.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizer's runtime would be preloaded over"
#else
#define SKIP_UNDER_SANITIZERS()
#endif
