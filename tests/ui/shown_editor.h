#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <memory>

#include "files/state_lock.h"
#include "frm_editor.h"
#include "open_dialog.h"

namespace quill::testing {

// Stands in for the open dialog: gives the answers a test queued, one per showing, and
// counts the showings. A null text, or no answer left, is a cancel.
class ScriptedOpenDialog final : public ui::OpenDialog {
 public:
  static inline const QString kCancel;

  std::optional<QString> ask(QWidget*, const QString& lastPath) override {
    ++asked;
    lastPaths.push_back(lastPath);
    const QString answer = answers.isEmpty() ? kCancel : answers.takeFirst();
    if (answer.isNull()) return std::nullopt;
    return answer;
  }

  QStringList answers;
  std::vector<QString> lastPaths;
  int asked = 0;
};

// A main window shown and active, with the scripted dialog in place of the real one.
struct ShownEditor {
  explicit ShownEditor(std::chrono::milliseconds lockWait = StateLock::kDefaultWait)
      : editor(nullptr, lockWait) {
    auto scripted = std::make_unique<ScriptedOpenDialog>();
    dialog = scripted.get();
    editor.setOpenDialog(std::move(scripted));
    editor.show();
    editor.activateWindow();
  }
  // Shortcuts reach only the active window.
  bool ready() {
    return QTest::qWaitForWindowExposed(&editor) && QTest::qWaitForWindowActive(&editor);
  }

  template <class Widget = QWidget>
  Widget* control(const QString& name) const {
    return editor.findChild<Widget*>(name);
  }

  frmEditor editor;
  ScriptedOpenDialog* dialog = nullptr;
};

inline QString toQString(const std::string& text) {
  return QString::fromStdString(text);
}

// Fails when a test left any window behind, on screen or hidden: every window a test
// makes is gone by its end.
inline bool noWindowLeftOpen() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (const QWidget* window : windows)
    qWarning("window left behind: %s (%s, %s)", qPrintable(window->objectName()),
             window->metaObject()->className(), window->isVisible() ? "shown" : "hidden");
  return windows.isEmpty();
}

}  // namespace quill::testing
