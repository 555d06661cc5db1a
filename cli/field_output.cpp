/*
 * Renders editor fields, the differences between two sets of them, and changed bytes, each as a
 * text table or as JSON. Every field value passes through ShownValue first, so both forms and the
 * comparison of two states rest on the same JSON value; tableText then flattens that value for a
 * table. The table of differences is built from the JSON that differencesJson returns, not from
 * the fields.
 */
#include "field_output.h"

#include "assignment.h"
#include "entry_match.h"
#include "formats/state_codec.h"
#include "printable_text.h"

namespace quill::cli {
namespace {

// Each member's value in the form that set takes back: a list's entry text, a check's
// 0 or 1, the toggle's OFF or ON.
struct ShownValue {
  nlohmann::ordered_json operator()(const TextMember& text) const { return text.text(); }
  nlohmann::ordered_json operator()(const ListSelection& selection) const {
    // Asked before hasSelection, so that a code without an entry is shown by its number, as in
    // "code 135, no entry", and not as an empty selection.
    if (const auto code = selection.unlistedCode()) return unlistedText(*code);
    if (!selection.hasSelection()) return nullptr;
    return std::string(selection.text());
  }
  // The numbers 1 and 0, not JSON's true and false, so that a table prints them as digits too.
  nlohmann::ordered_json operator()(const bool& check) const { return check ? 1 : 0; }
  nlohmann::ordered_json operator()(const MedallionToggle& toggle) const {
    return toggle.isOn() ? "ON" : "OFF";
  }
};

std::string tableText(const nlohmann::ordered_json& value) {
  // Only the table spells out an empty selection; in JSON it stays null.
  if (value.is_null()) return "(none)";
  // A text set from the command line may hold any byte; one field stays one line.
  if (value.is_string()) return printable(value.get<std::string>());
  return value.dump();
}

// A change's offset as a decimal file offset or as the WRAM address it maps to.
std::string placeText(std::uint64_t offset, ChangePlace place) {
  if (place == ChangePlace::WramAddress) {
    // An offset that maps to no WRAM position falls through to its decimal form.
    if (const auto position = wramPosition(offset, 1)) return wramAddress(*position);
  }
  return std::to_string(offset);
}

}  // namespace

std::string tableRow(std::string_view name, std::string_view value) {
  return std::string(name) + "\t" + std::string(value) + "\n";
}

std::string fieldsTable(const EditorFields& fields, NameStyle style) {
  std::string table;
  forEachMember(fields,
                [&](std::string_view name, std::optional<std::size_t> index, const auto& member) {
                  table += tableRow(shownName(name, index, style), tableText(ShownValue{}(member)));
                });
  return table;
}

std::string changesTable(const std::vector<PreviewStateFile::Change>& changes, ChangePlace place) {
  std::string table;
  for (const auto& change : changes) {
    table += placeText(change.offset, place) + " " + std::to_string(change.before) + " " +
             std::to_string(change.after) + "\n";
  }
  return table;
}

nlohmann::ordered_json fieldsJson(const EditorFields& fields) {
  auto object = nlohmann::ordered_json::object();
  forEachMember(fields,
                [&](std::string_view name, std::optional<std::size_t> index, const auto& member) {
                  const std::string key(name);
                  if (index) {
                    // The first push_back turns the new null value into an array. An empty slot is
                    // pushed as null, not left out, so that the later slots keep their places.
                    object[key].push_back(ShownValue{}(member));
                  } else {
                    object[key] = ShownValue{}(member);
                  }
                });
  return object;
}

nlohmann::ordered_json differencesJson(const EditorFields& a, const EditorFields& b) {
  auto array = nlohmann::ordered_json::array();
  forEachMemberOf(
      a, b,
      [&](std::string_view name, std::optional<std::size_t> index, const auto& first,
          const auto& second) {
        nlohmann::ordered_json was = ShownValue{}(first);
        nlohmann::ordered_json now = ShownValue{}(second);
        // Compares what would be shown, not the members themselves: a difference that ShownValue
        // does not express is not reported.
        if (was == now) return;
        array.push_back({{"member", memberSubject(name, index)}, {"a", was}, {"b", now}});
      });
  return array;
}

std::string differencesTable(const nlohmann::ordered_json& differences, NameStyle style) {
  std::string table;
  for (const auto& difference : differences) {
    // The member as memberSubject wrote it: NAME or NAME[INDEX].
    const std::string subject = difference["member"].get<std::string>();
    const auto bracket = subject.find('[');
    std::optional<std::size_t> index;
    // For "cboItems[3]" stoul reads "3]" and stops at the bracket, giving 3. A subject without a
    // bracket leaves the index empty, and the substr below then takes it whole.
    if (bracket != std::string::npos) index = std::stoul(subject.substr(bracket + 1));
    table += shownName(subject.substr(0, bracket), index, style) + "\t" +
             tableText(difference["a"]) + "\t" + tableText(difference["b"]) + "\n";
  }
  return table;
}

nlohmann::ordered_json changesJson(const std::vector<PreviewStateFile::Change>& changes,
                                   ChangePlace place) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& change : changes) {
    nlohmann::ordered_json item;
    if (place == ChangePlace::WramAddress) {
      // The address is a string, even where placeText falls back to decimal digits, while the
      // offset below is a number; the differing keys tell a reader which one to expect.
      item["address"] = placeText(change.offset, place);
    } else {
      item["offset"] = change.offset;
    }
    item["old"] = change.before;
    item["new"] = change.after;
    array.push_back(std::move(item));
  }
  return array;
}

}  // namespace quill::cli
