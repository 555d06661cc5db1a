#include "editor_fonts.h"

namespace quill::ui {
namespace {

QFont face(const QString& family, double pointSize) {
  QFont font(family);
  font.setPointSizeF(pointSize);
  // Where the face is missing, fall back to a plain sans serif rather than to whatever
  // the toolkit's default happens to be.
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace

QFont defaultFont() {
  return face(QStringLiteral("PT Sans"), 8);
}

QFont headerFont() {
  return face(QStringLiteral("PT Sans"), 12);
}

QFont tabFont() {
  return face(QStringLiteral("PT Sans Narrow"), 8);
}

QFont aboutFont(double pointSize) {
  QFont font = face(QStringLiteral("PT Sans Narrow"), pointSize);
  font.setWeight(QFont::ExtraBold);
  font.setStretch(QFont::Condensed);
  return font;
}

}  // namespace quill::ui
