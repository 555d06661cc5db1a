#pragma once

#include <string>

namespace quill::cli {

// The help's paragraph on FILE, from the format table: the states of every emulator the
// table names, and what becomes of a file of none of them; wrapped to 80 columns.
std::string formatHelp();

}  // namespace quill::cli
