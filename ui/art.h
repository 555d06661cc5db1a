#pragma once

#include <QIcon>
#include <QString>

namespace quill::ui {

// An icon of the editor's own artwork, from its 16 and 32 pixel images in the resources.
inline QIcon artIcon(const QString& name) {
  QIcon icon;
  for (const int size : {16, 32})
    icon.addFile(QStringLiteral(":/art/%1-%2.xpm").arg(name).arg(size));
  return icon;
}

}  // namespace quill::ui
