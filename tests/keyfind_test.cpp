// SPDX-License-Identifier: MIT
// keyfind as a user runs it: on files that keyadd and keysub wrote, its report, its status and
// the printed command, run through sh, which must give the original back; --raw, a known piece,
// standard input, and the errors. The file is never changed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "find_key.hpp"
#include "format_samples.hpp"
#include "program_fixture.hpp"
#include "sample_files.hpp"
#include "shell_quote.hpp"

namespace {

using namespace keyadd::testing;
using keyadd::direction;
using samples::bytes;

std::string text(const bytes& data) {
  return {data.begin(), data.end()};
}

class keyfind : public ::testing::Test {
 protected:
  // The platform under test: its keyadd and keysub, and how they are started.
  static const program_under_test& platform() { return programs().front(); }
  static bool on_windows() { return platform().windows; }

  static std::string path_of(const std::string& name) {
    for (const program_under_test& program : programs()) {
      if (program.name == name) {
        return program.path;
      }
    }
    return name;
  }

  // keyfind, started as the platform's programs are.
  static program_under_test keyfind_program() {
    program_under_test finder = platform();
    finder.path = keyfind_path;
    return finder;
  }

  outcome run_keyfind(const std::vector<std::string>& args, redirections fds = {}) const {
    return run_program(command_line(keyfind_program(), args), fds);
  }

  // The file that keyadd (or keysub) writes for the original and the key, byte for byte.
  std::string sealed(const bytes& original, const bytes& key, const std::string& name,
                     direction dir = direction::add) const {
    write_file(path(name), reference_transform(text(original), text(key), dir));
    return path(name);
  }

  // The word as the user's shell takes it back: a POSIX shell's, or cmd.exe's on Windows,
  // where some words cannot be given at all.
  static std::optional<std::string> quoted(const bytes& word) {
    return on_windows() ? keyadd::cmd_quoted(word) : keyadd::shell_quoted(word);
  }
  static std::string quoted(const std::string& word) {
    return quoted(samples::as_bytes(word)).value_or("");
  }

  static std::string console(const std::string& text) { return console_text(platform(), text); }

  // Runs a printed command line as a user pastes it, with keyadd and keysub found on the PATH:
  // in sh, or in cmd.exe's prompt under Wine.
  outcome in_shell(const std::string& line) const {
    return on_windows() ? in_cmd(line) : in_sh(line);
  }

  // The printed names keysub, keyadd and keyfind are shell functions that start the programs
  // under test, through the emulator where there is one.
  outcome in_sh(const std::string& line) const {
    std::string wrapper;
    for (const std::string& word : platform().wrapper) {
      wrapper += word + " ";
    }
    std::string functions;
    for (const auto& [name, program] :
         {std::pair{"keysub", path_of("keysub")}, std::pair{"keyadd", path_of("keyadd")},
          std::pair{"keyfind", keyfind_path}}) {
      functions += std::string(name) + "() { " + wrapper + "'" + program + "' \"$@\"; }; ";
    }
    return run_program({"sh", "-c", functions + line});
  }

