#pragma once

#include <QStringList>
#include <array>
#include <cstddef>

#include "editor_fields.h"

class QWidget;

namespace quill::ui {

inline constexpr int kPageCount = 7;

inline constexpr std::size_t kMagicRows = EditorFields::kMagicSlots;

// The number of the magic that a row of the Magic page stands for, as its label shows it:
// rows 0 to 8 are magic 1 to 9, and the tenth row is magic 0.
constexpr std::size_t magicNumber(std::size_t row) {
  return (row + 1) % kMagicRows;
}

// The seven tab captions, in tab order.
extern const std::array<const char*, kPageCount> kTabCaptions;

// Builds the pages picOptions(0) to picOptions(6) at their places, as children of the
// window's client area, topmost first, each with its controls. The controls are empty:
// the field binding fills and connects them.
std::array<QWidget*, kPageCount> buildEditorPages(QWidget* clientArea);

// The keyboard focus order of the pages' controls, first to last, by control name.
QStringList pagesFocusOrder();

}  // namespace quill::ui
