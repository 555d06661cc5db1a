#pragma once

#include <string>
#include <string_view>

namespace quill::cli {

// The text with every byte that could break a line or drive a terminal written as a
// C-style escape, so that one message stays one line and a path or value cannot change
// the terminal it is shown on: \n, \r, \t and \\ for a backslash, \xHH for the other
// control characters (C0 and DEL) and for bytes that are not UTF-8, \u00HH for the C1
// controls. Printable text, UTF-8 included, passes unchanged.
std::string printable(std::string_view text);

}  // namespace quill::cli
