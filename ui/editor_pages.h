#pragma once

#include <QStringList>
#include <array>

class QWidget;

namespace quill::ui {

inline constexpr int kPageCount = 7;

// The seven tab captions, in tab order.
extern const std::array<const char*, kPageCount> kTabCaptions;

// Builds the pages picOptions(0) to picOptions(6) with every control at its place, as
// children of the window's client area, topmost first. The controls are empty: the
// field binding fills and connects them.
std::array<QWidget*, kPageCount> buildEditorPages(QWidget* clientArea);

// The keyboard focus order of the pages' controls, first to last, by control name.
QStringList pagesFocusOrder();

}  // namespace quill::ui
