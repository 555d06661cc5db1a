#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor_fields.h"
#include "preview_state_file.h"

namespace quill::cli {

// The fields as a table, one member per line, under the names that set takes, after a
// "format" line when a format is given.
std::string fieldsTable(const EditorFields& fields, std::string_view format = {});

// Where a change lies: the file offset in decimal, or for a container its WRAM address
// ("$7E:0656").
enum class ChangePlace { FileOffset, WramAddress };

// The bytes a previewed save would change, one "PLACE OLD NEW" line each, values in decimal.
std::string changesTable(const std::vector<PreviewStateFile::Change>& changes, ChangePlace place);

// The fields as one JSON object: texts as shown, checks as 0 or 1, a selection as its
// entry's text or null, the toggle as "OFF" or "ON"; array members as arrays.
nlohmann::ordered_json fieldsJson(const EditorFields& fields);

// Each change as {"offset": N, ...}, or {"address": "$7E:0656", ...} for a container.
nlohmann::ordered_json changesJson(const std::vector<PreviewStateFile::Change>& changes,
                                   ChangePlace place);

}  // namespace quill::cli
