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

// Shows the about box through the About command, runs look on it and always closes it
// through its frame; gives whether the box came up modal and active. look only records
// what it sees, and the test checks that after the command has ended, so that a failed
// check can never leave the box open and the test waiting for it.
bool whileAboutIsOpen(ShownEditor& shown, const std::function<void(quill::frmAbout*)>& look) {
  // Stays false when no modal window came up, when it was of another class, or when it did not
  // become active in time; look does not run then.
  bool active = false;
  // Queued before the trigger because trigger() does not return while the box is open. The
  // function then runs inside the box's own event loop, while the locals it captures by reference
  // are still alive.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<quill::frmAbout*>(modal);
    active = box != nullptr && QTest::qWaitForWindowActive(box);
    if (active) look(box);
    // Closes whatever modal window is up, not just an about box, since an unexpected dialog would
    // keep trigger() from returning too.
    if (modal != nullptr) modal->close();
  });
  shown.editor.findChild<QAction*>(QStringLiteral("mnuFileAbout"))->trigger();
  return active;
}

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after each test function and each data row, so a window left behind is
  // reported against the test that left it.
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void isModalOverTheMainWindowAndCentredOnIt() {
    ShownEditor shown;
    // With the window in the middle, a box centred on the screen would pass as one centred on the
    // window.
    shown.editor.move(37, 61);  // anywhere but the middle of the screen
    QVERIFY(shown.ready());
    // Filled while the box is open and compared after it has closed. The starting values of modal,
    // parent, hasIcon and the dialog count are ones that the checks below reject.
    struct {
      QString name, title;
      bool modal = false;
      QWidget* parent = nullptr;
      QPoint offCentre;
      QSize size;
      Qt::WindowFlags flags;
      bool hasIcon = false;
      QColor background;
      int openDialogsAfterCtrlO = -1;
    } seen;
    QVERIFY2(whileAboutIsOpen(shown,
                              [&](quill::frmAbout* box) {
                                seen.name = box->objectName();
                                seen.title = box->windowTitle();
                                seen.modal = box->isModal();
                                seen.parent = box->parentWidget();
                                seen.offCentre = box->frameGeometry().center() -
                                                 shown.editor.frameGeometry().center();
                                seen.size = box->size();
                                seen.flags = box->windowFlags();
                                seen.hasIcon = !box->windowIcon().isNull();
                                seen.background = box->palette().color(QPalette::Window);
                                // While the box is open, the main window's shortcuts do nothing.
                                QTest::keyClick(box, Qt::Key_O, Qt::ControlModifier);
                                // Has to be read while the box is still open; -1 would mean that
                                // it was never read, 0 that the shortcut asked for no file.
                                seen.openDialogsAfterCtrlO = shown.dialog->asked;
                              }),
             "the About command showed the about box modally");
    QCOMPARE(seen.name, QStringLiteral("frmAbout"));
    QCOMPARE(seen.title, QStringLiteral("About Quillmere Editor v1.2"));
    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, &shown.editor);
    // The length is the sum of both axes, which leaves room for the rounding of center() to whole
    // pixels: an offset of (1, 1) gives 2 and passes, (2, 1) gives 3 and fails.
    QVERIFY2(seen.offCentre.manhattanLength() <= 2, "centred over the main window");
    QCOMPARE(seen.size, QSize(255, 199));
    QVERIFY(!(seen.flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(seen.hasIcon);
    QCOMPARE(seen.background, QColor(Qt::black));
    QCOMPARE(seen.openDialogsAfterCtrlO, 0);
  }

  // Qt has separate codes for the main Enter key (Key_Return) and the keypad one (Key_Enter), so
  // both need a row.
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
    bool stillOpen = false;
    QString text;
    QVERIFY(whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
      auto* edit = box->findChild<QPlainTextEdit*>(QStringLiteral("txtAbout"));
      // The key goes to the text box and then to the dialog itself, because QDialog by default
      // closes on Escape and presses its default button on Enter.
      QTest::keyClick(edit, Qt::Key(key));
      QTest::keyClick(box, Qt::Key(key));
      // Must be read here: the helper closes the box as soon as this function returns.
      stillOpen = box->isVisible();
      text = edit->toPlainText();
    }));
    QVERIFY(stillOpen);
    // toPlainText() separates lines with a bare line feed, so the pairs are folded first, on a
    // copy because replace() changes the string it is called on.
    QCOMPARE(text,
             QString(quill::frmAbout::kText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  }

  void theTextIsReadOnlyAndEndsInALineBreak() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    // The closing line break yields a last empty element: "a\r\nb\r\n" splits into "a", "b" and
    // "", three elements, just as a text document holds three blocks for it.
    const QStringList lines = quill::frmAbout::kText.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.mid(0, 4),
             (QStringList{"Version 1.2 -> Item Editor Fixed!", "Version 1.1 -> Nasty bugs out!",
                          "Version 1.0 -> Initial Release.", ""}));
    QVERIFY(quill::frmAbout::kText.endsWith(QStringLiteral("\r\n")));
    QVERIFY2(!quill::frmAbout::kText.contains(QRegularExpression(QStringLiteral("[^\r]\n"))),
             "every line ends in a carriage return and a line feed");

    // The first showing leaves the caret at the end, so a box that was kept and shown again would
    // fail the caret check in the second.
    for (int showing = 0; showing < 2; ++showing) {
      struct {
        bool focused = false;
        int caretAtStart = -1;
        int blocks = -1;
        // The expected text is empty, so an empty default could not be told from a value that was
        // read.
        QString lastBlockText{QStringLiteral("unread")};
        int caretBlockAtEnd = -1;
        QString text;
      } seen;
      QVERIFY(whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
        auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("txtAbout"));
        // Focus may arrive after the window becomes active, so this polls, and gives false when
        // the time runs out.
        seen.focused = QTest::qWaitFor([&] { return QApplication::focusWidget() == text; });
        seen.caretAtStart = text->textCursor().position();
        QTest::keyClicks(text, QStringLiteral("typed"));
        QTest::keyClick(text, Qt::Key_Backspace);
        seen.blocks = text->document()->blockCount();
        // The caret can move onto the empty line after the last line break.
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        seen.lastBlockText = text->textCursor().block().text();
        // Zero when the caret reached the last block: with 5 blocks that is number 4, and 4 - (5 -
        // 1) = 0. A caret that stops short gives a negative number.
        seen.caretBlockAtEnd = text->textCursor().blockNumber() - (seen.blocks - 1);
        seen.text = text->toPlainText();
      }));
      QVERIFY(seen.focused);
      QCOMPARE(seen.caretAtStart, 0);
      QCOMPARE(seen.blocks, lines.size());
      QCOMPARE(seen.lastBlockText, QString());
      QCOMPARE(seen.caretBlockAtEnd, 0);
      // The keys were sent with the caret at 0, so an editable box would now begin with "type",
      // the typed word less the character Backspace took.
      QVERIFY(seen.text.startsWith(lines.first()));
      // A box that was merely hidden would still be found among the window's children.
      QCOMPARE(shown.editor.findChildren<quill::frmAbout*>().size(), 0);
    }
  }

  void theTextBoxRunsPastTheClientAreaAndIsClipped() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    struct Face {
      QString family;
      bool bold = false;
      bool plain = false;  // neither italic, underlined nor struck out
    };
    // The flag, policies and frame start at the opposite of what is expected, so a value left
    // unset fails.
    struct {
      QString title;
      bool titleFits = false;
      QList<Face> faces;
      QRect textPlace;
      bool textInsideBox = true;
      Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAsNeeded;
      Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded;
      QFrame::Shape frame = QFrame::Box;
    } seen;
    QVERIFY(whileAboutIsOpen(shown, [&](quill::frmAbout* box) {
      const auto* title = box->findChild<QLabel*>(QStringLiteral("lblAbout(0)"));
      const auto* text = box->findChild<QPlainTextEdit*>(QStringLiteral("txtAbout"));
      seen.title = title->text();
      seen.titleFits = title->fontMetrics().horizontalAdvance(title->text()) <= title->width();
      for (const QWidget* part :
           {static_cast<const QWidget*>(title), static_cast<const QWidget*>(text)}) {
        // QFontInfo describes the font really in use, so a substitute for a missing family shows
        // up here, where QFont would repeat the requested name.
        const QFontInfo face(part->font());
        seen.faces.push_back(
            {face.family(), face.bold(), !face.italic() && !face.underline() && !face.strikeOut()});
      }
      seen.textPlace = text->geometry();
      seen.textInsideBox = box->rect().contains(text->geometry());
      seen.horizontal = text->horizontalScrollBarPolicy();
      seen.vertical = text->verticalScrollBarPolicy();
      seen.frame = text->frameShape();
    }));
    QCOMPARE(seen.title, QStringLiteral("About: Quillmere"));
    QVERIFY(seen.titleFits);
    QCOMPARE(seen.faces.size(), 2);
    for (const Face& face : seen.faces) {
      QCOMPARE(face.family, QStringLiteral("PT Sans Narrow"));
      QVERIFY(face.bold);
      QVERIFY(face.plain);
    }
    // The right edge is at 8 + 329 = 337 and the bottom at 64 + 185 = 249, beyond a box of 255 by
    // 199, so the next check expects it not to be contained.
    QCOMPARE(seen.textPlace, QRect(8, 64, 329, 185));
    QVERIFY(!seen.textInsideBox);
    QCOMPARE(seen.horizontal, Qt::ScrollBarAlwaysOff);
    QCOMPARE(seen.vertical, Qt::ScrollBarAlwaysOff);
    QCOMPARE(seen.frame, QFrame::NoFrame);
  }
};

// Supplies main() with a QApplication. The moc output is included below it because the Q_OBJECT
// class is defined in this source file rather than in a header.
QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
