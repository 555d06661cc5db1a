#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor_fields.h"
#include "preview_state_file.h"

namespace quill::cli {

// One line of the plain output: "NAME<TAB>VALUE". No name holds a tab, so the first tab
// of a line ends it.
std::string tableRow(std::string_view name, std::string_view value);

// The fields as table rows, one member per line, under the names that set takes.
std::string fieldsTable(const EditorFields& fields);

// The bytes a previewed save would change, one "OFFSET OLD NEW" line each, in decimal.
std::string changesTable(const std::vector<PreviewStateFile::Change>& changes);

// The fields as one JSON object: texts as shown, checks as 0 or 1, a selection as its
// entry's text or null, the toggle as "OFF" or "ON"; array members as arrays.
nlohmann::ordered_json fieldsJson(const EditorFields& fields);

nlohmann::ordered_json changesJson(const std::vector<PreviewStateFile::Change>& changes);

}  // namespace quill::cli
