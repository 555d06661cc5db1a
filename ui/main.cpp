#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "application_identity.h"
#include "base/startup.h"
#include "frm_editor.h"

namespace {

constexpr const char* kNoDisplay =
    "quillmere-editor: no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not "
    "set\n";

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// What Qt said while its platform started, held back until it is known whether it started.
QStringList& startMessages() {
  static QStringList messages;
  return messages;
}

// Qt ends a program whose platform cannot start (a display that does not answer) with an
// abort after lines about plugins; the user is told in one line that the display could
// not be opened, with Qt's first word on why, and the program ends with status 1 instead.
void platformFailed(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    startMessages() << message;
    return;
  }
  const QString cause =
      (startMessages().isEmpty() ? message : startMessages().first()).section('\n', 0, 0);
  std::fprintf(stderr, "quillmere-editor: cannot open the display: %s\n", qPrintable(cause));
  std::_Exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!quill::prepareProcess()) return 1;
  // A platform asked for by name (offscreen, say) needs no display.
  if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  // The editor reads no command line, and neither does Qt: its own options (-platform,
  // -stylesheet, -platformpluginpath and more) would let any caller abort the program,
  // block it before its window or load plugins from a folder. QApplication gets the
  // program's name alone; it keeps a reference to the count, which lives as long as it.
  static char programName[] = "quillmere-editor";
  char* qtArguments[] = {argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr};
  int qtArgumentCount = 1;
  const QtMessageHandler previous = qInstallMessageHandler(platformFailed);
  QApplication app(qtArgumentCount, qtArguments);
  qInstallMessageHandler(previous);
  for (const QString& message : startMessages())
    qWarning("%s", qPrintable(message));
  startMessages().clear();
  quill::ui::setApplicationIdentity();
  quill::frmEditor editor;
  editor.show();
  return QApplication::exec();
}
