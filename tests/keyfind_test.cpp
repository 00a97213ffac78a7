// SPDX-License-Identifier: MIT
// keyfind as a user runs it: on files that keyadd and keysub wrote, its report, its status and
// the printed command, run through sh, which must give the original back; --raw, a known piece,
// standard input, and the errors. The file is never changed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "find_key.hpp"
#include "program_fixture.hpp"
#include "sample_files.hpp"
#include "shell_quote.hpp"

namespace {

using namespace keyadd::testing;
using samples::bytes;

std::string text(const bytes& data) {
  return {data.begin(), data.end()};
}

class keyfind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (programs().front().windows) {
      GTEST_SKIP() << "keyfind is not built for Windows yet";
    }
  }

  // The words that start a program of this build, through the emulator where there is one.
  static std::vector<std::string> command_of(const std::string& path,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> words = programs().front().wrapper;
    words.push_back(path);
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }

  outcome run_keyfind(const std::vector<std::string>& args, redirections fds = {}) const {
    return run_program(command_of(KEYFIND_PATH, args), fds);
  }

  // The file that keyadd (or keysub) writes for the original and the key.
  std::string written_by(const char* program, const bytes& original, const bytes& key,
                         const std::string& name) const {
    write_file(path("original"), text(original));
    const outcome made =
        run_program(command_of(program, {path("original"), path(name), text(key)}));
    EXPECT_EQ(made.status, 0) << made.out;
    return path(name);
  }

  // Runs a printed command line in sh, with keyadd and keysub found on the PATH.
  outcome in_shell(const std::string& line) const {
    const std::string programs_folder = fs::path(KEYADD_PATH).parent_path().string();
    std::string wrapper;
    for (const std::string& word : programs().front().wrapper) {
      wrapper += word + " ";
    }
    // Under an emulator, keysub and keyadd are shell functions that start it.
    const std::string functions = wrapper.empty() ? ""
                                                  : "keysub() { " + wrapper + "\"" + KEYSUB_PATH +
                                                        "\" \"$@\"; }; keyadd() { " + wrapper +
                                                        "\"" + KEYADD_PATH + "\" \"$@\"; }; ";
    return run_program({"sh", "-c", functions + "PATH=\"$0:$PATH\"; " + line, programs_folder});
  }

  std::string path(const std::string& name) const { return scratch_.path(name); }

  scratch_folder scratch_;
};

// The command after a report's label, with ORIGINAL made a path.
std::string command_after(const std::string& report, const std::string& label,
                          const std::string& original) {
  const std::size_t start = report.find(label);
  if (start == std::string::npos) {
    return "";
  }
  std::string line = report.substr(start + label.size());
  line = line.substr(0, line.find('\n'));
  const std::size_t placeholder = line.find(" ORIGINAL ");
  return placeholder == std::string::npos ? ""
                                          : line.replace(placeholder, 10, " '" + original + "' ");
}

