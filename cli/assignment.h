#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "record/editor_fields.h"
#include "usage_error.h"

namespace quill::cli {

// One NAME=VALUE or NAME[INDEX]=VALUE argument of set: the value is everything after the
// first "=".
struct Assignment {
  std::string name;
  std::optional<std::size_t> index;
  std::string value;
  std::string typed;  // NAME or NAME[INDEX] exactly as the argument gave it

  // NAME or NAME[INDEX] as the user typed it, so that an index too large for any number
  // is echoed as it was written.
  std::string subject() const;
};

// Splits an argument into its parts; throws UsageError when it is not of either form.
Assignment parseAssignment(std::string_view argument);

// Sets the member that the assignment names, as the window's controls would: a text is
// typed, a list entry is picked by its code, its whole text or its name (findEntry), a
// box is ticked, the toggle is set. Throws UsageError, leaving the fields as they were,
// for an unknown member, an index out of range or a value that the member cannot take.
void applyAssignment(EditorFields& fields, const Assignment& assignment);

// NAME or NAME[INDEX], the way this program writes a member.
std::string memberSubject(std::string_view name, std::optional<std::size_t> index);

}  // namespace quill::cli
