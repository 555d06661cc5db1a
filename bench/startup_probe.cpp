// Starts one window as the editor's own main() does and writes one line to its standard
// output the moment the window is exposed, then ends: "frmEditor" starts the editor's
// main window, "BareWindow" a QMainWindow with a one-item menu bar, the baseline. The
// editor's window completes its pages right after its first expose; the probe has it do
// that before ending, so that the peak memory is that of the whole window.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QWindow>
#include <cstring>
#include <functional>
#include <memory>

#include "frm_editor.h"

namespace {

class ExposeWatcher final : public QObject {
 public:
  ExposeWatcher(QWindow* window, std::function<void()> afterExpose)
      : m_window(window), m_afterExpose(std::move(afterExpose)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_reported && watched == m_window && event->type() == QEvent::Expose &&
        m_window->isExposed()) {
      m_reported = true;
      static constexpr char kLine[] = "exposed\n";
      if (::write(STDOUT_FILENO, kLine, sizeof kLine - 1) < 0) QCoreApplication::exit(1);
      if (m_afterExpose) m_afterExpose();
      QCoreApplication::quit();
    }
    return false;
  }

 private:
  QWindow* m_window;
  std::function<void()> m_afterExpose;
  bool m_reported = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  const bool editor = argc == 2 && std::strcmp(argv[1], "frmEditor") == 0;
  const bool bare = argc == 2 && std::strcmp(argv[1], "BareWindow") == 0;
  if (!editor && !bare) return 2;

  QApplication app(argc, argv);
  std::unique_ptr<QMainWindow> window;
  std::function<void()> afterExpose;
  if (editor) {
    window = std::make_unique<quill::frmEditor>();
  } else {
    window = std::make_unique<QMainWindow>();
    window->menuBar()->addMenu(QStringLiteral("&File"));
  }
  // The native window is made before it is shown, so that its first expose is seen.
  window->winId();
  ExposeWatcher watcher(window->windowHandle(), std::move(afterExpose));
  window->windowHandle()->installEventFilter(&watcher);
  window->show();
  return QApplication::exec();
}
