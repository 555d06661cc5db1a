/*
 * Maps entry text to its code, and code bytes to list positions.
 */
#include "record/inventory_lists.h"

#include "record/text_value.h"

namespace quill {

double EntryCode(std::string_view text) {
  return TextValue(text);
}

// Code 135 in the weapons list gives none.
std::optional<std::size_t> EntryForCode(const InventoryList& list, std::uint8_t code) {
  return list.positionOf(code);
}

}  // namespace quill
