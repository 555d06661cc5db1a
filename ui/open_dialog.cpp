#include "open_dialog.h"

#include <QFileDialog>

#include "formats/format_table.h"
#include "toolkit_settings.h"

namespace quill::ui {

const QString OpenDialog::kFilter = QStringLiteral("Zsnes Saved State Files (*.zs*)");

namespace {

QString textOf(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// kFilter, then a filter for each emulator whose states the format table names with the
// patterns of its own, in the table's order, and all files.
QStringList filters() {
  QStringList filters{OpenDialog::kFilter};
  for (const StateSource* source : stateSources()) {
    if (source->filter.empty()) continue;
    filters.append(
        QStringLiteral("%1 States (%2)").arg(textOf(source->name), textOf(source->filter)));
  }
  filters.append(QStringLiteral("All Files (*)"));
  return filters;
}

}  // namespace

const QStringList OpenDialog::kFilters = filters();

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
