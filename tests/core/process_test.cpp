/*
 * Drives whole loads and saves of the editor fields and checks the resulting values and bytes, the
 * exact series of file calls, and what happens after a step fails. A save makes its main writes in
 * one open of the file, opens it again for each two-byte write of HP and magistones, and ends with
 * a load, so that the fields then show what the file holds. A failed step is reported to the
 * observer and the routine goes on. Many tests work directly on a state on disk; others pass a
 * file that logs calls, fails chosen ones, refuses writes or cuts the length.
 */
#include "record/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "faulty_state_file.h"
#include "files/memory_state_file.h"
#include "files/posix_state_file.h"
#include "fixtures.h"
#include "state_offsets.h"

namespace quill {
namespace {

using namespace testing::offsets;

using testing::FaultyStateFile;
using testing::RecordingObserver;
using testing::RecordingPointer;
using testing::StateOnDisk;
using testing::writableOffsets;
using Op = FaultyStateFile::Op;
using Bytes = std::vector<std::uint8_t>;

// Takes the offsets that differ from the baseline and holds when each is one that a save may
// write; no change at all passes too. The search relies on writableOffsets being in ascending
// order, as std::binary_search needs.
bool onlyWritableChanged(const std::vector<std::uint64_t>& changed) {
  const auto& allowed = writableOffsets();
  return std::all_of(changed.begin(), changed.end(), [&](std::uint64_t o) {
    return std::binary_search(allowed.begin(), allowed.end(), o);
  });
}

// The failures as text, in the order they were reported, so that a failed check can print them.
std::vector<std::string> described(const RecordingObserver& observer) {
  std::vector<std::string> lines;
  for (const auto& f : observer.failures)
    lines.push_back(f.describe());
  return lines;
}

// A realistic state: every hero field and slot holds a sensible value.
void storeHero(StateOnDisk& state) {
  state.put(kLevel, {7});                      // level
  // Numbers lie low byte first: 0x10, 0x27 is 0x2710, which is 10000.
  state.put(kHpLeft, {0x10, 0x27});            // HP left 10000
  state.put(kPlusStrength, {12});              // + strength
  state.put(kPlusDefense, {13});               // + defense
  state.put(kHpRight, {0x20, 0x03});           // HP right 800
  state.put(kDefense, {40});                   // defense
  state.put(kStrength, {50});                  // strength
  state.put(kLuck, {60});                      // luck
  // Gold and magistones hold their decimal digits as hexadecimal ones: the bytes 45 23 01 00 make
  // 0x00012345, shown as 12345, and 99 09 make 0x0999, shown as 999.
  state.put(kGold, {0x45, 0x23, 0x01, 0x00});  // gold 12345
  state.put(kMagStones, {0x99, 0x09});         // magistones 999
}

// The fields as a load of the state leaves them, the usual start of an edit.
EditorFields loaded(const StateOnDisk& state) {
  EditorFields fields;
  Process::LoadState(fields, state.pathText());
  return fields;
}

TEST(LoadStateTest, ShowsTheStoredHeroAndInventory) {
  StateOnDisk state;
  storeHero(state);
  state.put(kWeaponCodes, {139});            // weapon slot 0
  state.put(kArmorCodes + 2 * 11, {182});    // armor slot 11
  state.put(kArmorCodes, {167});             // armor slot 0: no entry
  state.put(kNormalCodes, {16});             // normal item slot 0
  state.put(kScenarioCodes + 2 * 11, {94});  // scenario item slot 11
  state.put(kMagicCodes + 1, {12});          // magic count 0
  state.put(kMagicCodes + 2 * 9 + 1, {0});   // magic count 9

  EditorFields fields;
  RecordingObserver observer;
  // With a null file the load reads the file at the path itself; only the observer is supplied, to
  // prove that no step failed.
  Process::LoadState(fields, state.pathText(), {nullptr, nullptr, &observer});

  EXPECT_TRUE(observer.failures.empty());
  EXPECT_EQ(fields.txtLevel.text(), "7");
  EXPECT_EQ(fields.txtHPL.text(), "10000");
  EXPECT_EQ(fields.txtPStr.text(), "12");
  EXPECT_EQ(fields.txtPDef.text(), "13");
  EXPECT_EQ(fields.txtHPR.text(), "800");
  EXPECT_EQ(fields.txtDefense.text(), "40");
  EXPECT_EQ(fields.txtStr.text(), "50");
  EXPECT_EQ(fields.txtLuck.text(), "60");
  EXPECT_EQ(fields.txtGold.text(), "12345");
  EXPECT_EQ(fields.txtMagStones.text(), "999");
  EXPECT_EQ(fields.cboWeapons[0].text(), "139-SlvrPike");
  EXPECT_EQ(fields.cboArmors[11].text(), "182-Rags");
  EXPECT_FALSE(fields.cboArmors[0].hasSelection());
  EXPECT_EQ(fields.cboItems[0].text(), "16-S. Bulb");
  EXPECT_EQ(fields.cboItems[22].text(), "94-Log");
  EXPECT_EQ(fields.txtMagic[0].text(), "1");
  EXPECT_EQ(fields.txtMagic[9].text(), "0");
  EXPECT_TRUE(state.changed().empty());  // a load writes nothing
}

TEST(LoadStateTest, AppliesTheFieldRulesToStoredValues) {
  const struct {
    const char* name;
    std::uint64_t offset;
    // Stored low byte first, at the width of the member: one byte for level and luck, two for HP
    // and magistones, four for gold.
    Bytes bytes;
    TextMember EditorFields::*member;
    // The limits differ by member. Level keeps two characters, so 150 becomes 15. HP stops at
    // 32767, gold at 99999 and magistones at 999. For gold and magistones the limit applies only
    // to a text that reads as a number: 1E5 counts as 100000 and is capped to 99999, whereas
    // A0000, 1A3 and FFFFFFFF do not read as numbers and stay.
    const char* shown;
  } cases[] = {
      {"level 150 keeps two digits", kLevel, {150}, &EditorFields::txtLevel, "15"},
      {"level 0", kLevel, {0}, &EditorFields::txtLevel, "0"},
      {"HP FF FF", kHpLeft, {0xFF, 0xFF}, &EditorFields::txtHPL, "32767"},
      {"HP 32768", kHpRight, {0x00, 0x80}, &EditorFields::txtHPR, "32767"},
      {"HP 32767", kHpRight, {0xFF, 0x7F}, &EditorFields::txtHPR, "32767"},
      {"gold 100000", kGold, {0x00, 0x00, 0x10, 0x00}, &EditorFields::txtGold, "99999"},
      {"gold digits 1E5 read as 100000",
       kGold,
       {0xE5, 0x01, 0x00, 0x00},
       &EditorFields::txtGold,
       "99999"},
      {"gold with its top bit set",
       kGold,
       {0xFF, 0xFF, 0xFF, 0xFF},
       &EditorFields::txtGold,
       "FFFFFFFF"},
      {"gold 0", kGold, {0, 0, 0, 0}, &EditorFields::txtGold, "0"},
      {"gold starting with a letter",
       kGold,
       {0x00, 0x00, 0x0A, 0x00},
       &EditorFields::txtGold,
       "A0000"},
      {"magistones 1000", kMagStones, {0x00, 0x10}, &EditorFields::txtMagStones, "999"},
      {"magistones FFFF", kMagStones, {0xFF, 0xFF}, &EditorFields::txtMagStones, "FFFF"},
      {"magistones 1A3", kMagStones, {0xA3, 0x01}, &EditorFields::txtMagStones, "1A3"},
      {"stat 255", kLuck, {255}, &EditorFields::txtLuck, "255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateOnDisk state;
    state.put(c.offset, c.bytes);
    EditorFields fields;
    Process::LoadState(fields, state.pathText());
    EXPECT_EQ((fields.*c.member).text(), c.shown);
  }
}

TEST(SaveStateTest, LoadThenSaveWithoutEditsChangesOnlyNamedBytesAndKeepsCopiesEqual) {
  StateOnDisk state;
  storeHero(state);
  EditorFields fields;
  Process::LoadState(fields, state.pathText());
  RecordingObserver observer;
  Process::SaveState(fields, state.pathText(), {nullptr, nullptr, &observer});

  EXPECT_TRUE(described(observer).empty()) << ::testing::PrintToString(described(observer));
  const Bytes after = state.current();
  ASSERT_EQ(after.size(), state.original().size());
  // The state is random outside the hero values, so bytes may well change here, such as counts
  // that become 9; each must be one that a save names.
  EXPECT_TRUE(onlyWritableChanged(state.changed()));
  // The hero values come back as they were, and each second copy equals its first.
  for (std::uint64_t o :
       {kLevel, kHpLeft, kHpLeft + 1, kPlusStrength, kPlusDefense, kHpRight, kHpRight + 1, kDefense,
        kStrength, kLuck, kGold, kGold + 1, kGold + 2, kGold + 3, kMagStones, kMagStones + 1}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(after[o], state.original()[o]);
  }
  // The copies start out as random bytes. The save writes them from the same text as the first
  // place, so they agree once both writes have run.
  EXPECT_EQ(state.at(kHpRightCopy, 2), state.at(kHpRight, 2));
  EXPECT_EQ(after[kLuckCopy], after[kLuck]);
  EXPECT_EQ(after[kStrengthCopy], after[kStrength]);
  EXPECT_EQ(after[kDefenseCopy], after[kDefense]);
  // Bytes between the fields and the three unnamed slot runs never change.
  for (std::uint64_t o :
       {4717U, 4719U, 4723U, 4724U, 4738U, 4779U, 4782U, 4786U, 4788U, 4790U, 5119U, 5122U, 101441U,
        101448U, 101483U, 101490U, 101515U, 101522U, 101553U}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(after[o], state.original()[o]);
  }
  EXPECT_EQ(fields.txtGold.text(), "12345");
}

// Saves a record whose only edit is one text into the state.
void saveOnlyText(TextMember EditorFields::*member, const char* text, const StateOnDisk& state) {
  // Nothing is loaded first, so the other members save from their start values. Empty gold and
  // magistones write nothing while an empty HP writes 0, and callers therefore look at their own
  // offset and, beyond it, only at whether the changed bytes are writable ones.
  EditorFields fields;
  (fields.*member).set(text);
  Process::SaveState(fields, state.pathText());
}

TEST(SaveStateTest, WritesEachHeroTextAsItsBytes) {
  // Level, stats and HP are read as decimal and round a half to the even neighbour: 2.5 gives 2,
  // 3.5 gives 4 and .5 gives 0. Letters such as ab give 0 for the level, and an empty HP gives 0
  // too. Gold and magistones are read as hexadecimal digits instead, so gold 9A becomes the byte
  // 9A, filled up with zero bytes to the member's width.
  const struct {
    const char* name;
    TextMember EditorFields::*member;
    const char* text;
    // May point at a second copy, which shows that the one text is written to both places.
    std::uint64_t offset;
    Bytes expected;
  } cases[] = {
      {"level 7", &EditorFields::txtLevel, "7", kLevel, {7}},
      {"level .5 rounds to 0", &EditorFields::txtLevel, ".5", kLevel, {0}},
      {"level 9. writes 9", &EditorFields::txtLevel, "9.", kLevel, {9}},
      {"level abc writes 0", &EditorFields::txtLevel, "ab", kLevel, {0}},
      {"strength 2.5 rounds to even", &EditorFields::txtStr, "2.5", kStrength, {2}},
      {"strength copy", &EditorFields::txtStr, "3.5", kStrengthCopy, {4}},
      {"luck copy", &EditorFields::txtLuck, "200", kLuckCopy, {200}},
      {"defense copy", &EditorFields::txtDefense, "255", kDefenseCopy, {255}},
      {"HP 2.5", &EditorFields::txtHPL, "2.5", kHpLeft, {0x02, 0x00}},
      {"HP 3.5", &EditorFields::txtHPL, "3.5", kHpLeft, {0x04, 0x00}},
      {"HP empty", &EditorFields::txtHPL, "", kHpLeft, {0x00, 0x00}},
      {"HP 32767", &EditorFields::txtHPR, "32767", kHpRight, {0xFF, 0x7F}},
      {"HP right copy", &EditorFields::txtHPR, "10000", kHpRightCopy, {0x10, 0x27}},
      {"gold 12345", &EditorFields::txtGold, "12345", kGold, {0x45, 0x23, 0x01, 0x00}},
      {"gold 9A", &EditorFields::txtGold, "9A", kGold, {0x9A, 0x00, 0x00, 0x00}},
      {"gold ff lower case", &EditorFields::txtGold, "ff", kGold, {0xFF, 0x00, 0x00, 0x00}},
      {"gold FFFFFFFF", &EditorFields::txtGold, "FFFFFFFF", kGold, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"magistones 999", &EditorFields::txtMagStones, "999", kMagStones, {0x99, 0x09}},
      {"magistones 1A3", &EditorFields::txtMagStones, "1A3", kMagStones, {0xA3, 0x01}},
      {"magistones FFFF", &EditorFields::txtMagStones, "FFFF", kMagStones, {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateOnDisk state;
    saveOnlyText(c.member, c.text, state);
    EXPECT_EQ(state.at(c.offset, c.expected.size()), c.expected);
    EXPECT_TRUE(onlyWritableChanged(state.changed()));
  }
}

// A text that does not convert leaves the stored bytes as they were.
TEST(SaveStateTest, HeroTextsThatDoNotConvertWriteNothing) {
  // A text fails when it has no value of the member's width: -1 is no byte, 12G has a digit that
  // is not hexadecimal, A12345678 has nine digits where four bytes take eight, and 999FF has five
  // where two bytes take four. An empty text fails for gold and magistones, though not for HP.
  const struct {
    const char* name;
    TextMember EditorFields::*member;
    const char* text;
    std::uint64_t offset;
    std::size_t width;
  } cases[] = {
      {"level -1 writes nothing", &EditorFields::txtLevel, "-1", kLevel, 1},
      {"gold 12G writes nothing", &EditorFields::txtGold, "12G", kGold, 4},
      {"gold empty writes nothing", &EditorFields::txtGold, "", kGold, 4},
      {"gold of nine digits writes nothing", &EditorFields::txtGold, "A12345678", kGold, 4},
      {"magistones empty writes nothing", &EditorFields::txtMagStones, "", kMagStones, 2},
      {"magistones 999FF writes nothing", &EditorFields::txtMagStones, "999FF", kMagStones, 2},
      {"magistones ABCDE writes nothing", &EditorFields::txtMagStones, "ABCDE", kMagStones, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateOnDisk state;
    saveOnlyText(c.member, c.text, state);
    const auto first = state.original().begin() + static_cast<std::ptrdiff_t>(c.offset);
    EXPECT_EQ(state.at(c.offset, c.width),
              Bytes(first, first + static_cast<std::ptrdiff_t>(c.width)));
    EXPECT_TRUE(onlyWritableChanged(state.changed()));
  }
}

TEST(SaveStateTest, ReloadShowsWhatTheFileHolds) {
  StateOnDisk state;
  state.put(kLevel, {33});
  state.put(kGold, {0x45, 0x23, 0x01, 0x00});
  EditorFields fields = loaded(state);
  // Neither text converts, so the save keeps 33 and 12345 in the file, and its closing load puts
  // them back into the fields over the rejected texts.
  fields.txtLevel.set("-1");
  fields.txtGold.set("12G");
  fields.chkStatus = true;
  RecordingObserver observer;
  Process::SaveState(fields, state.pathText(), {nullptr, nullptr, &observer});
  EXPECT_EQ(fields.txtLevel.text(), "33");
  EXPECT_EQ(fields.txtGold.text(), "12345");
  EXPECT_TRUE(fields.chkStatus);  // no load step sets it
  EXPECT_EQ(state.at(kStatus, 2), (Bytes{0, 0}));
  const auto lines = described(observer);
  // Stops the test on any other number of failures, since the next lines index into the list.
  // Level is written before gold, which fixes the order of the two.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "txtLevel: -1 is not a byte value; the stored byte was kept");
  EXPECT_EQ(
      lines[1],
      "txtGold: 12G is not a hexadecimal number of at most 8 digits; the stored bytes were kept");
}

TEST(SaveStateTest, StatusBytesAreZeroedOnlyWhileChecked) {
  StateOnDisk state;
  EditorFields fields;
  // The unchecked save comes first, because the baseline bytes are gone from the file once the
  // checked one has zeroed them.
  Process::SaveState(fields, state.pathText());
  EXPECT_EQ(state.at(kStatus, 2),
            Bytes(state.original().begin() + kStatus, state.original().begin() + kStatus + 2));
  fields.chkStatus = true;
  Process::SaveState(fields, state.pathText());
  EXPECT_EQ(state.at(kStatus, 2), (Bytes{0, 0}));
}

TEST(ProcessTest, EmptyPathTouchesNothing) {
  MemoryStateFile memory("", {1, 2, 3});
  FaultyStateFile file(memory);
  RecordingPointer pointer;
  RecordingObserver observer;
  EditorFields fields;
  // Values set by hand show that an empty path returns before the fields are touched: a load whose
  // open fails would have reset the level to an empty text.
  fields.txtLevel.set("5");
  fields.cboItems[0].select(3);
  const Platform platform{&file, &pointer, &observer};
  Process::LoadState(fields, "", platform);
  Process::SaveState(fields, "", platform);
  EXPECT_TRUE(file.calls().empty());
  EXPECT_EQ(pointer.busyCalls + pointer.defaultCalls, 0);
  EXPECT_TRUE(observer.failures.empty());
  EXPECT_EQ(fields.txtLevel.text(), "5");
  EXPECT_EQ(fields.cboItems[0].position(), 3U);
}

TEST(ProcessTest, PointerIsBusyDuringEachRoutineAndAlwaysSetBack) {
  StateOnDisk state;
  RecordingPointer pointer;
  EditorFields fields;
  Process::LoadState(fields, state.pathText(), {nullptr, &pointer, nullptr});
  EXPECT_EQ(pointer.busyCalls, 1);
  EXPECT_EQ(pointer.defaultCalls, 1);
  Process::SaveState(fields, state.pathText(), {nullptr, &pointer, nullptr});
  EXPECT_EQ(pointer.busyCalls, 3);  // the save, then its reload
  EXPECT_EQ(pointer.defaultCalls, 3);
  EXPECT_FALSE(pointer.busy);
  // Here both the save and its load fail to open the file, and each still sets the pointer back,
  // which takes the count from 3 to 5.
  Process::SaveState(fields, (state.path().parent_path() / "missing.zst").string(),
                     {nullptr, &pointer, nullptr});
  EXPECT_EQ(pointer.defaultCalls, 5);
  EXPECT_FALSE(pointer.busy);
}

TEST(ProcessTest, SaveOpensTheMainFileThenEachWordWriteThenReloads) {
  StateOnDisk state;
  storeHero(state);
  EditorFields fields = loaded(state);
  PosixStateFile posix;
  FaultyStateFile file(posix);
  Process::SaveState(fields, state.pathText(), {&file, nullptr, nullptr});
  // The main file, four word writes, the reload: never two opens without a close between.
  EXPECT_EQ(file.count(Op::Open), 6U);
  EXPECT_EQ(file.count(Op::Close), 6U);
  int open = 0;
  for (const auto& call : file.calls()) {
    // Counts the opens that are not yet closed; 2 would mean that a word write opened the file
    // while the main open was still held.
    if (call.op == Op::Open) ++open;
    if (call.op == Op::Close) --open;
    ASSERT_LE(open, 1);
  }
  // The word writes land whole: each is a single two-byte write.
  std::vector<std::uint64_t> words;
  for (const auto& call : file.calls()) {
    // A status write is two bytes wide as well but belongs to the main open, so it does not count
    // as a word write.
    if (call.op == Op::Write && call.width == 2 && call.offset != kStatus)
      words.push_back(call.offset);
  }
  EXPECT_EQ(words, (std::vector<std::uint64_t>{kHpLeft, kHpRight, kHpRightCopy, kMagStones}));
}

// Remembers where in the file's call log each pointer change fell.
class LoggingPointer final : public BusyPointer {
 public:
  // Keeps a reference, so the file must outlive the pointer; the test below declares the file
  // first.
  explicit LoggingPointer(const FaultyStateFile& file) : m_file(file) {}
  // The label carries the number of file calls made so far: busy@0 comes before any call.
  void setBusy() override { events.push_back("busy@" + std::to_string(m_file.calls().size())); }
  void setDefault() override {
    events.push_back("default@" + std::to_string(m_file.calls().size()));
  }
  std::vector<std::string> events;

 private:
  const FaultyStateFile& m_file;
};

// Gives a call in the form that the expected list uses, such as read 101459/1 for a one-byte read;
// open and close carry no offset.
std::string callText(const FaultyStateFile::Call& call) {
  switch (call.op) {
    case Op::Open:
      return "open";
    case Op::Close:
      return "close";
    case Op::Read:
      return "read " + std::to_string(call.offset) + "/" + std::to_string(call.width);
    case Op::Write:
      return "write " + std::to_string(call.offset) + "/" + std::to_string(call.width);
  }
  return {};
}

TEST(ProcessTest, StepsRunInTheOrderOfTheTables) {
  StateOnDisk state;
  storeHero(state);
  EditorFields fields = loaded(state);
  // Gives each save step something to write. The slots need an entry, because one without leaves
  // its count alone, and the medallions need the toggle together with all ten magic boxes;
  // otherwise their writes would be absent from the call log.
  fields.chkStatus = true;
  fields.chkSItems.fill(true);
  fields.chkMagic.fill(true);
  fields.cmdMed.click();
  for (auto& slot : fields.cboItems)
    (void)slot.select(0);
  for (auto& slot : fields.cboWeapons)
    (void)slot.select(0);
  for (auto& slot : fields.cboArmors)
    (void)slot.select(0);

  PosixStateFile posix;
  FaultyStateFile file(posix);
  LoggingPointer pointer(file);
  Process::SaveState(fields, state.pathText(), {&file, &pointer, nullptr});

  std::vector<std::string> expected{"open"};
  const auto add = [&](const char* op, std::uint64_t offset, unsigned width = 1) {
    expected.push_back(std::string(op) + " " + std::to_string(offset) + "/" +
                       std::to_string(width));
  };
  for (std::uint64_t o : {kLevel, kPlusStrength, kPlusDefense, kDefense, kStrength, kLuck})
    add("write", o);
  add("write", kStatus, 2);
  add("write", kGold, 4);
  // The second copies follow only after gold, with luck first, unlike the order of their first
  // places.
  for (std::uint64_t o : {kLuckCopy, kStrengthCopy, kDefenseCopy})
    add("write", o);
  // The list slots write in two passes, first the codes of a run and then its counts, so for the
  // eleven normal items the offsets go +0, +2 up to +20 and then +1, +3 up to +21.
  const auto codesThenCounts = [&](std::uint64_t first, std::uint64_t slots) {
    for (std::uint64_t n = 0; n < slots; ++n)
      add("write", first + 2 * n);
    for (std::uint64_t n = 0; n < slots; ++n)
      add("write", first + 2 * n + 1);
  };
  // The checked items write code and count together, slot by slot: +0, +1, +2, +3.
  const auto pairs = [&](std::uint64_t first, std::uint64_t slots) {
    for (std::uint64_t n = 0; n < slots; ++n) {
      add("write", first + 2 * n);
      add("write", first + 2 * n + 1);
    }
  };
  codesThenCounts(kNormalCodes, 11);
  codesThenCounts(kScenarioCodes, 12);
  pairs(kSpecialCodes, 5);
  codesThenCounts(kWeaponCodes, 12);
  codesThenCounts(kArmorCodes, 12);
  pairs(kMagicCodes, 10);
  pairs(kMedallionCodes, 5);
  expected.push_back("close");
  // HP right goes to two places, which makes four word writes for three texts, each in an open and
  // close of its own.
  for (std::uint64_t o : {kHpLeft, kHpRight, kHpRightCopy, kMagStones}) {
    expected.push_back("open");
    add("write", o, 2);
    expected.push_back("close");
  }
  // The number of calls before the load, 159 here: 147 for the main file with its open and close,
  // and 12 for the four word writes at three calls each.
  const std::size_t reloadStart = expected.size();
  expected.push_back("open");
  for (const auto& [offset, width] :
       std::vector<std::pair<std::uint64_t, unsigned>>{{kLevel, 1},
                                                       {kHpLeft, 2},
                                                       {kPlusStrength, 1},
                                                       {kPlusDefense, 1},
                                                       {kHpRight, 2},
                                                       {kDefense, 1},
                                                       {kStrength, 1},
                                                       {kLuck, 1},
                                                       {kGold, 4},
                                                       {kMagStones, 2}}) {
    add("read", offset, width);
  }
  // A load reads the codes of the list slots but not their counts; for magic it reads the counts
  // but not the codes.
  for (const auto& [first, slots] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {kNormalCodes, 11}, {kScenarioCodes, 12}, {kWeaponCodes, 12}, {kArmorCodes, 12}}) {
    for (std::uint64_t n = 0; n < slots; ++n)
      add("read", first + 2 * n);
  }
  for (std::uint64_t n = 0; n < 10; ++n)
    add("read", kMagicCodes + 1 + 2 * n);
  expected.push_back("close");

  std::vector<std::string> actual;
  for (const auto& call : file.calls())
    actual.push_back(callText(call));
  EXPECT_EQ(actual, expected);
  // Busy before the main open; default after the last word write, before the reload,
  // which turns it on and off once more around its own open and close.
  const std::string reload = std::to_string(reloadStart);
  // The load adds 69 calls, so the last pointer event falls at 159 + 69 = 228.
  EXPECT_EQ(pointer.events,
            (std::vector<std::string>{"busy@0", "default@" + reload, "busy@" + reload,
                                      "default@" + std::to_string(expected.size())}));
}

// A load or a save in which every call of one kind at one offset fails, over a state
// with a known hero and weapon slot and fields with edits to write.
struct FailedRun {
  // The order of the members matters: file refers to posix and is built after it, and since
  // members are destroyed in reverse, posix also outlives it.
  StateOnDisk state;
  PosixStateFile posix;
  FaultyStateFile file{posix};
  RecordingPointer pointer;
  RecordingObserver observer;
  EditorFields fields;

  FailedRun(Routine routine, Op op, std::uint64_t offset) {
    storeHero(state);
    state.put(kWeaponCodes, {139});
    file.failEvery(op, offset);
    // This load goes to the disk without the failing file, so the fields start from the stored
    // values whichever call the run is to fail.
    fields = loaded(state);
    // These edits differ from the stored 12, 800 and 139. A load must replace them, and a save
    // must write them wherever their own step does not fail.
    fields.txtPStr.set("99");
    fields.txtHPR.set("1234");
    fields.cboWeapons[0].select(0);
    fields.chkSItems[0] = true;
    const Platform platform{&file, &pointer, &observer};
    if (routine == Routine::SaveState) {
      Process::SaveState(fields, state.pathText(), platform);
    } else {
      Process::LoadState(fields, state.pathText(), platform);
    }
  }

  // What holds whatever failed: the pointer is back, the failure was reported, and the
  // file kept its length and every byte that no save names.
  void expectSkippedAndKept() const {
    EXPECT_FALSE(pointer.busy);
    EXPECT_FALSE(observer.failures.empty());
    EXPECT_EQ(state.current().size(), state.original().size());
    EXPECT_TRUE(onlyWritableChanged(state.changed()));
  }
};

// A failed step of a load is skipped and the load goes on past it.
TEST(SkipAndContinueTest, AFailedLoadStepIsSkippedAndTheRestRuns) {
  const struct {
    const char* name;
    Op op;
    // Open and close have no offset of their own, and 0 is passed for them.
    std::uint64_t offset;
    const char* level;
    const char* hpLeft;
    // The stored value is 12, not the 99 that the run typed in, so seeing 12 shows that the load
    // replaced the edit.
    const char* plusStrength;
    const char* magStones;
    const char* weapon;
  } cases[] = {
      {"the open fails: every member shows its start value", Op::Open, 0, "", "", "", "", ""},
      {"one read fails: its member shows the start value", Op::Read, kHpLeft, "7", "", "12", "999",
       "139-SlvrPike"},
      {"the close fails: every read still counts", Op::Close, 0, "7", "10000", "12", "999",
       "139-SlvrPike"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FailedRun run(Routine::LoadState, c.op, c.offset);
    run.expectSkippedAndKept();
    EXPECT_EQ(run.fields.txtLevel.text(), c.level);
    EXPECT_EQ(run.fields.txtHPL.text(), c.hpLeft);
    EXPECT_EQ(run.fields.txtPStr.text(), c.plusStrength);
    EXPECT_EQ(run.fields.txtMagStones.text(), c.magStones);
    EXPECT_EQ(run.fields.cboWeapons[0].text(), c.weapon);
  }
}

// A failed step of a save is skipped, the save goes on, and its reload always runs: its
// reads are the last calls, and the fields show what the file then holds.
TEST(SkipAndContinueTest, AFailedSaveStepIsSkippedAndTheRestRuns) {
  const struct {
    const char* name;
    Op op;
    std::uint64_t offset;
    // What the closing load finds. List entry 0 is 128-Hex Rod and shows once its code has landed;
    // when that write is the failing one, the stored 139 is still in the file and comes back.
    const char* weapon;
  } cases[] = {
      {"one write fails", Op::Write, kPlusStrength, "128-Hex Rod"},
      {"a word write fails", Op::Write, kHpRight, "128-Hex Rod"},
      {"an inventory write fails: the stored weapon stays", Op::Write, kWeaponCodes,
       "139-SlvrPike"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FailedRun run(Routine::SaveState, c.op, c.offset);
    run.expectSkippedAndKept();
    EXPECT_EQ(run.file.calls().back().op, Op::Close);
    EXPECT_EQ(run.fields.txtLevel.text(), "7");
    EXPECT_EQ(run.fields.cboWeapons[0].text(), c.weapon);
  }
}

TEST(SkipAndContinueTest, ASaveWhoseEveryOpenFailsWritesNothing) {
  // The failure covers the main open, the opens of the word writes and that of the reload, so no
  // write reaches the file even though the fields hold edits.
  const FailedRun run(Routine::SaveState, Op::Open, 0);
  run.expectSkippedAndKept();
  EXPECT_TRUE(run.state.changed().empty());
}

TEST(SkipAndContinueTest, InjectedFailuresLeaveTheirBytesAndTheRestIsDone) {
  StateOnDisk state;
  storeHero(state);
  EditorFields fields = loaded(state);
  PosixStateFile posix;
  FaultyStateFile file(posix);
  file.failEvery(Op::Write, kPlusStrength);  // + strength, main file
  file.failEvery(Op::Write, kHpRight);       // HP right, first PutWordSplit of txtHPR
  fields.txtPStr.set("99");
  fields.txtLuck.set("98");
  fields.txtHPR.set("1234");
  RecordingObserver observer;
  Process::SaveState(fields, state.pathText(), {&file, nullptr, &observer});
  EXPECT_EQ(state.at(kPlusStrength, 1), Bytes{state.original()[kPlusStrength]});
  EXPECT_EQ(state.at(kLuck, 1), Bytes{98});
  // The range ends at kDefense, which lies right after the two bytes of HP right.
  EXPECT_EQ(state.at(kHpRight, 2),
            Bytes(state.original().begin() + kHpRight, state.original().begin() + kDefense));
  // 1234 is 0x04D2, low byte first. The copy is a step of its own and lands although the write to
  // the first place failed.
  EXPECT_EQ(state.at(kHpRightCopy, 2), (Bytes{0xD2, 0x04}));
  ASSERT_EQ(observer.failures.size(), 2U);
  // The byte writes of the main file come before the word writes, hence this order of failures.
  EXPECT_EQ(observer.failures[0].member, "txtPStr");
  EXPECT_EQ(observer.failures[0].offset, kPlusStrength);
  EXPECT_EQ(observer.failures[1].member, "txtHPR");
  EXPECT_EQ(observer.failures[1].offset, kHpRight);
  EXPECT_EQ(fields.txtPStr.text(), std::to_string(state.original()[kPlusStrength]));  // reloaded
}

TEST(SkipAndContinueTest, AFailedOpenLoadsStartValuesAndWritesNoFile) {
  // A load of a file that cannot be opened shows no value of an earlier file.
  StateOnDisk state;
  storeHero(state);
  state.put(kWeaponCodes, {139});
  EditorFields fields;
  Process::LoadState(fields, state.pathText());
  ASSERT_EQ(fields.cboWeapons[0].text(), "139-SlvrPike");
  // No load step sets the boxes, so this one must survive the failed load that resets the values
  // read from the first file.
  fields.chkMagic[3] = true;

  const auto missing = state.path().parent_path() / "missing.zs2";
  RecordingObserver observer;
  RecordingPointer pointer;
  Process::LoadState(fields, missing.string(), {nullptr, &pointer, &observer});
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(pointer.busy);
  EXPECT_EQ(fields.txtLevel.text(), "");
  EXPECT_EQ(fields.txtGold.text(), "");
  EXPECT_FALSE(fields.cboWeapons[0].hasSelection());
  EXPECT_EQ(fields.txtMagic[0].text(), "");
  EXPECT_TRUE(fields.chkMagic[3]);
  ASSERT_FALSE(observer.failures.empty());
  EXPECT_EQ(observer.failures.front().describe(),
            "cannot open '" + missing.string() + "': No such file or directory");
  // After the failed open the load still goes through its reads, and each is reported as a step
  // without an open file.
  EXPECT_TRUE(std::all_of(observer.failures.begin() + 1, observer.failures.end(),
                          [](const StepFailure& f) { return f.kind == FailureKind::NotOpen; }));
}

TEST(OpenStepTest, ASaveToAMissingPathCreatesNothing) {
  testing::TempDir dir;
  const auto missing = dir.file("new.zst");
  EditorFields fields;
  fields.txtHPL.set("100");
  fields.txtMagStones.set("5");
  RecordingObserver observer;
  Process::SaveState(fields, missing.string(), {nullptr, nullptr, &observer});
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The main open, the four word writes' opens and the reload's open each fail on their own.
  const auto opens =
      std::count_if(observer.failures.begin(), observer.failures.end(),
                    [](const StepFailure& f) { return f.cause.starts_with("cannot open"); });
  EXPECT_EQ(opens, 6);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OpenStepTest, AReadOnlyFileLoadsAndEveryWriteOfASaveIsSkipped) {
  StateOnDisk state;
  storeHero(state);
  // Has the path and bytes of the state but lives in memory, so the save is refused at its writes
  // and not at its opens.
  MemoryStateFile readOnly(state.pathText(), state.original(), /*readOnly=*/true);
  EditorFields fields = loaded(state);
  // Switches on the steps that unchecked boxes would leave out, so that the status, magic and
  // medallion writes are tried as well.
  fields.chkStatus = true;
  fields.chkMagic.fill(true);
  fields.cmdMed.click();
  RecordingObserver observer;
  Process::SaveState(fields, state.pathText(), {&readOnly, nullptr, &observer});
  EXPECT_EQ(readOnly.bytes(), state.original());
  EXPECT_EQ(fields.txtLevel.text(), "7");  // the reload worked
  ASSERT_FALSE(observer.failures.empty());
  for (const auto& f : observer.failures) {
    SCOPED_TRACE(f.describe());
    // The reload reads this file without trouble, so no failure may carry the load's routine.
    EXPECT_EQ(f.routine, Routine::SaveState);
    EXPECT_TRUE(f.cause.ends_with("may only be read"));
  }
}

TEST(OpenStepTest, WritesOutsideAShortFileFailAndItsLengthStays) {
  // The file ends inside the hero record: between the HP low and high bytes, and
  // before the magistones and every inventory slot.
  StateOnDisk state(kHpLeft + 1);
  EditorFields fields;
  fields.txtLevel.set("9");
  fields.txtHPL.set("1234");
  fields.txtMagStones.set("12");
  fields.cboWeapons[0].select(1);
  RecordingObserver observer;
  Process::SaveState(fields, state.pathText(), {nullptr, nullptr, &observer});
  const Bytes after = state.current();
  ASSERT_EQ(after.size(), kHpLeft + 1);
  EXPECT_EQ(after[kLevel], 9);
  EXPECT_EQ(after[kHpLeft], state.original()[kHpLeft]);  // the low byte does not land alone
  EXPECT_EQ(state.changed(), (std::vector<std::uint64_t>{kLevel}));
  // The reload: what lies inside shows, what lies beyond shows the start value.
  EXPECT_EQ(fields.txtLevel.text(), "9");
  // The low HP byte is in the file, but a two-byte read that runs over the end fails, so the text
  // is empty.
  EXPECT_EQ(fields.txtHPL.text(), "");
  EXPECT_EQ(fields.txtMagStones.text(), "");
  EXPECT_FALSE(fields.cboWeapons[0].hasSelection());
}

// Another program cuts the file short while the save's main file is open.
class CutAtCloseStateFile final : public StateFile {
 public:
  CutAtCloseStateFile(StateFile& inner, std::filesystem::path path, std::uintmax_t size)
      : m_inner(inner), m_path(std::move(path)), m_size(size) {}
  Status open(const std::string& path) override { return m_inner.open(path); }
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override {
    return m_inner.read(offset, width, value);
  }
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override {
    return m_inner.write(offset, width, value);
  }
  Status close() override {
    // Cuts before the inner close, so that close meets a file shorter than the one it opened. Only
    // the first close does this, which in a save is the main file's; the closes of the word writes
    // and the reload go straight through.
    if (!m_cut) std::filesystem::resize_file(m_path, m_size);
    m_cut = true;
    return m_inner.close();
  }
  // Passed on so that the save can learn which writes did not land and report each under its own
  // member and offset.
  std::vector<UnwrittenWrite> unwrittenAtClose() const override {
    return m_inner.unwrittenAtClose();
  }

 private:
  StateFile& m_inner;
  std::filesystem::path m_path;
  std::uintmax_t m_size;
  bool m_cut = false;
};

TEST(OpenStepTest, WritesThatCannotLandAtCloseFailAsTheirOwnSteps) {
  StateOnDisk state;
  storeHero(state);
  EditorFields fields = loaded(state);
  fields.chkSItems.fill(true);
  for (auto& slot : fields.cboWeapons)
    (void)slot.select(3);
  PosixStateFile posix;
  // Leaves the code of weapon slot 0 as the last byte of the file, and its count is the first byte
  // cut off. The length 101460 in the message below is this value.
  CutAtCloseStateFile file(posix, state.path(), kWeaponCodes + 1);
  RecordingObserver observer;
  Process::SaveState(fields, state.pathText(), {&file, nullptr, &observer});

  const Bytes after = state.current();
  ASSERT_EQ(after.size(), kWeaponCodes + 1);     // the writes past the cut never grow the file back
  EXPECT_EQ(after[kWeaponCodes], 131);           // the first weapon code lies inside and landed
  EXPECT_EQ(after[kSpecialCodes + 2 * 4], 126);  // as did the special items
  std::set<std::string> members;
  for (const StepFailure& f : observer.failures) {
    SCOPED_TRACE(f.describe());
    ASSERT_TRUE(f.offset);
    // Holds for the reload's failures too, since the hero values lie before the cut and still read
    // well.
    EXPECT_GE(*f.offset, kWeaponCodes + 1);
    if (f.routine == Routine::SaveState) {
      EXPECT_TRUE(f.cause.ends_with("the file was cut to 101460 bytes by another program"));
    }
    members.insert(f.member);
  }
  // Every weapon and armor code and count past the cut, each named by its own member;
  // the reload's reads past the end fail too.
  EXPECT_EQ(members, (std::set<std::string>{"cboWeapons", "cboArmors", "txtMagic"}));
  const auto weaponWrites =
      std::count_if(observer.failures.begin(), observer.failures.end(), [](const StepFailure& f) {
        return f.routine == Routine::SaveState && f.member == "cboWeapons";
      });
  EXPECT_EQ(weaponWrites, 23);  // 11 codes and 12 counts
}

TEST(OpenStepTest, DirectoriesAndFifosFailTheOpenAtOnce) {
  testing::TempDir dir;
  const auto fifo = dir.file("pipe.zst");
  // Opening a FIFO for reading normally waits until some process opens it for writing, so an open
  // that did not check the kind of file could hang this test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {dir.path(), fifo}) {
    SCOPED_TRACE(path.string());
    EditorFields fields;
    fields.txtLuck.set("5");
    RecordingObserver observer;
    Process::SaveState(fields, path.string(), {nullptr, nullptr, &observer});
    ASSERT_FALSE(observer.failures.empty());
    EXPECT_EQ(observer.failures.front().cause,
              "cannot open '" + path.string() + "': not a regular file");
    // The reload fails as well and puts the start value in place of the typed 5.
    EXPECT_EQ(fields.txtLuck.text(), "");
  }
}

}  // namespace
}  // namespace quill
