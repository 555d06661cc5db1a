#include "open_dialog.h"

#include <QFileDialog>

#include "toolkit_settings.h"

namespace quill::ui {

const QString OpenDialog::kFilter = QStringLiteral("Zsnes Saved State Files (*.zs*)");

std::optional<QString> FileOpenDialog::ask(QWidget* owner, const QString& lastPath) {
  // The dialog saves what it remembers when it is destroyed, at the end of this call.
  keepNoToolkitSettings();
  QFileDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("OSdlg"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(kFilter);
  // Like a common dialog that keeps its last file name, the next Open starts where the
  // last confirmed file lies.
  if (!lastPath.isEmpty()) dialog.selectFile(lastPath);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace quill::ui
