#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_layer.h"

namespace quill {

// The layers that state files are made of, outermost role first; each is defined in its
// own NAME_layer.cpp, and the format table (formats/format_table.cpp) stacks them.
const FormatLayer& gzipLayer();
const FormatLayer& rzipLayer();
const FormatLayer& rastateLayer();
const FormatLayer& snes9xLayer();
const FormatLayer& snes9x2002Layer();
const FormatLayer& snes9x2005Layer();
const FormatLayer& snes9x2005PlusLayer();
const FormatLayer& bsnesMercuryLayer();
const FormatLayer& mesen2ContainerLayer();
const FormatLayer& mesen2StateLayer();
const FormatLayer& mesenSLayer();
const FormatLayer& mesenSCompressedLayer();
const FormatLayer& mesenSBodyLayer();
const FormatLayer& bsnesLayer();
const FormatLayer& bsnesBszLayer();
const FormatLayer& mednafenLayer();
const FormatLayer& aresLayer();

// A snes9x2005 core's state has no magic: bare, it is told by the file's size and by the
// fields of the core's structures, which all lie in its first kSnes9x2005StructuresSize
// bytes.
inline constexpr std::size_t kSnes9x2005StructuresSize = 3148;

// Whether a file of fileSize bytes could be a bare snes9x2005 (or plus) state by its size
// alone, so that its first kSnes9x2005StructuresSize bytes are worth a look.
bool hasSnes9x2005StateSize(std::uint64_t fileSize);

// The snes9x2005 layer (snes9x2005Layer() or snes9x2005PlusLayer()) whose bare state a file
// of fileSize bytes beginning with head is: exactly that core's size, and every field the
// layer's decode checks holding in head. None otherwise, also when head is shorter than
// the structures.
const FormatLayer* bareSnes9x2005Layer(Bytes head, std::uint64_t fileSize);

}  // namespace quill
