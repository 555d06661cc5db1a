#pragma once

#include <QMainWindow>
#include <QMenuBar>
#include <QStringList>
#include <QTabBar>

namespace quill::testing {

// The place of every named control of a window, of each tab and of each menu title, in
// device-independent pixels from the window's top left, one line each: what must stay
// the same on a screen of any density.
inline QStringList describeLayout(QMainWindow& window) {
  const auto line = [&window](const QString& what, const QWidget* on, QRect rect) {
    rect.moveTopLeft(on->mapTo(&window, rect.topLeft()));
    return QStringLiteral("%1 %2,%3 %4x%5")
        .arg(what)
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
  };
  QStringList lines{line(QStringLiteral("window"), &window, window.rect())};
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->objectName().isEmpty() || widget->window() != &window) continue;
    lines << line(widget->objectName(), widget, widget->rect());
  }
  for (const QTabBar* tabs : window.findChildren<QTabBar*>())
    for (int i = 0; i < tabs->count(); ++i)
      lines << line(QStringLiteral("tab ") + tabs->tabText(i), tabs, tabs->tabRect(i));
  for (QAction* action : window.menuBar()->actions())
    lines << line(QStringLiteral("menu ") + action->text(), window.menuBar(),
                  window.menuBar()->actionGeometry(action));
  return lines;
}

}  // namespace quill::testing
