// SPDX-License-Identifier: MIT
// What the web page's worker calls in the WebAssembly build: the same key_stream as the
// console programs, behind a C interface that JavaScript can reach.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

#include "key_stream.hpp"

#define KEYADD_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

// A key stream for the key's UTF-8 bytes, or null when its memory cannot be had.
KEYADD_EXPORT(stream_new)
keyadd::key_stream* stream_new(const char* key, std::size_t key_size, int subtract) {
  void* memory = std::malloc(sizeof(keyadd::key_stream));
  if (memory == nullptr) return nullptr;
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
  if (stream == nullptr) return;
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
