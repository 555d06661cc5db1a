/*
 * Each busy call stacks another wait cursor, so the reset pops until no override is left.
 */
#include "busy_pointer.h"

#include <QApplication>

namespace quill::ui {

void ApplicationBusyPointer::setBusy() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void ApplicationBusyPointer::setDefault() {
  while (QApplication::overrideCursor() != nullptr)
    QApplication::restoreOverrideCursor();
}

}  // namespace quill::ui
