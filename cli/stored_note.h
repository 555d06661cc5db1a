#pragma once

#include <optional>
#include <string>

#include "assignment.h"

namespace quill::cli {

// What a text assignment's member keeps when its rules or the save's reading of the text
// store something other than what was typed, and why, as one line: "txtLevel=123 is
// stored as 12: the field holds two digits". None when it is stored as typed, for a member
// that is no text, and where the save will refuse the text and report that step itself.
std::optional<std::string> storedNote(const Assignment& assignment);

}  // namespace quill::cli
