// Open and Save through the window: the current file, what the fields show after a load,
// what a save writes, cancelled dialogs and the busy pointer. The state files are made by
// the tests, of seeded random bytes in a folder of their own.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "container_fixtures.h"
#include "fixtures.h"
#include "shown_editor.h"
#include "state_offsets.h"

using quill::testing::ShownEditor;
using quill::testing::StateOnDisk;

namespace {

using namespace quill::testing::offsets;
constexpr std::uint64_t kFirstItemSlot = kNormalCodes;  // cboItems(0): code byte, count byte

QString pathOf(const StateOnDisk& state) {
  return QString::fromStdString(state.pathText());
}

// A state whose hero and first item slot hold known values.
void putKnownHero(StateOnDisk& state, std::uint8_t level, std::uint8_t strength) {
  state.put(kLevel, {level});
  state.put(kHpLeft, {0xD2, 0x04});  // 1234
  state.put(kStrength, {strength});
  state.put(kFirstItemSlot, {18, 3});  // 18-L. Bulb
}

void type(ShownEditor& shown, const char* control, const QString& text) {
  auto* box = shown.control<QLineEdit>(QString::fromLatin1(control));
  box->selectAll();
  QTest::keyClicks(box, text);
}

QString shownText(const ShownEditor& shown, const char* control) {
  return shown.control<QLineEdit>(QString::fromLatin1(control))->text();
}

}  // namespace

class FileCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    QVERIFY(quill::testing::noWindowLeftOpen());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void openShowsTheFilesValues() {
    StateOnDisk state;
    putKnownHero(state, 42, 77);
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(pathOf(state));

    QTest::keyClick(&shown.editor, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(shown.dialog->asked, 1);
    QCOMPARE(shown.editor.currentFile(), pathOf(state));
    QCOMPARE(shownText(shown, "txtLevel"), QStringLiteral("42"));
    QCOMPARE(shownText(shown, "txtHPL"), QStringLiteral("1234"));
    QCOMPARE(shownText(shown, "txtStr"), QStringLiteral("77"));
    QCOMPARE(shown.control<QComboBox>(QStringLiteral("cboItems(0)"))->currentText(),
             QStringLiteral("18-L. Bulb"));
    QVERIFY2(state.changed().empty(), "a load writes nothing");
  }

  void anEditThenSaveWritesTheFile() {
    StateOnDisk state;
    putKnownHero(state, 42, 77);
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(pathOf(state));
    shown.editor.open();

    type(shown, "txtStr", QStringLiteral("50"));
    auto* item = shown.control<QComboBox>(QStringLiteral("cboItems(0)"));
    QTest::keyClick(item, Qt::Key_Down);  // 19-P. Cure
    QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);

