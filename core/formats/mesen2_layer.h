#pragma once

#include "formats/format_layer.h"
#include "formats/state_codec.h"

namespace quill {

// A Mesen 2 save state's body, as it was stored: every byte before the body (the header,
// the frame and the ROM's name, and the body's flag) is kept as it is, and an edited body
// is compressed again at Mesen 2's level, or stored as it is when it was stored.
struct Mesen2Packing final : LayerPacking {
  std::vector<std::uint8_t> prefix;  // every byte up to and with the body's flag
  bool compressed = false;
  bool sameAs(const LayerPacking& other) const override;
};

// The Mesen 2 packing of a decoded state; none when it is not a Mesen 2 state.
const Mesen2Packing* mesen2Packing(const DecodedState& decoded);

}  // namespace quill
