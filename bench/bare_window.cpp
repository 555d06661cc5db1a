// The start-up baseline: a bare QMainWindow with a one-item menu bar, started as the
// editor's own main() starts its window.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.menuBar()->addMenu(QStringLiteral("&File"));
  window.show();
  return QApplication::exec();
}
