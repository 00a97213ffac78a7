// SPDX-License-Identifier: MIT
// Standard input, output and error as a user gives them: files, pipes, sockets, devices, closed
// descriptors and standard output named as the output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apply_key.hpp"
#include "program_fixture.hpp"

namespace {

using namespace keyadd::testing;
using keyadd::direction;

// When the output names standard output's own file or pipe, the data goes there alone, through
// standard output itself, and every message goes to standard error. Naming the file by its own
// path works on every system; /dev/stdout and pipes need Linux.
TEST_P(program, output_on_standard_output_keeps_the_data_alone) {
  const std::string input = sample_bytes(100000);
  write_file(path("in"), input);
  const std::string data = expected(input, test_key);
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
        run({path("in"), output, test_key}, {.output = file, .error = c.errors_too ? file : -1});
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
  const outcome piped = run({path("in"), "/dev/stdout", test_key});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, data);
  EXPECT_EQ(piped.err, "Done.");
}

TEST_P(program, failures_with_the_output_on_standard_output_are_told_on_standard_error) {
  std::vector<std::string> spellings = {path("f")};
  if (!GetParam().windows) {
    spellings.push_back("/dev/stdout");
    const outcome piped = run({path("missing"), "/dev/stdout", test_key});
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
    const outcome appended = run({path("f"), output, test_key}, {.output = file});
    close(file);
    EXPECT_EQ(appended.status, 1);
    EXPECT_EQ(appended.err,
              console_text("Input and output are the same file: " + output + "\n" + readme_line));
    EXPECT_EQ(read_file(path("f")), "earlier lines\n");

    // > f 2>&1: no stream is left for the message; the status alone tells.
    file = open(path("f").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const outcome silent =
        run({path("missing"), output, test_key}, {.output = file, .error = file});
    close(file);
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out + silent.err, "");
    EXPECT_EQ(read_file(path("f")), "");
  }
}

// When it cannot be told whether the output is standard output, the run is refused, after the
// input's own check and before the output is opened, so that no message can land in the data.
// Standard error here is a pipe, which is no file in a folder: it gets the message. (A link to a
// descriptor may still open it, and what is opened is checked again: the last case.)
TEST_P(program, output_that_may_be_standard_output_is_refused) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  write_file(path("in"), "input bytes");
  const struct {
    const char* what;
    std::string fault;
    std::string input;
    std::string output;
    std::string message;  // on standard error
  } cases[] = {
      {"standard output unknown", "FAULT_FSTAT_FD=1", path("in"), "/dev/stdout",
       "Cannot open output file: /dev/stdout\n" + readme_line},
      {"the output's path unknown", "FAULT_STAT_PATH=" + path("f"), path("in"), path("f"),
       "Cannot open output file: " + path("f") + "\n" + readme_line},
      {"and a missing input", "FAULT_FSTAT_FD=1", path("missing"), "/dev/stdout",
       "Cannot open input file: " + path("missing") + "\n" + readme_line},
      // A folder that may not be searched hides whether the name is there.
      {"a folder that may not be searched", "", path("in"), path("locked/f"),
       "Cannot open output file: " + path("locked/f") + "\n" + readme_line},
  };
  fs::create_directory(path("locked"));
  fs::permissions(path("locked"), fs::perms::none);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault.empty() && geteuid() == 0) {
      continue;  // root may search any folder
    }
    write_file(path("f"), "earlier lines\n");
    const int file = open(path("f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::vector<std::string> args = {c.input, c.output, test_key};
    const outcome result = run_program(
        c.fault.empty() ? command(args) : with_faults({c.fault}, args), {.output = file});
    close(file);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(read_file(path("f")), "earlier lines\n");
    EXPECT_EQ(read_file(path("in")), "input bytes");
  }
  // A path that cannot be looked up is no pipe's name, but a link to a descriptor opens the
  // pipe all the same: the opened output is checked again, and the data goes there alone.
  const outcome piped = run_program(
      with_faults({"FAULT_STAT_PATH=/dev/stdout"}, {path("in"), "/dev/stdout", test_key}));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, expected("input bytes"));
  EXPECT_EQ(piped.err, "Done.");
}

