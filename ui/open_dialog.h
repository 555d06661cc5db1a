#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace quill::ui {

// The modal open dialog of the Open command, behind a seam so that the window's Open
// flow runs without a real dialog: a test answers with a path or with a cancel.
class OpenDialog {
 public:
  static const QString kFilter;  // "Zsnes Saved State Files (*.zs*)"
  // kFilter first, then the states of each emulator of the format table that has a
  // filter of its own, and all files.
  static const QStringList kFilters;

  virtual ~OpenDialog() = default;
  // Shows the dialog modally over owner. Gives the confirmed full path, or none for a
  // cancel. lastPath is the last confirmed one, empty before the first.
  virtual std::optional<QString> ask(QWidget* owner, const QString& lastPath) = 0;
};

// Qt's file dialog: existing files only, with the filters, kFilter chosen.
class FileOpenDialog final : public OpenDialog {
 public:
  std::optional<QString> ask(QWidget* owner, const QString& lastPath) override;
};

}  // namespace quill::ui
