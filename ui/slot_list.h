#pragma once

#include <QComboBox>

namespace quill::ui {

// A drop-down list slot of the pages: a list-only combo box that assistive tools know by
// the slot it is ("Weapon slot 12") whatever entry it holds, with the entry it shows
// ("146-DrgnPike") as its value and description. Qt's own combo box, on Linux, gives the
// shown entry as its name, so that every filled slot would be heard as its entry alone.
class SlotList : public QComboBox {
  Q_OBJECT

 public:
  explicit SlotList(QWidget* parent = nullptr);
};

}  // namespace quill::ui
