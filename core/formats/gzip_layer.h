#pragma once

#include "formats/format_layer.h"
#include "formats/state_codec.h"

namespace quill {

// A gzip member, as the standalone snes9x compresses its snapshots: the header before
// the deflate data is kept as it is, and an edit is compressed at the level that its XFL
// flag names.
struct GzipPacking final : LayerPacking {
  std::vector<std::uint8_t> header;  // every byte before the deflate data
  int level = 0;
  bool sameAs(const LayerPacking& other) const override;
};

// The gzip packing of a decoded state; none when no gzip compresses it.
const GzipPacking* gzipPacking(const DecodedState& decoded);

}  // namespace quill
