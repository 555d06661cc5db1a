/*
 * Computes page placement and Ctrl+Tab selection purely from the arguments, keeping no state.
 */
#include "window_rules.h"

namespace quill::ui {

std::vector<PagePlacement> pageRule(int tabCount, int selectedTab) {
  std::vector<PagePlacement> pages;
  for (int page = 0; page < tabCount; ++page) {
    // Tab 1 shows page 0; a selectedTab of 0 matches none.
    const bool selected = page == selectedTab - 1;
    pages.push_back({selected ? kPageLeft : kPageAsideLeft, selected});
  }
  return pages;
}

std::optional<int> nextTabRule(int keyCode, int shiftState, int selectedTab, int tabCount) {
  // Exact comparison, so Ctrl+Shift (3) is refused.
  if (keyCode != kTabKeyCode || shiftState != kCtrlMask) return std::nullopt;
  return selectedTab == tabCount ? 1 : selectedTab + 1;
}

}  // namespace quill::ui
