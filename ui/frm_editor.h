#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <chrono>
#include <memory>

#include "busy_pointer.h"
#include "editor_pages.h"
#include "files/state_lock.h"
#include "open_dialog.h"
#include "record/editor_fields.h"
#include "record/state_in_use.h"

namespace quill::ui {
class FieldBinding;
class TabStrip;
}  // namespace quill::ui

namespace quill {

// The main window: the File menu and the About command, the tab strip over seven pages,
// the one EditorFields record it shows and the current file it loads and saves.
class frmEditor : public QMainWindow {
  Q_OBJECT

 public:
  // lockWait is how long Open and Save wait for a lock another program holds on the file.
  explicit frmEditor(QWidget* parent = nullptr,
                     std::chrono::milliseconds lockWait = StateLock::kDefaultWait);
  ~frmEditor() override;

  // The seam of the Open command: the dialog that answers it (Qt's file dialog unless a
  // caller, such as a test, puts another in its place).
  void setOpenDialog(std::unique_ptr<ui::OpenDialog> dialog);

  EditorFields& fields() { return m_fields; }
  const QString& currentFile() const { return m_currentFile; }
  ui::TabStrip* tabStrip() const { return m_tabStrip; }
  QWidget* page(int index) const { return m_pages.at(static_cast<std::size_t>(index)); }

  // The commands of the menu bar.
  void open();
  void save();
  void exitProgram();
  void about();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildMenus();
  void applyPageRule();
  void applyNextTabRule(int keyCode, int shiftState);

  EditorFields m_fields;
  QString m_currentFile;
  // The current file in use: it serves its load and every save after it, so that a save
  // compares the file with what the load read and writes nothing over another program's
  // save. None before the first Open.
  std::unique_ptr<StateInUse> m_state;
  std::chrono::milliseconds m_lockWait;
  std::unique_ptr<ui::OpenDialog> m_openDialog;
  ui::ApplicationBusyPointer m_pointer;
  ui::TabStrip* m_tabStrip = nullptr;
  std::array<QWidget*, ui::kPageCount> m_pages{};
  ui::FieldBinding* m_binding = nullptr;
  bool m_placed = false;
};

}  // namespace quill
