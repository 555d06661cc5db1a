#include "stored_note.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "record/editor_fields.h"
#include "record/hero_record.h"
#include "record/text_value.h"
#include "text_checks.h"

namespace quill::cli {
namespace {

// The largest value a decimal reading stores without failing its step: a byte's, or the
// member's limit where it has one.
constexpr double kByteLimit = 255;

std::string countOf(std::size_t count, std::string_view unit) {
  static constexpr std::string_view kWords[] = {"no", "one", "two", "three", "four", "five"};
  std::string text = count < std::size(kWords) ? std::string(kWords[count]) : std::to_string(count);
  return text + " " + std::string(unit) + (count == 1 ? "" : "s");
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> storedNote(const Assignment& assignment) {
  const EditorFields shape;
  std::optional<TextRules> rules;
  forEachMember(shape,
                [&](std::string_view name, std::optional<std::size_t> index, const auto& member) {
                  if constexpr (std::is_same_v<std::decay_t<decltype(member)>, TextMember>) {
                    if (name == assignment.name && index == assignment.index)
                      rules = member.rules();
                  }
                });
  if (!rules) return std::nullopt;

  const std::string& typed = assignment.value;
  std::vector<std::string> reasons;
  TextMember cutOnly(TextRules{rules->maxLength, std::nullopt});
  cutOnly.set(typed);
  TextMember ruled(*rules);
  ruled.set(typed);
  // Only a text that the save reads as a number can be stored as another number; the
  // digits of a count kept in binary-coded decimal are written as typed.
  const bool numeric = hero::storedAs(assignment.name) == hero::TextStorage::Number;
  if (cutOnly.text() != typed)
    reasons.push_back("the field holds " +
                      countOf(*rules->maxLength, numeric ? "digit" : "character"));
  if (ruled.text() != cutOnly.text()) {
    reasons.push_back(TextValue(cutOnly.text()) > *rules->upperLimit
                          ? "the field's maximum is " + std::to_string(*rules->upperLimit)
                          : std::string("a negative value is held at 0"));
  }
  std::string stored = ruled.text();
  if (numeric && !allDigits(stored)) {
    const double value = roundHalfEven(TextValue(stored));
    // Beyond what the member stores, the save fails the step and says so itself.
    if (!(value >= 0 && value <= rules->upperLimit.value_or(kByteLimit))) return std::nullopt;
    const std::string number = std::to_string(static_cast<long>(value));
    if (number != stored) {
      if (stored.empty()) {
        reasons.push_back("the empty text counts as 0");
      } else if (stored.find_first_of("0123456789") == std::string::npos) {
        reasons.push_back("'" + stored + "' is no number, which counts as 0");
      } else if (TextValue(stored) != value) {
        reasons.push_back("the number is rounded to a whole one");
      } else {
        reasons.push_back("'" + stored + "' reads as the number " + number);
      }
      stored = number;
    }
  }
  // Digits stored one for one may be the letters A to F, which the save stores as the
  // hexadecimal digits they are; no amount in the game reads that way.
  const bool digits = hero::storedAs(assignment.name) == hero::TextStorage::Digits;
  if (digits && holdsHexLetters(stored)) {
    for (char& c : stored)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    reasons.push_back("the game shows no decimal amount for the letters A to F");
  }
  if (reasons.empty()) return std::nullopt;
  std::string note = assignment.subject() + "=" + typed + " is stored as " +
                     (stored.empty()                      ? std::string("the empty text")
                      : digits && holdsHexLetters(stored) ? "the digits " + stored
                                                          : stored) +
                     ": ";
  for (std::size_t i = 0; i < reasons.size(); ++i)
    note += (i == 0 ? "" : "; ") + reasons[i];
  return note;
}

}  // namespace quill::cli
