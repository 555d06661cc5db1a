#include "check_box_area.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

namespace quill::ui {
namespace {

// The application's style with one change: a check box's click area, which is also the
// place its accessible interface reports, is the whole widget. Drawing goes by the
// indicator, caption and focus areas, which stay as the application's style has them.
class WholeBoxStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget) const override {
    if (element == SE_CheckBoxClickRect && option != nullptr) return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
  }
};

QStyle* wholeBoxStyle() {
  // One for all check boxes, living as long as the application.
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new WholeBoxStyle(QApplication::style()->name());
    style->setParent(qApp);
  }
  return style;
}

}  // namespace

void useTheWholeBox(QCheckBox* check) {
  check->setStyle(wholeBoxStyle());
}

}  // namespace quill::ui