// A path in a folder that may not be searched could be any file there, a standard stream's file
// too, so no message goes to a stream that writes into a file, a named FIFO or a device. A pipe
// that the shell made, a socket, a terminal or the null device is no file in a folder: the
// refusal goes there, the first of standard output and standard error.
TEST_P(program, a_path_that_cannot_be_looked_at_is_refused_on_a_pipe) {
  SKIP_ON_WINDOWS("folder permissions, FIFOs and closed descriptors");
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may search any folder; tests/unprivileged_check.sh runs this as a user "
                    "who is not root";
  }
  write_file(path("in"), "input bytes");
  fs::create_directory(path("locked"));
  write_file(path("locked/f"), "locked bytes");
  const auto before = snapshot(scratch_.dir());
  fs::permissions(path("locked"), fs::perms::none);
  const scratch_folder console;  // apart, so that the snapshot sees only the test's own files
  ASSERT_EQ(mkfifo(console.path("out.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(console.path("err.fifo").c_str(), 0600), 0);
  // joined: standard error is standard output's descriptor (2>&1).
  enum class stream { pipe, file, shut, fifo, socket, device, joined };
  enum class shown { on_output, on_error, nowhere };
  const struct {
    stream output, error;
    shown where;
  } cases[] = {
      {stream::pipe, stream::pipe, shown::on_output},
      {stream::pipe, stream::file, shown::on_output},
      {stream::pipe, stream::shut, shown::on_output},
      {stream::pipe, stream::joined, shown::on_output},
      {stream::file, stream::pipe, shown::on_error},
      {stream::file, stream::file, shown::nowhere},
      {stream::file, stream::shut, shown::nowhere},
      {stream::shut, stream::pipe, shown::on_error},
      {stream::shut, stream::file, shown::nowhere},
      {stream::fifo, stream::pipe, shown::on_error},
      {stream::socket, stream::pipe, shown::on_output},
      {stream::device, stream::pipe, shown::on_error},
      {stream::file, stream::fifo, shown::nowhere},
      {stream::file, stream::socket, shown::on_error},
  };
  const std::string locked = path("locked/f");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } runs[] = {
      {{locked, path("out"), test_key}, "Cannot open input file: " + locked + "\n"},
      {{path("in"), locked, test_key}, "Cannot open output file: " + locked + "\n"},
  };
  // A standard stream as the test gives it: the program's descriptor, and the one the test
  // reads what it wrote from (-1 where there is none to read).
  struct given {
    int program = -1;
    int reader = -1;
  };
  const auto give = [&](stream kind, const std::string& name) {
    given made;
    int ends[2] = {-1, -1};
    switch (kind) {
      case stream::pipe:
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        return given{ends[1], ends[0]};
      case stream::file:
        made.program = open(console.path(name + ".txt").c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return made;
      case stream::fifo:
        // Read to its end once every writer has closed it, like a pipe.
        made.reader = open(console.path(name + ".fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        made.program = open(console.path(name + ".fifo").c_str(), O_WRONLY | O_CLOEXEC);
        fcntl(made.reader, F_SETFL, 0);
        return made;
      case stream::socket:
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        return given{ends[0], ends[1]};
      case stream::device:
        made.program = open("/dev/zero", O_WRONLY | O_CLOEXEC);  // takes any data, as a disk
        return made;
      case stream::shut:
      case stream::joined:
        break;
    }
    made.program = closed;
    return made;
  };
  const auto read_and_close = [](given& stream) {
    if (stream.program >= 0) {
      close(stream.program);
    }
    std::string text = stream.reader >= 0 ? read_all(stream.reader) : "";
    if (stream.reader >= 0) {
      close(stream.reader);
    }
    return text;
  };
  const char* const kinds[] = {"a pipe",   "a file",    "closed", "a named FIFO",
                               "a socket", "/dev/zero", "2>&1"};
  for (const auto& r : runs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(r.message + "standard output " + kinds[static_cast<int>(c.output)] +
                   ", standard error " + kinds[static_cast<int>(c.error)]);
      given output = give(c.output, "out");
      given error = c.error == stream::joined ? given{output.program, -1} : give(c.error, "err");
      ASSERT_TRUE(output.program >= 0 || output.program == closed);
      ASSERT_TRUE(error.program >= 0 || error.program == closed);
      const outcome result = run(r.args, {.output = output.program, .error = error.program});
      if (c.error == stream::joined) {
        error.program = -1;  // closed with standard output
      }
      const std::string on_error = read_and_close(error);
      const std::string on_output = read_and_close(output);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(on_output, c.where == shown::on_output ? refusal(r.message) : "");
      EXPECT_EQ(on_error, c.where == shown::on_error ? refusal(r.message) : "");
      for (const char* file : {"out.txt", "err.txt"}) {
        if (fs::exists(console.path(file))) {
          EXPECT_EQ(read_file(console.path(file)), "") << file;
        }
      }
      fs::permissions(path("locked"), fs::perms::owner_all);
      EXPECT_EQ(snapshot(scratch_.dir()), before);
      fs::permissions(path("locked"), fs::perms::none);
    }
  }
}

// A path that names nothing cannot be standard output, whatever standard output is: the
// refusal is told there, where a script that captures it finds it.
TEST_P(program, output_paths_that_name_nothing_are_refused_on_standard_output) {
  SKIP_ON_WINDOWS("symbolic links and Linux's limits on names");
  write_file(path("in"), "input bytes");
  fs::create_symlink("loop-b", path("loop-a"));
  fs::create_symlink("loop-a", path("loop-b"));
  std::string too_long;
  while (too_long.size() <= 4096) {
    too_long += "deeper/";
  }
  const std::string outputs[] = {
      path("in") + "/x",            // a file as a folder
      path("in") + "/",             // the same
      path("loop-a") + "/x",        // a loop of links
      path("loop-a"),               // the same
      path(std::string(256, 'n')),  // a name longer than any file system holds
      path(too_long + "out"),       // a path longer than the system takes
  };
  const scratch_folder console;  // apart, so that the snapshot sees only the test's own files
  const auto before = snapshot(scratch_.dir());
  for (const std::string& output : outputs) {
    for (const bool to_file : {true, false}) {
      SCOPED_TRACE(output.substr(0, 80) + (to_file ? ", standard output a file" : ", a pipe"));
      const std::string text = refusal("Cannot open output file: " + output + "\n");
      if (to_file) {
        const int file =
            open(console.path("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        const outcome result = run({path("in"), output, test_key}, {.output = file});
        close(file);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(console.path("f")), text);
      } else {
        expect_refused(run({path("in"), output, test_key}),
                       "Cannot open output file: " + output + "\n");
      }
      EXPECT_EQ(snapshot(scratch_.dir()), before);
    }
  }
}

// A disk or another device as standard output carries the data as a file does: "Done." must not
// land in it, whether the output is /dev/stdout, the device's node or a second node of it.
// Terminals and the null device take no data, and the messages stay on them.
TEST_P(program, a_device_as_standard_output_keeps_the_data_alone) {
  SKIP_ON_WINDOWS("Linux devices");
  const std::string input = sample_bytes(100000);
  write_file(path("in"), input);
  const std::string data = expected(input);

  // The null device: "Done." goes there, and nothing to standard error.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const outcome nulled = run({path("in"), "/dev/null", test_key}, {.output = null});
  close(null);
  EXPECT_EQ(nulled.status, 0);
  EXPECT_EQ(nulled.err, "");

  if (geteuid() != 0) {
    SKIP_WHERE_NOT_ALLOWED("making a loop device and a second device node needs root");
  }
  // A character device through a second node of it: /dev/zero takes and drops any data.
  struct stat zero {};
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  if (mknod(path("zero").c_str(), S_IFCHR | 0600, zero.st_rdev) != 0) {
    SKIP_WHERE_NOT_ALLOWED("no device node can be made here: " << std::strerror(errno));
  }
  const int zero_out = open("/dev/zero", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(zero_out, 0);
  const outcome dropped = run({path("in"), path("zero"), test_key}, {.output = zero_out});
  close(zero_out);
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.err, "Done.");

  // A disk: a loop device over a file of zeros.
  write_file(path("disk"), std::string(1 << 20, '\0'));
  const outcome attached = run_program({"losetup", "--find", "--show", path("disk")});
  if (attached.status != 0) {
    SKIP_WHERE_NOT_ALLOWED("no loop device can be made here: " << attached.err);
  }
  const std::string device = attached.out.substr(0, attached.out.find('\n'));
  struct detach {
    std::string device;
    ~detach() { run_program({"losetup", "--detach", device}); }
  } detached{device};
  struct stat disk {};
  ASSERT_EQ(stat(device.c_str(), &disk), 0);
  ASSERT_EQ(mknod(path("node").c_str(), S_IFBLK | 0600, disk.st_rdev), 0);
  for (const std::string& output : {std::string("/dev/stdout"), device, path("node")}) {
    SCOPED_TRACE(output);
    write_file(device, std::string(1 << 20, '\0'));
    const int disk_out = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(disk_out, 0);
    const outcome result = run({path("in"), output, test_key}, {.output = disk_out});
    close(disk_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Done.");
    const std::string written = read_file(device);
    EXPECT_EQ(written.substr(0, data.size()), data);
    EXPECT_EQ(written.substr(data.size()), std::string((1 << 20) - data.size(), '\0'));
  }
}

// The output's name made into standard output's file between the check by name and the open:
// a FIFO as the input holds the program in between, until a writer comes.
TEST_P(program, output_renamed_onto_standard_output_keeps_the_data_alone) {
  SKIP_ON_WINDOWS("FIFOs");
  const std::string input = sample_bytes(200000);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const int log = open(path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  running_program child(command({path("fifo"), path("out"), test_key}), {.output = log});
  close(log);
  ASSERT_TRUE(wait_until_opening_a_fifo(child.pid()));
  fs::create_hard_link(path("log"), path("out"));  // ln -f log out
  write_file(path("fifo"), input);
  const outcome result = child.finish(hang_limit_ms);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Done.");
  EXPECT_EQ(read_file(path("log")), expected(input));
}

// Started without standard input, output or error (<&-, >&-, 2>&-), the program keeps those
// descriptors taken, so that neither file lands there; the messages go to standard error when
// standard output is closed, and a path that names a closed descriptor names no file.
TEST_P(program, closed_standard_descriptors_are_never_files) {
  SKIP_ON_WINDOWS("/dev/stdin and /dev/stdout");
  const std::string input = sample_bytes(3 * keyadd::io_block_size + 5);
  write_file(path("in"), input);
  const std::string in = path("in");
  const std::string out = path("out");
  const std::string done = "Done.";
  const struct {
    const char* shell;
    redirections fds;
    std::vector<std::string> args;
    int status;
    std::string out;  // on standard output, where it is open
    std::string err;  // on standard error, where it is open
    bool writes_out;
  } cases[] = {
      {">&-", {.output = closed}, {in, out, test_key}, 0, "", done, true},
      {">&- 2>&-", {.output = closed, .error = closed}, {in, out, test_key}, 0, "", "", true},
      {"<&- >&- 2>&-",
       {.input = closed, .output = closed, .error = closed},
       {in, out, test_key},
       0,
       "",
       "",
       true},
      {"/dev/null >&-", {.output = closed}, {in, "/dev/null", test_key}, 0, "", done, false},
      {"/dev/stdout >&-",
       {.output = closed},
       {in, "/dev/stdout", test_key},
       1,
       "",
       refusal("Cannot open output file: /dev/stdout\n"),
       false},
      {"/dev/fd/1 >&-",
       {.output = closed},
       {in, "/dev/fd/1", test_key},
       1,
       "",
       refusal("Cannot open output file: /dev/fd/1\n"),
       false},
      {"/dev/stderr 2>&-",
       {.error = closed},
       {in, "/dev/stderr", test_key},
       1,
       refusal("Cannot open output file: /dev/stderr\n"),
       "",
       false},
      {"/dev/stdin as the output <&-",
       {.input = closed},
       {in, "/dev/stdin", test_key},
       1,
       refusal("Cannot open output file: /dev/stdin\n"),
       "",
       false},
      {"/dev/stdin <&-",
       {.input = closed},
       {"/dev/stdin", out, test_key},
       1,
       refusal("Cannot open input file: /dev/stdin\n"),
       "",
       false},
      {"/dev/stderr as the input 2>&-",
       {.error = closed},
       {"/dev/stderr", out, test_key},
       1,
       refusal("Cannot open input file: /dev/stderr\n"),
       "",
       false},
      {"/dev/stdout as the input >&-",
       {.output = closed},
       {"/dev/stdout", out, test_key},
       1,
       "",
       refusal("Cannot open input file: /dev/stdout\n"),
       false},
      {"/dev/stdout as both >&-",
       {.output = closed},
       {"/dev/stdout", "/dev/stdout", test_key},
       1,
       "",
       refusal("Cannot open input file: /dev/stdout\n"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    fs::remove(path("out"));
    const outcome result = run(c.args, c.fds);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(path("in")), input);
    EXPECT_EQ(fs::exists(path("out")), c.writes_out);
    if (c.writes_out) {
      EXPECT_EQ(read_file(path("out")), expected(input));
    }
  }
}

// The messages go to the first of standard output and standard error that the program was
// started with and that is neither the input nor the output: never into a file the run reads
// or writes, by whichever descriptor carries them. Where neither is left, the status alone
// tells.
TEST_P(program, messages_never_land_in_the_input_or_the_output) {
  const std::string input = sample_bytes(100);
  const std::string in = path("in");
  const std::string out = path("out");
  const std::string done = console_text("Done.");
  // How the shell gave a standard descriptor: a pipe the test reads (nullptr), closed (""), or
  // a file of the scratch folder opened with these flags.
  struct descriptor {
    const char* file;
    int flags;
  };
  const descriptor piped{nullptr, 0};
  const descriptor shut{"", 0};
  const struct {
    const char* shell;
    descriptor output;
    descriptor error;
    std::vector<std::string> args;
    int status;
    std::string on_output;  // what the test read from standard output, where it is a pipe
    std::string on_error;
    bool writes_out;  // the output file holds exactly the transformed input
    bool linux_only;  // closed descriptors, /dev names and FIFOs
  } cases[] = {
      {">&- 2>out", shut, {"out", O_CREAT | O_TRUNC}, {in, out, test_key}, 0, "", "", true, true},
      {">&- 2>>out", shut, {"out", O_CREAT | O_APPEND}, {in, out, test_key}, 0, "", "", true,
       true},
      {"/dev/stderr 2>&1 >&- |", shut, piped, {in, "/dev/stderr", test_key}, 0, "",
       expected(input), false, true},
      {"1<>in", {"in", O_RDWR}, piped, {in, out, test_key}, 0, "", done, true, false},
      {">>in", {"in", O_APPEND}, piped, {in, out, test_key}, 0, "", done, true, false},
      {"nodir/x 1<>in (refused)", {"in", O_RDWR}, piped, {in, path("nodir/x"), test_key}, 1, "",
       refusal("Cannot open output file: " + path("nodir/x") + "\n"), false, false},
      {">out 2<>in", {"out", O_CREAT | O_TRUNC}, {"in", O_RDWR}, {in, out, test_key}, 0, "", "",
       true, true},
      {">&- 2<>in", shut, {"in", O_RDWR}, {in, out, test_key}, 0, "", "", true, true},
      {">&- 2>>in", shut, {"in", O_APPEND}, {in, out, test_key}, 0, "", "", true, true},
      {"/dev/stdout >out 2>>in", {"out", O_CREAT | O_TRUNC}, {"in", O_APPEND},
       {in, "/dev/stdout", test_key}, 0, "", "", true, true},
      // Our own descriptor on the FIFO is a writer: the read would never end.
      {"fifo as the input 1<>fifo", {"fifo", O_RDWR}, piped, {path("fifo"), out, test_key}, 1, "",
       refusal("Cannot open input file: " + path("fifo") + "\n"), false, true},
      {"fifo as the input 2<>fifo", piped, {"fifo", O_RDWR}, {path("fifo"), out, test_key}, 1,
       refusal("Cannot open input file: " + path("fifo") + "\n"), "", false, true},
  };
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const auto& c : cases) {
    if (c.linux_only && GetParam().windows) {
      continue;
    }
    SCOPED_TRACE(c.shell);
    write_file(in, input);
    fs::remove(out);
    std::vector<int> opened;
    const auto give = [&](const descriptor& d) {
      if (d.file == nullptr) {
        return -1;
      }
      if (*d.file == '\0') {
        return closed;
      }
      const int access = (d.flags & O_RDWR) != 0 ? 0 : O_WRONLY;
      const int fd = open(path(d.file).c_str(), access | O_CLOEXEC | d.flags, 0600);
      opened.push_back(fd);
      return fd;
    };
    const redirections fds{.output = give(c.output), .error = give(c.error)};
    const outcome result = run(c.args, fds);
    for (const int fd : opened) {
      close(fd);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.on_output);
    EXPECT_EQ(result.err, c.on_error);
    EXPECT_EQ(read_file(in), input);
    EXPECT_EQ(fs::exists(out) ? read_file(out) : "no file",
              c.writes_out ? expected(input) : (fs::exists(out) ? "" : "no file"));
  }
  if (GetParam().windows) {
    // >out 2>>in: Wine cannot tell what handles inherited from Linux are, so the output may be
    // standard output and is refused, and neither stream may take the refusal.
    write_file(in, input);
    const int to_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int to_in = open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const outcome result = run({in, out, test_key}, {.output = to_out, .error = to_in});
    close(to_out);
    close(to_in);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(in), input);
    EXPECT_EQ(read_file(out), "");
  }
}

// A socket as standard input (inetd, socat, a systemd socket) is read through /dev/stdin, which
// cannot be opened by its name; a socket as standard output carries the data alone.
TEST_P(program, sockets_as_standard_input_and_output) {
  SKIP_ON_WINDOWS("sockets and /dev/stdin");
  const std::string input = sample_bytes(700001);
  const auto socket_pair = [](int ends[2]) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  };
  int in_ends[2];
  socket_pair(in_ends);
  std::thread sender([&] {
    for (std::string_view rest = input; !rest.empty();) {
      const ssize_t count = send(in_ends[1], rest.data(), rest.size(), MSG_NOSIGNAL);
      if (count <= 0) {
        break;  // the program stopped reading
      }
      rest.remove_prefix(static_cast<std::size_t>(count));
    }
    shutdown(in_ends[1], SHUT_WR);
  });
  const outcome read_in = run({"/dev/stdin", path("out"), test_key}, {.input = in_ends[0]});
  shutdown(in_ends[0], SHUT_RDWR);  // a sender still sending fails instead of waiting
  sender.join();
  close(in_ends[0]);
  close(in_ends[1]);
  expect_done(read_in);
  EXPECT_EQ(read_file(path("out")), expected(input));

  // A socket file named as the input opens nothing, and standard input, a socket too, is not
  // read in its place.
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_file = path("socket");
  ASSERT_LT(socket_file.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_file.c_str(), socket_file.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  int waiting_ends[2];
  socket_pair(waiting_ends);
  ASSERT_EQ(send(waiting_ends[1], "not this", 8, MSG_NOSIGNAL), 8);
  shutdown(waiting_ends[1], SHUT_WR);
  fs::remove(path("out"));
  const outcome named = run({socket_file, path("out"), test_key}, {.input = waiting_ends[0]});
  expect_refused(named, "Cannot open input file: " + socket_file + "\n");
  EXPECT_FALSE(fs::exists(path("out")));
  close(waiting_ends[0]);
  close(waiting_ends[1]);
  close(listening);

  write_file(path("in"), input);
  int out_ends[2];
  socket_pair(out_ends);
  std::string received;
  std::thread receiver([&] { received = read_all(out_ends[1]); });
  const outcome written = run({path("in"), "/dev/stdout", test_key}, {.output = out_ends[0]});
  close(out_ends[0]);
  receiver.join();
  close(out_ends[1]);
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.err, "Done.");
  EXPECT_EQ(received, expected(input));
}

// A terminal shows the messages and keeps no data: named as the output while it is standard
// output too, it gets the data and then "Done.", on standard output as ever.
TEST_P(program, a_terminal_as_the_output_shows_done_after_the_data) {
  SKIP_ON_WINDOWS("terminals");
  pseudo_terminal terminal;
  termios raw{};
  ASSERT_EQ(tcgetattr(terminal.side, &raw), 0);
  cfmakeraw(&raw);  // every byte as it is written
  ASSERT_EQ(tcsetattr(terminal.side, TCSANOW, &raw), 0);
  const std::string input = sample_bytes(1000);  // within what the terminal holds unread
  write_file(path("in"), input);
  const outcome result = run({path("in"), terminal.name, test_key}, {.output = terminal.side});
  const std::string screen = terminal.read_to_end();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(screen.size(), input.size() + 5);
  EXPECT_TRUE(screen == expected(input) + "Done.") << "the terminal did not show the data, then Done.";
  EXPECT_EQ(read_file(path("in")), input);
}

// A block device and a character device with the same numbers are different devices: /dev/zero
// as standard output is not a block device numbered as it is, named as the input.
TEST_P(program, a_block_device_is_not_the_character_device_of_its_numbers) {
  SKIP_ON_WINDOWS("device nodes");
  if (geteuid() != 0) {
    SKIP_WHERE_NOT_ALLOWED("making a device node needs root");
  }
  struct stat zero {};
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  if (mknod(path("block").c_str(), S_IFBLK | 0400, zero.st_rdev) != 0) {
    SKIP_WHERE_NOT_ALLOWED("no device node can be made here: " << std::strerror(errno));
  }
  const int zero_out = open("/dev/zero", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(zero_out, 0);
  // The block device may have no driver (refused) or be a RAM disk (read): the messages go to
  // standard output either way, where /dev/zero takes them, and never to standard error.
  const outcome result = run({path("block"), path("out"), test_key}, {.output = zero_out});
  close(zero_out);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status;
}

// /dev/stdin on a file opens the file afresh, from its start, wherever the shell's shared
// position in it is: { head -c 10 >/dev/null; keyadd /dev/stdin out key; } < file.
TEST_P(program, standard_input_on_a_file_is_read_from_its_start) {
  SKIP_ON_WINDOWS("/dev/stdin");
  const std::string input = sample_bytes(100000);
  write_file(path("in"), input);
  const int file = open(path("in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(lseek(file, 10, SEEK_SET), 10);
  const outcome result = run({"/dev/stdin", path("out"), test_key}, {.input = file});
  EXPECT_EQ(lseek(file, 0, SEEK_CUR), 10);
  close(file);
  expect_done(result);
  EXPECT_EQ(read_file(path("out")), expected(input));
}

}  // namespace