TEST_F(keyfind, reports_the_key_and_a_command_that_gives_the_original_back) {
  const struct {
    const char* label;
    bytes original;
    bytes key;
    const char* program;
    int status;
    std::string first_line;  // of the report; the rest is checked by running it
  } cases[] = {
      {"text, a typed key, keyadd", samples::text_of(16384, 1), samples::as_bytes("my key's"),
       KEYADD_PATH, 0, "Key: 'my key'\\''s' (8 bytes), sure: every column agrees."},
      {"text, one byte, keyadd", samples::text_of(16384, 2), samples::as_bytes("K"), KEYADD_PATH, 0,
       "Key: K (1 byte), sure: every column agrees."},
      {"zeros, a key of 40 arbitrary bytes, keyadd", samples::zeros_of(65536, 3),
       samples::key_of(40, false, 3), KEYADD_PATH, 0, ""},
      {"text, a typed key, keysub", samples::text_of(16384, 4), samples::as_bytes("it's 7"),
       KEYSUB_PATH, 0, ""},
      {"text, a key of 3 arbitrary bytes, keysub", samples::text_of(16384, 5),
       samples::key_of(3, false, 5), KEYSUB_PATH, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = written_by(c.program, c.original, c.key, "sealed file");
    const std::string sealed = read_file(file);
    const outcome found = run_keyfind({file});
    EXPECT_EQ(found.status, c.status);
    EXPECT_EQ(found.err, "");
    if (!c.first_line.empty()) {
      EXPECT_EQ(found.out.substr(0, found.out.find('\n')), c.first_line);
    }
    EXPECT_EQ(read_file(file), sealed);
    // The command it prints gives the original back, through sh as a user pastes it.
    const std::string restore =
        command_after(found.out, "To get the original back: ", path("restored"));
    ASSERT_NE(restore, "") << found.out;
    EXPECT_EQ(restore.substr(0, 7), "keysub ");
    const outcome restored = in_shell(restore);
    EXPECT_EQ(restored.status, 0) << restore;
    EXPECT_EQ(read_file(path("restored")), text(c.original)) << restore;
    // For keysub's file with a typed key, the report names keyadd with that key too.
    const bool typed_by_keysub =
        std::string(c.program) == KEYSUB_PATH && keyadd::reads_as_typed(c.key);
    const std::string with_keyadd =
        command_after(found.out, "If keysub wrote it: ", path("restored by keyadd"));
    EXPECT_EQ(!with_keyadd.empty(), typed_by_keysub) << found.out;
    if (typed_by_keysub) {
      EXPECT_NE(with_keyadd.find(keyadd::shell_quoted(c.key)), std::string::npos) << with_keyadd;
      EXPECT_EQ(in_shell(with_keyadd).status, 0);
      EXPECT_EQ(read_file(path("restored by keyadd")), text(c.original));
    }
  }
}

TEST_F(keyfind, says_how_sure_it_is_by_its_status) {
  const bytes key = samples::as_bytes("a longer key of 31 bytes, typed");
  const struct {
    const char* label;
    bytes original;
    int status;
    std::string report;  // "" for any
  } cases[] = {
      {"random bytes", samples::random_of(16384, 1), 3,
       "No key found: no structure: compressed or random data.\n"},
      {"a short file", samples::text_of(512, 3), 2, ""},
      {"too short for any key", samples::as_bytes("abc"), 3,
       "No key found: short file: fewer than two periods of any key.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = written_by(KEYADD_PATH, c.original, key, "sealed");
    const outcome found = run_keyfind({file});
    EXPECT_EQ(found.status, c.status);
    EXPECT_EQ(found.err, "");
    if (!c.report.empty()) {
      EXPECT_EQ(found.out, c.report);
    } else {
      EXPECT_EQ(found.out.substr(0, 5), "Key: ") << found.out;
      EXPECT_NE(found.out.find(", a guess: "), std::string::npos) << found.out;
    }
  }
}

// --raw: the key's bytes alone, for a script; with the status that says how sure they are.
TEST_F(keyfind, raw_prints_the_key_bytes_alone) {
  const bytes key = samples::key_of(12, false, 8);
  const std::string file = written_by(KEYADD_PATH, samples::text_of(16384, 8), key, "sealed");
  const outcome found = run_keyfind({"--raw", file});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, text(key));
  EXPECT_EQ(found.err, "");
  const std::string random = written_by(KEYADD_PATH, samples::random_of(4096, 8), key, "noise");
  const outcome nothing = run_keyfind({"--raw", random});
  EXPECT_EQ(nothing.status, 3);
  EXPECT_EQ(nothing.out, "");
}

// A piece of the original gives the key where the file alone cannot: random data.
TEST_F(keyfind, a_known_piece_gives_the_key_of_random_data) {
  const bytes key = samples::key_of(9, true, 4);
  const bytes original = samples::random_of(30000, 4);
  const std::string file = written_by(KEYADD_PATH, original, key, "sealed");
  write_file(path("piece"), text(original).substr(1000, 40));
  const outcome at = run_keyfind({"--raw", "--known", path("piece"), "--at", "1000", file});
  EXPECT_EQ(at.status, 0);
  EXPECT_EQ(at.out, text(key));
  const outcome anywhere = run_keyfind({"--known", path("piece"), file});
  EXPECT_EQ(anywhere.status, 0);
  EXPECT_EQ(anywhere.out.substr(0, anywhere.out.find('\n')),
            "Key: " + keyadd::shell_quoted(key) +
                " (9 bytes), sure: the known piece fits at one offset only and gives every byte.");
}

// A file larger than what is read: pieces spread over it, said in the report.
TEST_F(keyfind, reads_a_large_file_as_pieces_spread_over_it) {
  const bytes key = samples::as_bytes("spread");
  const bytes original = samples::text_of(20 << 20, 9);
  const std::string file = written_by(KEYADD_PATH, original, key, "large");
  const outcome found = run_keyfind({file});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.out,
            "The file has 20 MiB: 16 pieces of 1 MiB spread over it were read.\n"
            "Key: spread (6 bytes), sure: every column agrees.\n"
            "To get the original back: keysub " +
                keyadd::shell_quoted(samples::as_bytes(file)) + " ORIGINAL spread\n");
}

