#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quill::cli {

// The control name of the member that a typed name stands for: its control name or its
// readable name, letters in any case. Throws UsageError for a name of no member, naming
// the closest ones and the command that lists them all.
std::string memberNamed(std::string_view typed);

// The fields as list prints them: one "NAME<TAB>MEMBER" line each, MEMBER with its index
// range for an array ("items<TAB>cboItems[0..22]").
std::string fieldNamesTable();

// The same as an array of {"name", "member", "slots"} objects, slots null for a member
// without an index.
nlohmann::ordered_json fieldNamesJson();

// The readable name of a member's control name, as the record's member table gives it;
// empty for none.
std::string_view readableName(std::string_view member);

// Which names the tables of show, set and diff print: the control names that set takes
// (as scripts read them), the readable names alone, or both ("txtHPR (max-hp)").
enum class NameStyle { Control, Readable, Both };

// The words --names takes for each style.
inline constexpr std::string_view kControlNames = "control";
inline constexpr std::string_view kReadableNames = "readable";
inline constexpr std::string_view kBothNames = "both";

// A member, or a slot of an array member, under the names of the style: "txtHPR",
// "max-hp" or "txtHPR (max-hp)"; "cboItems[3] (items[3])".
std::string shownName(std::string_view member, std::optional<std::size_t> index, NameStyle style);

}  // namespace quill::cli
