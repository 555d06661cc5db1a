// Runs the real quillmere-state binary on state files in temporary folders and checks
// its output, its exit status and every byte of the file afterwards.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli_runner.h"
#include "cli_scene.h"
#include "fixtures.h"
#include "played_state.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

// A seeded random state gets known values in the fields under test. The JSON output is then
// checked against literals, and the table output against that JSON, so a wrong value shared by
// both forms is still caught by the first half.
TEST(CliShow, PrintsTheStoredFieldsAsJsonAndAsATableAndChangesNothing) {
  auto bytes = zsnesState(kStateSize, kSeed);
  put(bytes, kLevel, {7});
  // HP is a binary number, low byte first: 0x10, 0x27 is 0x2710, which shows as 10000.
  put(bytes, kHpLeft, {0x10, 0x27});
  put(bytes, kHpRight, {0xFF, 0xFF});
  // Gold holds two decimal digits in a byte, lowest pair first, so 45 23 01 00 reads as 00012345
  // and shows without its leading zeros.
  put(bytes, kGold, {0x45, 0x23, 0x01, 0x00});
  // The digits read 1000, one more than the field shows, so this covers the upper limit of 999.
  put(bytes, kMagStones, {0x00, 0x10});
  put(bytes, kNormalCodes, {16});
  // The item list joins 11 normal slots and 12 scenario slots, 23 in all, so the first scenario
  // slot appears as cboItems[11].
  put(bytes, kScenarioCodes, {75});
  put(bytes, kWeaponCodes, {139});
  put(bytes, kArmorCodes, {167});
  // A slot is two bytes, the code and then the count, so slot 11, the last of the armors, begins
  // 22 bytes after the first.
  put(bytes, kArmorCodes + 2 * 11, {182});
  // This sets the count of magic slot 0, not its code: the odd byte of a pair is the count.
  put(bytes, kMagicCodes + 1, {12});
  const Scene scene(Kind::Regular, bytes);

  const CliResult json = scene.run({"show", "--json", "{FILE}"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  const Json fields = parseJson(json);
  EXPECT_EQ(keysOf(fields), kFieldKeys);
  EXPECT_EQ(fields["txtLevel"], "7");
  EXPECT_EQ(fields["txtHPL"], "10000");
  EXPECT_EQ(fields["txtHPR"], "32767") << "stored 65535, shown through the limit rule";
  EXPECT_EQ(fields["txtGold"], "12345");
  EXPECT_EQ(fields["txtMagStones"], "999");
  EXPECT_EQ(fields["chkStatus"], 0);
  EXPECT_EQ(fields["cboItems"].size(), 23U);
  EXPECT_EQ(fields["cboItems"][0], "16-S. Bulb");
  EXPECT_EQ(fields["cboWeapons"].size(), 12U);
  EXPECT_EQ(fields["cboWeapons"][0], "139-SlvrPike");
  EXPECT_EQ(fields["cboArmors"].size(), 12U);
  EXPECT_EQ(fields["cboArmors"][0], "code 167, no entry");
  EXPECT_EQ(fields["cboArmors"][11], "182-Rags");
  EXPECT_EQ(fields["txtMagic"].size(), 10U);
  EXPECT_EQ(fields["txtMagic"][0], "1") << "a count of 12 cut to one character";
  EXPECT_EQ(fields["chkMagic"], Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fields["chkSItems"], Json::array({0, 0, 0, 0, 0}));
  EXPECT_EQ(fields["cmdMed"], "OFF");

  const CliResult table = scene.run({"show", "{FILE}"});
  EXPECT_EQ(table.status, 0);
  // One NAME<TAB>VALUE line for each member, in the order of the JSON keys, with the
  // value that the JSON output holds.
  std::istringstream lines(table.out);
  // Collects the keys without their indexes. The lines of an array follow one another, so
  // comparing with the last key is enough to enter it once, and a key that came back later would
  // show up as a duplicate in the final comparison.
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    // For "cboItems[11]" the key is "cboItems" and stoul reads 11, stopping at the closing
    // bracket. A name without a bracket gives npos, and substr then takes all of it.
    const auto bracket = name.find('[');
    const std::string key = name.substr(0, bracket);
    if (names.empty() || names.back() != key) names.push_back(key);
    Json shown = fields[key];
    // Reading with at makes an index past the end of the JSON array throw, so extra table rows
    // fail the test.
    if (bracket != std::string::npos) shown = shown.at(std::stoul(name.substr(bracket + 1)));
    // A string is taken with get because dump would put quotes round it, which the table does not
    // print. Numbers go through dump, and a null stands in the table as "(none)".
    const std::string expected = shown.is_null()     ? "(none)"
                                 : shown.is_string() ? shown.get<std::string>()
                                                     : shown.dump();
    EXPECT_EQ(value, expected) << line;
  }
  EXPECT_EQ(names, kFieldKeys);
  // These literals check the table independently of the JSON. The added line break ties the end of
  // the value: "txtLevel\t7" does not match a line that ends in 70.
  for (const char* line :
       {"txtLevel\t7", "cboItems[11]\t75-Sewer Key", "cboWeapons[0]\t139-SlvrPike",
        "cboArmors[0]\tcode 167, no entry", "cmdMed\tOFF"}) {
    EXPECT_NE(table.out.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(scene.now(), scene.before());
}

// One set command on the settled state. A row may also list a byte that already holds its value,
// such as a count of 9; the test checks that value but does not count it as a change.
struct SetRow {
  // Becomes part of the test's name through RowName, so it must be unique in its table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  Args assignments;
  Bytes expected;  // every byte the save writes with a new value; no other byte may change
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const SetRow& row, std::ostream* out) {
  *out << row.name;
}

class CliSet : public ::testing::TestWithParam<SetRow> {};

// Starts from settledState, where a save without edits changes nothing, so each difference in the
// file afterwards comes from the row's assignments.
TEST_P(CliSet, ChangesOnlyTheNamedBytesAndKeepsTheLength) {
  const SetRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());

  const CliResult result = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(result.status, 0);
  // A value that its field cuts or holds is named as such (CliStoredNote), and nothing else.
  for (const std::string& line : result.errLines())
    EXPECT_NE(line.find(" is stored as "), std::string::npos) << line;
  EXPECT_EQ(keysOf(parseJson(result)), kFieldKeys);

  const auto after = readFile(scene.file());
  // Stops here on a wrong length, since the loop below indexes the bytes by offset.
  ASSERT_EQ(after.size(), kStateSize);
  // Keeps just the offsets whose value really differs from the original. The map yields them in
  // ascending order, which the comparison of the two lists depends on.
  std::vector<std::uint64_t> expectedChanges;
  for (const auto& [offset, value] : row.expected) {
    EXPECT_EQ(after[offset], value) << "at " << offset;
    if (scene.original()[offset] != value) expectedChanges.push_back(offset);
  }
  // The loop above finds bytes that were not written; this finds bytes that were written without
  // being expected.
  EXPECT_EQ(changedOffsets(scene.original(), after), expectedChanges);
}

// What the ten magic slots hold once every box is checked: codes 1 to 10, each with the count 9.
// For n = 3, code 4 goes to offset 6 of the table and its count to offset 7.
Bytes allMagicBytes() {
  Bytes bytes;
  for (std::uint8_t n = 0; n < 10; ++n) {
    bytes[kMagicCodes + 2U * n] = static_cast<std::uint8_t>(n + 1);
    bytes[kMagicCodes + 1 + 2U * n] = 9;
  }
  return bytes;
}

// Adds the five medallion slots, codes 11 to 15 with the count 7, to a copy of the given map. For
// n = 4, code 15 lies at offset 8 of that table and its count at offset 9.
Bytes withMedallions(Bytes bytes) {
  for (std::uint8_t n = 0; n < 5; ++n) {
    bytes[kMedallionCodes + 2U * n] = static_cast<std::uint8_t>(11 + n);
    bytes[kMedallionCodes + 1 + 2U * n] = 7;
  }
  return bytes;
}

// HP 500 is 0x01F4, stored low byte first in both copies, while magistones 1A3 are kept digit by
// digit as A3 01. cboItems[12] is scenario slot 12 - 11 = 1. A picked entry writes its code and
// the count 9, but clearing a slot writes the code 0 alone. Magic codes follow the order of the
// checked boxes, not the slot: boxes 2 and 5 get codes 1 and 2. Medallions are written when the
// toggle is ON and all ten magic boxes are checked.
INSTANTIATE_TEST_SUITE_P(
    Assignments, CliSet,
    ::testing::Values(
        SetRow{"SavingWhatIsStoredChangesNothing", {"txtLevel=37"}, {}},
        SetRow{"Level", {"txtLevel=42"}, {{kLevel, 42}}},
        SetRow{"LevelCutToTwoCharactersAsTyped", {"txtLevel=123"}, {{kLevel, 12}}},
        SetRow{"LaterAssignmentWins", {"txtLevel=5", "txtLevel=6"}, {{kLevel, 6}}},
        SetRow{"LuckClampedWithItsSecondCopy", {"txtLuck=300"}, {{kLuck, 255}, {kLuckCopy, 255}}},
        SetRow{"RightHpWithItsSecondCopy",
               {"txtHPR=500"},
               {{kHpRight, 0xF4},
                {kHpRight + 1, 0x01},
                {kHpRightCopy, 0xF4},
                {kHpRightCopy + 1, 0x01}}},
        SetRow{"GoldDigits",
               {"txtGold=12345"},
               {{kGold, 0x45}, {kGold + 1, 0x23}, {kGold + 2, 0x01}, {kGold + 3, 0}}},
        SetRow{
            "MagistonesDigits", {"txtMagStones=1A3"}, {{kMagStones, 0xA3}, {kMagStones + 1, 0x01}}},
        SetRow{"StatusCleared", {"chkStatus=1"}, {{kStatus, 0}, {kStatus + 1, 0}}},
        SetRow{"WeaponByEntryText",
               {"cboWeapons[3]=139-SlvrPike"},
               {{kWeaponCodes + 2 * 3, 139}, {kWeaponCodes + 2 * 3 + 1, 9}}},
        SetRow{"WeaponByCode", {"cboWeapons[0]=156"}, {{kWeaponCodes, 156}, {kWeaponCodes + 1, 9}}},
        SetRow{"WeaponByName",
               {"cboWeapons[1]=DrgnPike"},
               {{kWeaponCodes + 2 * 1, 146}, {kWeaponCodes + 2 * 1 + 1, 9}}},
        SetRow{"WeaponByNameInAnyCase",
               {"cboWeapons[1]=drgnPIKE"},
               {{kWeaponCodes + 2 * 1, 146}, {kWeaponCodes + 2 * 1 + 1, 9}}},
        SetRow{"WeaponByEntryTextInAnyCase",
               {"cboWeapons[1]=150-x-spear"},
               {{kWeaponCodes + 2 * 1, 150}, {kWeaponCodes + 2 * 1 + 1, 9}}},
        SetRow{"NameWithADash",
               {"cboWeapons[2]=X-Spear"},
               {{kWeaponCodes + 2 * 2, 150}, {kWeaponCodes + 2 * 2 + 1, 9}}},
        SetRow{"ItemByNameWithABlank",
               {"cboItems[12]=sewer key"},
               {{kScenarioCodes + 2 * 1, 75}, {kScenarioCodes + 2 * 1 + 1, 9}}},
        SetRow{"ArmorByName", {"cboArmors[0]=Rags"}, {{kArmorCodes, 182}, {kArmorCodes + 1, 9}}},
        SetRow{"ScenarioItem",
               {"cboItems[22]=94"},
               {{kScenarioCodes + 2 * 11, 94}, {kScenarioCodes + 2 * 11 + 1, 9}}},
        SetRow{"ArmorClearedKeepsItsCount", {"cboArmors[11]="}, {{kArmorCodes + 2 * 11, 0}}},
        SetRow{"MagicRanks",
               {"chkMagic[2]=1", "chkMagic[5]=1"},
               {{kMagicCodes + 2 * 2, 1},
                {kMagicCodes + 2 * 2 + 1, 9},
                {kMagicCodes + 2 * 5, 2},
                {kMagicCodes + 2 * 5 + 1, 9}}},
        SetRow{"SpecialItem",
               {"chkSItems[4]=1"},
               {{kSpecialCodes + 2 * 4, 126}, {kSpecialCodes + 2 * 4 + 1, 1}}},
        SetRow{"AllMagicWithoutToggle", allMagicChecked(), allMagicBytes()},
        SetRow{"AllMagicAndMedallions", concat(allMagicChecked(), {"cmdMed=ON"}),
               withMedallions(allMagicBytes())},
        SetRow{"ToggleWithoutAllMagicWritesNoMedallion",
               {"cmdMed=ON", "chkMagic[0]=1"},
               {{kMagicCodes, 1}, {kMagicCodes + 1, 9}}}),
    RowName());

// The changes of a dry run as (offset, old, new), from its JSON output.
std::vector<std::vector<int>> listedChanges(const Json& output) {
  // The order of the output is kept, since the callers compare whole lists. A missing key makes at
  // throw, which is why a caller may first check that "changes" is there.
  std::vector<std::vector<int>> changes;
  for (const auto& change : output.at("changes")) {
    changes.push_back(
        {change.at("offset").get<int>(), change.at("old").get<int>(), change.at("new").get<int>()});
  }
  return changes;
}

// The same from the table output: its lines of three decimal numbers.
std::vector<std::vector<int>> tableChanges(const std::string& out) {
  std::vector<std::vector<int>> changes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Tells change lines from field lines: a field line has a name with letters and a tab, so it
    // is skipped, while a line such as "120 37 42" passes.
    if (line.empty() || line.find_first_not_of("0123456789 ") != std::string::npos) continue;
    std::istringstream numbers(line);
    // Starts as three zeros, so a line with fewer numbers still gives an entry of the same shape,
    // which then shows up in the comparison.
    std::vector<int> change(3);
    numbers >> change[0] >> change[1] >> change[2];
    changes.push_back(change);
  }
  return changes;
}

// A file and the assignments for it. The status applies to the dry run and to the real save alike,
// since a preview must also foretell failure.
struct DryRunRow {
  const char* name;
  Kind kind;
  Args assignments;
  int status;
  bool opens = true;  // whether the file opens at all; without it nothing is printed
};

void PrintTo(const DryRunRow& row, std::ostream* out) {
  *out << row.name;
}

class CliDryRun : public ::testing::TestWithParam<DryRunRow> {};

// The dry runs come first and must leave the file as it was, so that the real save starts from the
// same bytes that they described. Its actual changes are then compared with the list, even where
// the save fails in part.
TEST_P(CliDryRun, ListsExactlyTheBytesTheSaveThenChangesAndFailsWhereItFails) {
  const DryRunRow& row = GetParam();
  const Scene scene(row.kind);

  const CliResult dry =
      scene.run(concat({"set", "--dry-run", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(dry.status, row.status) << dry.err;
  EXPECT_EQ(scene.now(), scene.before()) << "the dry run changed the file";
  // With no file open there is no JSON to parse, so the checks end here: all three runs must print
  // nothing, give the same errors and exit with the same status.
  if (!row.opens) {
    const CliResult table = scene.run(concat({"set", "--dry-run", "{FILE}"}, row.assignments));
    const CliResult real = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
    for (const CliResult* result : {&dry, &table, &real}) {
      EXPECT_EQ(result->out, "");
      EXPECT_EQ(result->err, dry.err);
      EXPECT_EQ(result->status, row.status);
    }
    EXPECT_EQ(scene.now(), scene.before());
    return;
  }
  Json preview = parseJson(dry);
  // listedChanges would throw without this key; the assertion fails with a clearer message.
  ASSERT_TRUE(preview.contains("changes"));
  const auto listed = listedChanges(preview);

  const CliResult table = scene.run(concat({"set", "--dry-run", "{FILE}"}, row.assignments));
  EXPECT_EQ(tableChanges(table.out), listed);
  EXPECT_EQ(scene.now(), scene.before());

  // The one run here that may change the file. Its errors must match the preview's word for word,
  // notes and failures included.
  const CliResult real = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(real.status, dry.status);
  EXPECT_EQ(real.err, dry.err);
  // The output of a real save has no such key, so it is taken out before the remaining fields are
  // compared.
  preview.erase("changes");
  EXPECT_EQ(parseJson(real), preview) << "the dry run's fields differ from those after the save";

  const FileState after = scene.now();
  EXPECT_EQ(after.exists, scene.before().exists);
  std::vector<std::vector<int>> changed;
  // Turns the difference between the two files into the same (offset, old, new) triples that the
  // dry run lists. The offset needs a cast because braces do not allow narrowing; the bytes widen
  // to int by themselves.
  for (const std::uint64_t offset : changedOffsets(scene.original(), after.bytes)) {
    changed.push_back({static_cast<int>(offset), scene.original()[offset], after.bytes[offset]});
  }
  EXPECT_EQ(after.bytes.size(), scene.original().size());
  EXPECT_EQ(changed, listed);
}

// ShortFile is the partial save: the level lies inside the 5200 bytes and the weapon slot beyond
// them, so one write can succeed while the run exits with 1. FailedConversion and ReadOnlyFile
// also exit with 1 but still open, so their fields and lists are compared in full.
INSTANTIATE_TEST_SUITE_P(
    FilesAndEdits, CliDryRun,
    ::testing::Values(DryRunRow{"OneField", Kind::Regular, {"txtLevel=5"}, 0},
                      DryRunRow{"FailedConversion", Kind::Regular, {"txtLevel=-1"}, 1},
                      DryRunRow{
                          "EveryGroup", Kind::Regular,
                          concat(allMagicChecked(),
                                 {"cmdMed=ON", "chkStatus=1", "chkSItems[0]=1", "cboItems[0]=16",
                                  "cboWeapons[11]=", "txtGold=9A", "txtHPL=40000"}),
                          0},
                      DryRunRow{"ShortFile", Kind::Short, {"txtLevel=5", "cboWeapons[0]=139"}, 1},
                      DryRunRow{"ReadOnlyFile", Kind::ReadOnly, {"txtLevel=5"}, 1},
                      DryRunRow{"MissingFile", Kind::Missing, {"txtLevel=5"}, 1, false},
                      DryRunRow{"Fifo", Kind::Fifo, {"txtLevel=5"}, 1, false}),
    RowName());

// One set on the played state: the assignments, whether the window's whole save runs
// (--all-fields), and every byte that the save then writes with a new value.
struct EditRow {
  const char* name;
  Args assignments;
  Bytes expected;
  bool allFields = false;  // the whole save's own changes (wholeSaveChanges) come on top
  // With 1, the other expected bytes must still be written: a level that does not convert does not
  // hold back the changes of --all-fields.
  int status = 0;
};

void PrintTo(const EditRow& row, std::ostream* out) {
  *out << row.name;
}

// The file as it should be after the save: the original with exactly these bytes.
std::vector<std::uint8_t> withBytes(std::vector<std::uint8_t> bytes, const Bytes& changes) {
  // Works on its own copy, so the caller's original stays usable for the comparison. The offsets
  // must lie inside the file, as they are not checked.
  for (const auto& [offset, value] : changes)
    bytes[offset] = value;
  return bytes;
}

// The changes as a dry run lists them, (offset, old, new) in offset order.
std::vector<std::vector<int>> asListed(const std::vector<std::uint8_t>& original,
                                       const Bytes& changes) {
  // Leaves out a byte that already holds its new value, since a dry run lists differences and not
  // writes. Picking an item whose slot already has the count 9, for example, gives one entry for
  // the code and none for the count.
  std::vector<std::vector<int>> listed;
  for (const auto& [offset, value] : changes) {
    if (original[offset] != value)
      listed.push_back({static_cast<int>(offset), original[offset], value});
  }
  return listed;
}

class CliPlayedState : public ::testing::TestWithParam<EditRow> {};

// Unlike the settled state, the played one holds codes without an entry and values that a whole
// save would rewrite. It therefore shows whether a plain set leaves alone what was not assigned.
TEST_P(CliPlayedState, ASetWritesTheStepsOfWhatItChangedAndTheDryRunListsExactlyThat) {
  const EditRow& row = GetParam();
  const Scene scene(Kind::Regular, playedState(kSeed));
  // The row's bytes go in after those of the whole save, by plain assignment, so an edit wins at
  // an offset that both name.
  Bytes expected = row.allFields ? wholeSaveChanges(scene.original()) : Bytes{};
  for (const auto& [offset, value] : row.expected)
    expected[offset] = value;
  // The option stands before the file name, which gives a command such as set --dry-run --json
  // --all-fields {FILE} txtGold=50000.
  const Args options = row.allFields ? Args{"--all-fields"} : Args{};

  const CliResult dry = scene.run(
      concat(concat({"set", "--dry-run", "--json"}, options), concat({"{FILE}"}, row.assignments)));
  EXPECT_EQ(dry.status, row.status) << dry.err;
  EXPECT_EQ(scene.now(), scene.before()) << "the dry run changed the file";
  Json preview = parseJson(dry);
  // The preview is checked against the expected bytes before anything is saved, so it cannot
  // merely agree with a save that is wrong in the same way.
  EXPECT_EQ(listedChanges(preview), asListed(scene.original(), expected));
  const CliResult table =
      scene.run(concat(concat({"set", "--dry-run"}, options), concat({"{FILE}"}, row.assignments)));
  EXPECT_EQ(tableChanges(table.out), listedChanges(preview));

  const CliResult real =
      scene.run(concat(concat({"set", "--json"}, options), concat({"{FILE}"}, row.assignments)));
  EXPECT_EQ(real.status, row.status);
  EXPECT_EQ(real.err, dry.err);
  preview.erase("changes");
  EXPECT_EQ(parseJson(real), preview) << "the dry run's fields differ from those after the save";
  const FileState after = scene.now();
  EXPECT_EQ(after.bytes.size(), scene.original().size());
  // Compares the whole file, so a stray write anywhere fails. The test is a plain == so that the
  // message can name the changed offsets instead of printing both byte vectors.
  EXPECT_TRUE(after.bytes == withBytes(scene.original(), expected))
      << "changed at: " << ::testing::PrintToString(changedOffsets(scene.original(), after.bytes));
}

// The played state holds 37, 10000, 5000, 54321 and 321 in the hero's level, HP, gold and
// magistones; cboItems[12] holds 53-Holy Seal; cboItems[3] the code 30, cboWeapons[1]
// 135 and cboArmors[2] 167, none of which has an entry.
INSTANTIATE_TEST_SUITE_P(
    Edits, CliPlayedState,
    ::testing::Values(
        EditRow{"Gold",
                {"txtGold=50000"},
                {{kGold, 0x00}, {kGold + 1, 0x00}, {kGold + 2, 0x05}, {kGold + 3, 0}}},
        EditRow{"Level", {"txtLevel=42"}, {{kLevel, 42}}},
        EditRow{"LevelAsLoaded", {"txtLevel=37"}, {}},
        EditRow{"LevelAssignedAndBack", {"txtLevel=5", "txtLevel=37"}, {}},
        EditRow{"LeftHp", {"txtHPL=12345"}, {{kHpLeft, 0x39}, {kHpLeft + 1, 0x30}}},
        EditRow{"RightHpWithItsSecondCopy",
                {"txtHPR=500"},
                {{kHpRight, 0xF4},
                 {kHpRight + 1, 0x01},
                 {kHpRightCopy, 0xF4},
                 {kHpRightCopy + 1, 0x01}}},
        EditRow{"PlusStrength", {"txtPStr=7"}, {{kPlusStrength, 7}}},
        EditRow{"PlusDefense", {"txtPDef=8"}, {{kPlusDefense, 8}}},
        EditRow{
            "StrengthWithItsSecondCopy", {"txtStr=200"}, {{kStrength, 200}, {kStrengthCopy, 200}}},
        EditRow{
            "DefenseWithItsSecondCopy", {"txtDefense=150"}, {{kDefense, 150}, {kDefenseCopy, 150}}},
        EditRow{"LuckWithItsSecondCopy", {"txtLuck=99"}, {{kLuck, 99}, {kLuckCopy, 99}}},
        EditRow{"Magistones", {"txtMagStones=1A3"}, {{kMagStones, 0xA3}, {kMagStones + 1, 0x01}}},
        EditRow{"LevelThatDoesNotConvert", {"txtLevel=-1"}, {}, false, 1},
        EditRow{"StatusCleared", {"chkStatus=1"}, {{kStatus, 0}, {kStatus + 1, 0}}},
        EditRow{"ItemPicked", {"cboItems[0]=20"}, {{kNormalCodes, 20}, {kNormalCodes + 1, 9}}},
        EditRow{"EntryAsLoaded", {"cboItems[12]=holy seal"}, {}},
        EditRow{"EntryPickedInAnUnlistedSlot",
                {"cboItems[3]=17"},
                {{kNormalCodes + 2 * 3, 17}, {kNormalCodes + 2 * 3 + 1, 9}}},
        EditRow{"UnlistedWeaponCleared", {"cboWeapons[1]="}, {{kWeaponCodes + 2 * 1, 0}}},
        EditRow{"ListedWeaponCleared", {"cboWeapons[0]="}, {{kWeaponCodes, 0}}},
        EditRow{"UnlistedCodeAsShown", {"cboWeapons[1]=code 135, no entry"}, {}},
        EditRow{"UnlistedCodeIntoAnotherSlot",
                {"cboWeapons[0]=CODE 135, NO ENTRY"},
                {{kWeaponCodes, 135}}},
        EditRow{"ArmorPickedForAnUnlistedCode",
                {"cboArmors[2]=Rags"},
                {{kArmorCodes + 2 * 2, 182}, {kArmorCodes + 2 * 2 + 1, 9}}},
        EditRow{"MagicRank",
                {"chkMagic[2]=1"},
                {{kMagicCodes + 2 * 2, 1}, {kMagicCodes + 2 * 2 + 1, 9}}},
        EditRow{"SpecialItem",
                {"chkSItems[4]=1"},
                {{kSpecialCodes + 2 * 4, 126}, {kSpecialCodes + 2 * 4 + 1, 1}}},
        EditRow{"ChecksAndToggleAsAtTheStart",
                {"chkStatus=0", "chkSItems[4]=0", "chkMagic[0]=0", "cmdMed=OFF"},
                {}},
        EditRow{"ToggleWithoutAllMagic", {"cmdMed=ON"}, {}},
        EditRow{"AllMagicAndMedallions", concat(allMagicChecked(), {"cmdMed=ON"}),
                withMedallions(allMagicBytes())},
        EditRow{"AllFieldsGold",
                {"txtGold=50000"},
                {{kGold, 0x00}, {kGold + 1, 0x00}, {kGold + 2, 0x05}, {kGold + 3, 0}},
                true},
        EditRow{"AllFieldsAsLoaded", {"txtLevel=37"}, {}, true},
        EditRow{"AllFieldsUnlistedWeaponCleared",
                {"cboWeapons[1]="},
                {{kWeaponCodes + 2 * 1, 0}},
                true},
        EditRow{"AllFieldsLevelThatDoesNotConvert", {"txtLevel=-1"}, {}, true, 1}),
    RowName());

// The output of show must be valid input for set. Feeding it back assigns every field its loaded
// value, which a plain set must treat as no edit, even for codes that have no entry.
TEST(CliRoundTrip, ShowJsonFedBackChangesNoByteAndNamesEveryUnlistedCode) {
  for (const bool allFields : {false, true}) {
    SCOPED_TRACE(allFields ? "--all-fields" : "set");
    // Made anew in each pass, because the save with --all-fields changes the file.
    const Scene scene(Kind::Regular, playedState(kSeed));
    const CliResult shown = scene.run({"show", "--json", "{FILE}"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const Json fields = parseJson(shown);
    // Makes sure that the state really holds unlisted codes in all three lists before they are fed
    // back. Index 13 of the items is scenario slot 2, so both halves of that list are covered.
    for (const auto& [key, index, text] :
         {std::tuple{"cboItems", std::size_t{3}, "code 30, no entry"},
          std::tuple{"cboItems", std::size_t{13}, "code 95, no entry"},
          std::tuple{"cboWeapons", std::size_t{1}, "code 135, no entry"},
          std::tuple{"cboWeapons", std::size_t{4}, "code 151, no entry"},
          std::tuple{"cboArmors", std::size_t{2}, "code 167, no entry"},
          std::tuple{"cboArmors", std::size_t{5}, "code 173, no entry"}}) {
      EXPECT_EQ(fields[key][index], text) << key << "[" << index << "]";
    }

    const Args options = allFields ? Args{"--all-fields"} : Args{};
    // A plain set is expected to write nothing. The whole save makes its own changes even though
    // no value was edited.
    const Bytes expected = allFields ? wholeSaveChanges(scene.original()) : Bytes{};
    // "--from -" takes the assignments from standard input, and the second argument of run is what
    // feeds it, here the JSON exactly as show printed it.
    const CliResult dry = scene.run(
        concat(concat({"set", "--dry-run", "--json"}, options), {"{FILE}", "--from", "-"}),
        shown.out);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(listedChanges(parseJson(dry)), asListed(scene.original(), expected));
    const CliResult real =
        scene.run(concat(concat({"set", "--json"}, options), {"{FILE}", "--from", "-"}), shown.out);
    EXPECT_EQ(real.status, 0) << real.err;
    // Holds for --all-fields too: the bytes that the whole save changes must not alter any field
    // as it is shown.
    EXPECT_EQ(parseJson(real), fields) << "the reload shows what the load showed";
    EXPECT_TRUE(scene.now().bytes == withBytes(scene.original(), expected));
  }
}

// Here the unlisted codes are real edits, since the target holds other codes in those slots. The
// text "code 135, no entry" must therefore be understood as a value to store, not just recognised
// as unchanged.
TEST(CliRoundTrip, AnUnlistedCodeGoesRoundAScriptIntoAnotherState) {
  const Scene played(Kind::Regular, playedState(kSeed));
  const Scene other(Kind::Regular, settledState());
  const CliResult shown = played.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(shown.status, 0) << shown.err;

  const CliResult set = other.run({"set", "--json", "{FILE}", "--from", "-"}, shown.out);
  EXPECT_EQ(set.status, 0) << set.err;
  const Json after = parseJson(set);
  for (const char* key : {"cboItems", "cboWeapons", "cboArmors"})
    EXPECT_EQ(after[key], parseJson(shown)[key]) << key;
  // Written as the code alone: a slot without an entry has no count to grant.
  const auto bytes = other.now().bytes;
  EXPECT_EQ(bytes[kWeaponCodes + 2 * 1], 135);
  // The settled state has the count 9 in this slot, and it must still be there beside the new
  // code.
  EXPECT_EQ(bytes[kWeaponCodes + 2 * 1 + 1], other.original()[kWeaponCodes + 2 * 1 + 1]);
}

// One command that must exit with 1, with what it may print and whether the file must survive it
// unchanged.
struct FailureRow {
  const char* name;
  Kind kind;
  Args args;
  std::vector<std::string> lines;  // lines that stderr must hold, after the program's name
  // When false, the listed lines must be present but others may stand beside them, as with the
  // short file.
  bool allLines;                   // whether they are all that it holds
  bool printsFields;               // no fields are printed when the file does not open
  // When false, the file is simply not compared; the row does not demand that it changed.
  bool fileKept;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(CliFailure, ExitsOneNamesEachFailedStepAndPrintsTheFieldsIfTheFileOpened) {
  const FailureRow& row = GetParam();
  const Scene scene(row.kind);

  const CliResult result = scene.run(row.args);
  EXPECT_FALSE(result.timedOut);
  // Opening a FIFO for reading would normally block until a writer comes. The limit of 10 seconds
  // is well below the runner's timeout of 30, so a slow failure is caught even when the run ends
  // by itself.
  EXPECT_LT(result.elapsed.count(), 10000) << "a failed open must not wait";
  EXPECT_EQ(result.status, 1);
  if (row.printsFields) {
    EXPECT_EQ(keysOf(parseJson(result)), kFieldKeys);
  } else {
    EXPECT_EQ(result.out, "");
  }
  const auto lines = result.errLines();
  std::vector<std::string> expected;
  // The path of the temporary folder is known only now, so the placeholder in the row's text is
  // filled in here, just as it is in the arguments.
  for (const std::string& line : row.lines)
    expected.push_back("quillmere-state: " + scene.withFile(line));
  if (row.allLines) {
    // Equality of the whole list also checks the order and rules out repeated lines.
    EXPECT_EQ(lines, expected);
  }
  // Runs for the complete lists as well, where it adds which line is missing and the full error
  // output.
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << "missing: " << line << "\nin:\n"
        << result.err;
  }
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("quillmere-state: ")) << line;
    // The steps that fail only because the open failed are summed up, not listed one by one.
    EXPECT_EQ(line.find(": the file is not open"), std::string::npos) << line;
  }
  if (row.fileKept) {
    EXPECT_EQ(scene.now(), scene.before());
  }
}

// "{FILE}" is replaced in the test. The part after the colon is the system's own text for a
// missing file.
const std::string kNoFile = "cannot open '{FILE}': No such file or directory";
const std::string kFifo = "cannot open '{FILE}': not a regular file";
// The number counts the load steps after the failed open, so adding or removing a step of the load
// changes this text. The 56 in the short file's message depends on the steps in the same way.
const std::string kSkippedLoad =
    "68 further steps of the load were skipped because the file is not open";

// A missing file gives a single line by default, and --verbose adds the count of skipped steps.
// For set, that summary speaks of the load alone. In ShortFile the range runs from 101395 to
// 101395 because the first read past the end is of one byte.
INSTANTIATE_TEST_SUITE_P(
    Steps, CliFailure,
    ::testing::Values(
        FailureRow{
            "ShowMissingFile", Kind::Missing, {"show", "{FILE}"}, {kNoFile}, true, false, true},
        FailureRow{"ShowMissingFileAsJson",
                   Kind::Missing,
                   {"show", "--json", "{FILE}"},
                   {kNoFile},
                   true,
                   false,
                   true},
        FailureRow{"ShowMissingFileVerbose",
                   Kind::Missing,
                   {"show", "--verbose", "{FILE}"},
                   {kNoFile, kSkippedLoad},
                   true,
                   false,
                   true},
        FailureRow{"SetMissingFile",
                   Kind::Missing,
                   {"set", "--json", "{FILE}", "txtLevel=5"},
                   {kNoFile},
                   true,
                   false,
                   true},
        FailureRow{"SetMissingFileVerbose",
                   Kind::Missing,
                   {"set", "--verbose", "{FILE}", "txtLevel=5"},
                   {kNoFile, kSkippedLoad},
                   true,
                   false,
                   true},
        FailureRow{
            "ShowFifo", Kind::Fifo, {"show", "--json", "{FILE}"}, {kFifo}, true, false, true},
        FailureRow{"SetFifo",
                   Kind::Fifo,
                   {"set", "--json", "{FILE}", "txtLevel=5"},
                   {kFifo},
                   true,
                   false,
                   true},
        FailureRow{"NegativeLevel",
                   Kind::Regular,
                   {"set", "--json", "{FILE}", "txtLevel=-1"},
                   {"txtLevel: -1 is not a byte value; the stored byte was kept"},
                   true,
                   true,
                   false},
        FailureRow{"ShortFile",
                   Kind::Short,
                   {"show", "--json", "{FILE}"},
                   {"cboItems[0]: bytes 101395 to 101395 lie beyond the end of the 5200-byte file; "
                    "so do 56 further steps of the load, which were skipped"},
                   false,
                   true,
                   true}),
    RowName());

// Reading must work as on a writable file, while a set must fail the same way in the real run and
// in the dry run, with one summary line in place of one for each refused write.
TEST(CliReadOnly, ShowWorksAndSetFailsEveryWriteLeavingTheFileUnchanged) {
  const Scene scene(Kind::ReadOnly);
  // Both scenes use the default bytes from the same seed, so their outputs can be compared
  // directly.
  const Scene writable(Kind::Regular);

  const CliResult show = scene.run({"show", "--json", "{FILE}"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_EQ(parseJson(show), parseJson(writable.run({"show", "--json", "{FILE}"})));

  const std::string summary = "quillmere-state: nothing can be written to '" + scene.file() +
                              "': it may only be read (Permission denied)";
  for (const Args& args :
       {Args{"set", "--json", "{FILE}", "txtLevel=5", "chkStatus=1"},
        Args{"set", "--json", "--dry-run", "{FILE}", "txtLevel=5", "chkStatus=1"}}) {
    // Index 2 is where the two commands differ: "{FILE}" marks the real run and "--dry-run" the
    // preview.
    SCOPED_TRACE(args[2]);
    const CliResult set = scene.run(args);
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(scene.now(), scene.before());
    Json expected = parseJson(show);
    // The level goes back to what the file holds, but the status box keeps the assigned 1 although
    // nothing was written: its state is not read from the file.
    expected["chkStatus"] = 1;
    Json shown = parseJson(set);
    // Only the dry run has this key; for the real run the erase does nothing.
    shown.erase("changes");
    EXPECT_EQ(shown, expected) << "the reload shows what the file still holds";
    EXPECT_EQ(set.errLines(), std::vector<std::string>{summary});
  }

  // Every refused write is named after the summary when asked for.
  const CliResult verbose = scene.run({"set", "--verbose", "{FILE}", "txtLevel=5", "chkStatus=1"});
  EXPECT_EQ(verbose.status, 1);
  const auto lines = verbose.errLines();
  // The summary and at least one line for each of the two assigned members. Asserted, because the
  // lines are then read from the front.
  ASSERT_GT(lines.size(), 2U);
  EXPECT_EQ(lines.front(), summary);
  for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
    EXPECT_TRUE(line->starts_with("quillmere-state: ")) << *line;
    EXPECT_TRUE(line->ends_with(": '" + scene.file() + "' may only be read")) << *line;
  }
  // The loop above fixes the form of the lines, and this makes sure that both assigned members are
  // among them. Further refused writes may be listed too.
  for (const char* member : {"txtLevel", "chkStatus"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "quillmere-state: " + std::string(member) + ": '" + scene.file() +
                            "' may only be read"),
              lines.end())
        << member;
  }
}

// Uses the launcher directly, since a Scene would hold the file's bytes in memory and compare
// them. The path is therefore passed as it is, without the placeholder.
TEST(CliLargeFile, IsPreviewedAndSavedWithoutBeingReadWhole) {
  const TempDir dir;
  const auto path = dir.file("large.zs1");
  // A sparse file past 4 GiB of zeros takes no room; reading it whole would take minutes.
  constexpr std::uintmax_t kSize = (std::uintmax_t{1} << 32) + 4096;
  // The header has to be written first: resize_file then extends the file, and the added part
  // reads as zeros.
  writeFile(path, zsnesState(26, 1));  // the ZSNES header alone
  std::filesystem::resize_file(path, kSize);
  CliLauncher launcher;
  // Without this, the reported peak could be that of the test process, which a spawned program
  // starts with, and the limit below would say little about the program.
  launcher.measureMemory = true;

  const CliResult dry = launcher.run({"set", "--dry-run", "--json", path.string(), "txtLevel=5"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Everything after the header is zero, so the old level is 0 and the edit must show as a single
  // change.
  EXPECT_EQ(listedChanges(parseJson(dry)), (std::vector<std::vector<int>>{{kLevel, 0, 5}}));
  // In KiB, so the limit is 64 MiB, against a file of a little over 4 GiB.
  EXPECT_LT(dry.maxResidentKiB, 64 * 1024);

  const CliResult real = launcher.run({"set", path.string(), "txtLevel=5"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_LT(real.maxResidentKiB, 64 * 1024);
  // The save must write in place: neither cut the file nor extend it.
  EXPECT_EQ(std::filesystem::file_size(path), kSize);
  std::ifstream in(path, std::ios::binary);
  // Reads the level with one byte on either side, which shows that the write hit the right offset
  // and was one byte wide, without going through the whole file.
  in.seekg(kLevel - 1);
  std::array<char, 3> around{};
  in.read(around.data(), around.size());
  EXPECT_EQ(around, (std::array<char, 3>{0, 5, 0}));
}
}  // namespace
}  // namespace quill::testing
