// Open and Save through the window on a file that another program holds locked for its
// own load or save: the window waits, and when the lock outlasts the wait it skips the
// command whole, so that the two programs' loads and saves never interleave.
#include <QLineEdit>

#include "fixtures.h"
#include "shown_editor.h"
#include "state_lock.h"

using quill::StateLock;
using quill::testing::ShownEditor;
using quill::testing::StateOnDisk;

class LockedFileTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    QVERIFY(quill::testing::noWindowLeftOpen());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  // Open under another program's exclusive lock loads nothing, and Save under it (or
  // under a reader's shared lock) writes nothing; once the lock is gone both work.
  void aLockThatOutlastsTheWaitSkipsTheCommand() {
    StateOnDisk state;
    state.put(4713, {42});
    const QString path = QString::fromStdString(state.pathText());
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));

    StateLock other;
    QCOMPARE(other.acquire(state.pathText(), StateLock::Mode::Exclusive).outcome,
             StateLock::Outcome::Held);
    shown.dialog->answers.push_back(path);
    shown.editor.open();
    QCOMPARE(shown.editor.currentFile(), path);
    QCOMPARE(level->text(), QString());

    level->setText(QStringLiteral("7"));
    QCOMPARE(other.acquire(state.pathText(), StateLock::Mode::Shared).outcome,
             StateLock::Outcome::Held);
    shown.editor.save();
    QVERIFY2(state.changed().empty(), "a save ran on a file another program was reading");
    QCOMPARE(level->text(), QStringLiteral("7"));

    other.release();
    shown.editor.save();
    QCOMPARE(state.at(4713, 1), std::vector<std::uint8_t>{7});
    shown.dialog->answers.push_back(path);
    shown.editor.open();
    QCOMPARE(level->text(), QStringLiteral("7"));
  }
};

QTEST_MAIN(LockedFileTest)
#include "locked_file_test.moc"
