#pragma once

#include <string>
#include <vector>

#include "assignment.h"

namespace quill::cli {

// The keys that the JSON output holds beside the members (the bytes a dry run would
// change, the kind of file, the member of an archive that was read, what RetroArch
// reported to live): a JSON input may hold them, and they are passed over.
inline constexpr std::string_view kChangesKey = "changes";
inline constexpr std::string_view kFormatKey = "format";
inline constexpr std::string_view kMemberKey = "member";
inline constexpr std::string_view kRetroArchKey = "retroarch";
inline constexpr std::string_view kOutputOnlyKeys[] = {kChangesKey, kFormatKey, kMemberKey,
                                                       kRetroArchKey};

// Reads one JSON object of the shape that show --json prints from the file at source,
// or from standard input for "-", as the assignments it stands for: in the order of its
// keys and, within an array, of its positions. Every key may be left out; a value is
// written as show writes it (a text, 0 or 1, an entry's text or null, "OFF" or "ON"),
// and an array has one value for each slot. Throws UsageError, naming the source, for
// input that cannot be read or is not JSON, an unknown key, a value of the wrong kind,
// or one that the member cannot take.
std::vector<Assignment> assignmentsFromJson(const std::string& source);

// The assignments that set and live set take: those of the JSON object at from, when it
// is not empty, then each of arguments, parsed and checked against a record of their
// own in that order. Throws UsageError.
std::vector<Assignment> assignmentsOf(const std::string& from,
                                      const std::vector<std::string>& arguments);

}  // namespace quill::cli
