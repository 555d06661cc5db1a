#include "toolkit_settings.h"

#include <QSettings>

namespace quill::ui {

void keepNoToolkitSettings() {
  // A device, not a folder: no folder or file can be made under it, by any user, so a
  // save fails quietly (QSettings reports it only through its status) and a read finds
  // nothing. Within a run the file dialog still starts in the last folder it was in.
  const QString nowhere = QStringLiteral("/dev/null");
  for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, nowhere);
}

}  // namespace quill::ui
