// Runs the real quillmere-state binary with what set takes besides its assignments (--from,
// the names and the entries of members in any form, the notes of what a field stores,
// --backup), and with diff and standard input, and checks its output, its exit status and
// the file afterwards.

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
std::vector<std::uint8_t> otherState() {
  auto bytes = zsnesState(kStateSize, kSeed + 1);
  put(bytes, kLevel, {12});
  for (std::size_t n = 0; n < 12; ++n)
    put(bytes, kWeaponCodes + 2 * n, {static_cast<std::uint8_t>(128 + n), 3});
  return bytes;
}

// The object with each NAME or NAME[INDEX] of values set to its value.
Json withValues(Json object, const std::map<std::string, Json>& values) {
  for (const auto& [key, value] : values) {
    const auto bracket = key.find('[');
    if (bracket == std::string::npos) {
      object[key] = value;
    } else {
      object[key.substr(0, bracket)][std::stoul(key.substr(bracket + 1))] = value;
    }
  }
  return object;
}

struct FromRow {
  const char* name;
  bool fromFile;                         // --from a file, else standard input
  std::map<std::string, Json> edits;     // changes to the JSON that show printed
  Args assignments;                      // given on the command line after --from
  std::map<std::string, Json> expected;  // the values show prints afterwards
};

void PrintTo(const FromRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFrom : public ::testing::TestWithParam<FromRow> {};

TEST_P(CliFrom, SetsTheMembersThatShowJsonPrintedEditedAsAScriptWould) {
  const FromRow& row = GetParam();
  const Scene source(Kind::Regular, settledState());
  const Scene target(Kind::Regular, otherState());

  // What "show --json a | jq ... | set b --from -" does, with the edit made here.
  const CliResult shown = source.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const Json object = withValues(parseJson(shown), row.edits);
  const TempDir dir;
  const auto json = dir.file("fields.json");
  const std::string text = object.dump(2);
  writeFile(json, std::vector<std::uint8_t>(text.begin(), text.end()));

  const CliResult set =
      row.fromFile
          ? target.run(
                concat({"set", "--json", "{FILE}", "--from", json.string()}, row.assignments))
          : target.run(concat({"set", "--json", "{FILE}", "--from", "-"}, row.assignments), text);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");

  // Every member now shows what the edited object says, as normalised by show, except
  // the magic texts, which a save never writes.
  Json expected = withValues(parseJson(shown), row.expected);
  const CliResult after = target.run({"show", "--json", "{FILE}"});
  Json actual = parseJson(after);
  EXPECT_NE(actual["txtMagic"], expected["txtMagic"]) << "the magic texts are never saved";
  actual.erase("txtMagic");
  expected.erase("txtMagic");
  EXPECT_EQ(actual, expected);
  Json printed = parseJson(set);
  printed.erase("txtMagic");
  EXPECT_EQ(printed, expected) << "set prints what the reload finds";
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrips, CliFrom,
    ::testing::Values(FromRow{"Unchanged", false, {}, {}, {}},
                      FromRow{"GoldAndWeaponByName",
                              false,
                              {{"txtGold", "50000"}, {"cboWeapons[0]", "DrgnPike"}},
                              {},
                              {{"txtGold", "50000"}, {"cboWeapons[0]", "146-DrgnPike"}}},
                      FromRow{"FromAFile",
                              true,
                              {{"txtLevel", "42"}, {"cboArmors[3]", nullptr}},
                              {},
                              {{"txtLevel", "42"}, {"cboArmors[3]", nullptr}}},
                      FromRow{"CommandLineAfterTheObject",
                              false,
                              {{"txtLevel", "42"}, {"txtLuck", "7"}},
                              {"txtLevel=43"},
                              {{"txtLevel", "43"}, {"txtLuck", "7"}}},
                      FromRow{"KeysOfTheOutputAlonePassedOver",
                              false,
                              {{"changes",
                                Json::array({Json{{"offset", kLevel}, {"old", 1}, {"new", 2}}})},
                               {"format", "zsnes"},
                               {"txtLevel", "9"}},
                              {},
                              {{"txtLevel", "9"}}}),
    RowName());

TEST(CliFrom, AnObjectWithSomeKeysLeavesTheOthersAsLoaded) {
  const Scene target(Kind::Regular, otherState());
  const CliResult before = target.run({"show", "--json", "{FILE}"});
  const CliResult set = target.run({"set", "--json", "{FILE}", "--from", "-"},
                                   R"({"chkStatus": 1, "cboWeapons": [null, "129", "130-Ra Spear",
                                       "rocspear", "132", "133", "134", "136", "137", "139",
                                       "140", "141"]})");
  EXPECT_EQ(set.status, 0) << set.err;
  Json expected = parseJson(before);
  expected["chkStatus"] = 1;
  expected["cboWeapons"] =
      Json::array({nullptr, "129-CrySpear", "130-Ra Spear", "131-RocSpear", "132-Sticker",
                   "133-Neo Fang", "134-Ice Pick", "136-BrnzPike", "137-LightRod", "139-SlvrPike",
                   "140-FirePike", "141-Trident"});
  EXPECT_EQ(parseJson(set), expected);
}

