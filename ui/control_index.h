#pragma once

#include <QHash>
#include <QString>

class QWidget;

namespace quill::ui {

// The named widgets under a root, gathered in one walk of its tree. Building, binding and
// naming the window's controls looks about three hundred of them up by name; a search of
// the whole tree for each one cost more than the rest of that work together.
class ControlIndex {
 public:
  explicit ControlIndex(const QWidget* root);

  // The widget of this name under the root; the program ends if there is none, which is a
  // mistake of its own.
  QWidget* at(const QString& name) const;

 private:
  QHash<QString, QWidget*> m_byName;
};

}  // namespace quill::ui
