#include "application_identity.h"

#include <QGuiApplication>

namespace quill::ui {

void setApplicationIdentity() {
  // The class of the window on X11, whichever path the program was started by; the
  // desktop entry names it as its StartupWMClass.
  QCoreApplication::setApplicationName(QStringLiteral("quillmere-editor"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUILL_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.quillmere.Editor"));
}

}  // namespace quill::ui
