#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "formats/format_layer.h"
#include "formats/state_format.h"

namespace quill {

// A kind of state file that the editor edits: its name, as users and scripts see it, and
// its layers, outermost first. A file is of a kind only when it is exactly these layers.
struct FormatStack {
  StateFormat format;
  std::vector<const FormatLayer*> layers;
};

// Every kind, in the order that a file's first layer is claimed in: the first kind whose
// outermost layer recognises a file's first bytes is what the file claims to be.
std::span<const FormatStack> formatStacks();

// The kind of a container format; none for raw and zsnes.
const FormatStack* formatStack(StateFormat format);

}  // namespace quill
