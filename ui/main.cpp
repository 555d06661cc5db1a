#include <QApplication>

#include "application_identity.h"
#include "frm_editor.h"

// The editor reads no command line of its own; QApplication takes Qt's own options.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  quill::ui::setApplicationIdentity();
  quill::frmEditor editor;
  editor.show();
  return QApplication::exec();
}
