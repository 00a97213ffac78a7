// SPDX-License-Identifier: MIT
// The key of several files that one key may have written, each from the key stream's start:
// their columns pooled, so that twenty notes of 100 bytes tell as much as one of 2 KiB, and the
// files that the key found does not fit set apart, with a key of their own. Free of I/O.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "find_key.hpp"

namespace keyadd {

// The most that is read of each of several files, from its start: its share of what one file
// may have read, but never less than 1 MiB, which twenty notes need.
std::size_t several_files_read_limit(std::size_t file_count);

// Files that share a key, by their places in the list given, and that key.
struct file_group {
  std::vector<std::size_t> files;
  found_key found;
};

// The groups of files by key, the first file's group first: one group where every file fits
// the key of them all; otherwise the files that fit it, and the rest by their own keys, files
// whose keys come out the same in one group. Each file is its pieces, as find_key takes them.
std::vector<file_group> find_keys(std::span<const std::vector<file_piece>> files,
                                  const find_settings& settings = {});

// The same, where the first file's key is known already (from a piece of its original): the
// files that fit it join it, and the rest are grouped as above.
std::vector<file_group> find_keys_with_the_first(std::span<const std::vector<file_piece>> files,
                                                 const found_key& first,
                                                 const find_settings& settings = {});

}  // namespace keyadd
