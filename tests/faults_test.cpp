// SPDX-License-Identifier: MIT
// Runs that fail: writes and reads that fail, limits, a short memory and the calls that the
// fault library fails. Each must say so and leave every file sound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apply_key.hpp"
#include "program_fixture.hpp"

namespace {

using namespace keyadd::testing;
using keyadd::direction;

TEST_P(program, failed_write_is_reported) {
  SKIP_ON_WINDOWS("/dev/full");
  write_file(path("in"), sample_bytes(1000));
  expect_refused(run({path("in"), "/dev/full", test_key}), "Cannot write output file: /dev/full\n");
  EXPECT_EQ(read_file(path("in")), sample_bytes(1000));
}

TEST_P(program, closed_pipe_as_output_is_a_failed_write) {
  SKIP_ON_WINDOWS("/dev/fd");
  write_file(path("in"), sample_bytes(100000));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);  // nobody will ever read
  const outcome result = run({path("in"), "/dev/fd/3", test_key}, {.extra = fds[1]});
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
  const std::string written = expected(input, test_key).substr(0, 70000);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing longer output" : "new output");
    fs::remove(path("out"));
    if (existing) {
      write_file(path("out"), old);
    }
    expect_refused(run_program(behind({"prlimit", "--fsize=70000"},
                                      command({path("in"), path("out"), test_key}))),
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

  // A file-size limit on the output.
  int fds[2];
  idle_input(fds);
  const outcome limited = run_program(
      behind({"prlimit", "--fsize=400000"}, command({"/dev/stdin", path("out"), test_key})),
      {.input = fds[0]}, hang_limit_ms);
  close(fds[0]);
  close(fds[1]);
  expect_refused(limited, "Cannot write output file: " + path("out") + "\n");
  EXPECT_EQ(read_file(path("out")), expected(input, test_key).substr(0, 400000));

  // A terminal that hangs up while the program writes to it: more than it holds unread, so the
  // program is still writing when it hangs up.
  pseudo_terminal terminal;  // its side held open, so that the screen shows no hang-up before
  idle_input(fds);
  running_program writing(command({"/dev/stdin", terminal.name, test_key}), {.input = fds[0]});
  // The first bytes on the screen show that the program has opened the terminal and writes.
  ASSERT_TRUE(wait_until_readable(terminal.screen, "the terminal"));
  terminal.close_screen();
  const outcome hung_up = writing.finish(hang_limit_ms);
  close(fds[0]);
  close(fds[1]);
  expect_refused(hung_up, "Cannot write output file: " + terminal.name + "\n");
}

// All the memory is taken before the output is opened. Without enough for one block or for the
// key stream, the output is left exactly as it was; without enough for reading ahead, the run
// goes on in one loop. Even with no memory at all, nothing throws: throwing needs memory too.
TEST_P(program, short_memory_never_touches_the_output) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  const std::string input = sample_bytes(3 * keyadd::io_block_size + 7);
  write_file(path("in"), input);
  const std::string no_memory = "Cannot write output file: " + path("out") + "\n";
  const std::string block = std::to_string(keyadd::block_allocation_size);
  // The longest key Linux passes, laid out over the window and one period.
  const std::string long_key(131071, 'k');
  const std::string long_stream =
      std::to_string(keyadd::key_stream::default_window + long_key.size());
  const struct {
    std::vector<std::string> faults;
    bool existing;
    std::string message;  // none: the run is done
    std::string key = test_key;
  } cases[] = {
      {{"FAULT_MALLOC_FROM=" + block}, true, no_memory},
      {{"FAULT_MALLOC_FROM=" + block}, false, no_memory},
      // One block but not the whole ring: the single loop.
      {{"FAULT_MALLOC_SIZE=" + block, "FAULT_MALLOC_SPARE=1"}, true, ""},
      {{"FAULT_MALLOC_SIZE=" + block, "FAULT_MALLOC_SPARE=5"}, false, ""},
      {{"FAULT_MALLOC_FROM=" + std::to_string(2 * keyadd::block_allocation_size)}, true, ""},
      // No room for the key stream.
      {{"FAULT_MALLOC_SIZE=" + long_stream}, true, no_memory, long_key},
      {{"FAULT_MALLOC_SIZE=" + long_stream}, false, no_memory, long_key},
      // Not even a stream for the input.
      {{"FAULT_MALLOC_FROM=1"}, true, "Cannot open input file: " + path("in") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.front() + (c.existing ? ", existing output" : ", new output") +
                 ", key of " + std::to_string(c.key.size()) + " bytes");
    fs::remove(path("out"));
    if (c.existing) {
      write_file(path("out"), "precious");
    }
    const outcome result = run_program(with_faults(c.faults, {path("in"), path("out"), c.key}));
    if (c.message.empty()) {
      expect_done(result);
      EXPECT_EQ(read_file(path("out")), expected(input, c.key));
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

// Calls that fail once the output is open. Opening it is refused with the output as it was (a
// new one at most empty); a failed cut or close means the output is not known to be complete;
// without a second thread the run goes on in one.
TEST_P(program, failures_after_the_output_is_opened_are_told) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  const std::string input = sample_bytes(5 * keyadd::io_block_size + 11);
  write_file(path("in"), input);
  const std::string data = expected(input);
  const std::string old = sample_bytes(input.size() + 1000, 7);
  const std::string cannot_open = "Cannot open output file: " + path("out") + "\n";
  const std::string cannot_write = "Cannot write output file: " + path("out") + "\n";
  enum class leaves { as_it_was, data, data_then_old };
  const struct {
    std::string fault;
    bool existing;
    std::string message;  // none: the run is done
    leaves output;
  } cases[] = {
      {"FAULT_FSTAT_PATH=" + fs::canonical(scratch_.dir()).string() + "/out", true, cannot_open,
       leaves::as_it_was},
      {"FAULT_CALLS=fopencookie:fdopen", true, cannot_open, leaves::as_it_was},
      {"FAULT_CALLS=fopencookie:fdopen", false, cannot_open, leaves::as_it_was},
      // A longer existing output must be cut: without the cut, its old end stays.
      {"FAULT_CALLS=ftruncate", true, cannot_write, leaves::data_then_old},
      {"FAULT_CALLS=fclose", false, cannot_write, leaves::data},
      {"FAULT_CALLS=fclose", true, cannot_write, leaves::data},
      {"FAULT_CALLS=pthread_create", false, "", leaves::data},
      {"FAULT_CALLS=pthread_create", true, "", leaves::data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault + (c.existing ? ", existing output" : ", new output"));
    fs::remove(path("out"));
    if (c.existing) {
      write_file(path("out"), old);
    }
    const outcome result = run_program(with_faults({c.fault}, {path("in"), path("out"), test_key}));
    if (c.message.empty()) {
      expect_done(result);
    } else {
      expect_refused(result, c.message);
    }
    switch (c.output) {
      case leaves::as_it_was:
        if (c.existing) {
          EXPECT_EQ(read_file(path("out")), old);
        } else {
          EXPECT_EQ(read_file(path("out")), "");  // created, never written
        }
        break;
      case leaves::data:
        EXPECT_EQ(read_file(path("out")), data);
        break;
      case leaves::data_then_old:
        EXPECT_EQ(read_file(path("out")), data + old.substr(data.size()));
        break;
    }
    EXPECT_EQ(read_file(path("in")), input);
  }
}

// What the output's descriptor meets below the stream: writes that take only part of each
// request (a pipe, a signal, a network file system), a disk that fills, a close that fails
// (write-back at close), each with a second thread and without one. The output must be exactly
// the data, or the run must say that it is not; and the descriptor is closed before "Done.".
TEST_P(program, the_output_descriptor_is_written_fully_and_closed) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  const std::string input = sample_bytes(5 * keyadd::io_block_size + 11);
  write_file(path("in"), input);
  const std::string data = expected(input);
  const std::string old = sample_bytes(input.size() + 1000, 7);
  const std::string out = fs::weakly_canonical(path("out")).string();
  const std::string note = path("closes");
  const std::string cannot_write = "Cannot write output file: " + path("out") + "\n";
  const struct {
    std::vector<std::string> faults;
    bool existing;
    std::string message;  // none: the run is done
    std::size_t written;  // of the data, at the start of the output; the old bytes past it stay
                          // unless the output was cut (before its close)
  } cases[] = {
      {{"FAULT_WRITE_PATH=" + out}, false, "", data.size()},
      {{"FAULT_WRITE_PATH=" + out}, true, "", data.size()},
      {{"FAULT_WRITE_PATH=" + out, "FAULT_CALLS=pthread_create"}, false, "", data.size()},
      {{"FAULT_WRITE_PATH=" + out, "FAULT_CALLS=pthread_create"}, true, "", data.size()},
      // The disk fills partway, and at the first write.
      {{"FAULT_WRITE_PATH=" + out, "FAULT_WRITE_ROOM=100000"}, true, cannot_write, 100000},
      {{"FAULT_WRITE_PATH=" + out, "FAULT_WRITE_ROOM=0", "FAULT_CALLS=pthread_create"}, false,
       cannot_write, 0},
      {{"FAULT_WRITE_PATH=" + out, "FAULT_WRITE_ROOM=0", "FAULT_CALLS=pthread_create"}, true,
       cannot_write, 0},
      {{"FAULT_CLOSE_PATH=" + out}, false, cannot_write, data.size()},
      {{"FAULT_CLOSE_PATH=" + out, "FAULT_CALLS=pthread_create"}, true, cannot_write, data.size()},
  };
  for (const auto& c : cases) {
    std::string trace = c.existing ? "existing output:" : "new output:";
    for (const std::string& fault : c.faults) {
      trace += " " + fault;
    }
    SCOPED_TRACE(trace);
    fs::remove(path("out"));
    fs::remove(note);
    if (c.existing) {
      write_file(path("out"), old);
    }
    std::vector<std::string> faults = c.faults;
    faults.push_back("FAULT_CLOSE_NOTE=" + note);
    const outcome result = run_program(with_faults(faults, {path("in"), path("out"), test_key}));
    if (c.message.empty()) {
      expect_done(result);
      EXPECT_EQ(read_file(path("out")), data);
    } else {
      expect_refused(result, c.message);
      const std::string left = read_file(path("out"));
      const bool cut = c.written == data.size();
      const std::string want =
          data.substr(0, c.written) + (c.existing && !cut ? old.substr(c.written) : "");
      EXPECT_EQ(left.size(), want.size());
      EXPECT_TRUE(left == want) << "the output is not the data written, then the old bytes";
    }
    EXPECT_EQ(fs::exists(note) ? read_file(note) : "", "closed\n");
    EXPECT_EQ(read_file(path("in")), input);
  }
}

// Without a pipe to take a closed standard output with (ENFILE), /dev/null takes it: the
// output never lands on descriptor 1, and the messages go to standard error.
TEST_P(program, a_closed_standard_output_is_taken_without_a_pipe) {
  SKIP_ON_WINDOWS("LD_PRELOAD");
  SKIP_UNDER_SANITIZERS();
  const std::string input = sample_bytes(3 * keyadd::io_block_size);
  write_file(path("in"), input);
  const outcome result = run_program(with_faults({"FAULT_CALLS=pipe:pipe2"},
                                                 {path("in"), path("out"), test_key}),
                                     {.output = closed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Done.");
  EXPECT_EQ(read_file(path("out")), expected(input));
  EXPECT_EQ(read_file(path("in")), input);
}

// The output is complete once it is closed; a console that cannot take "Done." changes nothing.
TEST_P(program, failing_to_print_done_still_succeeds) {
  SKIP_ON_WINDOWS("/dev/full");
  write_file(path("in"), sample_bytes(1000));
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const outcome result = run({path("in"), path("out"), test_key}, {.output = full});
  close(full);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("out")), expected(sample_bytes(1000), test_key));
}

TEST_P(program, failed_read_is_reported_after_the_output_was_opened) {
  SKIP_ON_WINDOWS("/proc/self/mem");
  // This file opens, but reading it at offset 0 fails.
  expect_refused(run({"/proc/self/mem", path("out"), test_key}),
                 "Cannot read input file: /proc/self/mem\n");
  EXPECT_EQ(read_file(path("out")), "");
  // Nothing was read, so nothing of an existing output was replaced, nor cut.
  write_file(path("out"), "previous output");
  expect_refused(run({"/proc/self/mem", path("out"), test_key}),
                 "Cannot read input file: /proc/self/mem\n");
  EXPECT_EQ(read_file(path("out")), "previous output");
}

}  // namespace