  // cmd.exe reads the lines from standard input as typed at its prompt, where %NAME% that
  // names no variable stays as it is (a batch file would take it away).
  outcome in_cmd(const std::string& line) const {
    std::string folder = "Z:" + fs::path(path_of("keyadd")).parent_path().string();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    write_file(path("typed"),
               "set PATH=" + folder + ";%PATH%\r\n" + line + "\r\nexit %ERRORLEVEL%\r\n");
    const int typed = open(path("typed").c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> words = platform().wrapper;
    words.push_back("cmd");
    outcome result = run_program(words, {.input = typed});
    close(typed);
    return result;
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
  line = line.substr(0, line.find_first_of("\r\n"));
  const std::size_t placeholder = line.find(" ORIGINAL ");
  return placeholder == std::string::npos ? ""
                                          : line.replace(placeholder, 10, " " + original + " ");
}

// The report's line of the original's first 48 bytes.
std::string original_line(const bytes& original) {
  const std::span<const unsigned char> start(original.data(),
                                             std::min<std::size_t>(48, original.size()));
  return "The original starts: " + keyadd::shown_on_a_line(start) +
         (original.size() > 48 ? "..." : "") + "\n";
}

// A line shows UTF-8 text as it is and every other byte as an escape.
TEST(shown_on_a_line, keeps_text_and_escapes_the_rest) {
  const struct {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"plain, \"quoted\"", "plain, \"quoted\""},
      {"two\nlines\r\n", "two\\x0Alines\\x0D\\x0A"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},
      {"cut \xC3", "cut \\xC3"},
      {"\xFF\x7F\\", "\\xFF\\x7F\\\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyadd::shown_on_a_line(samples::as_bytes(c.bytes)), c.shown) << c.bytes;
  }
}

TEST_F(keyfind, reports_the_key_and_a_command_that_gives_the_original_back) {
  const struct {
    const char* label;
    bytes original;
    bytes key;
    direction dir;         // keyadd's or keysub's file
    std::string key_word;  // as the report quotes it, for a POSIX shell and for cmd.exe
    std::string cmd_key_word;
    const char* why = "every column agrees";
  } cases[] = {
      {"text, a typed key, keyadd", samples::text_of(16384, 1), samples::as_bytes("my key's"),
       direction::add, "'my key'\\''s'", "\"my key's\""},
      {"text, one byte, keyadd", samples::text_of(16384, 2), samples::as_bytes("K"), direction::add,
       "K", "K"},
      {"text, a key with cmd.exe's own characters, keyadd", samples::text_of(16384, 7),
       samples::as_bytes("100%PATH% \"&^!\\"), direction::add, "'100%PATH% \"&^!\\'",
       "\"100\"%\"PATH\"%\" \\\"^&^^!\\\\\""},
      {"zeros, a key of 40 arbitrary bytes, keyadd", samples::zeros_of(65536, 3),
       samples::key_of(40, false, 3), direction::add, "", ""},
      {"text, a typed key, keysub", samples::text_of(16384, 4), samples::as_bytes("it's 7"),
       direction::subtract, "", ""},
      {"text, a key of 3 arbitrary bytes, keysub", samples::text_of(16384, 5),
       samples::key_of(3, false, 5), direction::subtract, "", ""},
      {"a PNG image, a typed key, keyadd", samples::png_of(16384, 6), samples::as_bytes("png key"),
       direction::add, "'png key'", "\"png key\"",
       "the file is a PNG image (8-bit RGBA): its fixed bytes and its structure fix every byte of "
       "the key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = sealed(c.original, c.key, "sealed 100% & more", c.dir);
    const std::string sealed_bytes = read_file(file);
    const outcome found = run_keyfind({file});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(read_file(file), sealed_bytes);
    // The key that keysub undoes it with: for keysub's own file, the negation of its key.
    const bytes key = c.dir == direction::add ? c.key : keyadd::negated(c.key);
    const std::string key_word = on_windows() ? c.cmd_key_word : c.key_word;
    if (!key_word.empty()) {
      EXPECT_EQ(found.out.substr(0, found.out.find_first_of("\r\n")),
                "Key: " + key_word + " (" + std::to_string(key.size()) + " byte" +
                    (key.size() == 1 ? "" : "s") + "), sure: " + c.why + ".");
    }
    if (!quoted(key)) {  // Windows, and bytes that no command line there carries
      EXPECT_EQ(found.out, console("Key: " + keyadd::escaped(key) + " (" +
                                   std::to_string(key.size()) + " bytes), sure: " + c.why +
                                   ".\n"
                                   "The key holds bytes that cannot be typed, shown as \\xNN: no "
                                   "Windows command line can give them to keysub.exe. keysub on "
                                   "Linux takes them from keyfind --raw.\n" +
                                   original_line(c.original)));
      continue;
    }
    // The command it prints gives the original back, in the shell as a user pastes it.
    const std::string restore =
        command_after(found.out, "To get the original back: ", quoted(path("restored")));
    ASSERT_NE(restore, "") << found.out;
    EXPECT_EQ(restore,
              "keysub " + quoted(file) + " " + quoted(path("restored")) + " " + *quoted(key));
    const outcome restored = in_shell(restore);
    EXPECT_EQ(restored.status, 0) << restore;
    EXPECT_EQ(read_file(path("restored")), text(c.original)) << restore;
    // For keysub's file with a typed key, the report names keyadd with that key too.
    const bool typed_by_keysub = c.dir == direction::subtract && keyadd::reads_as_typed(c.key);
    const std::string with_keyadd =
        command_after(found.out, "If keysub wrote it: ", quoted(path("restored by keyadd")));
    EXPECT_EQ(!with_keyadd.empty(), typed_by_keysub) << found.out;
    if (typed_by_keysub) {
      EXPECT_EQ(with_keyadd, "keyadd " + quoted(file) + " " + quoted(path("restored by keyadd")) +
                                 " " + *quoted(c.key));
      EXPECT_EQ(in_shell(with_keyadd).status, 0);
      EXPECT_EQ(read_file(path("restored by keyadd")), text(c.original));
    }
  }
}

// Notes that a few keys wrote, given together: a group for each key, its files named, and the
// status of the least sure group. The commands of a group of several name FILE and ORIGINAL for
// each of them; that of a group of one, its file.
TEST_F(keyfind, groups_several_files_by_their_keys) {
  const bytes first = samples::as_bytes("first key");
  const bytes second = samples::as_bytes("the second key");
  std::vector<std::string> files;
  std::vector<bytes> originals;
  for (std::uint32_t n = 0; n < 5; ++n) {
    originals.push_back(samples::text_of(600, 40 + n));
    files.push_back(
        sealed(originals.back(), n == 1 || n == 3 ? second : first, "note " + std::to_string(n)));
  }
  const bytes random = samples::random_of(600, 9);
  files.push_back(sealed(random, first, "noise"));
  const outcome found = run_keyfind(files);
  EXPECT_EQ(found.status, 3);
  EXPECT_EQ(found.err, "");
  const std::string sure = "sure: every other key and length explains the file far worse.\n";
  const std::string agrees = "sure: every column agrees.\n";
  EXPECT_EQ(found.out,
            console("The 6 files come in 3 groups, each with a key of its own.\n"
                    "\nFiles: " +
                    files[0] + ", " + files[2] + ", " + files[4] +
                    "\n"
                    "Key: " +
                    *quoted(first) + " (9 bytes), " + agrees +
                    "To get each original back: keysub FILE ORIGINAL " + *quoted(first) + "\n" +
                    original_line(originals[0]) + "\nFiles: " + files[1] + ", " + files[3] +
                    "\n"
                    "Key: " +
                    *quoted(second) + " (14 bytes), " + sure +
                    "To get each original back: keysub FILE ORIGINAL " + *quoted(second) + "\n" +
                    original_line(originals[1]) + "\nFile: " + files[5] +
                    "\n"
                    "No key found: no structure: compressed or random data.\n"
                    "A piece of the original, given with --known, may still give the key.\n"));
  // Those that one key wrote give it sure: status 0. --raw gives the first file's key; the
  // status is the least sure group's (one note of 600 bytes alone is a guess).
  const outcome shared = run_keyfind({files[0], files[2], files[4]});
  EXPECT_EQ(shared.status, 0);
  EXPECT_EQ(shared.out.substr(0, shared.out.find('\n') + 1),
            console("The 3 files share one key.\n"));
  const outcome raw = run_keyfind({"--raw", files[1], files[0], files[3]});
  EXPECT_EQ(raw.status, 2);
  EXPECT_EQ(raw.out, "the second key");
  EXPECT_EQ(raw.err, "");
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
       "No key found: no structure: compressed or random data.\n"
       "A piece of the original, given with --known, may still give the key.\n"},
      {"a short file", samples::text_of(256, 3), 2, ""},
      {"too short for any key", samples::as_bytes("abc"), 3,
       "No key found: short file: fewer than two periods of any key.\n"},
      // Its format fixes the key's first 22 bytes; its sound, too short to tell, the rest not.
      {"a WAV sound, its fixed bytes short of the key", samples::wav_of(3000, 11), 3,
       "No key found whole: the file is a WAV sound (PCM), whose fixed bytes give only some of "
       "the key's bytes.\n"
       "Key in part: 61 20 6c 6f 6e 67 65 72 20 6b 65 79 20 6f 66 20 33 31 20 62 79 74 ?? ?? ?? "
       "?? ?? ?? ?? ?? ?? (31 bytes, 22 known: each in hex, ?? where not known).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = sealed(c.original, key, "sealed");
    const outcome found = run_keyfind({file});
    EXPECT_EQ(found.status, c.status);
    EXPECT_EQ(found.err, "");
    if (!c.report.empty()) {
      EXPECT_EQ(found.out, console(c.report));
      // Nothing sure or guessed: --raw has no key to print.
      const outcome raw = run_keyfind({"--raw", file});
      EXPECT_EQ(raw.status, c.status);
      EXPECT_EQ(raw.out, "");
      EXPECT_EQ(raw.err, "");
    } else {
      // A guess shows the original's start under it and the next likeliest keys, three of them
      // where there are as many.
      EXPECT_EQ(found.out.substr(0, 5), "Key: ") << found.out;
      EXPECT_NE(found.out.find(", a guess: "), std::string::npos) << found.out;
      EXPECT_NE(found.out.find(console(original_line(c.original))), std::string::npos) << found.out;
      const std::size_t next = found.out.find(console("\nNext likeliest: "));
      ASSERT_NE(next, std::string::npos) << found.out;
      EXPECT_NE(found.out.find(console(" times less likely.\n"), next), std::string::npos)
          << found.out;
      std::size_t lines = 0;
      for (std::size_t at = next;
           (at = found.out.find("Next likeliest: ", at)) != std::string::npos; ++at) {
        ++lines;
      }
      EXPECT_EQ(lines, 3U) << found.out;
    }
  }
}

// A file that no key explains better than none: its own original, sure for text that reads as
// text, with no command to run; a short one only may be, a guess.
TEST_F(keyfind, a_file_never_keyed_is_its_own_original) {
  const bytes original = samples::text_of(8192, 21);
  write_file(path("plain"), text(original));
  const outcome plain = run_keyfind({path("plain")});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, console("Key: " + quoted("") +
                               " (0 bytes), sure: the file reads as its own original: no key "
                               "explains it as well.\n"
                               "The file is its own original: no key changed it.\n" +
                               original_line(original)));
  const bytes short_text = samples::text_of(600, 22);
  write_file(path("short"), text(short_text));
  const outcome short_one = run_keyfind({path("short")});
  EXPECT_EQ(short_one.status, 2);
  EXPECT_EQ(short_one.out.substr(0, short_one.out.find(console("The original starts: "))),
            console("Key: " + quoted("") +
                    " (0 bytes), a guess: no key explains the file better than none: it may be "
                    "its own original.\n"
                    "The file may be its own original: no key found explains it better.\n"));
}

// --raw: the key's bytes alone, for a script; with the status that says how sure they are.
TEST_F(keyfind, raw_prints_the_key_bytes_alone) {
  const bytes key = samples::key_of(12, false, 8);
  const std::string file = sealed(samples::text_of(16384, 8), key, "sealed");
  const outcome found = run_keyfind({"--raw", file});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, text(key));
  EXPECT_EQ(found.err, "");
  const std::string random = sealed(samples::random_of(4096, 8), key, "noise");
  const outcome nothing = run_keyfind({"--raw", random});
  EXPECT_EQ(nothing.status, 3);
  EXPECT_EQ(nothing.out, "");
}

// A piece of the original gives the key where the file alone cannot: random data.
TEST_F(keyfind, a_known_piece_gives_the_key_of_random_data) {
  const bytes key = samples::key_of(9, true, 4);
  const bytes original = samples::random_of(30000, 4);
  const std::string file = sealed(original, key, "sealed");
  write_file(path("piece"), text(original).substr(1000, 40));
  const outcome at = run_keyfind({"--raw", "--known", path("piece"), "--at", "1000", file});
  EXPECT_EQ(at.status, 0);
  EXPECT_EQ(at.out, text(key));
  const outcome anywhere = run_keyfind({"--known", path("piece"), file});
  EXPECT_EQ(anywhere.status, 0);
  EXPECT_EQ(anywhere.out.substr(0, anywhere.out.find_first_of("\r\n")),
            "Key: " + *quoted(key) +
                " (9 bytes), sure: the known piece fits at one offset only and gives every byte.");
}

// A known piece far into a file larger than what is read: the part around it is read.
TEST_F(keyfind, a_known_piece_past_the_first_megabytes_is_read_where_it_stands) {
  const bytes key = samples::as_bytes("far away");
  const bytes original = samples::random_of(20 << 20, 13);
  const std::string file = sealed(original, key, "large");
  const std::size_t at = (18 << 20) + 5;
  write_file(path("piece"), text(original).substr(at, 20));
  const outcome found = run_keyfind({"--known", path("piece"), "--at", std::to_string(at), file});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.out, console("The file has 20 MiB: the 16 MiB from byte 4194304 on were read.\n"
                               "Key: " +
                               *quoted(key) +
                               " (8 bytes), sure: the known piece gives every byte "
                               "of the key.\nTo get the original back: keysub " +
                               quoted(file) + " ORIGINAL " + *quoted(key) + "\n"));
}

