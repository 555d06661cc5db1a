#include "art.h"

// The artwork is XPM text, which is C source: compiled in as the arrays it declares, each
// picture is read straight from its lines, with no image reader and so no image format
// plugin loaded to find out what it is.
#include "art/about-16.xpm"
#include "art/about-32.xpm"
#include "art/editor-16.xpm"
#include "art/editor-32.xpm"
#include "art/hero.xpm"

namespace quill::ui {
namespace {

struct Art {
  const char* name;
  const char* const* xpm;
};

const Art kArt[] = {
    {"about-16", about_16},   {"about-32", about_32}, {"editor-16", editor_16},
    {"editor-32", editor_32}, {"hero", hero},
};

}  // namespace

QPixmap artPixmap(const QString& name) {
  for (const Art& art : kArt)
    if (name == QLatin1String(art.name)) return QPixmap(art.xpm);
  // Every name is one of the program's own: another is a mistake in the program.
  qFatal("no artwork named %s", qPrintable(name));
}

QIcon artIcon(const QString& name) {
  QIcon icon;
  for (const int size : {16, 32})
    icon.addPixmap(artPixmap(QStringLiteral("%1-%2").arg(name).arg(size)));
  return icon;
}

}  // namespace quill::ui
