#include "open_dialog.h"

#include <QFileDialog>

#include "toolkit_settings.h"

namespace quill::ui {

const QString OpenDialog::kFilter = QStringLiteral("Zsnes Saved State Files (*.zs*)");

const QStringList OpenDialog::kFilters{
    kFilter,
    QStringLiteral("snes9x States (*.00? *.frz)"),
    QStringLiteral("RetroArch States (*.state*)"),
    QStringLiteral("Mesen 2 States (*.mss)"),
    QStringLiteral("mednafen States (*.mc?)"),
    QStringLiteral("All Files (*)"),
};

std::optional<QString> FileOpenDialog::ask(QWidget* owner, const QString& lastPath) {
  // The dialog saves what it remembers when it is destroyed, at the end of this call.
  keepNoToolkitSettings();
  QFileDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("OSdlg"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The ZSNES filter stays first and chosen; the others name the emulators' own states.
  dialog.setNameFilters(kFilters);
  dialog.selectNameFilter(kFilter);
  // Like a common dialog that keeps its last file name, the next Open starts where the
  // last confirmed file lies.
  if (!lastPath.isEmpty()) dialog.selectFile(lastPath);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace quill::ui
