// SPDX-License-Identifier: MIT
// The built programs run as a user runs them: exact console text, exit status, and the bytes
// of every file involved, including those that must stay as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "apply_key.hpp"
#include "program_runner.hpp"
#include "reference.hpp"

namespace fs = std::filesystem;

namespace {

using keyadd::direction;
using keyadd::testing::outcome;
using keyadd::testing::reference_transform;
using keyadd::testing::run_program;
using keyadd::testing::running_program;
using keyadd::testing::sample_bytes;

const std::string readme_line = "Read the readme.txt file\n";

struct program_under_test {
  std::string name;
  std::vector<std::string> command;  // the words that start it, before its arguments
  direction dir;
  bool windows = false;  // a Windows executable, run under an emulator
};

void PrintTo(const program_under_test& p, std::ostream* out) {
  *out << p.name;
}

std::vector<program_under_test>& programs() {
  static std::vector<program_under_test> list;
  return list;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Every regular file below a folder with its bytes, to show that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                  : entry.is_regular_file() ? read_file(entry.path())
                                            : "(other)";
  }
  return files;
}

// A new empty folder for one test, removed with everything in it when the test ends.
class scratch_folder {
 public:
  scratch_folder() {
    std::string name = (fs::temp_directory_path() / "keyadd-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    dir_ = name;
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  ~scratch_folder() { fs::remove_all(dir_); }

  const fs::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// The words that start a program with these arguments.
std::vector<std::string> command_line(const program_under_test& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> words = program.command;
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

class program : public ::testing::TestWithParam<program_under_test> {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }

  outcome run(const std::vector<std::string>& args, keyadd::testing::redirections fds = {}) const {
    return run_program(command(args), fds);
  }

  std::vector<std::string> command(const std::vector<std::string>& args) const {
    return command_line(GetParam(), args);
  }

  std::string expected(std::string_view input, std::string_view key) const {
    return reference_transform(input, key, GetParam().dir);
  }

  // The messages end in "\n"; a Windows console writes that as CR LF.
  std::string console_text(const std::string& text) const {
    if (!GetParam().windows) {
      return text;
    }
    std::string converted;
    for (const char ch : text) {
      converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    return converted;
  }

  void expect_refused(const outcome& result, const std::string& message) const {
    EXPECT_EQ(result.out, console_text(message + readme_line));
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

// Cases that need Linux itself: its devices, /proc, FIFOs and links.
#define SKIP_ON_WINDOWS(why)                  \
  if (GetParam().windows) {                   \
    GTEST_SKIP() << "needs Linux: " << (why); \
  }

// A preloaded library cannot stand in for a sanitizer's own allocator and interceptors.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizer's runtime would be preloaded over"
#else
#define SKIP_UNDER_SANITIZERS()
#endif

// The words that run command behind others, such as prlimit or env.
std::vector<std::string> behind(std::vector<std::string> words,
                                const std::vector<std::string>& command) {
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

// The words that start command with the fault library preloaded and these faults chosen.
std::vector<std::string> with_faults(const std::vector<std::string>& faults,
                                     const std::vector<std::string>& command) {
  std::vector<std::string> words = {"env", std::string("LD_PRELOAD=") + FAULT_SHIM_PATH};
  words.insert(words.end(), faults.begin(), faults.end());
  return behind(words, command);
}

TEST_P(program, wrong_argument_counts_are_refused_before_any_file_is_touched) {
  write_file(path("in"), "input bytes");
  write_file(path("out"), "previous output");
  const auto before = snapshot(scratch_.dir());
  const std::string in = path("in");
  const std::string out = path("out");
  const std::string fresh = path("fresh");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Missing arguments\n"},
      {{in}, "Missing arguments\n"},
      {{in, fresh}, "Missing arguments\n"},
      {{in, out, "key", "extra"}, "Too many arguments\n"},
      {{in, fresh, "key", "extra", "more"}, "Too many arguments\n"},
      {{"", "", "", ""}, "Too many arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_refused(run(c.args), c.message);
    EXPECT_EQ(snapshot(scratch_.dir()), before);
  }
}

TEST_P(program, transforms_every_byte_and_replaces_the_output) {
  // The longest single argument Linux passes; a whole Windows command line holds 32767 characters.
  const std::string long_key(GetParam().windows ? 30000 : 131071, '\x7e');
  std::vector<std::string> keys = {"", "A", "secret", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", long_key};
  if (!GetParam().windows) {
    keys.push_back("\xff\x80\x9c not UTF-8");  // Linux passes any bytes; Windows passes text
  }
  const std::size_t block = keyadd::io_block_size;
  for (const std::string& key : keys) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, key.size(), key.size() + 1,
                                   key.size() + 2, block - 1, block + 1, 3 * block + 7}) {
      SCOPED_TRACE("key length " + std::to_string(key.size()) + ", input " + std::to_string(size));
      const std::string input = sample_bytes(size);
      write_file(path("in"), input);
      write_file(path("out"), std::string(size + 100, 'x'));  // longer, so it must be emptied
      expect_done(run({path("in"), path("out"), key}));
      EXPECT_EQ(read_file(path("in")), input);
      EXPECT_EQ(read_file(path("out")), expected(input, key));
    }
  }
}

TEST_P(program, creates_a_missing_output) {
  write_file(path("in"), "\x00\xff\r\n\x1a plain");
  expect_done(run({path("in"), path("new"), "k"}));
  EXPECT_EQ(read_file(path("new")), expected(read_file(path("in")), "k"));
}

TEST_P(program, unopenable_input_leaves_the_output_alone) {
  fs::create_directory(path("folder"));
  write_file(path("out"), "previous output");
  const auto before = snapshot(scratch_.dir());
  // A directory opens as a stream on this system but is refused as an input all the same.
  for (const std::string& input : {path("missing"), path("100%s %n%%"), path("folder")}) {
    for (const std::string& output : {path("out"), path("fresh")}) {
      SCOPED_TRACE(input + " -> " + output);
      expect_refused(run({input, output, "key"}), "Cannot open input file: " + input + "\n");
      EXPECT_EQ(snapshot(scratch_.dir()), before);
    }
  }
}

TEST_P(program, unopenable_output_is_reported_with_its_path) {
  write_file(path("in"), "input bytes");
  fs::create_directory(path("folder"));
  const auto before = snapshot(scratch_.dir());
  for (const std::string& output : {path("no/such/dir/out%d"), path("folder")}) {
    SCOPED_TRACE(output);
    expect_refused(run({path("in"), output, "key"}), "Cannot open output file: " + output + "\n");
    EXPECT_EQ(snapshot(scratch_.dir()), before);
  }
}

class same_file : public program {
 protected:
  void SetUp() override {
    program::SetUp();
    write_file(path("file"), sample_bytes(5000));
    write_file(path("readonly"), sample_bytes(5000));
    fs::permissions(path("readonly"), fs::perms::owner_read);
  }

  void expect_refused_untouched(const std::vector<std::pair<std::string, std::string>>& cases) {
    const auto before = snapshot(scratch_.dir());
    for (const auto& [input, output] : cases) {
      SCOPED_TRACE(input + " -> " + output);
      expect_refused(run({input, output, "key"}),
                     "Input and output are the same file: " + output + "\n");
      EXPECT_EQ(snapshot(scratch_.dir()), before);
    }
  }
};

TEST_P(same_file, is_refused_under_the_same_or_another_spelling) {
  expect_refused_untouched({{path("file"), path("file")},
                            {path("file"), (scratch_.dir() / "." / "file").string()},
                            {path("readonly"), path("readonly")}});
}

TEST_P(same_file, is_refused_through_links) {
  SKIP_ON_WINDOWS("links");
  fs::create_hard_link(path("file"), path("hardlink"));
  fs::create_symlink(path("file"), path("symlink"));
  fs::create_symlink("symlink", path("chain"));
  expect_refused_untouched({{path("file"), path("hardlink")},
                            {path("file"), path("symlink")},
                            {path("chain"), path("hardlink")}});
}

// One pipe or FIFO as both files would feed the output back into the input and never end.
TEST_P(same_file, one_pipe_or_fifo_as_both_files_is_refused_without_hanging) {
  SKIP_ON_WINDOWS("/dev/stdin and FIFOs");
  constexpr int limit_ms = 20000;  // a run that hangs is killed, and its status fails the test
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);  // as echo abc | ... does
  const outcome piped =
      run_program(command({"/dev/stdin", "/dev/stdin", "key"}), {.input = fds[0]}, limit_ms);
  close(fds[0]);
  expect_refused(piped, "Input and output are the same file: /dev/stdin\n");

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink(path("fifo"), path("link"));
  // With nothing else holding it, opening the FIFO to read would wait for ever for a writer.
  const outcome unheld = run_program(command({path("fifo"), path("link"), "key"}), {}, limit_ms);
  expect_refused(unheld, "Input and output are the same file: " + path("link") + "\n");
  if (geteuid() != 0) {  // root may read any FIFO
    fs::permissions(path("fifo"), fs::perms::owner_write);
    const outcome unreadable =
        run_program(command({path("fifo"), path("fifo"), "key"}), {}, limit_ms);
    fs::permissions(path("fifo"), fs::perms::owner_read | fs::perms::owner_write);
    expect_refused(unreadable, "Cannot open input file: " + path("fifo") + "\n");
  }

  // Held open for writing by the test, so the program's read would never see an end.
  const int writer = open(path("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "abc", 3), 3);
  const outcome fifo = run_program(command({path("fifo"), path("fifo"), "key"}), {}, limit_ms);
  close(writer);
  expect_refused(fifo, "Input and output are the same file: " + path("fifo") + "\n");
}

// Another process swaps the output name between a link to the input and a plain file while
// the program runs: whatever it opened, the input must never be emptied or written. Hard links,
// since Windows has them too.
TEST_P(same_file, renaming_a_link_to_the_input_onto_the_output_never_touches_the_input) {
  const std::string input = read_file(path("file"));
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    std::error_code ignored;
    while (!stop) {
      fs::create_hard_link(path("file"), path("link"), ignored);
      fs::rename(path("link"), path("out"), ignored);
      write_file(path("plain"), "");
      fs::rename(path("plain"), path("out"), ignored);
    }
  });
  const std::string refusal =
      console_text("Input and output are the same file: " + path("out") + "\n" + readme_line);
  int done = 0;
  int refused = 0;
  int silent_starts = 0;
  for (int run_number = 0; run_number < 300; ++run_number) {
    outcome result = run({path("file"), path("out"), "key"});
    // Under Wine on a loaded two-processor machine, about one start in a few thousand here
    // ended with status 1 and nothing on either stream, which the program never does: every
    // failure of its own prints a message. Such a start is tried once more.
    if (GetParam().windows && result.status == 1 && result.out.empty() && result.err.empty() &&
        silent_starts++ < 3) {
      result = run({path("file"), path("out"), "key"});
    }
    EXPECT_EQ(result.err, "");
    if (result.status == 0 && result.out == "Done.") {
      ++done;
    } else if (result.status == 1 && result.out == refusal) {
      ++refused;
    } else {
      ADD_FAILURE() << "run " << run_number << ": status " << result.status << ", " << result.out;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read_file(path("file")), input);
  EXPECT_EQ(done + refused, 300) << done << " done, " << refused << " refused";
}

TEST_P(program, the_null_device_is_an_ordinary_file) {
  const std::string null_device = GetParam().windows ? "NUL" : "/dev/null";
  write_file(path("in"), "input bytes");
  expect_done(run({null_device, null_device, "key"}));
  expect_done(run({path("in"), null_device, "key"}));
  write_file(path("out"), "previous output");
  expect_done(run({null_device, path("out"), "key"}));
  EXPECT_EQ(read_file(path("out")), "");
  EXPECT_EQ(read_file(path("in")), "input bytes");
}

TEST_P(program, failed_write_is_reported) {
  SKIP_ON_WINDOWS("/dev/full");
  write_file(path("in"), sample_bytes(1000));
  expect_refused(run({path("in"), "/dev/full", "key"}), "Cannot write output file: /dev/full\n");
  EXPECT_EQ(read_file(path("in")), sample_bytes(1000));
}

TEST_P(program, closed_pipe_as_output_is_a_failed_write) {
  SKIP_ON_WINDOWS("/dev/fd");
  write_file(path("in"), sample_bytes(100000));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);  // nobody will ever read
  const outcome result = run({path("in"), "/dev/fd/3", "key"}, {.extra = fds[1]});
  close(fds[1]);
  expect_refused(result, "Cannot write output file: /dev/fd/3\n");
}

// A file-size limit (ulimit -f) stops the writes; the program must say so, not die silently.
// An existing output keeps its length: the new bytes up to the limit, then the old ones.
TEST_P(program, file_size_limit_is_a_failed_write) {
  SKIP_ON_WINDOWS("prlimit");
  const std::string input = sample_bytes(200000);
  write_file(path("in"), input);
  const std::string old(250000, 'o');
  const std::string written = expected(input, "key").substr(0, 70000);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing longer output" : "new output");
    fs::remove(path("out"));
    if (existing) {
      write_file(path("out"), old);
    }
    expect_refused(run_program(behind({"prlimit", "--fsize=70000"},
                                      command({path("in"), path("out"), "key"}))),
                   "Cannot write output file: " + path("out") + "\n");
    EXPECT_EQ(read_file(path("out")), existing ? written + old.substr(written.size()) : written);
    EXPECT_EQ(read_file(path("in")), input);
  }
}

// A failed write is told at once, even while the input pipe is held open with nothing in it.
TEST_P(program, failed_write_is_told_while_the_input_is_idle) {
  SKIP_ON_WINDOWS("prlimit, terminals and /dev/stdin");
  const std::string input = sample_bytes(7 * keyadd::io_block_size);
  // An input pipe that holds the input and stays open: it neither ends nor brings more.
  const auto idle_input = [&](int fds[2]) {
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  };
  constexpr int limit_ms = 10000;  // a run still going then is killed, which fails it

  // A file-size limit on the output.
  int fds[2];
  idle_input(fds);
  const outcome limited = run_program(
      behind({"prlimit", "--fsize=400000"}, command({"/dev/stdin", path("out"), "key"})),
      {.input = fds[0]}, limit_ms);
  close(fds[0]);
  close(fds[1]);
  expect_refused(limited, "Cannot write output file: " + path("out") + "\n");
  EXPECT_EQ(read_file(path("out")), expected(input, "key").substr(0, 400000));

  // A terminal that hangs up while the program writes to it.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string name = ptsname(terminal);
  idle_input(fds);
  running_program writing(command({"/dev/stdin", name, "key"}), {.input = fds[0]});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it fills the terminal
  close(terminal);
  const outcome hung_up = writing.finish(limit_ms);
  close(fds[0]);
  close(fds[1]);
  expect_refused(hung_up, "Cannot write output file: " + name + "\n");
}

// All the memory is taken before the output is opened. Without enough for one block, the output
// is left exactly as it was; without enough for reading ahead, the run goes on in one loop.
// Even with no memory at all, nothing throws: throwing needs memory of its own.
TEST_P(program, short_memory_never_touches_the_output) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  const std::string input = sample_bytes(3 * keyadd::io_block_size + 7);
  write_file(path("in"), input);
  const std::string no_memory = "Cannot write output file: " + path("out") + "\n";
  const std::string block = std::to_string(keyadd::block_allocation_size);
  const struct {
    std::vector<std::string> faults;
    bool existing;
    std::string message;  // none: the run is done
  } cases[] = {
      {{"FAULT_MALLOC_FROM=" + block}, true, no_memory},
      {{"FAULT_MALLOC_FROM=" + block}, false, no_memory},
      // One block but not the whole ring: the single loop.
      {{"FAULT_MALLOC_SIZE=" + block, "FAULT_MALLOC_SPARE=1"}, true, ""},
      {{"FAULT_MALLOC_SIZE=" + block, "FAULT_MALLOC_SPARE=5"}, false, ""},
      {{"FAULT_MALLOC_FROM=" + std::to_string(2 * keyadd::block_allocation_size)}, true, ""},
      // Not even a stream for the input.
      {{"FAULT_MALLOC_FROM=1"}, true, "Cannot open input file: " + path("in") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.back() + (c.existing ? ", existing output" : ", new output"));
    fs::remove(path("out"));
    if (c.existing) {
      write_file(path("out"), "precious");
    }
    const outcome result =
        run_program(with_faults(c.faults,
                                command({path("in"), path("out"), "key"})));
    if (c.message.empty()) {
      expect_done(result);
      EXPECT_EQ(read_file(path("out")), expected(input, "key"));
    } else {
      expect_refused(result, c.message);
      EXPECT_EQ(fs::exists(path("out")), c.existing);
      if (c.existing) {
        EXPECT_EQ(read_file(path("out")), "precious");
      }
    }
    EXPECT_EQ(read_file(path("in")), input);
  }
}

// The output is complete once it is closed; a console that cannot take "Done." changes nothing.
TEST_P(program, failing_to_print_done_still_succeeds) {
  SKIP_ON_WINDOWS("/dev/full");
  write_file(path("in"), sample_bytes(1000));
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const outcome result = run({path("in"), path("out"), "key"}, {.output = full});
  close(full);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("out")), expected(sample_bytes(1000), "key"));
}

