#pragma once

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

}  // namespace quill
