// Open and Save through the window on a file that another program holds locked for its
// own load or save: the window waits, and when the lock outlasts the wait it skips the
// command whole, so that the two programs' loads and saves never interleave.
#include <QElapsedTimer>
#include <QLineEdit>
#include <chrono>

#include "files/state_lock.h"
#include "fixtures.h"
#include "shown_editor.h"
#include "state_offsets.h"

using quill::StateLock;
using quill::testing::ShownEditor;
using quill::testing::StateOnDisk;

namespace {

using namespace quill::testing::offsets;

// Far shorter than the program's own wait, which the rule does not depend on.
constexpr std::chrono::milliseconds kWait{300};

// Runs command and tells whether it took at least the whole wait.
template <class Command>
bool tookTheWholeWait(Command&& command) {
  QElapsedTimer timer;
  timer.start();
  command();
  return timer.elapsed() >= kWait.count();
}

}  // namespace

class LockedFileTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    QVERIFY(quill::testing::noWindowLeftOpen());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  // Open under another program's exclusive lock loads nothing and leaves the current
  // file as it was, and Save under it (or under a reader's shared lock) writes nothing;
  // once the lock is gone both work.
  void aLockThatOutlastsTheWaitSkipsTheCommand() {
    StateOnDisk first;
    first.put(kLevel, {42});
    StateOnDisk locked;
    locked.put(kLevel, {9});
    const QString firstPath = QString::fromStdString(first.pathText());
    const QString lockedPath = QString::fromStdString(locked.pathText());
    ShownEditor shown(kWait);
    QVERIFY(shown.ready());
    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));
    shown.dialog->answers.push_back(firstPath);
    shown.editor.open();
    QCOMPARE(level->text(), QStringLiteral("42"));

    StateLock other;
    QCOMPARE(other.acquire(locked.pathText(), StateLock::Mode::Exclusive).outcome,
             StateLock::Outcome::Held);
    shown.dialog->answers.push_back(lockedPath);
    QVERIFY(tookTheWholeWait([&] { shown.editor.open(); }));
    QCOMPARE(shown.editor.currentFile(), firstPath);
    QCOMPARE(level->text(), QStringLiteral("42"));
    // The skipped Open did not make the locked file current: a Save after the lock is
    // gone goes to the file whose fields are shown.
    other.release();
    level->setText(QStringLiteral("43"));
    shown.editor.save();
    QVERIFY2(locked.changed().empty(), "the fields of one file were saved into another");
    QCOMPARE(first.at(kLevel, 1), std::vector<std::uint8_t>{43});

    QCOMPARE(other.acquire(first.pathText(), StateLock::Mode::Shared).outcome,
             StateLock::Outcome::Held);
    level->setText(QStringLiteral("7"));
    QVERIFY(tookTheWholeWait([&] { shown.editor.save(); }));
    QVERIFY2((first.at(kLevel, 1) == std::vector<std::uint8_t>{43}),
             "a save ran on a file another program was reading");
    QCOMPARE(level->text(), QStringLiteral("7"));

    other.release();
    shown.editor.save();
    QCOMPARE(first.at(kLevel, 1), std::vector<std::uint8_t>{7});
    shown.dialog->answers.push_back(lockedPath);
    shown.editor.open();
    QCOMPARE(shown.editor.currentFile(), lockedPath);
    QCOMPARE(level->text(), QStringLiteral("9"));
  }
};

QTEST_MAIN(LockedFileTest)
#include "locked_file_test.moc"