TEST_P(program, failed_read_is_reported_after_the_output_was_opened) {
  SKIP_ON_WINDOWS("/proc/self/mem");
  // This file opens, but reading it at offset 0 fails.
  expect_refused(run({"/proc/self/mem", path("out"), "key"}),
                 "Cannot read input file: /proc/self/mem\n");
  EXPECT_EQ(read_file(path("out")), "");
  // Nothing was read, so nothing of an existing output was replaced, nor cut.
  write_file(path("out"), "previous output");
  expect_refused(run({"/proc/self/mem", path("out"), "key"}),
                 "Cannot read input file: /proc/self/mem\n");
  EXPECT_EQ(read_file(path("out")), "previous output");
}

TEST_P(program, input_from_a_pipe_in_odd_pieces_matches_a_file) {
  SKIP_ON_WINDOWS("/dev/stdin");
  const std::string input = sample_bytes(700001);
  const std::string key = "pipe key";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    for (std::size_t piece = 1; done < input.size(); piece = piece * 3 % 65521 + 1) {
      const std::size_t count = std::min(piece, input.size() - done);
      if (write(fds[1], input.data() + done, count) != static_cast<ssize_t>(count))
        break;
      done += count;
      if (piece % 7 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fds[1]);
  });
  const outcome result = run({"/dev/stdin", path("out"), key}, {.input = fds[0]});
  close(fds[0]);
  writer.join();
  expect_done(result);
  EXPECT_EQ(read_file(path("out")), expected(input, key));
}

