// SPDX-License-Identifier: MIT
// What the web page's worker calls in the WebAssembly build: the same key_stream and the same
// analysis as the console programs, behind a C interface that JavaScript can reach.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "find_key.hpp"
#include "key_stream.hpp"
#include "shell_quote.hpp"

#define KEYADD_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

// A key stream for the key's UTF-8 bytes, or null when its memory cannot be had.
KEYADD_EXPORT(stream_new)
keyadd::key_stream* stream_new(const char* key, std::size_t key_size, int subtract) {
  void* memory = std::malloc(sizeof(keyadd::key_stream));
  if (memory == nullptr)
    return nullptr;
  const auto dir = subtract != 0 ? keyadd::direction::subtract : keyadd::direction::add;
  auto* stream = new (memory) keyadd::key_stream(std::string_view(key, key_size), dir);
  if (!stream->ready()) {
    stream->~key_stream();
    std::free(memory);
    return nullptr;
  }
  return stream;
}

// Transforms size bytes at data in place, continuing the stream where the last call stopped.
KEYADD_EXPORT(stream_apply)
void stream_apply(keyadd::key_stream* stream, unsigned char* data, std::size_t size) {
#ifndef KEYADD_WEB_PLAIN_COPY
  stream->apply({data, size});
#else
  // The benchmark's reference page: everything the page does except the add.
  (void)stream, (void)data, (void)size;
#endif
}

KEYADD_EXPORT(stream_delete)
void stream_delete(keyadd::key_stream* stream) {
  if (stream == nullptr)
    return;
  stream->~key_stream();
  std::free(stream);
}

// Memory for the worker's buffers and the key, in the module's own memory.
KEYADD_EXPORT(buffer_new)
void* buffer_new(std::size_t size) {
  return std::malloc(size);
}

KEYADD_EXPORT(buffer_delete)
void buffer_delete(void* buffer) {
  std::free(buffer);
}

// The most ranges that sample_plan gives.
KEYADD_EXPORT(sample_most_ranges)
std::size_t sample_most_ranges() {
  return keyadd::sample_pieces;
}

// What to read of a file of this size for the analysis: up to sample_pieces ranges, their
// offsets and sizes written to the arrays given. Sizes travel as doubles, exact up to 2^53.
KEYADD_EXPORT(sample_plan)
std::size_t sample_plan(double file_size, double* offsets, double* sizes) {
  const std::vector<keyadd::byte_range> ranges =
      keyadd::sample_of(static_cast<std::uint64_t>(file_size));
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    offsets[k] = static_cast<double>(ranges[k].offset);
    sizes[k] = static_cast<double>(ranges[k].size);
  }
  return ranges.size();
}

// The analysis of the ranges read, one after another in data, and how periodic the first of
// them looks at each key length, for the page's plot.
struct finding {
  keyadd::found_key found;
  std::vector<double> periodicity;
  std::vector<unsigned char> negated_key;  // keyadd's key where keysub wrote the file
  std::string in_part;                     // the line for a key known in part, or ""
};

KEYADD_EXPORT(finding_new)
finding* finding_new(const unsigned char* data, const double* offsets, const double* sizes,
                     std::size_t count) {
  std::vector<keyadd::file_piece> pieces;
  std::size_t start = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto size = static_cast<std::size_t>(sizes[k]);
    pieces.push_back({static_cast<std::uint64_t>(offsets[k]), {data + start, size}});
    start += size;
  }
  auto* result =
      new finding{keyadd::find_key(std::span<const keyadd::file_piece>(pieces)), {}, {}, {}};
  result->negated_key = keyadd::negated(result->found.key);
  if (!result->found.key_in_part.empty()) {
    result->in_part = keyadd::in_part_line(result->found.key_in_part);
  }
  if (!pieces.empty()) {
    result->periodicity =
        keyadd::periodicity(pieces.front().bytes, keyadd::find_settings{}.max_length);
  }
  return result;
}

// 0 sure, 1 a guess, 2 nothing to go on.
KEYADD_EXPORT(finding_certainty)
int finding_certainty(const finding* f) {
  return static_cast<int>(f->found.how);
}

// 1 where the key given to Subtract gives the original back: not for a piece cut from within a
// keyed file, nor for a file keyed twice whose stream no one key gives.
KEYADD_EXPORT(finding_given_by_a_key)
int finding_given_by_a_key(const finding* f) {
  return f->found.stream_offset == 0 && !f->found.given_by_no_key ? 1 : 0;
}

KEYADD_EXPORT(finding_key)
const unsigned char* finding_key(const finding* f) {
  return f->found.key.data();
}

// As long as the key.
KEYADD_EXPORT(finding_negated_key)
const unsigned char* finding_negated_key(const finding* f) {
  return f->negated_key.data();
}

KEYADD_EXPORT(finding_key_size)
std::size_t finding_key_size(const finding* f) {
  return f->found.key.size();
}

KEYADD_EXPORT(finding_why)
const char* finding_why(const finding* f) {
  return f->found.why.data();
}

KEYADD_EXPORT(finding_why_size)
std::size_t finding_why_size(const finding* f) {
  return f->found.why.size();
}

// Where only some of the key's bytes are known: the line that says which, or "".
KEYADD_EXPORT(finding_in_part)
const char* finding_in_part(const finding* f) {
  return f->in_part.data();
}

KEYADD_EXPORT(finding_in_part_size)
std::size_t finding_in_part_size(const finding* f) {
  return f->in_part.size();
}

KEYADD_EXPORT(finding_by_keysub)
int finding_by_keysub(const finding* f) {
  return f->found.written_by_keysub ? 1 : 0;
}

KEYADD_EXPORT(finding_periodicity)
const double* finding_periodicity(const finding* f) {
  return f->periodicity.data();
}

KEYADD_EXPORT(finding_periodicity_size)
std::size_t finding_periodicity_size(const finding* f) {
  return f->periodicity.size();
}

KEYADD_EXPORT(finding_delete)
void finding_delete(finding* f) {
  delete f;
}
