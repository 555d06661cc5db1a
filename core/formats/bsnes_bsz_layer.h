#pragma once

#include <string>

#include "formats/format_layer.h"
#include "formats/state_codec.h"

namespace quill {

// The standalone bsnes v115's state archive (ROM.bsz): a ZIP of stored members, one a
// state (Quick/Slot N.bst, Quick/Undo.bst, Quick/Redo.bst, Managed/NAME.bst). The state
// edited is the member chosen (DecodeOptions: a number N for "Quick/Slot N.bst", or a
// member's whole name), and without a choice the newest quick slot: the last
// "Quick/Slot N.bst" in the archive's order, since bsnes writes the archive anew on every
// save with the state it saves last. Every other member is kept byte for byte, and the
// archive is written whole again with the edited member's new CRC-32 and sizes.
struct BsnesBszPacking final : LayerPacking {
  std::size_t member = 0;  // the edited member's index in the archive
  std::string name;        // and its name, "Quick/Slot 1.bst"
  std::size_t members = 0;
  bool sameAs(const LayerPacking& other) const override;
};

// The .bsz packing of a decoded state, which names the member edited; none when it is
// not a .bsz archive.
const BsnesBszPacking* bsnesBszPacking(const DecodedState& decoded);

}  // namespace quill
