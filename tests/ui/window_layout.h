#pragma once

#include <QMainWindow>
#include <QMenuBar>
#include <QStringList>
#include <QTabBar>
#include <vector>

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

// A control's place as the layout states it: left, top, width and height in twips from
// the top left of its parent's client area.
struct SpecifiedPlace {
  QString control;
  QString parent;
  int left;
  int top;
  int width;
  int height;
};

// Every control of the main window's client area and of its pages at its stated place,
// with the Magic rows where they stand inside picCon.
inline std::vector<SpecifiedPlace> specifiedPlaces() {
  std::vector<SpecifiedPlace> places{{"tbsOptions", "client", 120, 120, 3495, 3135}};
  for (int page = 0; page < 7; ++page)
    places.push_back({QStringLiteral("picOptions(%1)").arg(page), "client", 240, 480, 3255, 2655});
  const auto on = [&places](const char* parent, std::initializer_list<SpecifiedPlace> rows) {
    for (SpecifiedPlace row : rows) {
      row.parent = QString::fromLatin1(parent);
      places.push_back(row);
    }
  };
  on("picOptions(0)",
     {
         {"lblEditor(0)", {}, 0, 120, 435, 195},     {"txtLevel", {}, 600, 120, 495, 285},
         {"Image1", {}, 2400, 0, 810, 630},          {"lblEditor(1)", {}, 0, 480, 270, 195},
         {"txtHPL", {}, 600, 480, 735, 285},         {"txtHPR", {}, 1440, 480, 735, 285},
         {"lblEditor(2)", {}, 0, 840, 780, 195},     {"txtPStr", {}, 840, 840, 495, 285},
         {"lblEditor(3)", {}, 1560, 840, 780, 195},  {"txtPDef", {}, 2520, 840, 615, 285},
         {"lblEditor(4)", {}, 0, 1320, 645, 195},    {"txtStr", {}, 840, 1320, 495, 285},
         {"lblEditor(5)", {}, 1560, 1320, 645, 195}, {"txtDefense", {}, 2520, 1320, 615, 285},
         {"lblEditor(6)", {}, 0, 1800, 405, 195},    {"txtLuck", {}, 600, 1800, 495, 285},
         {"lblEditor(7)", {}, 1320, 1800, 375, 195}, {"txtGold", {}, 1800, 1800, 1335, 285},
         {"chkStatus", {}, 0, 2280, 1095, 255},      {"lblEditor(8)", {}, 1320, 2280, 855, 195},
         {"txtMagStones", {}, 2400, 2280, 735, 285},
     });
  on("picOptions(1)", {{"Label1(0)", {}, 960, 0, 1410, 300}});
  on("picOptions(2)", {{"Label1(1)", {}, 960, 0, 1605, 300}});
  on("picOptions(3)", {{"Label1(2)", {}, 1200, 0, 1020, 300}});
  on("picOptions(4)", {{"Label1(3)", {}, 840, 0, 1725, 300}});
  on("picOptions(5)", {{"Label1(4)", {}, 1200, 0, 630, 300}});
  on("picOptions(6)", {{"Label1(5)", {}, 1080, 0, 1125, 300}});
  // The lists: two columns at left 120 and 1680, six places each from top 360 in steps
  // of 360, each 1455 by 315. Member n of a family takes place n, down the left column
  // first; the scenario items run against their indexes, 22 at the top left.
  const auto list = [&places](const char* family, int index, const char* page, int place) {
    places.push_back({QStringLiteral("%1(%2)").arg(QLatin1String(family)).arg(index),
                      QString::fromLatin1(page), place < 6 ? 120 : 1680, 360 + 360 * (place % 6),
                      1455, 315});
  };
  for (int n = 0; n <= 10; ++n)
    list("cboItems", n, "picOptions(1)", n);
  for (int n = 11; n <= 22; ++n)
    list("cboItems", n, "picOptions(2)", n >= 17 ? 22 - n : 6 + 16 - n);
  for (int n = 0; n <= 11; ++n) {
    list("cboWeapons", n, "picOptions(3)", n);
    list("cboArmors", n, "picOptions(4)", n);
  }
  on("picOptions(5)",
     {{"Picture2", {}, 400, 360, 2175, 2295}, {"VScroll1", {}, 2640, 360, 255, 2295}});
  on("Picture2", {{"picCon", {}, -120, -120, 2415, 3735}});
  for (int k = 0; k < 10; ++k) {
    const int top = 120 + 360 * k;
    on("picCon", {{QStringLiteral("chkMagic(%1)").arg(k), {}, 120, top, 855, 255},
                  {QStringLiteral("lblEditor(%1)").arg(9 + k), {}, 1080, top, 720, 195},
                  {QStringLiteral("txtMagic(%1)").arg(k), {}, 1920, top, 255, 285}});
  }
  for (int k = 0; k < 5; ++k)
    on("picOptions(6)",
       {{QStringLiteral("chkSItems(%1)").arg(k), {}, 600, 360 + 360 * k, 1935, 255}});
  on("picOptions(6)", {{"cmdMed", {}, 360, 2160, 2415, 375}});
  return places;
}

}  // namespace quill::testing
