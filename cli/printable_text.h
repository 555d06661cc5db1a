#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill::cli {

// The text with every byte that could break a line or drive a terminal written as a
// C-style escape, so that one message stays one line and a path or value cannot change
// the terminal it is shown on: \n, \r, \t and \\ for a backslash, \xHH for the other
// control characters (C0 and DEL) and for bytes that are not UTF-8, \u00HH for the C1
// controls. Printable text, UTF-8 included, passes unchanged.
std::string printable(std::string_view text);

// How many characters of a value a message echoes.
inline constexpr std::size_t kEchoedCharacters = 80;

// The text as a message echoes a value: its first kEchoedCharacters characters (UTF-8
// sequences kept whole), and "..." after them when there were more, so that a value of
// any length makes a message of one screen line's worth.
std::string shortened(std::string_view text);

}  // namespace quill::cli
