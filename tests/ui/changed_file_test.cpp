// The window's Save of a state it may not write into: one that another program (an
// emulator) saved since the window's Open, or a file of no known kind. The save writes
// nothing, without a word, and the reload shows what the file holds. Driven through the
// window's real Open and Save.
#include <QLineEdit>
#include <filesystem>
#include <functional>

#include "container_fixtures.h"
#include "fixtures.h"
#include "shown_editor.h"
#include "state_offsets.h"

using quill::StateFormat;
using quill::testing::ByteVector;
using quill::testing::ShownEditor;

namespace fs = std::filesystem;

namespace {

using namespace quill::testing::offsets;

// A state of format whose hero has this level, the rest seeded random.
ByteVector stateWithLevel(StateFormat format, std::uint8_t level, std::uint32_t seed) {
  ByteVector zsnes = quill::testing::zsnesState(quill::testing::kStateSize, seed);
  zsnes[kLevel] = level;
  if (format == StateFormat::Zsnes) return zsnes;
  return quill::testing::containerOf(format, quill::testing::wramOf(zsnes), seed);
}

using Interference = std::function<void(const fs::path&, const ByteVector&)>;

// Opens path through the window's File > Open (Ctrl+O).
void openThroughTheWindow(ShownEditor& shown, const fs::path& path) {
  shown.dialog->answers.push_back(QString::fromStdString(path.string()));
  QTest::keyClick(&shown.editor, Qt::Key_O, Qt::ControlModifier);
}

void retype(QLineEdit* box, const QString& text) {
  box->selectAll();
  QTest::keyClicks(box, text);
}

}  // namespace

Q_DECLARE_METATYPE(StateFormat)
Q_DECLARE_METATYPE(Interference)

class ChangedFileTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void aSaveKeepsWhatAnotherProgramSavedSinceTheOpen_data() {
    QTest::addColumn<StateFormat>("format");
    QTest::addColumn<Interference>("interfere");
    const Interference inPlace = [](const fs::path& path, const ByteVector& theirs) {
      quill::testing::writeFile(path, theirs);
    };
    const Interference byRename = [](const fs::path& path, const ByteVector& theirs) {
      const fs::path beside = path.parent_path() / "emulator.tmp";
      quill::testing::writeFile(beside, theirs);
      fs::rename(beside, path);
    };
    for (const StateFormat format : {StateFormat::Zsnes, StateFormat::RetroArchRzip}) {
      const std::string name(quill::formatName(format));
      QTest::newRow((name + ", saved in place").c_str()) << format << inPlace;
      QTest::newRow((name + ", renamed over it").c_str()) << format << byRename;
    }
  }

  void aSaveKeepsWhatAnotherProgramSavedSinceTheOpen() {
    QFETCH(StateFormat, format);
    QFETCH(Interference, interfere);
    const quill::testing::TempDir dir;
    const fs::path path = dir.file("quillmere.state");
    quill::testing::writeFile(path, stateWithLevel(format, 5, 1));
    const ByteVector theirs = stateWithLevel(format, 9, 2);

    ShownEditor shown;
    QVERIFY(shown.ready());
    openThroughTheWindow(shown, path);
    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));
    QCOMPARE(level->text(), QStringLiteral("5"));
    retype(level, QStringLiteral("12"));

    interfere(path, theirs);
    QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(quill::testing::readFile(path) == theirs, "the other program's save was undone");
    QCOMPARE(level->text(), QStringLiteral("9"));

    // The reload made the file's present content the one the next save compares with.
    retype(level, QStringLiteral("12"));
    QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(level->text(), QStringLiteral("12"));
  }

  // A file that is no state the editor knows (no ZSNES header, no container) is shown as
  // a file that may only be read: its fields, and no write at all.
  void aFileOfNoKnownKindIsShownButNeverWritten() {
    const quill::testing::TempDir dir;
    const fs::path path = dir.file("quillmere.smc");
    ByteVector bytes = stateWithLevel(StateFormat::Zsnes, 5, 3);
    bytes[0] = 'x';
    quill::testing::writeFile(path, bytes);

    ShownEditor shown;
    QVERIFY(shown.ready());
    openThroughTheWindow(shown, path);
    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));
    QCOMPARE(level->text(), QStringLiteral("5"));
    retype(level, QStringLiteral("12"));
    QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(quill::testing::readFile(path) == bytes, "a file of no known kind was written");
    QCOMPARE(level->text(), QStringLiteral("5"));
  }
};

QTEST_MAIN(ChangedFileTest)
#include "changed_file_test.moc"
