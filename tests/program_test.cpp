// SPDX-License-Identifier: MIT
// The built programs run as a user runs them: exact console text, exit status, and the bytes
// of every file involved, including those that must stay as they were.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "apply_key.hpp"
#include "program_fixture.hpp"

namespace {

using namespace keyadd::testing;
using keyadd::direction;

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
      {{in, out, test_key, "extra"}, "Too many arguments\n"},
      {{in, fresh, test_key, "extra", "more"}, "Too many arguments\n"},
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
      expect_refused(run({input, output, test_key}), "Cannot open input file: " + input + "\n");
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
    expect_refused(run({path("in"), output, test_key}),
                   "Cannot open output file: " + output + "\n");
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
      expect_refused(run({input, output, test_key}),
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
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);  // as echo abc | ... does
  const outcome piped = run_program(command({"/dev/stdin", "/dev/stdin", test_key}),
                                    {.input = fds[0]}, hang_limit_ms);
  close(fds[0]);
  expect_refused(piped, "Input and output are the same file: /dev/stdin\n");

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink(path("fifo"), path("link"));
  // With nothing else holding it, opening the FIFO to read would wait for ever for a writer.
  for (const auto& [input, output] :
       {std::pair{path("fifo"), path("link")}, std::pair{path("link"), path("link")},
        std::pair{path("link"), path("fifo")}}) {
    SCOPED_TRACE(input + " -> " + output);
    const outcome unheld = run_program(command({input, output, test_key}), {}, hang_limit_ms);
    expect_refused(unheld, "Input and output are the same file: " + output + "\n");
  }
  if (geteuid() != 0) {  // root may read any FIFO
    fs::permissions(path("fifo"), fs::perms::owner_write);
    const outcome unreadable =
        run_program(command({path("fifo"), path("fifo"), test_key}), {}, hang_limit_ms);
    fs::permissions(path("fifo"), fs::perms::owner_read | fs::perms::owner_write);
    expect_refused(unreadable, "Cannot open input file: " + path("fifo") + "\n");
  }

