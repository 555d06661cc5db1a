#pragma once

#include <optional>
#include <vector>

namespace quill::ui {

// The main window's own rules, free of any toolkit, so that they read and test as plain
// logic. Tab positions count from 1, as the tab strip counts them; pages from 0.

inline constexpr int kPageLeft = 240;          // twips: the selected page, in view
inline constexpr int kPageAsideLeft = -20000;  // twips: wholly outside the client area

struct PagePlacement {
  int left;  // twips
  bool enabled;
};

// The page rule: the page of the selected tab in place and enabled, every other page
// moved aside and disabled. One placement per page, in page order.
std::vector<PagePlacement> pageRule(int tabCount, int selectedTab);

// The shift state of a key press as a bit set.
inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;
inline constexpr int kTabKeyCode = 9;

// The next-tab rule: Ctrl+Tab alone selects the next tab, wrapping from the last to the
// first; any other key or combination selects nothing.
std::optional<int> nextTabRule(int keyCode, int shiftState, int selectedTab, int tabCount);

}  // namespace quill::ui
