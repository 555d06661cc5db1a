#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "field_names.h"
#include "record/editor_fields.h"
#include "record/preview_state_file.h"

namespace quill::cli {

// One line of the plain output: "NAME<TAB>VALUE". No name holds a tab, so the first tab
// of a line ends it.
std::string tableRow(std::string_view name, std::string_view value);

// The fields as table rows, one member per line, under the names of the style (the
// control names, which set takes, unless asked otherwise).
std::string fieldsTable(const EditorFields& fields, NameStyle style = NameStyle::Control);

// Where a change lies: the file offset in decimal, or for a container its WRAM address
// ("$7E:0656").
enum class ChangePlace { FileOffset, WramAddress };

// The bytes a previewed save would change, one "PLACE OLD NEW" line each, values in decimal.
std::string changesTable(const std::vector<PreviewStateFile::Change>& changes, ChangePlace place);

// The fields as one JSON object: texts as shown, checks as 0 or 1, a selection as its
// entry's text, a kept code as "code N, no entry", an empty slot as null, the toggle as
// "OFF" or "ON"; array members as arrays.
nlohmann::ordered_json fieldsJson(const EditorFields& fields);

// The members whose values differ between two records, in the record's order, as
// [{"member": "txtGold", "a": "100", "b": "60000"}], the values as fieldsJson gives them.
nlohmann::ordered_json differencesJson(const EditorFields& a, const EditorFields& b);

// The same as one "MEMBER<TAB>A<TAB>B" line each, the values as the table of fields shows
// them, MEMBER under the names of the style.
std::string differencesTable(const nlohmann::ordered_json& differences,
                             NameStyle style = NameStyle::Control);

// Each change as {"offset": N, ...}, or {"address": "$7E:0656", ...} for a container.
nlohmann::ordered_json changesJson(const std::vector<PreviewStateFile::Change>& changes,
                                   ChangePlace place);

}  // namespace quill::cli
