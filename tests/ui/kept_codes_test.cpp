// The window's Save on a state in play whose slots hold codes that the lists have no entry
// for: such a slot shows no selection, and the save keeps its code and its count, while
// it still writes every other field as always. Driven through the window's real Open and
// Save, for a ZSNES state and for containers.
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>

#include "container_fixtures.h"
#include "control_names.h"
#include "fixtures.h"
#include "played_state.h"
#include "shown_editor.h"
#include "state_offsets.h"

using quill::StateFormat;
using quill::testing::ByteVector;
using quill::testing::ShownEditor;

namespace {

constexpr std::uint32_t kSeed = 101491;
using namespace quill::testing::offsets;
// cboArmors(2), which holds 167, and the entry the user picks there.
constexpr std::uint64_t kPickedSlot = kArmorCodes + 2 * 2;
constexpr int kRags = 20;
constexpr std::uint8_t kRagsCode = 182;

// The state as the file holds it, in a ZSNES state's layout: the file itself, or the
// WRAM inside a container at the offsets it stands at in a ZSNES state.
ByteVector asZsnesLayout(StateFormat format, const ByteVector& file, const ByteVector& zsnes) {
  if (!quill::isContainer(format)) return file;
  quill::DecodedState decoded;
  if (!quill::decodeState(file, decoded)) return {};
  ByteVector layout = zsnes;
  std::copy_n(decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram), quill::kWramSize,
              layout.begin() + quill::kWramFileOffset);
  return layout;
}

// The combo box that shows the slot whose code byte lies at offset.
QString slotControl(std::uint64_t codeOffset) {
  struct Family {
    const char* name;
    std::uint64_t firstCode;
    std::size_t count;
  };
  for (const Family& family :
       {Family{"cboItems", kNormalCodes, 23}, Family{"cboWeapons", kWeaponCodes, 12},
        Family{"cboArmors", kArmorCodes, 12}}) {
    if (codeOffset >= family.firstCode && codeOffset < family.firstCode + 2 * family.count) {
      return quill::ui::controlName(family.name, (codeOffset - family.firstCode) / 2);
    }
  }
  return {};
}

}  // namespace

Q_DECLARE_METATYPE(StateFormat)

class KeptCodesTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void aSaveKeepsEveryCodeWithoutAnEntry_data() {
    QTest::addColumn<StateFormat>("format");
    for (const StateFormat format :
         {StateFormat::Zsnes, StateFormat::Snes9xGzip, StateFormat::RetroArchRzip})
      QTest::newRow(std::string(quill::formatName(format)).c_str()) << format;
  }

  void aSaveKeepsEveryCodeWithoutAnEntry() {
    QFETCH(StateFormat, format);
    const quill::testing::TempDir dir;
    const std::filesystem::path path = dir.file("quillmere.state");
    const ByteVector played = quill::testing::playedState(kSeed);
    const ByteVector original =
        quill::isContainer(format)
            ? quill::testing::containerOf(format, quill::testing::wramOf(played), kSeed)
            : played;
    quill::testing::writeFile(path, original);

    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.dialog->answers.push_back(QString::fromStdString(path.string()));
    QTest::keyClick(&shown.editor, Qt::Key_O, Qt::ControlModifier);
    const auto slotShows = [&](const quill::testing::HeldSlot& slot) {
      return shown.control<QComboBox>(slotControl(slot.codeOffset))->currentIndex();
    };
    for (const auto& slot : quill::testing::playedSlots()) {
      if (!slot.listed) QCOMPARE(slotShows(slot), -1);
    }

    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));
    level->selectAll();
    QTest::keyClicks(level, QStringLiteral("12"));
    shown.control<QComboBox>(slotControl(kPickedSlot))->setCurrentIndex(kRags);
    QTest::keyClick(&shown.editor, Qt::Key_S, Qt::ControlModifier);

    // Every write of the whole save, the user's two edits, and nothing else: the other
    // codes without an entry are still there, with their counts.
    auto expected = quill::testing::wholeSaveChanges(played);
    expected[kLevel] = 12;
    expected[kPickedSlot] = kRagsCode;
    expected[kPickedSlot + 1] = 9;
    ByteVector wanted = played;
    for (const auto& [offset, value] : expected)
      wanted[offset] = value;
    const ByteVector saved = asZsnesLayout(format, quill::testing::readFile(path), played);
    QCOMPARE(quill::testing::changedOffsets(wanted, saved), std::vector<std::uint64_t>{});
    QCOMPARE(saved.size(), wanted.size());

    // The reload shows them without a selection again, and the picked entry.
    for (const auto& slot : quill::testing::playedSlots()) {
      if (!slot.listed && slot.codeOffset != kPickedSlot) QCOMPARE(slotShows(slot), -1);
    }
    QCOMPARE(shown.control<QComboBox>(slotControl(kPickedSlot))->currentIndex(), kRags);
  }
};

QTEST_MAIN(KeptCodesTest)
#include "kept_codes_test.moc"