  // Held open for writing by the test, so the program's read would never see an end.
  const int writer = open(path("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "abc", 3), 3);
  const outcome fifo =
      run_program(command({path("fifo"), path("fifo"), test_key}), {}, hang_limit_ms);
  close(writer);
  expect_refused(fifo, "Input and output are the same file: " + path("fifo") + "\n");
}

// Until it is killed, swaps OUTPUT between a hard link to INPUT and an empty file of its own,
// through LINK and PLAIN. A process of its own, not a thread of the test: QEMU's user mode copies
// the test process to start each program, and a thread inside a system call on a path at that
// moment holds a lock of the emulator's that the copy then waits on for ever (seen with
// QEMU 7.2).
class output_swapper {
 public:
  output_swapper(const std::string& input, const std::string& output, const std::string& link,
                 const std::string& plain)
      : pid_(fork()) {
    if (pid_ != 0) {
      return;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that ends on an exception
    for (;;) {
      if (::link(input.c_str(), link.c_str()) == 0) {
        std::rename(link.c_str(), output.c_str());
      }
      close(open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      std::rename(plain.c_str(), output.c_str());
      // Many swaps still fall in every run, and the programs under test, slower to start under
      // an emulator, get the processor too on a machine with few of them.
      usleep(50);
    }
  }
  ~output_swapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  output_swapper(const output_swapper&) = delete;
  output_swapper& operator=(const output_swapper&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// Another process swaps the output name between a link to the input and a plain file while
// the program runs: whatever it opened, the input must never be emptied or written. Hard links,
// since Windows has them too.
TEST_P(same_file, renaming_a_link_to_the_input_onto_the_output_never_touches_the_input) {
  const std::string input = read_file(path("file"));
  int done = 0;
  int refused = 0;
  {
    const output_swapper swapper(path("file"), path("out"), path("link"), path("plain"));
    ASSERT_TRUE(swapper.started()) << std::strerror(errno);
    for (int run_number = 0; run_number < 300; ++run_number) {
      const outcome result = run({path("file"), path("out"), test_key});
      EXPECT_EQ(result.err, "");
      if (result.status == 0 && result.out == "Done.") {
        ++done;
      } else if (result.status == 1 &&
                 result.out ==
                     refusal("Input and output are the same file: " + path("out") + "\n")) {
        ++refused;
      } else {
        ADD_FAILURE() << "run " << run_number << ": status " << result.status << ", " << result.out;
      }
    }
  }
  EXPECT_EQ(read_file(path("file")), input);
  EXPECT_EQ(done + refused, 300) << done << " done, " << refused << " refused";
}

TEST_P(program, the_null_device_is_an_ordinary_file) {
  const std::string null_device = GetParam().windows ? "NUL" : "/dev/null";
  write_file(path("in"), "input bytes");
  expect_done(run({null_device, null_device, test_key}));
  expect_done(run({path("in"), null_device, test_key}));
  write_file(path("out"), "previous output");
  expect_done(run({null_device, path("out"), test_key}));
  EXPECT_EQ(read_file(path("out")), "");
  EXPECT_EQ(read_file(path("in")), "input bytes");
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
      if (piece % 7 == 0)  // now and then an empty pipe: the outcome never depends on it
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
  SKIP_UNDER_EMULATION("the process list shows QEMU's own copy of the command line");
  const std::string key = "a-secret-key, every byte of it";
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> words = command({path("fifo"), path("out"), key});
  running_program child(words);
  // What the process list must show: every word as given, but each byte of the key zeroed.
  std::string hidden;
  for (const std::string& word : words) {
    hidden += (word == key ? std::string(key.size(), '\0') : word) + '\0';
  }
  // The program waits in opening the FIFO until a writer comes, so it cannot finish first.
  ASSERT_TRUE(wait_until_opening_a_fifo(child.pid()));
  EXPECT_EQ(read_file("/proc/" + std::to_string(child.pid()) + "/cmdline"), hidden);
  write_file(path("fifo"), "fifo data");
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

// An existing output is cut to the new length once it is complete, even to nothing; standard
// output is never cut, even when it was opened to read and write a longer file (1<>f).
TEST_P(program, only_a_complete_output_is_cut_and_never_standard_output) {
  write_file(path("empty"), "");
  write_file(path("out"), "x");
  expect_done(run({path("empty"), path("out"), test_key}));
  EXPECT_EQ(read_file(path("out")), "");

  SKIP_ON_WINDOWS("/dev/stdout");
  const std::string input = sample_bytes(100000);
  write_file(path("in"), input);
  const std::string old = sample_bytes(300000, 5);
  write_file(path("f"), old);
  const int file = open(path("f").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const outcome result = run({path("in"), "/dev/stdout", test_key}, {.output = file});
  close(file);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Done.");
  EXPECT_EQ(read_file(path("f")), expected(input) + old.substr(input.size()));
}

// A new output gets mode 0666 less the umask, as any file a program creates; an existing one
// keeps its own.
TEST_P(program, a_new_output_gets_the_usual_mode) {
  SKIP_ON_WINDOWS("POSIX modes");
  write_file(path("in"), "input bytes");
  for (const auto& [typed, mask] : {std::pair{"022", mode_t{022}}, std::pair{"077", mode_t{077}}}) {
    SCOPED_TRACE(std::string("umask ") + typed);
    fs::remove(path("out"));
    const auto with_umask = [&, typed = typed] {
      return behind({"sh", "-c", std::string("umask ") + typed + "; exec \"$@\"", "sh"},
                    command({path("in"), path("out"), test_key}));
    };
    expect_done(run_program(with_umask()));
    struct stat status {};
    ASSERT_EQ(stat(path("out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    ASSERT_EQ(chmod(path("out").c_str(), 0640), 0);
    expect_done(run_program(with_umask()));
    ASSERT_EQ(stat(path("out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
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
                  command_line(p, {folder.path("merged/in"), folder.path("upper/in"), test_key}));
  };
  const outcome added = run_program(in_overlay(*add));
  if (added.status == 77) {
    SKIP_WHERE_NOT_ALLOWED("no overlay mount can be made here");
  }
  EXPECT_EQ(added.out, "Done.");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(read_file(folder.path("upper/in")), reference_transform(original, test_key));
  const outcome restored = run_program(in_overlay(*subtract));
  EXPECT_EQ(restored.out, "Done.");
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(read_file(folder.path("upper/in")), original);
}

std::string program_name(const ::testing::TestParamInfo<program_under_test>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(built, same_file, ::testing::ValuesIn(programs()), program_name);

}  // namespace