    QCOMPARE(state.at(kStrength, 1), std::vector<std::uint8_t>{50});
    QCOMPARE(state.at(kStrengthCopy, 1), std::vector<std::uint8_t>{50});
    QCOMPARE(state.at(kFirstItemSlot, 1), std::vector<std::uint8_t>{19});
    QCOMPARE(state.current().size(), state.original().size());
    // The save ends with a reload, whose values the window shows.
    QCOMPARE(shownText(shown, "txtStr"), QStringLiteral("50"));
    QCOMPARE(item->currentText(), QStringLiteral("19-P. Cure"));
  }

  // Texts that a save cannot store as typed: after the save each field shows what the
  // file holds, not what was typed.
  void aSaveShowsWhatTheFileHoldsAfterwards_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("showsAfter");
    QTest::addColumn<std::vector<std::uint8_t>>("stored");
    QTest::newRow("gold with a letter that is no digit: the stored gold is kept")
        << "txtGold" << quint64{kGold} << "12G"
        << "1234" << std::vector<std::uint8_t>{0x34, 0x12, 0x00, 0x00};
    QTest::newRow("a byte field of letters: stored as 0") << "txtLevel" << quint64{kLevel} << "ab"
                                                          << "0" << std::vector<std::uint8_t>{0};
    QTest::newRow("a fraction: stored rounded to even") << "txtStr" << quint64{kStrength} << "2.5"
                                                        << "2" << std::vector<std::uint8_t>{2};
  }
  void aSaveShowsWhatTheFileHoldsAfterwards() {
    QFETCH(QString, control);
    QFETCH(quint64, offset);
    QFETCH(QString, typed);
    QFETCH(QString, showsAfter);
    QFETCH(std::vector<std::uint8_t>, stored);
    StateOnDisk state;
    putKnownHero(state, 42, 77);
    state.put(kGold, {0x34, 0x12, 0x00, 0x00});
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(pathOf(state));
    shown.editor.open();

    type(shown, qPrintable(control), typed);
    QCOMPARE(shownText(shown, qPrintable(control)), typed);
    QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(state.at(offset, stored.size()), stored);
    QCOMPARE(shownText(shown, qPrintable(control)), showsAfter);
  }

  void aLoadShowsClampedValues() {
    StateOnDisk state;
    state.put(kLevel, {150});
    state.put(kHpLeft, {0x40, 0x9C});  // 40000
    ShownEditor shown;
    shown.dialog->answers.push_back(pathOf(state));
    shown.editor.open();
    QCOMPARE(shownText(shown, "txtLevel"), QStringLiteral("15"));
    QCOMPARE(shownText(shown, "txtHPL"), QStringLiteral("32767"));
  }

  void openThenCancelKeepsTheFileAndTheEdits() {
    StateOnDisk state;
    putKnownHero(state, 42, 77);
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers = {pathOf(state), quill::testing::ScriptedOpenDialog::kCancel};
    shown.editor.open();
    type(shown, "txtLuck", QStringLiteral("99"));

    shown.editor.open();
    QCOMPARE(shown.dialog->asked, 2);
    QCOMPARE(shown.dialog->lastPaths.back(), pathOf(state));
    QCOMPARE(shown.editor.currentFile(), pathOf(state));
    QCOMPARE(shownText(shown, "txtLuck"), QStringLiteral("99"));

    shown.editor.save();
    QCOMPARE(state.at(kLuck, 1), std::vector<std::uint8_t>{99});
  }

  void openingBAfterAReplacesAsValuesAndSavesToB() {
    StateOnDisk first(quill::testing::kStateSize, 11);
    StateOnDisk second(quill::testing::kStateSize, 22);
    putKnownHero(first, 10, 20);
    putKnownHero(second, 30, 40);
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers = {pathOf(first), pathOf(second)};
    shown.editor.open();
    type(shown, "txtStr", QStringLiteral("55"));

    shown.editor.open();
    QCOMPARE(shown.editor.currentFile(), pathOf(second));
    QCOMPARE(shownText(shown, "txtLevel"), QStringLiteral("30"));
    QCOMPARE(shownText(shown, "txtStr"), QStringLiteral("40"));

    type(shown, "txtStr", QStringLiteral("66"));
    shown.editor.save();
    QCOMPARE(second.at(kStrength, 1), std::vector<std::uint8_t>{66});
    QVERIFY2(first.changed().empty(), "the first file stays as it was");
  }

  void saveBeforeAnyOpenWritesNothing() {
    quill::testing::TempDir folder;
    const QString before = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder.path().string()));
    {
      ShownEditor shown;
      QVERIFY(shown.ready());
      type(shown, "txtLevel", QStringLiteral("5"));
      QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);
      // A cancelled Open changes nothing either; a Save after it still writes nothing.
      shown.editor.open();
      shown.editor.save();
      QCOMPARE(shown.dialog->asked, 1);
      QCOMPARE(shown.editor.currentFile(), QString());
      QCOMPARE(shownText(shown, "txtLevel"), QStringLiteral("5"));
    }
    QDir::setCurrent(before);
    QVERIFY(std::filesystem::is_empty(folder.path()));
  }

  void aPathWhoseLoadFailsIsStillTheCurrentFile() {
    quill::testing::TempDir folder;
    const QString missing =
        QString::fromStdString((folder.path() / "no folder" / "state.zs1").string());
    ShownEditor shown;
    shown.dialog->answers.push_back(missing);
    shown.editor.open();
    QCOMPARE(shown.editor.currentFile(), missing);
  }

  // Qt's own dialog behind the seam: modal over the window, the ZSNES filter first and
  // chosen, existing files only; a cancel gives nothing and a confirmation the full path.
  void theRealOpenDialog() {
    StateOnDisk state;
    ShownEditor shown;
    QVERIFY(shown.ready());
    struct Seen {
      bool answered = false;
      QString name;
      QWidget* parent = nullptr;
      QStringList filters;
      QString chosenFilter;
      QFileDialog::FileMode mode = QFileDialog::AnyFile;
      QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
      QFont font;
    };
    // What the dialog looked like, recorded while it is open; the dialog is always
    // answered, so that a failed check below never leaves it waiting.
    const auto ask = [&](const std::function<void(QFileDialog*)>& answer, Seen& seen) {
      QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
          seen = {true,
                  dialog->objectName(),
                  dialog->parentWidget(),
                  dialog->nameFilters(),
                  dialog->selectedNameFilter(),
                  dialog->fileMode(),
                  dialog->acceptMode(),
                  dialog->font()};
          answer(dialog);
        } else if (modal != nullptr) {
          modal->close();
        }
      });
      return quill::ui::FileOpenDialog().ask(&shown.editor, QString());
    };
    const auto verifyDialog = [&](const Seen& seen) {
      QVERIFY(seen.answered);
      QCOMPARE(seen.name, QStringLiteral("OSdlg"));
      QCOMPARE(seen.parent, &shown.editor);
      QCOMPARE(
          seen.filters,
          (QStringList{
              QStringLiteral("Zsnes Saved State Files (*.zs*)"), quill::ui::OpenDialog::allStates(),
              QStringLiteral("snes9x States (*.00? *.frz)"),
              QStringLiteral("RetroArch States (*.state*)"),
              QStringLiteral("Mesen 2 States (*.mss)"), QStringLiteral("ares States (*.bs[1-9])"),
              QStringLiteral("bsnes States (*.bsz)"), QStringLiteral("mednafen States (*.mc?)"),
              QStringLiteral("All Files (*)")}));
      QCOMPARE(seen.chosenFilter, QStringLiteral("Zsnes Saved State Files (*.zs*)"));
      QCOMPARE(seen.mode, QFileDialog::ExistingFile);
      QCOMPARE(seen.accept, QFileDialog::AcceptOpen);
      // The desktop's dialog in the desktop's font (the offscreen platform's), not in the
      // window's face.
      QCOMPARE(seen.font, QApplication::font());
      QVERIFY(QFontInfo(seen.font).family() != QStringLiteral("PT Sans"));
    };

    Seen cancelled;
    const auto noAnswer = ask([](QFileDialog* dialog) { dialog->reject(); }, cancelled);
    verifyDialog(cancelled);
    QCOMPARE(noAnswer, std::nullopt);

    Seen confirmed;
    const auto answer = ask(
        [&](QFileDialog* dialog) {
          dialog->selectFile(pathOf(state));
          static_cast<QDialog*>(dialog)->accept();
        },
        confirmed);
    verifyDialog(confirmed);
    QCOMPARE(answer, std::optional(pathOf(state)));
  }

  // A snes9x state, whose name the filter does not show, typed into Qt's own dialog: it
  // opens, shows the hero that its WRAM holds, and a save edits that WRAM.
  void aSnes9xStateTypedIntoTheRealDialogOpensAndSaves() {
    using namespace quill;
    const testing::TempDir dir;
    const auto path = dir.file("quillmere.000");
    testing::ByteVector wram = testing::randomBytes(kWramSize, 4713);
    wram[kLevel - kWramFileOffset] = 42;
    testing::writeFile(path, testing::containerOf(StateFormat::Snes9xGzip, wram, 4713));
    ShownEditor shown;
    QVERIFY(shown.ready());
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return dialog->reject();
      name->setText(QString::fromStdString(path.string()));
      static_cast<QDialog*>(dialog)->accept();
      // An accept that the dialog refused would leave it open; end it instead of waiting.
      if (dialog->isVisible()) dialog->reject();
    });
    const auto answer = ui::FileOpenDialog().ask(&shown.editor, QString());
    QCOMPARE(answer, std::optional(QString::fromStdString(path.string())));

    shown.dialog->answers.push_back(*answer);
    shown.editor.open();
    QCOMPARE(shownText(shown, "txtLevel"), QStringLiteral("42"));
    type(shown, "txtLevel", QStringLiteral("17"));
    shown.editor.save();
    QCOMPARE(shownText(shown, "txtLevel"), QStringLiteral("17"));
    DecodedState saved;
    QVERIFY(decodeState(testing::readFile(path), saved));
    QCOMPARE(saved.format, StateFormat::Snes9xGzip);
    QCOMPARE(int{saved.payload[saved.wram + kLevel - kWramFileOffset]}, 17);
  }

  // The pointer goes back to the default after a load and a save, also when another
  // pointer was set before them: it never returns to a stacked earlier one.
  void theBusyPointerEndsAtTheDefault() {
    StateOnDisk state;
    ShownEditor shown;
    shown.dialog->answers.push_back(pathOf(state));
    QApplication::setOverrideCursor(Qt::CrossCursor);
    shown.editor.open();
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QApplication::setOverrideCursor(Qt::CrossCursor);
    shown.editor.save();
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }
};

QTEST_MAIN(FileCommandsTest)
#include "file_commands_test.moc"
