#include "editor_fields.h"

#include "text_value.h"

namespace quill {
namespace {

// The byte length of the first maxChars characters of UTF-8 text; a character is a lead
// byte with its continuation bytes, so no character is ever cut in two.
std::size_t prefixBytes(std::string_view text, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0U) != 0x80U) {
      if (chars == maxChars) return i;
      ++chars;
    }
  }
  return text.size();
}

}  // namespace

std::string ClampFieldText(std::string text, int limit) {
  // Each replacement is itself a change and runs the rule again; the second pass always
  // finds the text in bounds.
  for (;;) {
    const double value = TextValue(text);
    if (value > limit) {
      text = std::to_string(limit);
    } else if (value < 0) {
      text = "0";
    } else {
      return text;
    }
  }
}

void TextMember::set(std::string_view text) {
  if (m_rules.maxLength) text = text.substr(0, prefixBytes(text, *m_rules.maxLength));
  m_text = m_rules.upperLimit ? ClampFieldText(std::string(text), *m_rules.upperLimit)
                              : std::string(text);
}

bool ListSelection::select(std::optional<std::size_t> position) {
  if (position && *position >= m_list->size()) return false;
  m_position = position;
  return true;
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