// A file larger than what is read: pieces spread over it, said in the report.
TEST_F(keyfind, reads_a_large_file_as_pieces_spread_over_it) {
  const bytes key = samples::as_bytes("spread");
  const bytes original = samples::text_of(20 << 20, 9);
  const std::string file = sealed(original, key, "large \xC3\xA9\xE6\x97\xA5");
  const outcome found = run_keyfind({file});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.out, console("The file has 20 MiB: 16 pieces of 1 MiB spread over it were read.\n"
                               "Key: spread (6 bytes), sure: every column agrees.\n"
                               "To get the original back: keysub " +
                               quoted(file) + " ORIGINAL spread\n" + original_line(original)));
}

// The file is only read: standard output or standard error that writes into it (keyfind f >> f,
// 1<>f) never gets the report or a message there.
TEST_F(keyfind, never_writes_into_the_file_it_reads) {
  const bytes original = samples::text_of(16384, 14);
  const std::string file = sealed(original, samples::as_bytes("kept"), "sealed");
  const std::string sealed_bytes = read_file(file);
  const std::string refusal = console("keyfind: standard output goes into " + file +
                                      ", which keyfind only reads: the report would change it\n");
  const std::string report = console(
      "Key: kept (4 bytes), sure: every column agrees.\n"
      "To get the original back: keysub " +
      quoted(file) + " ORIGINAL kept\n" + original_line(original));
  const struct {
    const char* label;
    int flags;
    bool as_error;  // the file as standard error, not standard output
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {">> file", O_WRONLY | O_APPEND, false, {file}, 1, "", refusal},
      {"1<> file", O_RDWR, false, {file}, 1, "", refusal},
      {"2>> file", O_WRONLY | O_APPEND, true, {file}, 0, report, ""},
      {"2>> file, and an error", O_WRONLY | O_APPEND, true, {"--bogus", file}, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int descriptor = open(file.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    redirections fds;
    (c.as_error ? fds.error : fds.output) = descriptor;
    const outcome result = run_keyfind(c.args, fds);
    close(descriptor);
    EXPECT_EQ(result.status, c.status);
    if (!c.as_error) {
      EXPECT_EQ(result.err, c.err);
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_TRUE(read_file(file) == sealed_bytes) << "the file was changed";
  }
}

// Standard input, as a pipe: read from its start, and the command names a placeholder.
TEST_F(keyfind, reads_standard_input) {
  const bytes key = samples::as_bytes("piped");
  const bytes original = samples::text_of(16384, 6);
  const std::string file = sealed(original, key, "sealed");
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
  EXPECT_EQ(found.out, console("Key: piped (5 bytes), sure: every column agrees.\n"
                               "To get the original back: keysub FILE ORIGINAL piped\n" +
                               original_line(original)));
}

// Standard input is read up to its first 16 MiB: one of exactly that is read whole, a longer one
// is said to be read in part.
TEST_F(keyfind, reads_standard_input_up_to_16_mib) {
  const bytes key = samples::as_bytes("piped");
  const bytes text = samples::text_of((16 << 20) + 1, 8);
  for (const std::size_t size : {std::size_t{16} << 20, (std::size_t{16} << 20) + 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const bytes original(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string file = sealed(original, key, "sealed");
    const int input = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    const outcome found = run_keyfind({"-"}, {.input = input});
    close(input);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.out, console(std::string(size > (16 << 20)
                                                 ? "Only the first 16 MiB of the file were read.\n"
                                                 : "") +
                                 "Key: piped (5 bytes), sure: every column agrees.\n"
                                 "To get the original back: keysub FILE ORIGINAL piped\n" +
                                 original_line(original)));
  }
}

// A run that takes more than a second shows how far it has come on a terminal, and wipes the
// line before the report; a quick run, or one without a terminal, shows nothing there.
TEST_F(keyfind, a_long_run_shows_its_progress_on_a_terminal) {
  if (on_windows()) {
    GTEST_SKIP() << "needs Linux: a pseudo-terminal";
  }
  const bytes original = samples::text_of(4 << 20, 12);
  const std::string sealed_bytes = read_file(sealed(original, samples::as_bytes("slow"), "sealed"));
  pseudo_terminal terminal;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // A pipe that stalls halfway, as a slow download does: for longer than the second after which
  // the line shows, and a sleep is never shorter than asked, so a slow machine only makes the
  // run longer.
  std::thread feeder([&] {
    const std::size_t half = sealed_bytes.size() / 2;
    for (std::size_t done = 0; done < sealed_bytes.size();) {
      if (done == half) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      const std::size_t end = done < half ? half : sealed_bytes.size();
      const ssize_t count = write(ends[1], sealed_bytes.data() + done, end - done);
      if (count <= 0) {
        break;
      }
      done += static_cast<std::size_t>(count);
    }
    close(ends[1]);
  });
  const outcome found = run_keyfind({"-"}, {.input = ends[0], .error = terminal.side});
  feeder.join();
  close(ends[0]);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out,
            "Key: slow (4 bytes), sure: every column agrees.\n"
            "To get the original back: keysub FILE ORIGINAL slow\n" +
                original_line(original));
  const std::string shown = terminal.read_to_end();
  const std::string wiped = "\r" + std::string(60, ' ') + "\r";
  EXPECT_EQ(shown.substr(0, 19), "\rkeyfind: reading: ") << shown;
  ASSERT_GE(shown.size(), wiped.size());
  EXPECT_EQ(shown.substr(shown.size() - wiped.size()), wiped) << shown;
}

// $(...) drops a key's trailing line feeds: the report shows such a key as escapes and gives a
// command that keeps them, which gives the original back as it is pasted.
TEST_F(keyfind, a_key_that_ends_in_a_line_feed_gets_a_command_that_keeps_it) {
  const bytes original = samples::text_of(16384, 11);
  for (const char* typed : {"two\nlines\n", "it's 100%\\\n\n"}) {
    const bytes key = samples::as_bytes(typed);
    SCOPED_TRACE(keyadd::escaped(key));
    const std::string file = sealed(original, key, "sealed");
    const outcome found = run_keyfind({file});
    EXPECT_EQ(found.status, 0);
    if (on_windows()) {
      EXPECT_NE(found.out.find("no Windows command line can give them"), std::string::npos)
          << found.out;
      continue;
    }
    EXPECT_EQ(found.out.substr(0, found.out.find('\n')), "Key: " + keyadd::escaped(key) + " (" +
                                                             std::to_string(key.size()) +
                                                             " bytes), sure: every column agrees.");
    const std::string command =
        command_after(found.out, "To get the original back: ", quoted(path("restored")));
    EXPECT_EQ(command, keyadd::shell_assignment("key", key) + " && keysub " + quoted(file) + " " +
                           quoted(path("restored")) + " \"${key%x}\"");
    fs::remove(path("restored"));
    EXPECT_EQ(in_shell(command).status, 0) << command;
    EXPECT_EQ(read_file(path("restored")), text(original));
    EXPECT_NE(found.out.find("The key ends in a line feed, which $(...) drops: the command sets it "
                             "with an x after it, which ${key%x} takes off.\n"),
              std::string::npos)
        << found.out;
  }
}

// Every word the report quotes comes back from the shell byte for byte, whatever its bytes: from
// sh, or through cmd.exe and CommandLineToArgvW to keysub.exe, as its key.
TEST_F(keyfind, quoted_words_come_back_from_the_shell_byte_for_byte) {
  bytes every_byte;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '\n') {
      every_byte.push_back(static_cast<unsigned char>(byte));
    }
  }
  every_byte.push_back('\n');  // inside, where $(...) keeps it
  every_byte.push_back('x');
  const struct {
    bytes word;
    bool windows_can_carry;
  } words[] = {
      {samples::as_bytes("plain"), true},
      {samples::as_bytes("with space"), true},
      {samples::as_bytes("it's"), true},
      {samples::as_bytes("100% \\n"), true},
      {samples::as_bytes("\"$(rm -rf x)\""), true},
      {samples::as_bytes("\xC3\xA9\xE6\x97\xA5"), true},
      {samples::as_bytes("pass\"word"), true},
      {samples::as_bytes("%PATH%"), true},
      {samples::as_bytes("%%"), true},
      {samples::as_bytes("wow!"), true},
      {samples::as_bytes("a^b"), true},
      {samples::as_bytes("tail\\"), true},
      {samples::as_bytes("\\\"\\"), true},
      {samples::as_bytes("\" & echo injected > x"), true},
      {samples::as_bytes("a&b|c<d>e(f)^"), true},
      {samples::as_bytes("\x01\x7F\xFF%'\\"), false},
      {samples::as_bytes("\xED\xA0\x80"), false},  // a UTF-16 surrogate: no Windows text
      {every_byte, false},
  };
  std::string lines;  // for cmd.exe: one session restores every file
  for (std::size_t n = 0; n < std::size(words); ++n) {
    const bytes& word = words[n].word;
    const std::optional<std::string> quoted_word = quoted(word);
    SCOPED_TRACE(quoted_word.value_or(keyadd::escaped(word)));
    if (!on_windows()) {
      const outcome echoed = run_program({"sh", "-c", "printf %s " + *quoted_word});
      EXPECT_EQ(echoed.status, 0);
      EXPECT_TRUE(echoed.out == text(word)) << "came back as " << echoed.out;
      // Set with a line feed after it, as the command for a key that ends in one sets it.
      bytes with_line_feed = word;
      with_line_feed.push_back('\n');
      const outcome set = run_program(
          {"sh", "-c",
           keyadd::shell_assignment("key", with_line_feed) + " && printf %s \"${key%x}\""});
      EXPECT_EQ(set.status, 0);
      EXPECT_TRUE(set.out == text(with_line_feed)) << "came back as " << set.out;
      continue;
    }
    EXPECT_EQ(quoted_word.has_value(), words[n].windows_can_carry);
    // Wine's cmd.exe reads a redirected standard input in the OEM code page, which has no 日:
    // that words beyond ASCII reach a program whole is checked by windows_check.sh's read-back.
    const bool ascii = std::all_of(word.begin(), word.end(), [](auto byte) { return byte < 0x80; });
    if (quoted_word && ascii) {
      const std::string name = "word " + std::to_string(n);
      lines += "keysub " + quoted(sealed(samples::text_of(200, n), word, name)) + " " +
               quoted(path(name + " restored")) + " " + *quoted_word + "\r\n";
    }
  }
  if (on_windows()) {
    in_cmd(lines);
    for (std::size_t n = 0; n < std::size(words); ++n) {
      if (fs::exists(path("word " + std::to_string(n)))) {
        const std::string name = "word " + std::to_string(n);
        EXPECT_EQ(read_file(path(name + " restored")), text(samples::text_of(200, n)))
            << keyadd::escaped(words[n].word);
      }
    }
    EXPECT_FALSE(fs::exists(path("x")));
  }
}

// A file in a folder that may not be searched could be standard error's own file, so no message
// goes where standard error writes into a file; a pipe is never that file, and gets it.
TEST_F(keyfind, a_file_that_cannot_be_looked_at_is_refused_on_a_pipe) {
  if (on_windows()) {
    GTEST_SKIP() << "needs Linux: folder permissions";
  }
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may search any folder; tests/unprivileged_check.sh runs this as a user "
                    "who is not root";
  }
  fs::create_directory(path("locked"));
  write_file(path("locked/sealed"), "some bytes");
  fs::permissions(path("locked"), fs::perms::none);
  const std::string locked = path("locked/sealed");
  const scratch_folder console;
  const std::string message = "keyfind: cannot open " + locked + ": Permission denied\n";
  const struct {
    const char* label;
    bool output_to_file, error_to_file;
    std::string err;  // where standard error is a pipe
  } cases[] = {
      {"both pipes", false, false, message},
      {"> file, standard error a pipe", true, false, message},
      {"2> file", false, true, ""},
      {"> file 2> file", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = [&](bool to_file, const char* name) {
      return to_file
                 ? open(console.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                 : -1;
    };
    const int output = file(c.output_to_file, "out.txt");
    const int error = file(c.error_to_file, "err.txt");
    const outcome result = run_keyfind({locked}, {.output = output, .error = error});
    for (const int opened : {output, error}) {
      if (opened >= 0) {
        close(opened);
      }
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    for (const char* name : {"out.txt", "err.txt"}) {
      if (fs::exists(console.path(name))) {
        EXPECT_EQ(read_file(console.path(name)), "") << name;
      }
    }
  }
  const outcome closed_error = run_keyfind({locked}, {.error = closed});
  EXPECT_EQ(closed_error.status, 1);
  EXPECT_EQ(closed_error.out, "");
  fs::permissions(path("locked"), fs::perms::owner_all);
  EXPECT_EQ(read_file(locked), "some bytes");
}

// A file cut short by another process while keyfind reads it is no longer what was read: a
// read error, never a key found from part of it or a "short file".
TEST_F(keyfind, a_file_that_shrinks_while_it_is_read_is_a_read_error) {
  if (on_windows()) {
    GTEST_SKIP() << "needs Linux: LD_PRELOAD";
  }
  SKIP_UNDER_SANITIZERS();
  const std::string file = sealed(samples::text_of(16384, 9), samples::as_bytes("cut"), "sealed");
  write_file(path("piece"), text(samples::text_of(4096, 9)));
  for (const auto& [args, cut] :
       {std::pair{std::vector<std::string>{file}, file},
        std::pair{std::vector<std::string>{"--known", path("piece"), file}, path("piece")}}) {
    SCOPED_TRACE(cut);
    const outcome result = run_program(command_line_with_environment(
        keyfind_program(),
        {"LD_PRELOAD=" + fault_shim_path, "FAULT_SHRINK_PATH=" + cut, "FAULT_SHRINK_TO=1000"},
        args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "keyfind: cannot read " + cut + ": the file changed while it was read\n");
    EXPECT_EQ(fs::file_size(cut), 1000u);
  }
}

// Whatever it was asked to print, output that cannot be written (a full disk) is a failure,
// and says so.
TEST_F(keyfind, output_that_cannot_be_written_is_a_failure) {
  if (on_windows()) {
    GTEST_SKIP() << "needs Linux: /dev/full";
  }
  const std::string file = sealed(samples::text_of(16384, 8), samples::as_bytes("full"), "sealed");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--help"}, "keyfind: cannot write the help\n"},
      {{"-h"}, "keyfind: cannot write the help\n"},
      {{"--version"}, "keyfind: cannot write the version\n"},
      {{file}, "keyfind: cannot write the report\n"},
      {{"--raw", file}, "keyfind: cannot write the report\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const outcome result = run_keyfind(c.args, {.output = full});
    close(full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

// --output writes the original, the stream found taken away: for a key, for a piece cut from
// within a keyed file and for a file keyed twice, where no keysub command can, and from standard
// input; over a longer file it leaves nothing of the old bytes. It never writes the file read,
// and a write that fails is a failure.
TEST_F(keyfind, output_writes_the_original) {
  const bytes original = samples::text_of(20000, 5);
  const bytes key = samples::as_bytes("my key");
  const std::string keyed = sealed(original, key, "keyed");
  const bytes piece_of_original(original.begin() + 1000, original.end());
  const std::string keyed_bytes = read_file(keyed);
  const std::size_t cut = 1000;  // 6 bytes into a period of 7
  write_file(path("piece"), keyed_bytes.substr(cut));
  write_file(path("twice"), reference_transform(keyed_bytes, "other key", direction::subtract));
  const std::string out = path("original");
  const std::string written_sure = "The original is written to " + out + ".\n";
  const std::string written_guess = "The original is written to " + out + ", from the guess.\n";
  const std::string sure_report = "Key: " + quoted("my key") +
                                  " (6 bytes), sure: every column agrees.\n"
                                  "To get the original back: keysub " +
                                  quoted(keyed) + " ORIGINAL " + quoted("my key") + "\n" +
                                  original_line(original);
  const std::string key_line = "Key: " + quoted("my key") + " (6 bytes), a guess: ";
  const struct {
    const char* label;
    std::string file;
    bool from_standard_input;
    std::string expected;  // the original's bytes
    int status;
    std::string report;  // after the key line where the key is any
    bool any_key = false;
  } cases[] = {
      {"a keyed file", keyed, false, text(original), 0, sure_report + written_sure},
      {"the same from standard input", keyed, true, text(original), 0,
       "Key: " + quoted("my key") +
           " (6 bytes), sure: every column agrees.\n"
           "To get the original back: keysub FILE ORIGINAL " +
           quoted("my key") + "\n" + original_line(original) + written_sure},
      {"a piece from within", path("piece"), false, text(original).substr(cut), 2,
       key_line +
           "the file looks like a piece that starts 6 bytes into this key's stream.\n"
           "The file starts 6 bytes into the key stream, where keysub starts at its beginning: "
           "no keysub command gives this file back, but keyfind --output ORIGINAL writes the "
           "original.\n" +
           original_line(piece_of_original) + written_guess},
      // Some columns give the key, a guess, whatever it is.
      {"keyed twice", path("twice"), false, text(original), 2,
       "No one key gives this file back, so no keysub command can: keyfind --output ORIGINAL "
       "writes the original.\n" +
           original_line(original) + written_guess,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file_bytes = read_file(c.file);
    write_file(out, std::string(30000, 'x'));  // longer than any original here
    int input = -1;
    if (c.from_standard_input) {
      input = open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(input, 0);
    }
    const outcome result =
        run_keyfind({"--output", out, c.from_standard_input ? "-" : c.file}, {.input = input});
    if (input >= 0) {
      close(input);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    if (c.any_key) {
      const std::size_t line_end = result.out.find('\n') + 1;
      EXPECT_NE(result.out.substr(0, line_end)
                    .find(console(", a guess: the file looks keyed twice, by keys whose streams "
                                  "cancel in places: no one key gives it back.\n")),
                std::string::npos)
          << result.out;
      EXPECT_EQ(result.out.substr(line_end), console(c.report));
    } else {
      EXPECT_EQ(result.out, console(c.report));
    }
    EXPECT_EQ(read_file(out), c.expected);
    EXPECT_EQ(read_file(c.file), file_bytes);
  }
  const outcome onto_itself = run_keyfind({"--output", keyed, keyed});
  EXPECT_EQ(onto_itself.status, 1);
  EXPECT_EQ(onto_itself.out, "");
  EXPECT_EQ(onto_itself.err, console("keyfind: cannot write " + keyed + ": it is the file read\n"));
  EXPECT_EQ(read_file(keyed), keyed_bytes);
  const outcome to_standard_output = run_keyfind({"--output", "-", keyed});
  EXPECT_EQ(to_standard_output.status, 1);
  EXPECT_EQ(to_standard_output.out, "");
  EXPECT_EQ(to_standard_output.err,
            console("keyfind: --output must name a file: standard output carries the report\n"
                    "Try 'keyfind --help'.\n"));
  // Standard output that writes into --output's file: refused before anything is read.
  write_file(out, "kept");
  const int into_output = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(into_output, 0);
  const outcome mixed = run_keyfind({"--output", out, keyed}, {.output = into_output});
  close(into_output);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.err, console("keyfind: standard output goes into " + out +
                               ", which --output writes: the report would mix with the original\n"
                               "Try 'keyfind --help'.\n"));
  EXPECT_EQ(read_file(out), "kept");
  if (!on_windows()) {
    const outcome full = run_keyfind({"--output", "/dev/full", keyed});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, sure_report);
    EXPECT_EQ(full.err, "keyfind: cannot write /dev/full: No space left on device\n");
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
      {{"-", path("sealed"), "-"},
       "keyfind: standard input can be one FILE only\nTry 'keyfind --help'.\n"},
      {{"--output", path("original"), path("sealed"), path("sealed")},
       "keyfind: --output writes one original: give one FILE\nTry 'keyfind --help'.\n"},
      {{path("sealed"), path("missing")},
       "keyfind: cannot open " + path("missing") + ": No such file or directory\n"},
      {{"--at", "5", path("sealed")}, "keyfind: --at needs --known\nTry 'keyfind --help'.\n"},
      {{"--max-length", "0", path("sealed")},
       "keyfind: --max-length must be from 1 to 65535\nTry 'keyfind --help'.\n"},
      {{"--max-length", "12x", path("sealed")},
       "keyfind: not a number for --max-length: 12x\nTry 'keyfind --help'.\n"},
      {{"--known"}, "keyfind: --known needs a value\nTry 'keyfind --help'.\n"},
      {{"--length", "65536", path("sealed")},
       "keyfind: --length must be from 1 to 65535\nTry 'keyfind --help'.\n"},
      {{"--length", "4", "--known", path("sealed"), path("sealed")},
       "keyfind: --length and --known cannot be used together: the piece gives the length\n"
       "Try 'keyfind --help'.\n"},
      {{"--known", "-", "-"},
       "keyfind: standard input can be FILE or --known's piece, not both\nTry 'keyfind --help'.\n"},
      {{path("missing")},
       "keyfind: cannot open " + path("missing") + ": No such file or directory\n"},
      {{path("folder")}, "keyfind: cannot open " + path("folder") + ": it is a directory\n"},
      {{"--known", path("missing"), path("sealed")},
       "keyfind: cannot open " + path("missing") + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const outcome result = run_keyfind(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, console(c.err));
  }
  EXPECT_EQ(read_file(path("sealed")), "some bytes");
  const outcome help = run_keyfind({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, 15), "Usage: keyfind ");
  const outcome short_help = run_keyfind({"-h"});
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.out, help.out);
  const outcome version = run_keyfind({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, console("keyfind " KEYADD_VERSION "\n"));
}

}  // namespace
