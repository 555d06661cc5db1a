// The window's Save after a load that the system failed a read of (a flaky USB stick, a
// network share): the fault shim, linked into this test, fails the first read of chosen
// bytes with EIO and lets the next one through, as such a disk does.
#include <QComboBox>
#include <QLineEdit>

#include "fixtures.h"
#include "shown_editor.h"

using quill::testing::ShownEditor;
using quill::testing::StateOnDisk;

namespace {

constexpr std::uint64_t kLevel = 4713;
constexpr std::uint64_t kHpLeft = 4714;
constexpr std::uint64_t kGold = 4775;
constexpr std::uint64_t kFirstItemSlot = 101395;  // cboItems(0): code byte, count byte

bool changedAt(const StateOnDisk& state, std::uint64_t offset) {
  const auto changed = state.changed();
  return std::find(changed.begin(), changed.end(), offset) != changed.end();
}

// Fails the first read of each of offsets in state's file (by default the level's and the
// first item slot's bytes), for the scope's lifetime; each scope is a round of its own.
class FailingReads {
 public:
  explicit FailingReads(const StateOnDisk& state,
                        const std::string& offsets = std::to_string(kLevel) + "," +
                                                     std::to_string(kFirstItemSlot)) {
    static int rounds = 0;
    qputenv("QUILL_FAIL_ALSO_ON", QByteArray::fromStdString(state.path().filename().string()));
    qputenv("QUILL_FAIL_READ_AT",
            QByteArray::fromStdString(offsets + ";" + std::to_string(++rounds)));
  }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
  ~FailingReads() {
    qunsetenv("QUILL_FAIL_READ_AT");
    qunsetenv("QUILL_FAIL_ALSO_ON");
  }
};

}  // namespace

class ReadFaultTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  // What a member shows after its read failed is no value of the file's: Save leaves its
  // bytes, and writes the rest of the record as always.
  void saveLeavesTheBytesOfMembersItCouldNotRead() {
    StateOnDisk state;
    state.put(kLevel, {42});
    state.put(kFirstItemSlot, {18, 3});  // 18-L. Bulb
    const FailingReads failing(state);
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(QString::fromStdString(state.pathText()));
    shown.editor.open();
    QCOMPARE(shown.control<QLineEdit>(QStringLiteral("txtLevel"))->text(), QString());
    QCOMPARE(shown.control<QComboBox>(QStringLiteral("cboItems(0)"))->currentIndex(), -1);
    auto* gold = shown.control<QLineEdit>(QStringLiteral("txtGold"));
    gold->selectAll();
    QTest::keyClicks(gold, QStringLiteral("1234"));

    shown.editor.save();
    QVERIFY(changedAt(state, kGold));
    QVERIFY2(!changedAt(state, kLevel), "the level became 0");
    QVERIFY2(!changedAt(state, kFirstItemSlot), "the item slot was cleared");
    QVERIFY(!changedAt(state, kFirstItemSlot + 1));
    // The reload read them.
    QCOMPARE(shown.control<QLineEdit>(QStringLiteral("txtLevel"))->text(), QStringLiteral("42"));
    QCOMPARE(shown.control<QComboBox>(QStringLiteral("cboItems(0)"))->currentText(),
             QStringLiteral("18-L. Bulb"));
  }

  // A member the user edited is the user's value, read or not: also an edit that leaves
  // the box as the load left it.
  void saveWritesAMemberItCouldNotReadOnceEdited() {
    StateOnDisk state;
    state.put(kLevel, {42});
    state.put(kHpLeft, {0xD2, 0x04});
    const FailingReads failing(state, std::to_string(kLevel) + "," + std::to_string(kHpLeft) + "," +
                                          std::to_string(kFirstItemSlot));
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(QString::fromStdString(state.pathText()));
    shown.editor.open();
    QTest::keyClicks(shown.control<QLineEdit>(QStringLiteral("txtLevel")), QStringLiteral("5"));
    auto* hpLeft = shown.control<QLineEdit>(QStringLiteral("txtHPL"));
    QCOMPARE(hpLeft->text(), QString());
    QTest::keyClicks(hpLeft, QStringLiteral("7"));
    QTest::keyClick(hpLeft, Qt::Key_Backspace);
    shown.control<QComboBox>(QStringLiteral("cboItems(0)"))->setCurrentIndex(3);

    shown.editor.save();
    QCOMPARE(state.at(kLevel, 1), std::vector<std::uint8_t>{5});
    QCOMPARE(state.at(kHpLeft, 2), (std::vector<std::uint8_t>{0, 0}));
    QVERIFY(changedAt(state, kFirstItemSlot));
    QCOMPARE(shown.control<QComboBox>(QStringLiteral("cboItems(0)"))->currentIndex(), 3);
  }
};

QTEST_MAIN(ReadFaultTest)
#include "read_fault_test.moc"
