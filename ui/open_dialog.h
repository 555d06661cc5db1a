#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QWidget;

namespace quill::ui {

// The modal open dialog of the Open command, behind a seam so that the window's Open
// flow runs without a real dialog: a test answers with a path or with a cancel.
class OpenDialog {
 public:
  static const QString kFilter;  // "Zsnes Saved State Files (*.zs*)"
  // "All supported states (...)": every file name pattern of the format table. Made at
  // the first call, as is filters(): the window's start needs neither.
  static const QString& allStates();
  // kFilter first, then allStates(), then the states of each emulator of the format table
  // that has a filter of its own, and all files.
  static const QStringList& filters();

  virtual ~OpenDialog() = default;
  // Shows the dialog modally over owner. Gives the confirmed full path, or none for a
  // cancel. lastPath is the last confirmed one, empty before the first.
  virtual std::optional<QString> ask(QWidget* owner, const QString& lastPath) = 0;
};

// A folder on this machine in which an emulator keeps its states by default, and the
// name the dialog's side panel gives it: "RetroArch", "RetroArch (Flatpak)".
struct StatePlace {
  QString name;
  QString folder;  // absolute and clean
};

// The emulators' state folders of the format table that exist here, in the table's
// order, each once. "~/" stands for the home folder and a leading "$NAME" for that
// environment variable's value; a folder whose variable is unset, or that is relative
// (kept beside the ROM or under a path the emulator's settings name), is left out.
std::vector<StatePlace> statePlaces();

// The folder of the newest state file in places (or in a folder right under one of
// them); the home folder when there is none.
QString newestStateFolder(const std::vector<StatePlace>& places);

// The entry of filters() that a file is shown under: the emulator's own entry, or
// allStates(), or all files.
QString filterFor(const QString& path);

// Qt's own file dialog (not the desktop's, whose side panel cannot name places): existing
// files only, hidden folders listed, the emulators' state folders in the side panel. The
// first Open starts in the folder of the newest state, on kFilter; a later one on the
// last confirmed file, under the entry it was confirmed with if that shows it, or else
// under its own.
class FileOpenDialog final : public OpenDialog {
 public:
  std::optional<QString> ask(QWidget* owner, const QString& lastPath) override;

 private:
  QString m_confirmed;        // the last path confirmed here
  QString m_confirmedFilter;  // the entry chosen when it was confirmed
};

}  // namespace quill::ui