// The key is the one secret on the command line: others can read the process list, so it
// must be gone from it while the run still waits for its input.
TEST_P(program, key_is_hidden_from_the_process_list_during_the_run) {
  SKIP_ON_WINDOWS("FIFOs and /proc");
  const std::string key = "a-secret-key";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  running_program child(command({path("fifo"), path("out"), key}));
  const std::string cmdline = "/proc/" + std::to_string(child.pid()) + "/cmdline";
  // The program blocks opening the FIFO until a writer comes, so it cannot finish first.
  bool hidden = false;
  for (int attempt = 0; attempt < 500 && !hidden; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string words = read_file(cmdline);
    hidden = words.find(path("fifo")) != std::string::npos && words.find(key) == std::string::npos;
  }
  EXPECT_TRUE(hidden) << read_file(cmdline);
  {
    std::ofstream fifo(path("fifo"), std::ios::binary);
    fifo << "fifo data";
  }
  expect_done(child.finish());
  EXPECT_EQ(read_file(path("out")), expected("fifo data", key));
}

// Offsets and counts must not wrap at 4 GiB: a sparse file of zeros, read out through a pipe.
TEST_P(program, input_past_four_gibibytes) {
  SKIP_ON_WINDOWS("/dev/fd");
  const std::uint64_t size = (std::uint64_t{9} << 29) + 3;  // 4.5 GiB and 3 bytes
  const std::string key = "0123456789abcdefghij";           // its period, 21, does not divide 2^32
  { std::ofstream(path("big"), std::ios::binary); }
  // Sparse, so that it needs no room; a folder that cannot hold such a file cannot run this.
  std::error_code error;
  fs::resize_file(path("big"), size, error);
  if (error) {
    GTEST_SKIP() << "the temporary folder cannot hold a file of " << size
                 << " bytes: " << error.message();
  }
  struct stat big {};
  ASSERT_EQ(stat(path("big").c_str(), &big), 0);
  if (static_cast<std::uint64_t>(big.st_blocks) * 512 >= size / 2) {
    GTEST_SKIP() << "the temporary folder cannot hold a sparse file: " << size
                 << " bytes would take real blocks";
  }
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);  // fewer, larger transfers; a smaller pipe works too
  running_program child(command({path("big"), "/dev/fd/3", key}), {.extra = fds[1]});
  close(fds[1]);
  const std::string stream = expected(std::string(key.size() + 1, '\0'), key);
  std::uint64_t total = 0;
  std::uint64_t mismatches = 0;
  std::size_t index = 0;  // total modulo the period, kept without a division per byte
  std::vector<char> buffer(1 << 20);
  for (ssize_t count; (count = read(fds[0], buffer.data(), buffer.size())) > 0;) {
    total += static_cast<std::uint64_t>(count);
    for (ssize_t j = 0; j < count; ++j) {
      mismatches += buffer[static_cast<std::size_t>(j)] != stream[index];
      index = index + 1 == stream.size() ? 0 : index + 1;
    }
  }
  close(fds[0]);
  expect_done(child.finish());
  EXPECT_EQ(total, size);
  EXPECT_EQ(mismatches, 0u);
}

