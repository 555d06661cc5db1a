#include "editor_fonts.h"

#include <QGuiApplication>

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

// QGuiApplication's setter, not QApplication's: that one would also drop the fonts a
// desktop's theme gives classes of widgets (menus, tooltips, item views) and send a
// font change to every widget there is; the widgets built meanwhile already hold the
// very font they would resolve afterwards, so none of them needs telling.
PageFaceAsDefault::PageFaceAsDefault() : m_desktopDefault(QGuiApplication::font()) {
  QGuiApplication::setFont(defaultFont().resolve(m_desktopDefault));
}

PageFaceAsDefault::~PageFaceAsDefault() {
  QGuiApplication::setFont(m_desktopDefault);
}

}  // namespace quill::ui
