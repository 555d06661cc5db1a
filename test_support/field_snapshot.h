#pragma once

#include <string>
#include <vector>

#include "record/editor_fields.h"

namespace quill::testing {

// One line per member of the record, "name(i)=value", in the record's table order, so
// that two records compare line by line and a difference names its member.
std::vector<std::string> describeFields(const EditorFields& fields);

// The lines of describeFields that differ between two records, as "name(i)".
std::vector<std::string> differingMembers(const EditorFields& a, const EditorFields& b);

// Every text member that breaks its own rules: longer than its maximum length in
// characters, or with a value outside 0 to its upper limit. Empty when all hold.
std::vector<std::string> ruleViolations(const EditorFields& fields);

// A record in which every write step of a save has something to write: valid texts in
// every hero field, a selection in every list, every box checked and the toggle ON.
EditorFields everyWriteFields();

}  // namespace quill::testing