// When the output names standard output's own file or pipe, the data goes there alone, through
// standard output itself, and every message goes to standard error. Naming the file by its own
// path works on every system; /dev/stdout and pipes need Linux.
TEST_P(program, output_on_standard_output_keeps_the_data_alone) {
  const std::string input = sample_bytes(100000);
  write_file(path("in"), input);
  const std::string data = expected(input, "key");
  const struct {
    const char* shell;    // how a shell would have started it
    int flags;            // how the shell opened the file
    const char* before;   // the file's bytes before the run
    bool output_by_path;  // the output named by the file's own path, not /dev/stdout
    bool errors_too;      // standard error goes to the same file
  } cases[] = {
      {"> f", O_TRUNC, "", false, false},
      {">> f", O_APPEND, "earlier lines\n", false, false},
      {"keyadd in f key > f", O_TRUNC, "", true, false},
      {"keyadd in f key >> f", O_APPEND, "earlier lines\n", true, false},
      {"> f 2>&1", O_TRUNC, "", false, true},
      {"keyadd in f key > f 2>&1", O_TRUNC, "", true, true},
      {">> f 2>&1", O_APPEND, "earlier lines\n", true, true},
  };
  for (const auto& c : cases) {
    if (GetParam().windows && !c.output_by_path) {
      continue;
    }
    SCOPED_TRACE(c.shell);
    write_file(path("f"), c.before);
    const int file = open(path("f").c_str(), O_WRONLY | O_CLOEXEC | c.flags);
    ASSERT_GE(file, 0);
    const std::string output = c.output_by_path ? path("f") : "/dev/stdout";
    const outcome result =
        run({path("in"), output, "key"}, {.output = file, .error = c.errors_too ? file : -1});
    close(file);
    if (GetParam().windows) {
      // Wine cannot read the volume of a standard handle made from a descriptor it inherits,
      // so the program cannot rule out that the output is standard output, and refuses.
      // tests/windows_check.sh runs these through Wine's cmd.exe, whose redirections it can tell.
      const std::string refusal = "Cannot open output file: " + output + "\n" + readme_line;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.errors_too ? "" : console_text(refusal));
      EXPECT_EQ(read_file(path("f")), c.before);
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.errors_too ? "" : "Done.");
    EXPECT_EQ(read_file(path("f")), c.before + data);
    EXPECT_EQ(read_file(path("in")), input);
  }
  if (GetParam().windows) {
    return;
  }
  // Through a pipe: keyadd in /dev/stdout key | ...
  const outcome piped = run({path("in"), "/dev/stdout", "key"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, data);
  EXPECT_EQ(piped.err, "Done.");
}

