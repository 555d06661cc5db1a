#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/format_layer.h"

namespace quill {

// RZIP chunks are zlib streams, a gzip member's data is raw deflate.
enum class Wrapper { Zlib, Raw };

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

// What inflating one stream gave: how many bytes it produced into the room it had and
// how many of the input it took. Whether that is the size the container names is for the
// caller to say.
struct Inflation {
  libdeflate_result result = LIBDEFLATE_BAD_DATA;
  std::size_t produced = 0;
  std::size_t consumed = 0;
};

// Inflates the stream at in's first byte into out, whose size is the most it may
// produce. libdeflate reads no further than in, checks the zlib header and its Adler-32,
// and refuses a stream that needs bits beyond in's end; it cannot tell such a stream cut
// short from a damaged one.
Inflation inflateInto(libdeflate_decompressor* decompressor, Bytes in, Wrapper wrapper,
                      std::span<std::uint8_t> out);

// Appends in, compressed at level, to out.
Status deflateStream(Bytes in, Wrapper wrapper, int level, std::vector<std::uint8_t>& out);

Status damaged();

std::uint32_t crc32Of(Bytes bytes);

}  // namespace quill
