// The seven pages: their controls' places, fonts and contents, the binding of every
// control to its member of the record, the magic scroller and the medallion toggle.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>

#include "editor_pages.h"
#include "shown_editor.h"
#include "tab_strip.h"

using quill::testing::ShownEditor;

namespace {

// The record's text member of a control, by the control's name.
const quill::TextMember* textMember(quill::EditorFields& fields, const QString& control) {
  // Stays null when no text member's full name matches the control.
  const quill::TextMember* found = nullptr;
  quill::forEachMember(
      fields, [&](std::string_view name, std::optional<std::size_t> index, auto& member) {
        // The lambda is instantiated for the type of each member the record passes in, ticks and
        // lists included. The compile-time test drops the body for the other types, whose address
        // could not be assigned to found.
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, quill::TextMember>) {
          QString full = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
          // A member of an array arrives as a bare name plus its index, so txtMagic with index 9
          // becomes "txtMagic(9)", the spelling the widgets use as objectName.
          if (index) full += QStringLiteral("(%1)").arg(*index);
          if (full == control) found = &member;
        }
      });
  return found;
}

// Asks the bar's own style where a part lies, in the bar's coordinates, so clicks and drags hit
// the arrows and the thumb whatever their size. QScrollBar keeps its initStyleOption protected,
// hence the option is filled from the public getters.
QRect subControl(QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.subControls = QStyle::SC_All;
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  // The style places the thumb by sliderPosition, which can differ from value while a drag is
  // under way on a bar without tracking.
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  // The magic scroller's values fall from -120 at the top to -1440 at the bottom. This flag tells
  // the style at which end the smallest value sits, and so where the thumb goes.
  option.upsideDown = bar->invertedAppearance();
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

}  // namespace

