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
#include "several_files.hpp"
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

// The most that is read of each of several files, from its start.
KEYADD_EXPORT(several_read_limit)
double several_read_limit(std::size_t file_count) {
  return static_cast<double>(keyadd::several_files_read_limit(file_count));
}

// What the analysis found for a group of files that share a key (for one file, that file), and
// how periodic the group's first file looks at each key length, for the page's plot.
struct finding {
  keyadd::found_key found;
  std::vector<double> periodicity;
  std::vector<unsigned char> negated_key;  // keyadd's key where keysub wrote the files
  std::string in_part;                     // the line for a key known in part, or ""
  std::vector<std::uint32_t> files;        // the group's files, by their places in the list
};

struct findings {
  std::vector<finding> groups;  // the first file's group first
};

namespace {

finding finding_of(const keyadd::file_group& group,
                   std::span<const std::vector<keyadd::file_piece>> files) {
  finding result{group.found, {}, keyadd::negated(group.found.key), {}, {}};
  if (!result.found.key_in_part.empty()) {
    result.in_part = keyadd::in_part_line(result.found.key_in_part);
  }
  const std::vector<keyadd::file_piece>& first = files[group.files.front()];
  if (!first.empty()) {
    result.periodicity =
        keyadd::periodicity(first.front().bytes, keyadd::find_settings{}.max_length);
  }
  result.files.assign(group.files.begin(), group.files.end());
  return result;
}

}  // namespace

// The analysis of the ranges read, one after another in data: piece_counts[f] of them for file
// f. One file is weighed on its own, read as sample_plan says; several are read from their
// starts, and are_whole says whether each was read to its end.
KEYADD_EXPORT(findings_new)
findings* findings_new(const unsigned char* data, const double* offsets, const double* sizes,
                       const double* piece_counts, std::size_t file_count, int are_whole) {
  std::vector<std::vector<keyadd::file_piece>> files(file_count);
  std::size_t start = 0;
  std::size_t range = 0;
  for (std::vector<keyadd::file_piece>& pieces : files) {
    const auto count = static_cast<std::size_t>(piece_counts[&pieces - files.data()]);
    for (std::size_t k = 0; k < count; ++k, ++range) {
      const auto size = static_cast<std::size_t>(sizes[range]);
      pieces.push_back({static_cast<std::uint64_t>(offsets[range]), {data + start, size}});
      start += size;
    }
  }
  std::vector<keyadd::file_group> groups;
  if (file_count == 1) {
    groups.push_back({{0}, keyadd::find_key(std::span<const keyadd::file_piece>(files.front()))});
  } else if (file_count > 1) {
    keyadd::find_settings settings;
    settings.end_read = are_whole != 0;
    groups = keyadd::find_keys(files, settings);
  }
  auto* result = new findings;
  for (const keyadd::file_group& group : groups) {
    result->groups.push_back(finding_of(group, files));
  }
  return result;
}

KEYADD_EXPORT(findings_size)
std::size_t findings_size(const findings* f) {
  return f->groups.size();
}

KEYADD_EXPORT(findings_group)
const finding* findings_group(const findings* f, std::size_t group) {
  return &f->groups[group];
}

KEYADD_EXPORT(findings_delete)
void findings_delete(findings* f) {
  delete f;
}

// The group's files, by their places in the list given.
KEYADD_EXPORT(finding_files)
const std::uint32_t* finding_files(const finding* f) {
  return f->files.data();
}

KEYADD_EXPORT(finding_files_size)
std::size_t finding_files_size(const finding* f) {
  return f->files.size();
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
