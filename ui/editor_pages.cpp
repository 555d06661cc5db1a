#include "editor_pages.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "art.h"
#include "check_box_area.h"
#include "control_names.h"
#include "editor_fonts.h"
#include "inverted_scroll_bar.h"
#include "slot_list.h"
#include "twips.h"

namespace quill::ui {

namespace {

constexpr TwipRect kPageRect{240, 480, 3255, 2655};

enum class Kind { Label, TextBox, List, CheckBox, Button, Picture };

struct Control {
  Kind kind;
  QString name;
  QString caption;
  TwipRect rect;
  QString names{};  // for a label: the field it names
};

QWidget* makeControl(const Control& control, QWidget* parent) {
  QWidget* widget = nullptr;
  switch (control.kind) {
    case Kind::Label:
      widget = new QLabel(control.caption, parent);
      break;
    case Kind::TextBox:
      widget = new QLineEdit(parent);
      break;
    case Kind::List:
      widget = new SlotList(parent);
      break;
    case Kind::CheckBox: {
      auto* check = new QCheckBox(control.caption, parent);
      useTheWholeBox(check);
      widget = check;
      break;
    }
    case Kind::Button:
      widget = new QPushButton(control.caption, parent);
      break;
    case Kind::Picture: {
      auto* picture = new QLabel(parent);
      // Shown at its natural size, not stretched, so the panel shows around the figure.
      picture->setPixmap(artPixmap(QStringLiteral("hero")));
      picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = picture;
      break;
    }
  }
  widget->setObjectName(control.name);
  widget->setGeometry(control.rect.toPixels());
  return widget;
}

QWidget* childNamed(QWidget* parent, const QString& name) {
  auto* child = parent->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
  if (child == nullptr) qFatal("no control named %s", qPrintable(name));
  return child;
}

void makeControls(std::initializer_list<Control> controls, QWidget* parent) {
  for (const Control& control : controls)
    makeControl(control, parent);
  // A label is the buddy of the field it names, so that assistive tools read the caption
  // as the field's name. No caption holds an ampersand, so no access key comes with it
  // and the label draws just as a label without a buddy does.
  for (const Control& control : controls)
    if (!control.names.isEmpty())
      qobject_cast<QLabel*>(childNamed(parent, control.name))
          ->setBuddy(childNamed(parent, control.names));
}

QWidget* makePanel(const QString& name, const TwipRect& rect, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(rect.toPixels());
  panel->setAutoFillBackground(true);
  return panel;
}

void makeHeader(std::size_t index, const PageHeader& caption, QWidget* page) {
  auto* header = makeControl({Kind::Label,
                              controlName("Label1", index),
                              QString::fromUtf8(caption.caption),
                              {caption.left, 0, caption.width, 300}},
                             page);
  header->setFont(headerFont());
}

// Two columns of lists, 1455 by 315, six places each from top 360 in steps of 360.
constexpr std::size_t kListRows = 6;
constexpr int kListWidth = 1455;
constexpr int kListHeight = 315;
constexpr std::array<int, 2> kColumnLeft{120, 1680};

TwipRect listPlace(int column, int row) {
  return {kColumnLeft.at(static_cast<std::size_t>(column)), 360 + 360 * row, kListWidth,
          kListHeight};
}

QString makeList(const char* family, std::size_t index, int column, int row, QWidget* page) {
  QString name = controlName(family, index);
  makeControl({Kind::List, name, {}, listPlace(column, row)}, page);
  return name;
}

// Members first to first + count - 1 down the left column, then down the right one; the
// focus follows the index order.
QStringList buildListPage(const char* family, std::size_t first, std::size_t count, QWidget* page) {
  QStringList order;
  for (std::size_t n = 0; n < count; ++n)
    order << makeList(family, first + n, static_cast<int>(n / kListRows),
                      static_cast<int>(n % kListRows), page);
  return order;
}

}  // namespace

namespace page_builders {

QStringList hero(QWidget* page) {
  makeControls(
      {
          {Kind::Label, "lblEditor(0)", "Level:", {0, 120, 435, 195}, "txtLevel"},
          {Kind::TextBox, "txtLevel", {}, {600, 120, 495, 285}},
          {Kind::Picture, "Image1", {}, {2400, 0, 810, 630}},
          {Kind::Label, "lblEditor(1)", "HP:", {0, 480, 270, 195}, "txtHPL"},
          {Kind::TextBox, "txtHPL", {}, {600, 480, 735, 285}},
          {Kind::TextBox, "txtHPR", {}, {1440, 480, 735, 285}},
          {Kind::Label, "lblEditor(2)", "+ Strength:", {0, 840, 780, 195}, "txtPStr"},
          {Kind::TextBox, "txtPStr", {}, {840, 840, 495, 285}},
          {Kind::Label, "lblEditor(3)", "+ Defense:", {1560, 840, 780, 195}, "txtPDef"},
          {Kind::TextBox, "txtPDef", {}, {2520, 840, 615, 285}},
          {Kind::Label, "lblEditor(4)", "Strength:", {0, 1320, 645, 195}, "txtStr"},
          {Kind::TextBox, "txtStr", {}, {840, 1320, 495, 285}},
          {Kind::Label, "lblEditor(5)", "Defense:", {1560, 1320, 645, 195}, "txtDefense"},
          {Kind::TextBox, "txtDefense", {}, {2520, 1320, 615, 285}},
          {Kind::Label, "lblEditor(6)", "Luck:", {0, 1800, 405, 195}, "txtLuck"},
          {Kind::TextBox, "txtLuck", {}, {600, 1800, 495, 285}},
          {Kind::Label, "lblEditor(7)", "Gold:", {1320, 1800, 375, 195}, "txtGold"},
          {Kind::TextBox, "txtGold", {}, {1800, 1800, 1335, 285}},
          {Kind::CheckBox, "chkStatus", "Status Ok", {0, 2280, 1095, 255}},
          {Kind::Label, "lblEditor(8)", "Magistones:", {1320, 2280, 855, 195}, "txtMagStones"},
          {Kind::TextBox, "txtMagStones", {}, {2400, 2280, 735, 285}},
      },
      page);
  return {"txtLevel",   "txtHPL",  "txtHPR",  "txtPStr",      "txtPDef",  "txtStr",
          "txtDefense", "txtLuck", "txtGold", "txtMagStones", "chkStatus"};
}

QStringList normalItems(QWidget* page) {
  return buildListPage("cboItems", 0, EditorFields::kNormalItemSlots, page);
}

QStringList scenarioItems(QWidget* page) {
  // Placed against their index order: the last at the top left, the first at the bottom
  // right, up the right column and then up the left one; the focus follows the index.
  QStringList order;
  for (std::size_t n = 0; n < EditorFields::kScenarioItemSlots; ++n)
    order << makeList("cboItems", EditorFields::kNormalItemSlots + n, n < kListRows ? 1 : 0,
                      static_cast<int>(kListRows - 1 - n % kListRows), page);
  return order;
}

QStringList weapons(QWidget* page) {
  return buildListPage("cboWeapons", 0, EditorFields::kWeaponSlots, page);
}

QStringList armors(QWidget* page) {
  return buildListPage("cboArmors", 0, EditorFields::kArmorSlots, page);
}

QStringList magic(QWidget* page) {
  auto* viewport = makePanel(QStringLiteral("Picture2"), {400, 360, 2175, 2295}, page);
  auto* content = makePanel(QStringLiteral("picCon"), {-120, -120, 2415, 3735}, viewport);
  for (std::size_t k = 0; k < kMagicRows; ++k) {
    const int top = 120 + 360 * static_cast<int>(k);
    makeControls(
        {
            {Kind::CheckBox, controlName("chkMagic", k), "Have it", {120, top, 855, 255}},
            {Kind::Label,
             controlName("lblEditor", 9 + k),
             QStringLiteral("Magic #%1:").arg(magicNumber(k)),
             {1080, top, 720, 195},
             controlName("txtMagic", k)},
            {Kind::TextBox, controlName("txtMagic", k), {}, {1920, top, 255, 285}},
        },
        content);
  }
  auto* scroller = new InvertedScrollBar(page);
  scroller->setObjectName(QStringLiteral("VScroll1"));
  scroller->setGeometry(TwipRect{2640, 360, 255, 2295}.toPixels());
  // The value runs from -120 at the top to -1440 at the bottom.
  scroller->setRange(-1440, -120);
  scroller->setSingleStep(1);
  scroller->setPageStep(1);
  scroller->setValue(-120);
  // The rows follow the value, also while the thumb is dragged: with tracking on, every
  // move of the thumb is a change of the value.
  QObject::connect(scroller, &QScrollBar::valueChanged, content,
                   [content](int value) { content->move(px(-120), px(value)); });
  // From the last row up, each row's box before its count, then the scroller.
  QStringList order;
  for (std::size_t k = kMagicRows; k-- > 0;)
    order << controlName("chkMagic", k) << controlName("txtMagic", k);
  return order << QStringLiteral("VScroll1");
}

QStringList misc(QWidget* page) {
  QStringList order;
  for (std::size_t k = 0; k < EditorFields::kSpecialItemSlots; ++k) {
    makeControl({Kind::CheckBox,
                 controlName("chkSItems", k),
                 QStringLiteral("Have Special Item #%1").arg(k + 1),
                 {600, 360 + 360 * static_cast<int>(k), 1935, 255}},
                page);
    order << controlName("chkSItems", k);
  }
  makeControl({Kind::Button, "cmdMed", {}, {360, 2160, 2415, 375}}, page);
  return order << QStringLiteral("cmdMed");
}

}  // namespace page_builders

BuiltPages buildEditorPages(QWidget* clientArea) {
  BuiltPages built;
  for (std::size_t i = 0; i < kEditorPages.size(); ++i) {
    const EditorPage& page = kEditorPages[i];
    QWidget* panel = makePanel(controlName("picOptions", i), kPageRect, clientArea);
    // The headers are the label array Label1, numbered from the first page that has one.
    if (page.header) makeHeader(i - 1, *page.header, panel);
    built.focusOrder << page.build(panel);
    built.panels[i] = panel;
  }
  // Page 0 on top of page 1, and so on down to the last.
  for (auto panel = built.panels.rbegin(); panel != built.panels.rend(); ++panel)
    (*panel)->raise();
  return built;
}

}  // namespace quill::ui
