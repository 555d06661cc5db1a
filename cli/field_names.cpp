#include "field_names.h"

#include <algorithm>
#include <vector>

#include "entry_match.h"
#include "list_command.h"
#include "usage_error.h"

namespace quill::cli {
namespace {

constexpr std::size_t kMostSuggested = 3;

}  // namespace

std::string memberNamed(std::string_view typed) {
  for (const FieldName& field : kFieldNames) {
    if (sameIgnoringCase(typed, field.member) || sameIgnoringCase(typed, field.readable))
      return std::string(field.member);
  }
  struct Scored {
    std::size_t distance;
    std::string_view member;
  };
  std::vector<Scored> scored;
  // Slips up to a third of the name, and at least two, still read as meant.
  const std::size_t tolerated = std::max<std::size_t>(2, typed.size() / 3);
  for (const FieldName& field : kFieldNames) {
    const std::size_t distance =
        std::min(typingDistance(typed, field.member), typingDistance(typed, field.readable));
    if (distance <= tolerated) scored.push_back({distance, field.member});
  }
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
  const std::vector<std::string> ranges = memberRanges();
  for (std::size_t i = 0; i < ranges.size() && i < kFieldNames.size(); ++i)
    table += std::string(kFieldNames[i].readable) + "\t" + ranges[i] + "\n";
  return table;
}

nlohmann::ordered_json fieldNamesJson() {
  auto array = nlohmann::ordered_json::array();
  for (const std::string& range : memberRanges()) {
    const std::string member = range.substr(0, range.find('['));
    nlohmann::ordered_json slots = nullptr;
    if (const auto dots = range.find(".."); dots != std::string::npos)
      slots = std::stoul(range.substr(dots + 2)) + 1;
    array.push_back({{"name", readableName(member)}, {"member", member}, {"slots", slots}});
  }
  return array;
}

std::string_view readableName(std::string_view member) {
  for (const FieldName& field : kFieldNames) {
    if (field.member == member) return field.readable;
  }
  return {};
}

}  // namespace quill::cli
