#include <QApplication>

#include "application_identity.h"
#include "frm_editor.h"
#include "startup.h"

int main(int argc, char* argv[]) {
  if (!quill::prepareProcess()) return 1;
  // The editor reads no command line, and neither does Qt: its own options (-platform,
  // -stylesheet, -platformpluginpath and more) would let any caller abort the program,
  // block it before its window or load plugins from a folder. QApplication gets the
  // program's name alone; it keeps a reference to the count, which lives as long as it.
  static char programName[] = "quillmere-editor";
  char* qtArguments[] = {argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr};
  int qtArgumentCount = 1;
  QApplication app(qtArgumentCount, qtArguments);
  quill::ui::setApplicationIdentity();
  quill::frmEditor editor;
  editor.show();
  return QApplication::exec();
}