// Each test builds its own ShownEditor on the stack, finds controls by objectName and compares
// them with the record, the page table or fixed pixels, so no state passes from one test to the
// next. Tests that send keys or clicks first wait for ready(); those that only read contents or
// geometry do without it.
class PagesTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after every test function and every data row. The test's local editor is
  // destroyed by then, so a window found here has outlived its test.
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  // What the user types becomes the member's text through the record's rules, and the box
  // shows the same text as the member.
  void typedTextFollowsTheRules_data() {
    // The column names and types must match the QFETCH lines of the test function, or the fetch
    // fails at run time.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("300 in txtStr becomes 255") << "txtStr"
                                               << "300"
                                               << "255";
    QTest::newRow("-4 in txtStr becomes 0") << "txtStr"
                                            << "-4"
                                            << "0";
    // Text that is not a number passes the limit rule untouched.
    QTest::newRow("abc in txtStr stays") << "txtStr"
                                         << "abc"
                                         << "abc";
    QTest::newRow("40000 in txtHPL becomes 32767") << "txtHPL"
                                                   << "40000"
                                                   << "32767";
    QTest::newRow("32767 in txtHPR stays") << "txtHPR"
                                           << "32767"
                                           << "32767";
    // The exponent form counts as a number: 1e3 is 1000, which is above 255. The letter alone does
    // not exempt it as it does in abc.
    QTest::newRow("1e3 in txtLuck becomes 255") << "txtLuck"
                                                << "1e3"
                                                << "255";
    QTest::newRow("100000 in txtGold becomes 99999") << "txtGold"
                                                     << "100000"
                                                     << "99999";
    // Five characters that do not form a number, so they are neither cut back to the leading 9 nor
    // raised to the limit.
    QTest::newRow("9A000 in txtGold stays") << "txtGold"
                                            << "9A000"
                                            << "9A000";
    QTest::newRow("1000 in txtMagStones becomes 999") << "txtMagStones"
                                                      << "1000"
                                                      << "999";
    QTest::newRow("256 in txtPDef becomes 255") << "txtPDef"
                                                << "256"
                                                << "255";
    QTest::newRow("txtLevel takes two characters") << "txtLevel"
                                                   << "123"
                                                   << "12";
    // Compare -4 in txtStr, which becomes 0: here the minus sign survives and only the length is
    // limited.
    QTest::newRow("txtLevel has no limit rule") << "txtLevel"
                                                << "-1"
                                                << "-1";
    // The second key is refused by length, so 10 leaves its first digit, not a number brought down
    // to a limit.
    QTest::newRow("txtMagic takes one character") << "txtMagic(0)"
                                                  << "10"
                                                  << "1";
    QTest::newRow("txtMagic(9) likewise") << "txtMagic(9)"
                                          << "75"
                                          << "7";
  }
  void typedTextFollowsTheRules() {
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    ShownEditor editor;
    QVERIFY(editor.ready());
    auto* box = editor.control<QLineEdit>(control);
    QVERIFY(box != nullptr);
    box->setFocus();
    // The keys arrive one by one, so the box passes through 3 and 30 before 300. No Enter or
    // change of focus follows, so the corrected text must be there as soon as the last key is
    // handled.
    QTest::keyClicks(box, typed);
    QCOMPARE(box->text(), shown);
    // The box alone could look right while the record held the raw text, so the member is checked
    // as well.
    QCOMPARE(quill::testing::toQString(textMember(editor.editor.fields(), control)->text()), shown);
  }

  // Each row of the page table is one tab, one panel with its header and accessible
  // name, and one picture of the documentation.
  void everyRowOfThePageTableIsAPage() {
    ShownEditor shown;
    const quill::ui::TabStrip* tabs = shown.editor.tabStrip();
    // A failed comparison leaves the function, so the loop never asks for a tab that is not there.
    QCOMPARE(tabs->count(), static_cast<int>(quill::ui::kEditorPages.size()));
    for (std::size_t i = 0; i < quill::ui::kEditorPages.size(); ++i) {
      const quill::ui::EditorPage& row = quill::ui::kEditorPages[i];
      const QString page = QStringLiteral("picOptions(%1)").arg(i);
      QCOMPARE(tabs->tabText(static_cast<int>(i)), QString::fromUtf8(row.caption));
      QCOMPARE(shown.control(page)->accessibleName(), QString::fromUtf8(row.accessibleName));
      // Label1(n) stands on page n + 1. For page 0 the unsigned i - 1 wraps to a huge number, no
      // control has that name and header is null, which fits a row without a header.
      const auto* header = shown.control<QLabel>(QStringLiteral("Label1(%1)").arg(i - 1));
      // Holds in both directions: a row with a header needs its label on this very page, and a row
      // without one must not find a label here.
      QCOMPARE(header != nullptr && header->parentWidget()->objectName() == page,
               row.header.has_value());
      if (header != nullptr) QCOMPARE(header->text(), QString::fromUtf8(row.header->caption));
      QVERIFY2(QFile::exists(QStringLiteral(QUILL_SOURCE_DIR "/docs/") + row.picture), row.picture);
    }
  }

  void picksAndTicksGoIntoTheRecord() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    quill::EditorFields& fields = shown.editor.fields();

    auto* weapon = shown.control<QComboBox>(QStringLiteral("cboWeapons(5)"));
    QVERIFY(!weapon->isEditable());
    // With nothing picked yet, one step down lands on the first entry, position 0.
    QTest::keyClick(weapon, Qt::Key_Down);
    QCOMPARE(fields.cboWeapons[5].position(), std::optional<std::size_t>(0));
    QTest::keyClick(weapon, Qt::Key_End);
    QCOMPARE(fields.cboWeapons[5].text(), std::string_view("159-BlockRod"));
    QCOMPARE(weapon->currentText(), QStringLiteral("159-BlockRod"));

    auto* status = shown.control<QCheckBox>(QStringLiteral("chkStatus"));
    QTest::mouseClick(status, Qt::LeftButton);
    QVERIFY(fields.chkStatus);
    auto* magic = shown.control<QCheckBox>(QStringLiteral("chkMagic(3)"));
    QTest::keyClick(magic, Qt::Key_Space);
    QVERIFY(fields.chkMagic[3]);
    // The second press shows that clearing a tick reaches the record too, not just setting it.
    QTest::keyClick(magic, Qt::Key_Space);
    QVERIFY(!fields.chkMagic[3]);
  }

  void listsHoldTheirFamilysEntries_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("first");
    // Slots 10 and 11 belong to one control array but to different families: the normal items end
    // at 10 and the scenario items begin at 11, so this row and the next check both sides of that
    // border.
    QTest::newRow("normal items") << "cboItems(10)" << 11 << "16-S. Bulb";
    QTest::newRow("scenario items") << "cboItems(11)" << 45 << "50-Crystal Thread";
    QTest::newRow("weapons") << "cboWeapons(0)" << 25 << "128-Hex Rod";
    QTest::newRow("armors") << "cboArmors(11)" << 21 << "160-Cloths";
  }
  void listsHoldTheirFamilysEntries() {
    QFETCH(QString, control);
    QFETCH(int, entries);
    QFETCH(QString, first);
    ShownEditor shown;
    const auto* list = shown.control<QComboBox>(control);
    QCOMPARE(list->count(), entries);
    QCOMPARE(list->itemText(0), first);
  }

  void twoClicksOnTheMedallionButtonBringBackOff() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* button = shown.control<QPushButton>(QStringLiteral("cmdMed"));
    // A reference into the live record, so each isOn() below sees the effect of the click before
    // it.
    const quill::MedallionToggle& toggle = shown.editor.fields().cmdMed;
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("All Medalions            ON"));
    QVERIFY(toggle.isOn());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("All Medalions            OFF"));
    QVERIFY(!toggle.isOn());
  }

  void magicScrollerMovesTheRows() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* scroller = shown.control<QScrollBar>(QStringLiteral("VScroll1"));
    const QWidget* rows = shown.control(QStringLiteral("picCon"));

    // -120 at the top: the thumb starts against the top arrow and the first row lines up
    // with the viewport's top edge.
    QCOMPARE(scroller->value(), -120);
    QCOMPARE(subControl(scroller, QStyle::SC_ScrollBarSlider).top(),
             subControl(scroller, QStyle::SC_ScrollBarGroove).top());
    // At 15 twips to the pixel, -120 twips is -8 pixels.
    QCOMPARE(rows->pos(), QPoint(-8, -8));

    // The bottom arrow and the Down key each move one twip down, the top arrow back up.
    QTest::mouseClick(scroller, Qt::LeftButton, {},
                      subControl(scroller, QStyle::SC_ScrollBarAddLine).center());
    QCOMPARE(scroller->value(), -121);
    QTest::keyClick(scroller, Qt::Key_Down);
    QCOMPARE(scroller->value(), -122);
    QTest::mouseClick(scroller, Qt::LeftButton, {},
                      subControl(scroller, QStyle::SC_ScrollBarSubLine).center());
    QCOMPARE(scroller->value(), -121);
    // -121 twips is about -8.07 pixels, which still lands on -8.
    QCOMPARE(rows->pos(), QPoint(-8, -8));  // less than a pixel
    QTest::keyClick(scroller, Qt::Key_End);
    QCOMPARE(scroller->value(), -1440);
    QTest::keyClick(scroller, Qt::Key_Home);
    QCOMPARE(scroller->value(), -120);

    // Dragging the thumb to the bottom moves the rows while it is held.
    const QPoint grip = subControl(scroller, QStyle::SC_ScrollBarSlider).center();
    // Aiming 20 pixels past the groove makes the thumb stop at its limit, wherever inside it the
    // grip was taken.
    const QPoint bottom(grip.x(), subControl(scroller, QStyle::SC_ScrollBarGroove).bottom() + 20);
    QTest::mousePress(scroller, Qt::LeftButton, {}, grip);
    // A move has no button of its own, but the held buttons must include the left one, since
    // QScrollBar ignores moves without it. sendEvent delivers at once, so the value can be checked
    // on the next line.
    QMouseEvent drag(QEvent::MouseMove, bottom, scroller->mapToGlobal(bottom), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(scroller, &drag);
    QCOMPARE(scroller->value(), -1440);
    // -1440 / 15 = -96. The rows are 3735 twips high and the viewport 2295, so at -1440 the last
    // row's end meets the viewport's bottom edge exactly.
    QCOMPARE(rows->pos(), QPoint(-8, -96));
    QTest::mouseRelease(scroller, Qt::LeftButton, {}, bottom);
    QCOMPARE(rows->pos(), QPoint(-8, -96));

    // Page switches leave the scroll position as it is.
    auto* tabs = shown.control<QTabBar>(QStringLiteral("tbsOptions"));
    tabs->setCurrentIndex(0);
    // Index 5 is the page that holds the scroller, so it has been left and shown again before the
    // check.
    tabs->setCurrentIndex(5);
    QCOMPARE(scroller->value(), -1440);
  }

  // The substitute face sets every label inside the box the layout gives it, clear of the
  // field beside it; check boxes and the button hold their captions whole.
  void labelsFitTheirBoxes() {
    ShownEditor shown;
    const QWidget* client = shown.editor.centralWidget();
    const QList<QLabel*> labels = client->findChildren<QLabel*>();
    // Keeps the loop from passing on an empty list. The layout has 19 lblEditor and six Label1
    // labels, 25 in all, before Image1.
    QVERIFY(labels.size() >= 25);
    for (const QLabel* label : labels) {
      if (label->text().isEmpty()) continue;  // Image1
      const QString name = label->objectName();
      // QFontInfo reports the face really in use, while font() only repeats what was asked for, so
      // a face that failed to load shows up here.
      QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("PT Sans"));
      const QFontMetrics metrics(label->font());
      QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(name));
      QVERIFY2(metrics.boundingRect(label->text()).height() <= label->height() + 1,
               qPrintable(name));
      // Siblings share one parent, so their geometries are in the same coordinates and can be
      // intersected directly.
      for (const QWidget* field :
           label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Skips the label itself as well, which would otherwise overlap itself.
        if (qobject_cast<const QLabel*>(field) != nullptr) continue;
        QVERIFY2(!field->geometry().intersects(label->geometry()),
                 qPrintable(name + " overlaps " + field->objectName()));
      }
    }
    for (const QCheckBox* check : client->findChildren<QCheckBox*>()) {
      QStyleOptionButton option;
      option.initFrom(check);
      option.text = check->text();
      // The tick box takes part of the width, so the caption is measured against the contents area
      // and not the whole widget.
      const QRect caption =
          check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
      QVERIFY2(check->fontMetrics().horizontalAdvance(check->text()) <= caption.width(),
               qPrintable(check->objectName()));
    }
    const auto* button = shown.control<QPushButton>(QStringLiteral("cmdMed"));
    QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width());
  }

  // A few places that the layout derives from formulas, checked in pixels (15 twips each).
  void placesOfDerivedControls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    // Scenario items run backwards: 22 takes place 22 - 22 = 0. Its left is 120 / 15 = 8, its top
    // 360 / 15 = 24, its size 1455 / 15 = 97 by 315 / 15 = 21.
    QTest::newRow("cboItems(22) at the top left") << "cboItems(22)"
                                                  << "picOptions(2)" << QRect(8, 24, 97, 21);
    // Index 11 takes place 6 + 16 - 11 = 11, the sixth row of the right column: left 1680 / 15 =
    // 112, top (360 + 5 * 360) / 15 = 144.
    QTest::newRow("cboItems(11) at the bottom right") << "cboItems(11)"
                                                      << "picOptions(2)" << QRect(112, 144, 97, 21);
    QTest::newRow("cboItems(10) ends the right column")
        << "cboItems(10)"
        << "picOptions(1)" << QRect(112, 120, 97, 21);
    QTest::newRow("cboArmors(11)") << "cboArmors(11)"
                                   << "picOptions(4)" << QRect(112, 144, 97, 21);
    // The left of 400 twips is 26.67 pixels and rounds to 27; the other three values divide
    // evenly.
    QTest::newRow("Picture2") << "Picture2"
                              << "picOptions(5)" << QRect(27, 24, 145, 153);
    QTest::newRow("VScroll1") << "VScroll1"
                              << "picOptions(5)" << QRect(176, 24, 17, 153);
    // Measured inside picCon, so scrolling does not change it: the top is (120 + 9 * 360) / 15 =
    // 224.
    QTest::newRow("the last magic row") << "txtMagic(9)"
                                        << "picCon" << QRect(128, 224, 17, 19);
    QTest::newRow("chkSItems(4)") << "chkSItems(4)"
                                  << "picOptions(6)" << QRect(40, 120, 129, 17);
    QTest::newRow("cmdMed") << "cmdMed"
                            << "picOptions(6)" << QRect(24, 144, 161, 25);
    QTest::newRow("Image1 at its natural size") << "Image1"
                                                << "picOptions(0)" << QRect(160, 0, 54, 42);
  }
  void placesOfDerivedControls() {
    QFETCH(QString, control);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    ShownEditor shown;
    const QWidget* widget = shown.control(control);
    QVERIFY(widget != nullptr);
    // geometry() is relative to the parent, so the rectangle means nothing until the parent is
    // known to be the right one.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), place);
  }

  void itemsPageLeavesItsLastPlaceEmpty() {
    ShownEditor shown;
    const QWidget* items = shown.control(QStringLiteral("picOptions(1)"));
    QCOMPARE(items->findChildren<QComboBox*>().size(), 11);
    // A twelfth list would cover x 112 to 208 and y 144 to 164, and this point lies inside that
    // area.
    QCOMPARE(items->childAt(QPoint(150, 154)), nullptr);
  }

  void magicRowsAreLabelledOneToNineThenZero() {
    ShownEditor shown;
    QCOMPARE(shown.control<QLabel>(QStringLiteral("lblEditor(9)"))->text(),
             QStringLiteral("Magic #1:"));
    QCOMPARE(shown.control<QLabel>(QStringLiteral("lblEditor(17)"))->text(),
             QStringLiteral("Magic #9:"));
    QCOMPARE(shown.control<QLabel>(QStringLiteral("lblEditor(18)"))->text(),
             QStringLiteral("Magic #0:"));
    QCOMPARE(shown.control<QLabel>(QStringLiteral("Label1(3)"))->text(),
             QStringLiteral("Armors & Cloths"));
  }

  void heroPictureHasATransparentBackground() {
    ShownEditor shown;
    const QPixmap picture = shown.control<QLabel>(QStringLiteral("Image1"))->pixmap();
    QCOMPARE(picture.size(), QSize(54, 42));
    const QImage image = picture.toImage();
    // An image without an alpha channel reports every pixel as opaque, and one with a channel may
    // still be opaque throughout, so both the channel and a corner pixel are checked.
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
  }
};

// Supplies main() with the application object and runs the slots. As the Q_OBJECT class lives in a
// .cpp file, its moc output has to be included below.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
