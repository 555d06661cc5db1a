// The main window's page rule and next-tab rule on their own, without a window: every
// selected tab against the placements, and key codes and shift states against the tab
// they select.
#include "window_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace quill::ui {
namespace {

constexpr int kTabs = 7;

TEST(PageRuleTest, OnlyThePageOfTheSelectedTabIsInPlaceAndEnabled) {
  for (int selected = 1; selected <= kTabs; ++selected) {
    SCOPED_TRACE("tab " + std::to_string(selected));
    const std::vector<PagePlacement> pages = pageRule(kTabs, selected);
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(kTabs));
    for (int page = 0; page < kTabs; ++page) {
      const bool chosen = page == selected - 1;
      EXPECT_EQ(pages[static_cast<std::size_t>(page)].left, chosen ? kPageLeft : kPageAsideLeft);
      EXPECT_EQ(pages[static_cast<std::size_t>(page)].enabled, chosen);
    }
  }
}

TEST(PageRuleTest, ASelectionOutsideTheTabsPutsEveryPageAside) {
  for (const int selected : {0, -1, kTabs + 1}) {
    SCOPED_TRACE(selected);
    for (const PagePlacement& page : pageRule(kTabs, selected)) {
      EXPECT_EQ(page.left, kPageAsideLeft);
      EXPECT_FALSE(page.enabled);
    }
  }
  EXPECT_TRUE(pageRule(0, 1).empty());
}

// Ctrl+Tab alone moves on by one tab, from the last back to the first.
TEST(NextTabRuleTest, CtrlTabSelectsTheNextTabAndWraps) {
  for (int selected = 1; selected <= kTabs; ++selected) {
    SCOPED_TRACE("tab " + std::to_string(selected));
    EXPECT_EQ(nextTabRule(kTabKeyCode, kCtrlMask, selected, kTabs),
              selected == kTabs ? 1 : selected + 1);
  }
}

// Any other key or shift state selects nothing, whichever tab is selected.
TEST(NextTabRuleTest, OtherKeysAndShiftStatesSelectNothing) {
  const struct {
    const char* name;
    int keyCode;
    int shiftState;
  } cases[] = {
      {"Tab", kTabKeyCode, 0},
      {"Shift+Tab", kTabKeyCode, kShiftMask},
      {"Alt+Tab", kTabKeyCode, kAltMask},
      {"Ctrl+Shift+Tab", kTabKeyCode, kCtrlMask | kShiftMask},
      {"Ctrl+Alt+Tab", kTabKeyCode, kCtrlMask | kAltMask},
      {"Ctrl+Shift+Alt+Tab", kTabKeyCode, kCtrlMask | kShiftMask | kAltMask},
      {"Ctrl+Enter", 13, kCtrlMask},
      {"Ctrl+Space", 32, kCtrlMask},
      {"Ctrl+I, the letter after Tab's code", 73, kCtrlMask},
      {"Ctrl+Backspace, the code before", 8, kCtrlMask},
      {"Ctrl alone", 17, kCtrlMask},
  };
  for (const auto& c : cases) {
    for (int selected = 1; selected <= kTabs; ++selected) {
      SCOPED_TRACE(std::string(c.name) + " on tab " + std::to_string(selected));
      EXPECT_EQ(nextTabRule(c.keyCode, c.shiftState, selected, kTabs), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace quill::ui
