#include "control_index.h"

#include <QWidget>

namespace quill::ui {

ControlIndex::ControlIndex(const QWidget* root) {
  const QList<QWidget*> widgets = root->findChildren<QWidget*>();
  m_byName.reserve(widgets.size());
  // Of two widgets of one name the first the walk meets is kept; the window's control
  // names are unique, so that never decides anything there.
  for (QWidget* widget : widgets) {
    const QString name = widget->objectName();
    if (!name.isEmpty() && !m_byName.contains(name)) m_byName.insert(name, widget);
  }
}

QWidget* ControlIndex::at(const QString& name) const {
  QWidget* widget = m_byName.value(name);
  if (widget == nullptr) qFatal("no control named %s", qPrintable(name));
  return widget;
}

}  // namespace quill::ui
