#pragma once

#include <string>
#include <string_view>

namespace quill::cli {

// The help's paragraph on FILE, from the format table: the states of every emulator the
// table names, and what becomes of a file of none of them; wrapped to 80 columns.
std::string formatHelp();

// The text's words, wrapped to lines of the help's 80 columns.
std::string wrapped(std::string_view text);

}  // namespace quill::cli
