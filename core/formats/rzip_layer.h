#pragma once

#include "formats/format_layer.h"
#include "formats/state_codec.h"

namespace quill {

// One chunk of RetroArch's RZIP: its place in the file (its length field and its zlib
// stream) and in the inner bytes, with the level to compress it at, from what its zlib
// header names; compressed at that level, it names the same again.
struct RzipChunk {
  std::size_t sourceStart = 0;
  std::size_t sourceSize = 0;
  std::size_t payloadStart = 0;
  std::size_t payloadSize = 0;
  int level = 0;
  bool operator==(const RzipChunk&) const = default;
};

// The header's chunk size and the chunks, so that an edit recompresses only the chunks
// it changes and keeps every other one byte for byte.
struct RzipPacking final : LayerPacking {
  std::uint32_t chunkSize = 0;
  std::vector<RzipChunk> chunks;
  bool sameAs(const LayerPacking& other) const override;
};

// The RZIP packing of a decoded state; none when no RZIP compresses it.
const RzipPacking* rzipPacking(const DecodedState& decoded);

}  // namespace quill
