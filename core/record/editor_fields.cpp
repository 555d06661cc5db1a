#include "record/editor_fields.h"

#include "record/text_value.h"

namespace quill {
namespace {

// The byte length of the first maxChars characters of UTF-8 text. A character is a lead
// byte with the continuation bytes it announces, so none is ever cut in two; any byte that
// is not part of such a sequence counts as a character of its own, so text that is not
// valid UTF-8 is still bounded.
std::size_t prefixBytes(std::string_view text, std::size_t maxChars) {
  const auto isContinuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U;
  };
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < maxChars && i < text.size(); ++chars) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    std::size_t following = 0;
    if ((lead & 0xE0U) == 0xC0U) following = 1;
    if ((lead & 0xF0U) == 0xE0U) following = 2;
    if ((lead & 0xF8U) == 0xF0U) following = 3;
    while (following-- > 0 && isContinuation(i))
      ++i;
  }
  return i;
}

}  // namespace

std::string ClampFieldText(std::string text, int limit) {
  if (TextValue(text) > limit) text = std::to_string(limit);
  if (TextValue(text) < 0) text = "0";
  // A replacement is itself a change and would run the rule again, but with a limit of 0
  // or more the text is now in bounds, so that second run would change nothing.
  return text;
}

TextMember& TextMember::operator=(const TextMember& other) {
  if (this != &other) set(other.text());
  return *this;
}

void TextMember::set(std::string_view text) {
  if (m_rules.maxLength) text = text.substr(0, prefixBytes(text, *m_rules.maxLength));
  m_text = m_rules.upperLimit ? ClampFieldText(std::string(text), *m_rules.upperLimit)
                              : std::string(text);
}

ListSelection& ListSelection::operator=(const ListSelection& other) {
  if (this == &other) return *this;
  if (!select(other.m_position)) m_position.reset();
  if (other.m_unlisted && !EntryForCode(*m_list, *other.m_unlisted)) m_unlisted = other.m_unlisted;
  return *this;
}

bool ListSelection::operator==(const ListSelection& other) const {
  return m_list == other.m_list && m_position == other.m_position && m_unlisted == other.m_unlisted;
}

bool ListSelection::select(std::optional<std::size_t> position) {
  if (position && *position >= m_list->size()) return false;
  m_position = position;
  m_unlisted.reset();
  return true;
}

void ListSelection::showCode(std::uint8_t code) {
  const auto position = EntryForCode(*m_list, code);
  (void)select(position);
  if (!position && code != 0) m_unlisted = code;
}

std::string_view ListSelection::text() const {
  return m_position ? m_list->entries()[*m_position] : std::string_view{};
}

void MedallionToggle::click() {
  m_caption = m_caption == kOff ? kOn : kOff;
}

bool MedallionToggle::isOn() const {
  return m_caption.ends_with("ON");
}

}  // namespace quill
