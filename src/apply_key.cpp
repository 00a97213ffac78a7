// SPDX-License-Identifier: MIT
#include "apply_key.hpp"

#include <vector>

namespace keyadd {

transfer_result apply_key(std::FILE* infile, std::FILE* outfile, std::string_view key,
                          direction dir) {
  key_stream stream(key, dir);
  std::vector<unsigned char> block(io_block_size);
  for (;;) {
    const std::size_t count = std::fread(block.data(), 1, block.size(), infile);
    stream.apply({block.data(), count});
    // Some streams report a failed write only through the error flag, not the count.
    if (count > 0 &&
        (std::fwrite(block.data(), 1, count, outfile) != count || std::ferror(outfile))) {
      return transfer_result::write_failed;
    }
    if (std::ferror(infile)) {
      return transfer_result::read_failed;
    }
    if (std::feof(infile)) {
      return transfer_result::done;
    }
  }
}

}  // namespace keyadd
