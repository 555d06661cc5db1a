#include "accessible_names.h"

#include <QString>
#include <QWidget>
#include <cstddef>

#include "control_index.h"
#include "control_names.h"
#include "editor_pages.h"

namespace quill::ui {
namespace {

// How a member of a control array is numbered in its name: list slots from 1 in index
// order, which is also the order the focus meets them on every page (the scenario items
// too, since their focus order runs up from the bottom right as their indexes do); magic
// rows by the magic number their label shows, so "Magic #0" stays magic 0.
enum class Numbering { Single, Slot, Magic };

struct Row {
  const char* window;
  const char* control;  // a control's objectName, or the family of a control array
  Numbering numbering;
  std::size_t first;  // the members first to first + count - 1 of an array
  std::size_t count;
  const char* name;  // %1 is the member's number
};

using F = EditorFields;

constexpr Row kRows[] = {
    {"frmEditor", "Image1", Numbering::Single, 0, 1, "Hero picture (decoration)"},
    {"frmEditor", "txtHPR", Numbering::Single, 0, 1, "Maximum HP"},
    {"frmEditor", "cboItems", Numbering::Slot, 0, F::kNormalItemSlots, "Normal item slot %1"},
    {"frmEditor", "cboItems", Numbering::Slot, F::kNormalItemSlots, F::kScenarioItemSlots,
     "Scenario item slot %1"},
    {"frmEditor", "cboWeapons", Numbering::Slot, 0, F::kWeaponSlots, "Weapon slot %1"},
    {"frmEditor", "cboArmors", Numbering::Slot, 0, F::kArmorSlots, "Armor slot %1"},
    {"frmEditor", "Picture2", Numbering::Single, 0, 1, "Magic list"},
    // Ten boxes share the caption "Have it"; the name keeps it first and says whose it is.
    {"frmEditor", "chkMagic", Numbering::Magic, 0, kMagicRows, "Have it (Magic #%1)"},
    {"frmEditor", "txtMagic", Numbering::Magic, 0, kMagicRows, "Magic #%1 count"},
    {"frmEditor", "VScroll1", Numbering::Single, 0, 1, "Magic list scroller"},
    {"frmAbout", "txtAbout", Numbering::Single, 0, 1, "Versions and credits"},
};

void name(const ControlIndex& controls, const QString& control, const QString& name) {
  controls.at(control)->setAccessibleName(name);
}

}  // namespace

void nameControls(QWidget* window) {
  nameControls(window, ControlIndex(window));
}

void nameControls(const QWidget* window, const ControlIndex& controls) {
  // The pages by the names of the page table.
  if (window->objectName() == QLatin1String("frmEditor"))
    for (std::size_t i = 0; i < kEditorPages.size(); ++i)
      name(controls, controlName("picOptions", i),
           QString::fromUtf8(kEditorPages[i].accessibleName));
  for (const Row& row : kRows) {
    if (window->objectName() != QLatin1String(row.window)) continue;
    const QString pattern = QString::fromUtf8(row.name);
    if (row.numbering == Numbering::Single) {
      name(controls, QString::fromLatin1(row.control), pattern);
      continue;
    }
    for (std::size_t index = row.first; index < row.first + row.count; ++index) {
      const std::size_t number =
          row.numbering == Numbering::Slot ? index - row.first + 1 : magicNumber(index);
      name(controls, controlName(row.control, index), pattern.arg(number));
    }
  }
}

}  // namespace quill::ui
