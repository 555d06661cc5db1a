// Shows the main window on whatever screen Qt gives it and reports what the HiDPI test
// compares: the layout on standard output, one line per place, and the window's picture
// as a PNG file at the path of the first argument.
#include <QApplication>
#include <QTest>
#include <cstdio>

#include "frm_editor.h"
#include "window_layout.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: quill_ui_layout_probe PICTURE.png\n");
    return 2;
  }
  quill::frmEditor editor;
  editor.show();
  if (!QTest::qWaitForWindowExposed(&editor)) return 1;
  for (const QString& line : quill::testing::describeLayout(editor))
    std::printf("%s\n", qPrintable(line));
  return editor.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
