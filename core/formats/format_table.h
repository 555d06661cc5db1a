#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "formats/format_layer.h"
#include "formats/state_format.h"

namespace quill {

// An emulator, or a kind of frontend, that writes states the editor edits, as people know
// it. The companion's help, the open dialog's filters and the checks of the manual pages
// read it from here.
struct StateSource {
  // Its name, as the open dialog names its filter: "RetroArch".
  std::string_view name;
  // Its states in the words of the companion's help: "a Mesen 2 state (.mss)".
  std::string_view summary;
  // The shell patterns of the names it gives its state files: "*.state", "*.state[1-9]".
  std::vector<std::string_view> patterns;
  // The folders it keeps them in by default.
  std::vector<std::string_view> folders;
  // The open dialog's filter for them: patterns separated by spaces that take in every
  // name of patterns; none when the dialog has no entry of its own for them.
  std::string_view filter;
};

// A kind of state file that the editor reads: its format, whose name users and scripts
// see, what it is in words for people, the emulator that writes it, and its layers,
// outermost first. A container file is of a kind only when it is exactly these layers;
// raw and zsnes have none, their bytes being addressed at their own offsets.
struct FormatStack {
  StateFormat format;
  std::string_view description;
  const StateSource* source = nullptr;  // none for raw, which no emulator writes
  std::vector<const FormatLayer*> layers;
};

// Every format that a file is shown as: raw and zsnes, then the containers.
std::span<const FormatStack> formatTable();

// Every container, in the order that a file's first layer is claimed in: the first kind
// whose outermost layer recognises a file's first bytes is what the file claims to be.
std::span<const FormatStack> formatStacks();

// The kind of a container format; none for raw and zsnes.
const FormatStack* formatStack(StateFormat format);

// The emulators that write the formats of the table, each once, in the table's order.
std::vector<const StateSource*> stateSources();

}  // namespace quill
