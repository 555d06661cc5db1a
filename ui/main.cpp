#include <QApplication>

#include "frm_editor.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  quill::frmEditor editor;
  editor.show();
  return QApplication::exec();
}
