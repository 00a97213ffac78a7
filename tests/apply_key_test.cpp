// SPDX-License-Identifier: MIT
// apply_key over streams that end, fail to read or fail to write at chosen points.
#include "apply_key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "patience.hpp"
#include "reference.hpp"

namespace {

using keyadd::direction;
using keyadd::transfer_result;
using keyadd::testing::reference_transform;
using keyadd::testing::sample_bytes;

// An in-memory stream that serves or takes bytes until a chosen offset, then fails. A slow one
// gives up the processor on every write, so that the reader fills the ring and waits for room
// more often: the outcome is the same however long it waits.
struct faulty_stream {
  std::string data;
  std::size_t fail_at = std::string::npos;
  std::size_t position = 0;
  bool slow = false;

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto& self = *static_cast<faulty_stream*>(cookie);
    if (self.position >= self.fail_at) {
      return -1;
    }
    const std::size_t count =
        std::min({size, self.data.size() - self.position, self.fail_at - self.position});
    self.data.copy(buffer, count, self.position);
    self.position += count;
    return static_cast<ssize_t>(count);
  }

  static ssize_t write(void* cookie, const char* buffer, std::size_t size) {
    auto& self = *static_cast<faulty_stream*>(cookie);
    if (self.slow) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (self.position >= self.fail_at) {
      return 0;  // glibc's cookie streams take 0 as a failed write
    }
    const std::size_t count = std::min(size, self.fail_at - self.position);
    self.data.append(buffer, count);
    self.position += count;
    return static_cast<ssize_t>(count);
  }

  std::FILE* open(const char* mode) {
    cookie_io_functions_t io{};
    io.read = &faulty_stream::read;
    io.write = &faulty_stream::write;
    std::FILE* stream = fopencookie(this, mode, io);
    // Writes unbuffered, so that every failure reaches apply_key at the call that meets it.
    // Reads buffered by the block: unbuffered, glibc reads a cookie stream one byte per call,
    // far slower than any file, and the reader would never get ahead of the writer.
    std::setvbuf(stream, nullptr, mode[0] == 'r' ? _IOFBF : _IONBF, keyadd::io_block_size);
    return stream;
  }
};

constexpr std::size_t block = keyadd::io_block_size;
// Its period, 6, divides no block size: every block of the data meets the key stream at
// another offset, and random data makes every block its own.
const std::string key = "K\xe9y!\x80";

// The two ways of streaming, which must give the same results in every case.
struct transfer_function {
  const char* name;
  transfer_result (*function)(std::FILE*, std::FILE*, keyadd::transfer_memory&);
  std::size_t blocks_ahead;  // how many blocks it may read beyond the one being written
};

void PrintTo(const transfer_function& f, std::ostream* out) {
  *out << f.name;
}

class apply_key : public ::testing::TestWithParam<transfer_function> {
 protected:
  // Runs the transfer from one in-memory stream into another and closes both, the input once
  // the memory is gone and with it any reader that a failed write left behind.
  transfer_result transfer(faulty_stream& in, faulty_stream& out) const {
    std::FILE* infile = in.open("r");
    std::FILE* outfile = out.open("w");
    transfer_result result;
    {
      keyadd::transfer_memory memory(key, direction::add);
      EXPECT_TRUE(memory.ready() && memory.overlapped());
      result = GetParam().function(infile, outfile, memory);
    }
    std::fclose(infile);
    std::fclose(outfile);
    return result;
  }
};

TEST_P(apply_key, streams_every_byte_across_blocks) {
  for (const std::size_t size :
       {std::size_t{0}, block - 1, block, 2 * block + 3, (keyadd::ring_blocks + 3) * block + 5}) {
    faulty_stream in{sample_bytes(size)};
    faulty_stream out;
    EXPECT_EQ(transfer(in, out), transfer_result::done);
    EXPECT_EQ(out.data, reference_transform(in.data, key)) << size << " bytes";
  }
}

// A writer slower than the reader: the ring fills and drains many times over, and every block
// still goes out once, in its place.
TEST_P(apply_key, a_slow_writer_gets_every_block_once_and_in_order) {
  faulty_stream in{sample_bytes(12 * keyadd::ring_blocks * block + 77)};
  faulty_stream out;
  out.slow = true;
  EXPECT_EQ(transfer(in, out), transfer_result::done);
  EXPECT_EQ(out.data.size(), in.data.size());
  EXPECT_TRUE(out.data == reference_transform(in.data, key)) << "the output differs";
}

TEST_P(apply_key, read_failure_writes_what_was_read_and_reports_it) {
  for (const std::size_t fail_at :
       {std::size_t{0}, std::size_t{1000}, block + 17, (keyadd::ring_blocks + 2) * block + 1}) {
    faulty_stream in{sample_bytes((keyadd::ring_blocks + 4) * block), fail_at};
    faulty_stream out;
    EXPECT_EQ(transfer(in, out), transfer_result::read_failed);
    EXPECT_EQ(out.data, reference_transform(in.data.substr(0, fail_at), key)) << fail_at;
  }
}

TEST_P(apply_key, stops_at_the_first_failed_write) {
  for (const std::size_t fail_at : {std::size_t{0}, std::size_t{999}, block + 1}) {
    faulty_stream in{sample_bytes((keyadd::ring_blocks + 6) * block)};
    faulty_stream out{"", fail_at};
    EXPECT_EQ(transfer(in, out), transfer_result::write_failed);
    // Reading stops soon after: nothing beyond the blocks it may read ahead.
    EXPECT_LE(in.position, (fail_at / block + 1 + GetParam().blocks_ahead) * block) << fail_at;
    EXPECT_EQ(out.data, reference_transform(in.data.substr(0, fail_at), key)) << fail_at;
  }
}

// A failed write is told at once, even while the reader waits for input that does not come.
TEST_P(apply_key, failed_write_is_told_while_the_input_is_idle) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(fds[0], F_SETPIPE_SZ, 4 * block), static_cast<int>(4 * block));
  const std::string input = sample_bytes(3 * block);
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::FILE* infile = fdopen(fds[0], "r");
  faulty_stream out{"", block + 5};
  std::FILE* outfile = out.open("w");
  {
    keyadd::transfer_memory memory(key, direction::add);
    auto result =
        std::async(std::launch::async, GetParam().function, infile, outfile, std::ref(memory));
    const bool told = result.wait_for(keyadd::testing::patience) == std::future_status::ready;
    close(fds[1]);  // the input ends: a reader left behind stops, and so would a hung transfer
    ASSERT_TRUE(told) << "no result " << keyadd::testing::patience.count()
                      << " s after the failed write";
    EXPECT_EQ(result.get(), transfer_result::write_failed);
  }
  std::fclose(infile);
  std::fclose(outfile);
  EXPECT_EQ(out.data, reference_transform(input.substr(0, block + 5), key));
}

INSTANTIATE_TEST_SUITE_P(
    both, apply_key,
    ::testing::Values(transfer_function{"overlapped", &keyadd::apply_key, keyadd::ring_blocks - 1},
                      transfer_function{"in_turn", &keyadd::apply_key_in_turn, 0}),
    [](const ::testing::TestParamInfo<transfer_function>& info) { return info.param.name; });

}  // namespace
