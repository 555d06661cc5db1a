// The about box: modal over the main window, centred on it, white on black, not closed by
// Escape or Enter, its text read-only, and built afresh for every showing.
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include <functional>

#include "frm_about.h"
#include "shown_editor.h"

using quill::testing::ShownEditor;

namespace {

// Runs check on the about box once the About command has shown it, then closes the box
// through its frame; returns when the command has ended.
void whileAboutIsOpen(ShownEditor& shown, const std::function<void(quill::frmAbout*)>& check) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<quill::frmAbout*>(QApplication::activeModalWidget());
    if (box != nullptr && QTest::qWaitForWindowActive(box)) {
      check(box);
      ran = true;
      box->close();
    }
  });
  shown.editor.findChild<QAction*>(QStringLiteral("mnuFileAbout"))->trigger();
  QVERIFY2(ran, "the About command showed the about box modally");
}

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void isModalOverTheMainWindowAndCentredOnIt() {
    ShownEditor shown;
    shown.editor.move(37, 61);  // anywhere but the middle of the screen
    QVERIFY(shown.ready());
    whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
      QCOMPARE(box->objectName(), QStringLiteral("frmAbout"));
      QCOMPARE(box->windowTitle(), QStringLiteral("About Quillmere Editor v1.2"));
      QVERIFY(box->isModal());
      QCOMPARE(box->parentWidget(), &shown.editor);
      const QPoint offCentre =
          box->frameGeometry().center() - shown.editor.frameGeometry().center();
      QVERIFY2(offCentre.manhattanLength() <= 2, "centred over the main window");
      QCOMPARE(box->size(), QSize(255, 199));
      QVERIFY(!(box->windowFlags() & Qt::WindowMaximizeButtonHint));
      QVERIFY(!box->windowIcon().isNull());
      QCOMPARE(box->palette().color(QPalette::Window), QColor(Qt::black));

      // While the box is open, the main window's shortcuts do nothing.
      QTest::keyClick(box, Qt::Key_O, Qt::ControlModifier);
      QCOMPARE(shown.dialog->asked, 0);
    });
  }

  void escapeAndEnterLeaveItOpen_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
  }
  void escapeAndEnterLeaveItOpen() {
    QFETCH(int, key);
    ShownEditor shown;
    QVERIFY(shown.ready());
    whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
      auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("txtAbout"));
      QTest::keyClick(text, Qt::Key(key));
      QTest::keyClick(box, Qt::Key(key));
      QVERIFY(box->isVisible());
      QCOMPARE(
          text->toPlainText(),
          QString(quill::frmAbout::kText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    });
  }

  void theTextIsReadOnlyAndEndsInALineBreak() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    const QStringList lines = quill::frmAbout::kText.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.mid(0, 4),
             (QStringList{"Version 1.2 -> Item Editor Fixed!", "Version 1.1 -> Nasty bugs out!",
                          "Version 1.0 -> Initial Release.", ""}));
    QVERIFY(quill::frmAbout::kText.endsWith(QStringLiteral("\r\n")));
    QVERIFY2(!quill::frmAbout::kText.contains(QRegularExpression(QStringLiteral("[^\r]\n"))),
             "every line ends in a carriage return and a line feed");

    for (int showing = 0; showing < 2; ++showing) {
      whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
        auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("txtAbout"));
        QTRY_COMPARE(QApplication::focusWidget(), text);
        QCOMPARE(text->textCursor().position(), 0);
        QTest::keyClicks(text, QStringLiteral("typed"));
        QTest::keyClick(text, Qt::Key_Backspace);
        QCOMPARE(text->document()->blockCount(), lines.size());
        // The caret can move onto the empty line after the last line break.
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(text->textCursor().block().text(), QString());
        QCOMPARE(text->textCursor().blockNumber(), text->document()->blockCount() - 1);
        QVERIFY(text->toPlainText().startsWith(lines.first()));
      });
      QCOMPARE(shown.editor.findChildren<quill::frmAbout*>().size(), 0);
    }
  }

  void theTextBoxRunsPastTheClientAreaAndIsClipped() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
      const auto* title = box->findChild<QLabel*>(QStringLiteral("lblAbout(0)"));
      QCOMPARE(title->text(), QStringLiteral("About: Quillmere"));
      QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
      const QList<const QWidget*> parts{title,
                                        box->findChild<QWidget*>(QStringLiteral("txtAbout"))};
      for (const QWidget* part : parts) {
        const QFontInfo face(part->font());
        QCOMPARE(face.family(), QStringLiteral("PT Sans Narrow"));
        QVERIFY(face.bold());
        QVERIFY(!face.italic() && !face.underline() && !face.strikeOut());
      }
      const auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("txtAbout"));
      QCOMPARE(text->geometry(), QRect(8, 64, 329, 185));
      QVERIFY(!box->rect().contains(text->geometry()));
      QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      QCOMPARE(text->frameShape(), QFrame::NoFrame);
    });
  }
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
