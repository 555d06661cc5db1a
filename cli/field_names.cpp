/*
 * Turns a typed member name into its control name, and control names into the names that are
 * printed. Typed input goes through memberNamed, which either returns a control name or throws;
 * output goes through readableName, a linear search of kMemberNames that the two listings,
 * shownName and the error message all use. Nothing is kept between calls.
 */
#include "field_names.h"

#include <algorithm>
#include <vector>

#include "entry_match.h"
#include "list_command.h"
#include "record/editor_fields.h"
#include "usage_error.h"

namespace quill::cli {
namespace {

constexpr std::size_t kMostSuggested = 3;

}  // namespace

std::string memberNamed(std::string_view typed) {
  for (const MemberNames& field : kMemberNames) {
    if (sameIgnoringCase(typed, field.name) || sameIgnoringCase(typed, field.readable))
      return std::string(field.name);
  }
  struct Scored {
    std::size_t distance;
    std::string_view member;
  };
  std::vector<Scored> scored;
  // Slips up to a third of the name, and at least two, still read as meant.
  const std::size_t tolerated = std::max<std::size_t>(2, typed.size() / 3);
  for (const MemberNames& field : kMemberNames) {
    const std::size_t distance =
        std::min(typingDistance(typed, field.name), typingDistance(typed, field.readable));
    // A typed name of 5 characters tolerates 2 slips, one of 12 tolerates 4; the better of the two
    // names' distances counts.
    if (distance <= tolerated) scored.push_back({distance, field.name});
  }
  // Stable, so that members at equal distance stay in the order of kMemberNames.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.distance < b.distance; });
  std::string message = "'" + std::string(typed) + "' is not a member of the editor's fields";
  for (std::size_t i = 0; i < scored.size() && i < kMostSuggested; ++i) {
    message += i == 0 ? "; closest: " : ", ";
    message +=
        std::string(scored[i].member) + " (" + std::string(readableName(scored[i].member)) + ")";
  }
  message += "; 'quillmere-state list fields' shows them all";
  throw UsageError(message);
}

std::string fieldNamesTable() {
  std::string table;
  for (const std::string& range : memberRanges())
    table += std::string(readableName(range.substr(0, range.find('[')))) + "\t" + range + "\n";
  return table;
}

nlohmann::ordered_json fieldNamesJson() {
  auto array = nlohmann::ordered_json::array();
  for (const std::string& range : memberRanges()) {
    const std::string member = range.substr(0, range.find('['));
    nlohmann::ordered_json slots = nullptr;
    // For "cboItems[0..22]" the text after the dots is "22]"; stoul stops at the bracket and gives
    // 22, the last index, hence 23 slots.
    if (const auto dots = range.find(".."); dots != std::string::npos)
      slots = std::stoul(range.substr(dots + 2)) + 1;
    array.push_back({{"name", readableName(member)}, {"member", member}, {"slots", slots}});
  }
  return array;
}

std::string shownName(std::string_view member, std::optional<std::size_t> index, NameStyle style) {
  const std::string slot = index ? "[" + std::to_string(*index) + "]" : std::string();
  std::string control = std::string(member) + slot;
  const std::string_view readable = readableName(member);
  // A member without a readable name shows its control name in every style, rather than an empty
  // name or empty parentheses.
  if (readable.empty() || style == NameStyle::Control) return control;
  if (style == NameStyle::Readable) return std::string(readable) + slot;
  return control + " (" + std::string(readable) + slot + ")";
}

// Matches the exact control name only, case included, unlike memberNamed.
std::string_view readableName(std::string_view member) {
  for (const MemberNames& field : kMemberNames) {
    if (field.name == member) return field.readable;
  }
  return {};
}

}  // namespace quill::cli
