#include "assignment.h"

#include <charconv>
#include <limits>

#include "entry_match.h"
#include "field_names.h"
#include "printable_text.h"
#include "text_checks.h"

namespace quill::cli {
namespace {

// Why value names no entry of the list. The entries that come closest are looked for
// among the characters that the message echoes, so that a value of any length costs
// time in step with its length.
std::string noEntry(const InventoryList& list, const std::string& value) {
  const std::string echoed = shortened(value);
  if (echoed.size() == value.size()) return noEntryMessage(list, value);
  const std::string cut = value.substr(0, echoed.size() - 3);
  // The message of the cut value, which starts with it in quotes, names the value as echoed.
  return "'" + echoed + "'" + noEntryMessage(list, cut).substr(cut.size() + 2);
}

// What the value of one assignment does to its member, or why it cannot.
struct ValueSetter {
  const Assignment& assignment;

  [[noreturn]] void refuse(const std::string& why) const {
    throw UsageError(assignment.subject() + ": " + why);
  }

  void operator()(TextMember& text) const {
    if (const auto unsaved = unsavedMember(assignment.name, assignment.index)) refuse(*unsaved);
    // What the save would refuse to write is refused here, before any file is opened.
    TextMember typed(text.rules());
    typed.set(assignment.value);
    if (const auto refused = refusedDigits(assignment.name, typed))
      throw UsageError(assignment.subject() + "=" + shortened(assignment.value) + ": " + *refused);
    text = typed;
  }

  void operator()(ListSelection& selection) const {
    if (assignment.value.empty()) {
      (void)selection.select(std::nullopt);
      return;
    }
    if (const auto code = unlistedCodeOf(assignment.value)) {
      // What show gives for a code without an entry, taken back as that code.
      if (*code == 0) refuse("code 0 is the empty slot; an empty VALUE clears it");
      if (const auto position = EntryForCode(selection.list(), *code)) {
        refuse("code " + std::to_string(*code) + " has an entry of the " +
               std::string(selection.list().name()) + " list, " +
               std::string(selection.list().entries()[*position]) + "; write " +
               std::to_string(*code) + " for it");
      }
      selection.showCode(*code);
      return;
    }
    const auto position = findEntry(selection.list(), assignment.value);
    if (!position) refuse(noEntry(selection.list(), assignment.value));
    (void)selection.select(position);
  }

  void operator()(bool& check) const {
    if (assignment.value != "0" && assignment.value != "1") {
      refuse("'" + shortened(assignment.value) + "' is not a check state; use 0 or 1");
    }
    check = assignment.value == "1";
  }

  void operator()(MedallionToggle& toggle) const {
    if (assignment.value == "ON") {
      toggle.setCaption(MedallionToggle::kOn);
    } else if (assignment.value == "OFF") {
      toggle.setCaption(MedallionToggle::kOff);
    } else {
      refuse("'" + shortened(assignment.value) + "' is not a toggle state; use OFF or ON");
    }
  }
};

}  // namespace

std::string memberSubject(std::string_view name, std::optional<std::size_t> index) {
  std::string subject(name);
  if (index) subject += "[" + std::to_string(*index) + "]";
  return subject;
}

std::string Assignment::subject() const {
  return typed.empty() ? memberSubject(name, index) : typed;
}

Assignment parseAssignment(std::string_view argument) {
  const auto equals = argument.find('=');
  if (equals == std::string_view::npos) {
    throw UsageError("'" + shortened(argument) +
                     "' is not an assignment NAME=VALUE or NAME[INDEX]=VALUE");
  }
  std::string_view target = argument.substr(0, equals);
  Assignment assignment;
  assignment.value = std::string(argument.substr(equals + 1));
  assignment.typed = std::string(target);

  const auto bracket = target.find('[');
  std::string_view name = target.substr(0, bracket);
  if (bracket != std::string_view::npos) {
    const std::string_view digits = target.substr(bracket + 1, target.size() - bracket - 2);
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (target.back() != ']' || digits.empty() || end != digits.data() + digits.size() ||
        error == std::errc::invalid_argument) {
      throw UsageError("'" + shortened(target) + "' is not a member NAME or NAME[INDEX]");
    }
    // An index too large for any number is out of every range; the member check says so.
    assignment.index =
        error == std::errc::result_out_of_range ? std::numeric_limits<std::size_t>::max() : index;
  }
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
          std::string_view::npos) {
    throw UsageError("'" + shortened(target) + "' is not a member NAME or NAME[INDEX]");
  }
  assignment.name = memberNamed(name);
  return assignment;
}

void applyAssignment(EditorFields& fields, const Assignment& assignment) {
  std::size_t visits = 0;  // members of that name, so the array's size for an array member
  bool indexed = false;
  bool applied = false;
  // The overload is chosen at compile time from the member's type, so a new type of member needs
  // its own operator() in ValueSetter.
  forEachMember(fields, [&](std::string_view name, std::optional<std::size_t> index, auto& member) {
    if (name != assignment.name) return;
    ++visits;
    indexed = index.has_value();
    // Two empty optionals compare equal, so a plain member matches only without an index, and an
    // array element only with its own.
    if (index == assignment.index) {
      ValueSetter{assignment}(member);
      applied = true;
    }
  });
  if (applied) return;
  if (visits == 0)
    throw UsageError("'" + assignment.name + "' is not a member of the editor's fields");
  // The order of these checks matters: an unindexed member that was found but not applied must
  // have been given an index.
  if (!indexed)
    throw UsageError(assignment.name + " takes no index; write " + assignment.name + "=VALUE");
  // Both messages put the name in front: four visits give "[0] to NAME[3]" after it. The
  // subtraction cannot wrap, since zero visits threw above.
  const std::string range = "[0] to " + assignment.name + "[" + std::to_string(visits - 1) + "]";
  if (!assignment.index)
    throw UsageError(assignment.name + " needs an index: " + assignment.name + range);
  throw UsageError(assignment.subject() + ": the index is out of range; there are " +
                   assignment.name + range);
}

}  // namespace quill::cli
