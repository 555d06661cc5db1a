#pragma once

#include <QStringList>
#include <array>
#include <cstddef>
#include <optional>

#include "record/editor_fields.h"

class QWidget;

namespace quill::ui {

inline constexpr std::size_t kMagicRows = EditorFields::kMagicSlots;

// The number of the magic that a row of the Magic page stands for, as its label shows it:
// rows 0 to 8 are magic 1 to 9, and the tenth row is magic 0.
constexpr std::size_t magicNumber(std::size_t row) {
  return (row + 1) % kMagicRows;
}

// The builders of the pages' controls. Each puts its page's controls on it, at their
// places and empty, and gives their names in the page's keyboard focus order.
namespace page_builders {
QStringList hero(QWidget* page);
QStringList normalItems(QWidget* page);
QStringList scenarioItems(QWidget* page);
QStringList weapons(QWidget* page);
QStringList armors(QWidget* page);
QStringList magic(QWidget* page);
QStringList misc(QWidget* page);
}  // namespace page_builders

// The header label across the top of a page, 300 twips high.
struct PageHeader {
  const char* caption;
  int left;  // twips
  int width;
};

// One page of the tab strip, in tab order: everything the window, the assistive tools
// and the pictures of the documentation know of it.
struct EditorPage {
  const char* caption;  // the tab's
  std::optional<PageHeader> header;
  QStringList (*build)(QWidget* page);
  const char* accessibleName;
  const char* picture;  // its picture under docs/
};

inline constexpr std::array<EditorPage, 7> kEditorPages{{
    {"Hero", std::nullopt, page_builders::hero, "Hero page", "editor-hero.png"},
    {"Items", PageHeader{"Normal Items", 960, 1410}, page_builders::normalItems, "Items page",
     "editor-items.png"},
    {"S. Items", PageHeader{"Scenario Items", 960, 1605}, page_builders::scenarioItems,
     "Scenario items page", "editor-s-items.png"},
    {"Weapons", PageHeader{"Weapons", 1200, 1020}, page_builders::weapons, "Weapons page",
     "editor-weapons.png"},
    // The caption's doubled ampersand of the layout shows as one ampersand.
    {"Armors", PageHeader{"Armors & Cloths", 840, 1725}, page_builders::armors, "Armors page",
     "editor-armors.png"},
    {"Magic", PageHeader{"Magic", 1200, 630}, page_builders::magic, "Magic page",
     "editor-magic.png"},
    {"Misc.", PageHeader{"Misc. Stuff", 1080, 1125}, page_builders::misc, "Misc. page",
     "editor-misc.png"},
}};

inline constexpr int kPageCount = static_cast<int>(kEditorPages.size());

// The panels picOptions(0) onwards, one per page, and the focus order of all their
// controls, first to last, by control name.
struct BuiltPages {
  std::array<QWidget*, kEditorPages.size()> panels{};
  QStringList focusOrder;
};

// Builds every page at its place, as a child of the window's client area, topmost
// first, each with its header and controls. The controls are empty: the field binding
// fills and connects them.
BuiltPages buildEditorPages(QWidget* clientArea);

}  // namespace quill::ui