TEST_P(program, failures_with_the_output_on_standard_output_are_told_on_standard_error) {
  std::vector<std::string> spellings = {path("f")};
  if (!GetParam().windows) {
    spellings.push_back("/dev/stdout");
    const outcome piped = run({path("missing"), "/dev/stdout", "key"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "Cannot open input file: " + path("missing") + "\n" + readme_line);
  }
  for (const std::string& output : spellings) {
    SCOPED_TRACE(output);
    // keyadd f f key >> f would read its own growing output for ever.
    write_file(path("f"), "earlier lines\n");
    int file = open(path("f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const outcome appended = run({path("f"), output, "key"}, {.output = file});
    close(file);
    EXPECT_EQ(appended.status, 1);
    EXPECT_EQ(appended.err,
              console_text("Input and output are the same file: " + output + "\n" + readme_line));
    EXPECT_EQ(read_file(path("f")), "earlier lines\n");

    // > f 2>&1: no stream is left for the message; the status alone tells.
    file = open(path("f").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const outcome silent = run({path("missing"), output, "key"}, {.output = file, .error = file});
    close(file);
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out + silent.err, "");
    EXPECT_EQ(read_file(path("f")), "");
  }
}

// When it cannot be told whether the output is standard output, the run is refused, after the
// input's own check and before the output is opened, so that no message can land in the data.
TEST_P(program, output_that_may_be_standard_output_is_refused) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  write_file(path("in"), "input bytes");
  const struct {
    const char* what;
    std::string fault;
    std::string input;
    std::string output;
    std::string message;
  } cases[] = {
      {"standard output unknown", "FAULT_FSTAT_FD=1", path("in"), "/dev/stdout",
       "Cannot open output file: /dev/stdout\n"},
      {"the output's path unknown", "FAULT_STAT_PATH=" + path("f"), path("in"), path("f"),
       "Cannot open output file: " + path("f") + "\n"},
      {"and a missing input", "FAULT_FSTAT_FD=1", path("missing"), "/dev/stdout",
       "Cannot open input file: " + path("missing") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path("f"), "earlier lines\n");
    const int file = open(path("f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const outcome result =
        run_program(with_faults({c.fault}, command({c.input, c.output, "key"})), {.output = file});
    close(file);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message + readme_line);
    EXPECT_EQ(read_file(path("f")), "earlier lines\n");
    EXPECT_EQ(read_file(path("in")), "input bytes");
  }
}

// The programs under test that add and that subtract, or nullptr where there is none.
std::pair<const program_under_test*, const program_under_test*> adding_and_subtracting() {
  const program_under_test* add = nullptr;
  const program_under_test* subtract = nullptr;
  for (const program_under_test& p : programs()) {
    (p.dir == direction::add ? add : subtract) = &p;
  }
  return {add, subtract};
}

// keysub run on what keyadd wrote, with the same key, gives back the original file.
TEST(round_trip, keysub_restores_what_keyadd_wrote) {
  const auto [add, subtract] = adding_and_subtracting();
  if (add == nullptr || subtract == nullptr) {
    GTEST_SKIP() << "needs both programs";
  }
  const scratch_folder folder;
  const std::string original = sample_bytes(1000003);
  write_file(folder.path("original"), original);
  for (const std::string key :
       {"", "k", "\xc3\xa9t\xe9 \x80\xff", "a much longer key, of 36 bytes"}) {
    SCOPED_TRACE("key length " + std::to_string(key.size()));
    const outcome sealed =
        run_program(command_line(*add, {folder.path("original"), folder.path("sealed"), key}));
    EXPECT_EQ(sealed.out, "Done.");
    EXPECT_EQ(sealed.status, 0);
    const outcome restored =
        run_program(command_line(*subtract, {folder.path("sealed"), folder.path("restored"), key}));
    EXPECT_EQ(restored.out, "Done.");
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(read_file(folder.path("restored")), original);
  }
}

// keyadd in /dev/stdout key | keysub /dev/stdin /dev/stdout key gives back exactly the input.
TEST(round_trip, through_a_pipeline) {
  const auto [add, subtract] = adding_and_subtracting();
  if (add == nullptr || subtract == nullptr || add->windows) {
    GTEST_SKIP() << "needs both programs, on Linux";
  }
  const scratch_folder folder;
  const std::string original = sample_bytes(300007);
  write_file(folder.path("original"), original);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  running_program sealing(command_line(*add, {folder.path("original"), "/dev/stdout", "k"}),
                          {.output = fds[1]});
  close(fds[1]);
  const outcome restored =
      run_program(command_line(*subtract, {"/dev/stdin", "/dev/stdout", "k"}), {.input = fds[0]});
  close(fds[0]);
  const outcome sealed = sealing.finish();
  EXPECT_EQ(sealed.status, 0);
  EXPECT_EQ(sealed.err, "Done.");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.err, "Done.");
  EXPECT_EQ(restored.out, original);
}

// The same file through an overlay mount's merged and upper folders has two identities, which
// no check can tell apart. Nothing is erased before it is written, so that input is transformed
// in place instead of emptied, and the other program gives it back.
TEST(alias, that_no_check_can_see_is_transformed_in_place_and_restored) {
  const auto [add, subtract] = adding_and_subtracting();
  if (add == nullptr || subtract == nullptr || add->windows) {
    GTEST_SKIP() << "needs both programs, on Linux";
  }
  const scratch_folder folder;
  for (const char* dir : {"lower", "upper", "work", "merged"}) {
    fs::create_directory(folder.path(dir));
  }
  const std::string original = sample_bytes(5 * keyadd::io_block_size + 3);
  write_file(folder.path("upper/in"), original);
  // A mount of its own, in a mount namespace of its own, so that nothing else sees it.
  const auto in_overlay = [&](const program_under_test& p) {
    std::vector<std::string> words = {"unshare", "--mount"};
    if (geteuid() != 0) {
      words.push_back("--map-root-user");
    }
    words.insert(words.end(),
                 {"sh", "-c",
                  "mount -t overlay overlay -o \"lowerdir=$1,upperdir=$2,workdir=$3\" \"$4\" "
                  "2>/dev/null || exit 77; shift 4; exec \"$@\"",
                  "sh", folder.path("lower"), folder.path("upper"), folder.path("work"),
                  folder.path("merged")});
    return behind(words,
                  command_line(p, {folder.path("merged/in"), folder.path("upper/in"), "key"}));
  };
  const outcome added = run_program(in_overlay(*add));
  if (added.status == 77) {
    GTEST_SKIP() << "no overlay mount can be made here";
  }
  EXPECT_EQ(added.out, "Done.");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(read_file(folder.path("upper/in")), reference_transform(original, "key"));
  const outcome restored = run_program(in_overlay(*subtract));
  EXPECT_EQ(restored.out, "Done.");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(read_file(folder.path("upper/in")), original);
}

std::string program_name(const ::testing::TestParamInfo<program_under_test>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(built, program, ::testing::ValuesIn(programs()), program_name);
INSTANTIATE_TEST_SUITE_P(built, same_file, ::testing::ValuesIn(programs()), program_name);

}  // namespace

// The programs to test: by default those this build made. --program=NAME:DIRECTION:PATH on
// the command line replaces them, --wrapper=WORD (once for each word) starts each through a
// command such as an emulator, and --windows says that they are Windows executables. They must be
// known before InitGoogleTest, which instantiates the tests.
namespace {

void add_program(const std::string& entry, const std::vector<std::string>& wrapper, bool windows) {
  const auto first = entry.find(':');
  const auto second = entry.find(':', first + 1);
  std::vector<std::string> command = wrapper;
  command.push_back(entry.substr(second + 1));
  const bool subtract = entry.substr(first + 1, second - first - 1) == "subtract";
  programs().push_back(
      {entry.substr(0, first), command, subtract ? direction::subtract : direction::add, windows});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wrapper;
  std::vector<std::string> entries;
  bool windows = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--windows") {
      windows = true;
    } else if (arg.starts_with("--wrapper=")) {
      wrapper.push_back(arg.substr(10));
    } else if (arg.starts_with("--program=")) {
      entries.push_back(arg.substr(10));
    }
  }
  if (entries.empty()) {
    entries = {std::string("keyadd:add:") + KEYADD_PATH,
               std::string("keysub:subtract:") + KEYSUB_PATH};
  }
  for (const std::string& entry : entries) {
    add_program(entry, wrapper, windows);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