// Standard input, as a pipe: read from its start, and the command names a placeholder.
TEST_F(keyfind, reads_standard_input) {
  const bytes key = samples::as_bytes("piped");
  const std::string file = written_by(KEYADD_PATH, samples::text_of(16384, 6), key, "sealed");
  const std::string sealed = read_file(file);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::thread feeder([&] {
    for (std::size_t done = 0; done < sealed.size();) {
      const ssize_t count = write(ends[1], sealed.data() + done, sealed.size() - done);
      if (count <= 0) {
        break;
      }
      done += static_cast<std::size_t>(count);
    }
    close(ends[1]);
  });
  const outcome found = run_keyfind({"-"}, {.input = ends[0]});
  feeder.join();
  close(ends[0]);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out,
            "Key: piped (5 bytes), sure: every column agrees.\n"
            "To get the original back: keysub FILE ORIGINAL piped\n");
}

// Every word the report quotes comes back from sh byte for byte, whatever its bytes.
TEST_F(keyfind, quoted_words_come_back_from_sh_byte_for_byte) {
  bytes every_byte;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '\n') {
      every_byte.push_back(static_cast<unsigned char>(byte));
    }
  }
  every_byte.push_back('\n');  // inside, where $(...) keeps it
  every_byte.push_back('x');
  const bytes words[] = {samples::as_bytes("plain"),
                         samples::as_bytes("with space"),
                         samples::as_bytes("it's"),
                         samples::as_bytes("100% \\n"),
                         samples::as_bytes("\"$(rm -rf x)\""),
                         samples::as_bytes("\xC3\xA9\xE6\x97\xA5"),
                         samples::as_bytes("\x01\x7F\xFF%'\\"),
                         every_byte};
  for (const bytes& word : words) {
    const std::string quoted = keyadd::shell_quoted(word);
    SCOPED_TRACE(quoted);
    const outcome echoed = run_program({"sh", "-c", "printf %s " + quoted});
    EXPECT_EQ(echoed.status, 0);
    EXPECT_TRUE(echoed.out == text(word)) << "came back as " << echoed.out;
  }
}

TEST_F(keyfind, refuses_bad_usage_and_unreadable_files) {
  write_file(path("sealed"), "some bytes");
  fs::create_directory(path("folder"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "keyfind: no FILE given\nTry 'keyfind --help'.\n"},
      {{"--bogus", path("sealed")}, "keyfind: unknown option --bogus\nTry 'keyfind --help'.\n"},
      {{path("sealed"), path("sealed")}, "keyfind: one FILE at a time\nTry 'keyfind --help'.\n"},
      {{"--at", "5", path("sealed")}, "keyfind: --at needs --known\nTry 'keyfind --help'.\n"},
      {{"--max-length", "0", path("sealed")},
       "keyfind: --max-length must be from 1 to 16777216\nTry 'keyfind --help'.\n"},
      {{"--max-length", "12x", path("sealed")},
       "keyfind: not a number for --max-length: 12x\nTry 'keyfind --help'.\n"},
      {{"--known"}, "keyfind: --known needs a value\nTry 'keyfind --help'.\n"},
      {{path("missing")},
       "keyfind: cannot open " + path("missing") + ": No such file or directory\n"},
      {{path("folder")}, "keyfind: cannot read " + path("folder") + ": it is a directory\n"},
      {{"--known", path("missing"), path("sealed")},
       "keyfind: cannot open " + path("missing") + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const outcome result = run_keyfind(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(read_file(path("sealed")), "some bytes");
  const outcome help = run_keyfind({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, 15), "Usage: keyfind ");
  const outcome version = run_keyfind({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "keyfind " KEYADD_VERSION "\n");
}

}  // namespace
