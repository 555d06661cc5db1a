// Every control of the main window takes the place and size the layout gives it, in the
// three ways a user meets it: where it is drawn, where it answers a click, and the place
// assistive tools such as screen magnifiers and screen readers are told.
#include <QAbstractButton>
#include <QAccessible>

#include "shown_editor.h"
#include "twips.h"
#include "window_layout.h"

using quill::testing::ShownEditor;
using quill::testing::SpecifiedPlace;

class ControlSizesTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void everyControlTakesItsSpecifiedBox() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    for (const SpecifiedPlace& place : quill::testing::specifiedPlaces()) {
      const QString& name = place.control;
      QWidget* widget = shown.control(name);
      QVERIFY2(widget != nullptr, qPrintable(name));
      QCOMPARE(widget->parentWidget()->objectName(), place.parent);
      const QRect box =
          quill::ui::TwipRect{place.left, place.top, place.width, place.height}.toPixels();
      QVERIFY2(widget->geometry() == box, qPrintable(name));

      const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), box.size());
      QVERIFY2(QAccessible::queryAccessibleInterface(widget)->rect() == onScreen,
               qPrintable(name + " is told to assistive tools by another box"));
    }
  }

  // A click anywhere in a check box or the button presses it, up to its box's far edge.
  void buttonsAnswerOverTheirWholeBox() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    QList<QAbstractButton*> buttons;
    for (const SpecifiedPlace& place : quill::testing::specifiedPlaces())
      if (auto* button = shown.control<QAbstractButton>(place.control)) buttons << button;
    QCOMPARE(buttons.size(), 1 + 10 + 5 + 1);
    for (QAbstractButton* button : buttons) {
      const QRect box = button->rect();
      for (const QPoint corner : {box.topRight(), box.bottomRight(), box.bottomLeft()}) {
        int clicks = 0;
        const auto counting =
            connect(button, &QAbstractButton::clicked, this, [&clicks] { ++clicks; });
        QTest::mouseClick(button, Qt::LeftButton, {}, corner);
        disconnect(counting);
        QVERIFY2(clicks == 1, qPrintable(button->objectName()));
      }
    }
  }
};

QTEST_MAIN(ControlSizesTest)
#include "control_sizes_test.moc"
