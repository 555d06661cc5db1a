/*
 * Checks texts meant for a record's text members against the way hero::storedAs and
 * hero::storedDigits say those members are stored. unsavedMember and refusedDigits return a
 * message when there is an objection and nothing otherwise, while holdsHexLetters is a plain test.
 * None of them keeps state, so they can be called in any order.
 */
#include "text_checks.h"

#include <array>

#include "field_names.h"
#include "printable_text.h"
#include "record/hero_record.h"
#include "record/word_conversions.h"

namespace quill::cli {
namespace {

// A text member that no save writes, the member to set instead and why.
struct Unsaved {
  std::string_view member;
  std::string_view instead;
  std::string_view why;
};

constexpr std::array kUnsaved{
    Unsaved{"txtMagic", "chkMagic",
            "the magic counts are shown but never saved: a save writes each slot from its "
            "box's rank"},
};

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The character that starts at the first byte that is no hexadecimal digit, whole when
// it takes more than one byte of UTF-8.
std::string firstNonDigit(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  // UTF-8 continuation bytes have the form 10xxxxxx, so the bytes C3 A9 come back together instead
  // of as half a character in the message.
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U)
    ++end;
  return std::string(text.substr(at, end - at));
}

}  // namespace

std::optional<std::string> unsavedMember(std::string_view member,
                                         std::optional<std::size_t> index) {
  bool text = false;
  const EditorFields shape;
  // Only the member's type tells whether it is a text, so a default record is walked just for its
  // shape. The index is ignored: one match on the name covers every slot.
  forEachMember(shape, [&](std::string_view name, std::optional<std::size_t>, const auto& field) {
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, TextMember>)
      text = text || name == member;
  });
  // A name that is no text member gets no objection here, even if it is unknown.
  if (!text || hero::storedAs(member) != hero::TextStorage::Unwritten) return std::nullopt;
  // Index 3 turns the advice into "set chkMagic[3]=1"; without an index the slot is left out.
  const std::string slot = index ? "[" + std::to_string(*index) + "]" : std::string();
  for (const Unsaved& unsaved : kUnsaved) {
    if (unsaved.member != member) continue;
    std::string message(unsaved.why);
    message += "; set " + std::string(unsaved.instead) + slot + "=1 (";
    message += std::string(readableName(unsaved.instead)) + slot + "=1) instead";
    return message;
  }
  // Reached by an unwritten text member that has no entry in kUnsaved, so a missing entry costs
  // the advice but not the refusal.
  return "no save writes " + std::string(member) + "; it is only shown";
}

std::optional<std::string> refusedDigits(std::string_view member, const TextMember& text) {
  const unsigned stored = hero::storedDigits(member);
  if (stored == 0) return std::nullopt;
  const std::string& digits = text.text();
  // The game shows as many decimal digits as the field's maximum has.
  const std::size_t shown =
      text.rules().upperLimit ? std::to_string(*text.rules().upperLimit).size() : stored;
  // A maximum of 50000 would give 5 here even if more digits are stored.
  const std::string takes = std::string(readableName(member)) + " takes up to " +
                            std::to_string(shown) + " decimal digits";
  if (digits.empty()) return takes + "; the empty text holds none";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (!isHexDigit(digits[i])) return takes + "; '" + firstNonDigit(digits, i) + "' is no digit";
  }
  // The loop above has already turned away other characters, so a failure here can be put down to
  // length. The limit is the stored count, which may differ from the shown one.
  if (!hexDigitsValue(digits, stored)) {
    return takes + "; " + shortened(digits) + " has more than the " + std::to_string(stored) +
           " digits that the state holds";
  }
  return std::nullopt;
}

bool holdsHexLetters(std::string_view text) {
  for (const char c : text)
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) return true;
  return false;
}

}  // namespace quill::cli