struct FormRow {
  const char* name;
  std::string input;                     // the object that --from - reads
  std::map<std::string, Json> expected;  // the values show prints afterwards
  std::string note = {};                 // the line on standard error, if any
};

void PrintTo(const FormRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFromForms : public ::testing::TestWithParam<FormRow> {};

// The forms a script writes without reading show's output first: numbers for texts,
// booleans for checks, some slots of a list by their index. Every member the object does
// not name keeps what the load found.
TEST_P(CliFromForms, TakesTheValueAsAScriptWritesItAndKeepsWhatItDoesNotName) {
  const FormRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  const CliResult before = scene.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(before.status, 0) << before.err;

  const CliResult set = scene.run({"set", "--json", "{FILE}", "--from", "-"}, row.input);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, row.note.empty() ? "" : "quillmere-state: " + row.note + "\n");

  EXPECT_EQ(parseJson(set), withValues(parseJson(before), row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliFromForms,
    ::testing::Values(
        FormRow{"TextAsNumber", R"({"txtGold": 60000})", {{"txtGold", "60000"}}},
        FormRow{"TextsAsNumbers",
                R"({"txtLevel": 42, "txtHPL": 300, "txtLuck": 0})",
                {{"txtLevel", "42"}, {"txtHPL", "300"}, {"txtLuck", "0"}}},
        FormRow{"TextAsFraction",
                R"({"txtLuck": 7.5})",
                {{"txtLuck", "8"}},
                "txtLuck=7.5 is stored as 8: the number is rounded to a whole one"},
        FormRow{"NumberPastTheMaximum",
                R"({"txtGold": 99999999})",
                {{"txtGold", "99999"}},
                "txtGold=99999999 is stored as 99999: the field's maximum is 99999"},
        FormRow{"CheckAsTrue", R"({"chkStatus": true})", {{"chkStatus", 1}}},
        FormRow{"CheckAsFalse", R"({"chkStatus": false})", {}},
        FormRow{"SomeSlotsOfAList",
                R"({"cboItems": {"3": "17-M. Bulb", "20": "sewer key"}})",
                {{"cboItems[3]", "17-M. Bulb"}, {"cboItems[20]", "75-Sewer Key"}}},
        FormRow{"SlotClearedByIndex", R"({"cboArmors": {"0": null}})", {{"cboArmors[0]", nullptr}}},
        FormRow{"NoSlotsOfAList", R"({"cboWeapons": {}})", {}},
        FormRow{"SomeChecksByIndex",
                R"({"chkSItems": {"1": true, "4": 1}})",
                {{"chkSItems[1]", 1}, {"chkSItems[4]", 1}}},
        FormRow{"SlotIndexWithLeadingZero",
                R"({"cboWeapons": {"01": "DrgnPike"}})",
                {{"cboWeapons[1]", "146-DrgnPike"}}}),
    RowName());

struct NoteRow {
  const char* name;
  std::string assignment;
  std::string note;   // the line on standard error after the program's name; empty for none
  std::string shown;  // what show then prints for the member
  int status = 0;
};

void PrintTo(const NoteRow& row, std::ostream* out) {
  *out << row.name;
}

class CliStoredNote : public ::testing::TestWithParam<NoteRow> {};

// A value that the field's rule or the save's reading stores otherwise is named, one
// line each, and what the line says is what the state then holds; --strict refuses the
// run before the file is touched.
TEST_P(CliStoredNote, SaysWhatTheFieldStoresAndStrictRefusesIt) {
  const NoteRow& row = GetParam();
  const auto member = row.assignment.substr(0, row.assignment.find('='));
  {
    SCOPED_TRACE("--strict");
    const Scene scene(Kind::Regular, settledState());
    const CliResult strict = scene.run({"set", "--strict", "{FILE}", row.assignment});
    if (row.note.empty()) {
      EXPECT_EQ(strict.status, row.status) << strict.err;
    } else {
      EXPECT_EQ(strict.status, 2);
      EXPECT_EQ(strict.out, "");
      EXPECT_EQ(strict.errLines(),
                (std::vector<std::string>{
                    "quillmere-state: " + row.note,
                    "quillmere-state: --strict: nothing is written while a value would be "
                    "stored otherwise",
                    "quillmere-state: Run with --help for more information."}));
      EXPECT_EQ(scene.now(), scene.before());
    }
  }
  const Scene scene(Kind::Regular, settledState());
  const CliResult set = scene.run({"set", "--json", "{FILE}", row.assignment});
  EXPECT_EQ(set.status, row.status);
  if (!row.note.empty()) {
    EXPECT_EQ(set.errLines(), std::vector<std::string>{"quillmere-state: " + row.note});
  } else if (row.status == 0) {
    EXPECT_EQ(set.err, "");
  }
  const Json after = parseJson(scene.run({"show", "--json", "{FILE}"}));
  const auto bracket = member.find('[');
  if (bracket == std::string::npos) {
    EXPECT_EQ(after[member], row.shown);
  } else {
    EXPECT_EQ(after[member.substr(0, bracket)][std::stoul(member.substr(bracket + 1))], row.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CliStoredNote,
    ::testing::Values(
        NoteRow{"AsTyped", "txtLevel=42", "", "42"},
        NoteRow{"LeadingZeros", "txtLuck=007", "", "7"},
        NoteRow{"CutToTheLength", "txtLevel=123",
                "txtLevel=123 is stored as 12: the field holds two digits", "12"},
        NoteRow{"HeldToTheMaximum", "txtGold=99999999",
                "txtGold=99999999 is stored as 99999: the field's maximum is 99999", "99999"},
        NoteRow{"ByteHeldToItsMaximum", "txtLuck=300",
                "txtLuck=300 is stored as 255: the field's maximum is 255", "255"},
        NoteRow{"NegativeHeldAtZero", "txtGold=-5",
                "txtGold=-5 is stored as 0: a negative value is held at 0", "0"},
        NoteRow{"TextAfterTheNumber", "txtLevel=4O",
                "txtLevel=4O is stored as 4: '4O' reads as the number 4", "4"},
        NoteRow{"WordWithTextAfterTheNumber", "txtHPL=12abc",
                "txtHPL=12abc is stored as 12: '12abc' reads as the number 12", "12"},
        NoteRow{"NoNumber", "txtStr=ab",
                "txtStr=ab is stored as 0: 'ab' is no number, which "
                "counts as 0",
                "0"},
        NoteRow{"Empty", "txtPDef=", "txtPDef= is stored as 0: the empty text counts as 0", "0"},
        NoteRow{"Fraction", "txtLuck=7.5",
                "txtLuck=7.5 is stored as 8: the number is rounded to a whole one", "8"},
        NoteRow{"Hexadecimal", "txtDefense=&H10",
                "txtDefense=&H10 is stored as 16: '&H10' reads as the number 16", "16"},
        NoteRow{"CutThenRead", "txtLevel=4O5",
                "txtLevel=4O5 is stored as 4: the field holds two digits; '4O' reads as the "
                "number 4",
                "4"},
        // The letters A to F are stored as the hexadecimal digits they are, which the game
        // shows as no amount.
        NoteRow{"GoldWithLetters", "txtGold=9a",
                "txtGold=9a is stored as the digits 9A: the game shows no decimal amount for the "
                "letters A to F",
                "9A"},
        NoteRow{
            "MagistonesWithLetters", "txtMagStones=1A3",
            "txtMagStones=1A3 is stored as the digits 1A3: the game shows no decimal amount for "
            "the letters A to F",
            "1A3"},
        // The save refuses a level it cannot store and says so as a failed step.
        NoteRow{"RefusedByTheSave", "txtLevel=-5", "", "37", 1}),
    RowName());

struct NameRow {
  const char* name;
  Args assignments;                      // after set --json FILE
  std::optional<std::string> input;      // the object of --from -, if any
  std::map<std::string, Json> expected;  // the values set then prints
  std::string error = {};                // for a usage error, the start of its line
};

void PrintTo(const NameRow& row, std::ostream* out) {
  *out << row.name;
}

class CliNames : public ::testing::TestWithParam<NameRow> {};

// A member is named by its control name or its readable one, in any case, on the command
// line and in --from; the output keeps the control names. A name of no member is a usage
// error that suggests the closest names.
TEST_P(CliNames, TakeEitherNameInAnyCaseAndSuggestTheClosestForATypo) {
  const NameRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  const CliResult before = scene.run({"show", "--json", "{FILE}"});
  Args args = concat({"set", "--json", "{FILE}"}, row.assignments);
  if (row.input) args = concat(args, {"--from", "-"});
  const CliResult set = scene.run(args, row.input);
  if (!row.error.empty()) {
    EXPECT_EQ(set.status, 2);
    ASSERT_FALSE(set.errLines().empty());
    EXPECT_EQ(set.errLines()[0].substr(0, row.error.size() + 17), "quillmere-state: " + row.error);
    EXPECT_EQ(scene.now(), scene.before());
    return;
  }
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(parseJson(set), withValues(parseJson(before), row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, CliNames,
    ::testing::Values(
        NameRow{"ControlNameInUpperCase", {"TXTLEVEL=42"}, {}, {{"txtLevel", "42"}}},
        NameRow{"ControlNameInLowerCase",
                {"cboweapons[0]=drgnpike"},
                {},
                {{"cboWeapons[0]", "146-DrgnPike"}}},
        NameRow{
            "ReadableNames",
            {"level=42", "gold=60000", "max-hp=500", "magistones=12"},
            {},
            {{"txtLevel", "42"}, {"txtGold", "60000"}, {"txtHPR", "500"}, {"txtMagStones", "12"}}},
        NameRow{"ReadableNameInAnyCase",
                {"Max-HP=500", "LUCK=9"},
                {},
                {{"txtHPR", "500"}, {"txtLuck", "9"}}},
        NameRow{"ReadableNameWithAnIndex", {"Items[3]=17"}, {}, {{"cboItems[3]", "17-M. Bulb"}}},
        NameRow{"ReadableKeysInJson",
                {},
                R"({"GOLD": 60000, "weapons": {"0": "156"}, "Status-OK": true})",
                {{"txtGold", "60000"}, {"cboWeapons[0]", "156-HeroPike"}, {"chkStatus", 1}}},
        NameRow{"TypoOfAControlName",
                {"txtGld=4"},
                {},
                {},
                "'txtGld' is not a member of the editor's fields; closest: txtGold (gold); "
                "'quillmere-state list fields' shows them all"},
        NameRow{"TypoOfAReadableName",
                {"lvl=4"},
                {},
                {},
                "'lvl' is not a member of the editor's fields; closest: txtLevel (level);"},
        NameRow{"TypoWithAnIndex",
                {"weapns[0]=156"},
                {},
                {},
                "'weapns' is not a member of the editor's fields; closest: cboWeapons (weapons)"},
        NameRow{"SwappedLetters",
                {"txtLcuk=4"},
                {},
                {},
                "'txtLcuk' is not a member of the editor's fields; closest: txtLuck (luck)"},
        NameRow{"FarFromEveryName",
                {"zzzzzzzz=4"},
                {},
                {},
                "'zzzzzzzz' is not a member of the editor's fields; 'quillmere-state list "
                "fields' shows them all"},
        NameRow{"TypoOfAKeyInJson",
                {},
                R"({"gol": 3})",
                {},
                "standard input: 'gol' is not a member of the editor's fields; closest: txtGold "
                "(gold)"}),
    RowName());

struct ClosestRow {
  const char* name;
  std::string member;
  std::size_t index;
  Json value;           // as a script writes it in --from; its text on the command line
  std::string message;  // after "MEMBER[INDEX]: "
};

void PrintTo(const ClosestRow& row, std::ostream* out) {
  *out << row.name;
}

class CliClosestEntries : public ::testing::TestWithParam<ClosestRow> {};

// A value that names no entry of a slot's list is a usage error that names the entries
// closest to it, for every list, whether it comes as an assignment, in a whole array of
// --from or in an object of some slots.
TEST_P(CliClosestEntries, AreNamedForEveryListAndEveryFormOfTheValue) {
  const ClosestRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  const std::string subject = row.member + "[" + std::to_string(row.index) + "]";
  const std::string text = row.value.is_string() ? row.value.get<std::string>() : row.value.dump();
  Json whole = parseJson(scene.run({"show", "--json", "{FILE}"}));
  ASSERT_TRUE(whole.contains(row.member));
  whole[row.member][row.index] = row.value;
  const Json some = {{row.member, {{std::to_string(row.index), row.value}}}};
  struct Form {
    const char* name;
    Args args;
    std::optional<std::string> input;
    std::string prefix;
  };
  const Args fromInput{"set", "--json", "{FILE}", "--from", "-"};
  for (const Form& form :
       {Form{"assignment", {"set", "--json", "{FILE}", subject + "=" + text}, {}, ""},
        Form{"whole array", fromInput, Json{{row.member, whole[row.member]}}.dump(),
             "standard input: "},
        Form{"some slots", fromInput, some.dump(), "standard input: "}}) {
    SCOPED_TRACE(form.name);
    const CliResult set = scene.run(form.args, form.input);
    EXPECT_EQ(set.status, 2);
    ASSERT_FALSE(set.errLines().empty()) << set.err;
    EXPECT_EQ(set.errLines()[0], "quillmere-state: " + form.prefix + subject + ": " + row.message);
    EXPECT_EQ(scene.now(), scene.before());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CliClosestEntries,
    ::testing::Values(
        ClosestRow{"NormalItemMisspelt", "cboItems", 0, "luck potio",
                   "'luck potio' names no entry of the normal items list; closest: 25-Luck "
                   "Potion; 'quillmere-state list items' shows them all"},
        ClosestRow{"NormalItemCodeAsANumber", "cboItems", 10, 27,
                   "'27' names no entry of the normal items list; closest: 25-Luck Potion, "
                   "26-Life Potion; 'quillmere-state list items' shows them all"},
        ClosestRow{"ScenarioItemNearANormalSlot", "cboItems", 0, "sewer",
                   "'sewer' names no entry of the normal items list; closest: 75-Sewer Key, of "
                   "the scenario items list, which cboItems[11..22] hold; 'quillmere-state list "
                   "items' shows them all"},
        ClosestRow{"ScenarioItemMisspelt", "cboItems", 11, "Sewr Key",
                   "'Sewr Key' names no entry of the scenario items list; closest: 75-Sewer Key; "
                   "'quillmere-state list scenario-items' shows them all"},
        ClosestRow{"ScenarioItemCodeAsANumber", "cboItems", 22, 95,
                   "'95' names no entry of the scenario items list; closest: 93-Nirlake Letter, "
                   "94-Log; 'quillmere-state list scenario-items' shows them all"},
        ClosestRow{"WeaponByPartOfItsName", "cboWeapons", 0, "pike",
                   "'pike' names no entry of the weapons list; closest: 136-BrnzPike, "
                   "139-SlvrPike, 140-FirePike; 'quillmere-state list weapons' shows them all"},
        ClosestRow{"WeaponCodeWithBlanks", "cboWeapons", 5, " 139 ",
                   "' 139 ' names no entry of the weapons list; closest: 139-SlvrPike; "
                   "'quillmere-state list weapons' shows them all"},
        ClosestRow{"WeaponCodeBelowEveryCode", "cboWeapons", 11, -5,
                   "'-5' names no entry of the weapons list; closest: 128-Hex Rod, "
                   "129-CrySpear; 'quillmere-state list weapons' shows them all"},
        ClosestRow{"ArmorMisspelt", "cboArmors", 0, "Rag",
                   "'Rag' names no entry of the armors list; closest: 182-Rags; "
                   "'quillmere-state list armors' shows them all"},
        ClosestRow{"ArmorCodeBeyondAByte", "cboArmors", 11, 300,
                   "'300' names no entry of the armors list; closest: 181-RedArmr, 182-Rags; "
                   "'quillmere-state list armors' shows them all"},
        ClosestRow{"WeaponNearAnArmorSlot", "cboArmors", 3, "SlvrPik",
                   "'SlvrPik' names no entry of the armors list; closest: 139-SlvrPike, of the "
                   "weapons list, which cboWeapons[0..11] hold; 'quillmere-state list armors' "
                   "shows them all"}),
    RowName());

// Every member once, in the record's order, under a readable name of its own.
TEST(CliList, FieldsGiveEveryMemberAReadableNameOfItsOwn) {
  const CliLauncher launcher;
  const CliResult members = launcher.run({"list", "--members"});
  const CliResult fields = launcher.run({"list", "fields"});
  EXPECT_EQ(fields.status, 0);
  std::istringstream memberLines(members.out);
  std::istringstream fieldLines(fields.out);
  std::set<std::string> readable;
  for (std::string member, line; std::getline(memberLines, member);) {
    ASSERT_TRUE(std::getline(fieldLines, line)) << member;
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(tab + 1), member);
    EXPECT_TRUE(readable.insert(line.substr(0, tab)).second) << line;
  }
  EXPECT_EQ(readable.size(), 18U);
  const Json json = parseJson(launcher.run({"list", "--json", "fields"}));
  ASSERT_EQ(json.size(), 18U);
  EXPECT_EQ(json[2], (Json{{"name", "max-hp"}, {"member", "txtHPR"}, {"slots", nullptr}}));
  EXPECT_EQ(json[11], (Json{{"name", "items"}, {"member", "cboItems"}, {"slots", 23}}));
}

struct BackupRow {
  const char* name;
  Args args;           // "{FILE}" stands for the state
  std::string backup;  // the suffix of the copy expected; empty when none is made
  int status = 0;
  std::string error = {};  // the line on standard error, after the program's name
};

void PrintTo(const BackupRow& row, std::ostream* out) {
  *out << row.name;
}

class CliBackup : public ::testing::TestWithParam<BackupRow> {};

// --backup keeps the state as it was, with its mode, owner and times, beside it, before
// the first write and only when the set writes; a copy that cannot be made stops the set.
TEST_P(CliBackup, KeepsTheStateAsItWasWithItsMetadataBeforeAWrite) {
  const BackupRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  namespace fs = std::filesystem;
  fs::permissions(scene.file(), fs::perms(0640));
  // The access time is the load's own, which reads the state before the copy is made.
  const struct timespec times[2] = {{1'000'000'000, 123'456'789}, {1'200'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, scene.file().c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(scene.file().c_str(), &before), 0);
  // An older copy of that name is replaced.
  writeFile(scene.file() + ".old", {1, 2, 3});

  const CliResult result = scene.run(row.args);
  EXPECT_EQ(result.status, row.status) << result.err;
  if (!row.error.empty()) {
    EXPECT_EQ(result.errLines(),
              std::vector<std::string>{"quillmere-state: " + scene.withFile(row.error)});
    EXPECT_EQ(scene.now(), scene.before()) << "nothing is written without its copy";
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(scene.file()).parent_path())) {
    (void)entry;
    ++files;
  }
  if (row.backup.empty()) {
    EXPECT_EQ(files, 2U) << "no copy and no temporary file";
    return;
  }
  const std::string copy = scene.file() + row.backup;
  EXPECT_EQ(files, row.backup == ".old" ? 2U : 3U) << "no temporary file is left";
  EXPECT_EQ(readFile(copy), scene.original());
  struct stat kept {};
  ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode, before.st_mode);
  EXPECT_EQ(kept.st_uid, before.st_uid);
  EXPECT_EQ(kept.st_gid, before.st_gid);
  EXPECT_EQ(kept.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_NE(kept.st_ino, before.st_ino) << "a copy, not another name of the state";
}

INSTANTIATE_TEST_SUITE_P(
    Backups, CliBackup,
    ::testing::Values(
        // A bare --backup takes no word after it: the next one is still FILE.
        BackupRow{"DefaultSuffix", {"set", "--backup", "{FILE}", "level=42"}, "~"},
        BackupRow{"OwnSuffix", {"set", "--backup=.bak", "{FILE}", "gold=60000"}, ".bak"},
        BackupRow{"OlderCopyReplaced", {"set", "{FILE}", "--backup=.old", "luck=9"}, ".old"},
        BackupRow{"NothingWritten", {"set", "--backup", "{FILE}", "level=37"}, ""},
        BackupRow{"AllFieldsWriteWhatIsUnchanged",
                  {"set", "--backup", "--all-fields", "{FILE}", "level=37"},
                  "~"},
        BackupRow{"CopyThatCannotBeMade",
                  {"set", "--backup=/copy", "{FILE}", "level=42"},
                  "",
                  1,
                  "cannot back up '{FILE}': cannot make a new file beside '{FILE}/copy' (Not a "
                  "directory); nothing was written"}),
    RowName());

struct DiffRow {
  const char* name;
  Args edits;                      // made to the second state before the diff
  std::vector<std::string> lines;  // what diff prints
  Json json;                       // what diff --json prints
};

void PrintTo(const DiffRow& row, std::ostream* out) {
  *out << row.name;
}

class CliDiff : public ::testing::TestWithParam<DiffRow> {};

// diff lists the fields whose values differ, under the control names, and exits as
// diff(1) does: 0 for equal states, 1 for unequal ones.
TEST_P(CliDiff, ListsTheFieldsThatDifferAndExitsAsDiffDoes) {
  const DiffRow& row = GetParam();
  const Scene a(Kind::Regular, settledState());
  const Scene b(Kind::Regular, settledState());
  if (!row.edits.empty()) {
    ASSERT_EQ(b.run(concat({"set", "{FILE}"}, row.edits)).status, 0);
  }
  const int differ = row.lines.empty() ? 0 : 1;

  const CliResult table = a.run({"diff", "{FILE}", b.file()});
  EXPECT_EQ(table.status, differ) << table.err;
  EXPECT_EQ(table.err, "");
  std::string expected;
  for (const std::string& line : row.lines)
    expected += line + "\n";
  EXPECT_EQ(table.out, expected);
  const CliResult json = a.run({"diff", "--json", "{FILE}", b.file()});
  EXPECT_EQ(json.status, differ);
  EXPECT_EQ(parseJson(json), row.json);
}

INSTANTIATE_TEST_SUITE_P(
    States, CliDiff,
    ::testing::Values(
        DiffRow{"Equal", {}, {}, Json::array()},
        DiffRow{"OneText",
                {"gold=60000"},
                {"txtGold\t54321\t60000"},
                Json::array({{{"member", "txtGold"}, {"a", "54321"}, {"b", "60000"}}})},
        DiffRow{"SlotsClearedAndChanged",
                {"cboWeapons[0]=", "cboArmors[11]=Rags"},
                {"cboWeapons[0]\t139-SlvrPike\t(none)", "cboArmors[11]\t172-VestArmr\t182-Rags"},
                Json::array(
                    {{{"member", "cboWeapons[0]"}, {"a", "139-SlvrPike"}, {"b", nullptr}},
                     {{"member", "cboArmors[11]"}, {"a", "172-VestArmr"}, {"b", "182-Rags"}}})}),
    RowName());

// A state that cannot be read is no difference: the cause, and status 2 as diff(1) has.
TEST(CliDiff, AStateThatCannotBeReadExitsTwo) {
  const Scene a(Kind::Regular, settledState());
  for (const Kind kind : {Kind::Missing, Kind::Short}) {
    const Scene b(kind);
    SCOPED_TRACE(kind == Kind::Missing ? "missing" : "short");
    for (const Args& args : {Args{"diff", "{FILE}", b.file()}, Args{"diff", b.file(), "{FILE}"}}) {
      const CliResult result = a.run(args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(result.err.empty());
    }
  }
}

struct InputRow {
  const char* name;
  std::size_t size;  // of the state given on standard input
  int status;
};

void PrintTo(const InputRow& row, std::ostream* out) {
  *out << row.name;
}

class CliStandardInput : public ::testing::TestWithParam<InputRow> {};

TEST_P(CliStandardInput, ShowsAStateOfAnyLengthAsShowsTheSameFile) {
  const InputRow& row = GetParam();
  auto bytes = settledState();
  bytes.resize(row.size, 0x5A);
  const Scene scene(Kind::Regular, bytes);
  const std::string input(bytes.begin(), bytes.end());

  for (const char* format : {"--json", "--verbose"}) {
    SCOPED_TRACE(format);
    const CliResult fromFile = scene.run({"show", format, "{FILE}"});
    const CliResult piped = scene.run({"show", format, "-"}, input);
    EXPECT_EQ(piped.status, row.status) << piped.err;
    EXPECT_EQ(fromFile.status, row.status);
    EXPECT_EQ(piped.out, fromFile.out);
    EXPECT_EQ(piped.err, fromFile.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CliStandardInput,
                         ::testing::Values(InputRow{"StateSize", kStateSize, 0},
                                           InputRow{"Short", 5200, 1}, InputRow{"Empty", 0, 1}),
                         RowName());

TEST(CliStandardInput, TakesAGibibyteOfInputInBoundedMemory) {
  const TempDir dir;
  const auto path = dir.file("large.zs1");
  writeFile(path, settledState());
  // Sparse: the zeros after the state take no room.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  CliLauncher launcher;
  launcher.inputFile = path;
  launcher.measureMemory = true;

  const CliResult piped = launcher.run({"show", "--json", "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, CliLauncher{}.run({"show", "--json", path.string()}).out);
  EXPECT_LT(piped.maxResidentKiB, 64 * 1024) << "the input is not kept whole";
}

}  // namespace
}  // namespace quill::testing
