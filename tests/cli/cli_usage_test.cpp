// Runs the real quillmere-state binary with what it refuses before it opens a file (usage
// errors, JSON that cannot be read) and with what it prints of its own (help, list), and
// checks its output, its exit status and the file afterwards.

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

namespace quill::testing {
namespace {

// Rows may stop after the message, which leaves the input at nullopt. The text {FILE} in an
// argument or a message stands for the path of the scene that the test makes, so a table built
// before any scene exists can still name its file.
struct UsageRow {
  const char* name;
  Args args;
  std::string message;                              // what stderr must say
  std::optional<std::string> input = std::nullopt;  // standard input
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// UsageRow. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const UsageRow& row, std::ostream* out) {
  *out << row.name;
}

// A usage error in the JSON object that set --from - reads.
UsageRow fromInput(const char* name, std::string message, std::string input) {
  // The arguments are fixed, so a row made here varies only in the JSON and the message. Both
  // texts are taken by value and moved on, which spares a second copy of the long ones, such as
  // the 100000 brackets of FromDeeplyNested.
  return {name, {"set", "{FILE}", "--from", "-"}, std::move(message), std::move(input)};
}

// The fixture holds nothing, because each test makes its own scene. Its name ties TEST_P to
// INSTANTIATE_TEST_SUITE_P below, so the two have to change together.
class CliUsage : public ::testing::TestWithParam<UsageRow> {};

TEST_P(CliUsage, ExitsTwoSaysWhatWasWrongAndOpensNoFile) {
  const UsageRow& row = GetParam();
  // The state is missing on purpose: the command line has to be refused before the program looks
  // for the file, so a usage error must win over a file error.
  const Scene scene(Kind::Missing);

  const CliResult result = scene.run(row.args, row.input);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // A row gives any part of the message, not its start, so it can hold just the words that matter,
  // as "out of range" does for HugeIndex. Rows about unreadable JSON expect "cannot read", which
  // keeps them apart from the "cannot open" that is ruled out below for the state.
  EXPECT_NE(result.err.find(scene.withFile(row.message)), std::string::npos) << result.err;
  // Each line needs the program's name, so a message that broke over two lines, for instance by
  // echoing a line break from its input, would fail here.
  for (const std::string& line : result.errLines())
    EXPECT_TRUE(line.starts_with("quillmere-state: ")) << line;
  // An open would have failed on the missing file and said so; nothing was created either.
  EXPECT_EQ(result.err.find("cannot open"), std::string::npos) << result.err;
  EXPECT_FALSE(scene.now().exists);
}

// The rows sit on the edges of the rules. cboItems has slots 0 to 22, the normal items in 0 to 10
// and the scenario items in 11 to 22, so index 23 is the first one refused and code 16 is refused
// in slot 11. Codes are plain decimal: &H8B is 139, which has an entry, and still fails. Code 256
// is one more than a byte holds. Gold FFFFFFFFF has 9 digits where the state holds 8, and
// magistones ABCDE has 5 where it holds 4. In LastAssignmentBadFirstGood, one bad assignment
// refuses the whole command.
INSTANTIATE_TEST_SUITE_P(
    Errors, CliUsage,
    ::testing::Values(
        UsageRow{"UnknownMember", {"set", "{FILE}", "txtFoo=1"}, "'txtFoo' is not a member"},
        UsageRow{"IndexOutOfRange",
                 {"set", "{FILE}", "cboItems[23]=16"},
                 "cboItems[23]: the index is out of range"},
        UsageRow{
            "HugeIndex", {"set", "{FILE}", "chkMagic[99999999999999999999999]=1"}, "out of range"},
        UsageRow{"MissingIndex", {"set", "{FILE}", "cboWeapons=139"}, "cboWeapons needs an index"},
        UsageRow{
            "IndexOnASingleMember", {"set", "{FILE}", "txtLevel[0]=5"}, "txtLevel takes no index"},
        UsageRow{"MalformedIndex",
                 {"set", "{FILE}", "txtMagic[x]=1"},
                 "is not a member NAME or NAME[INDEX]"},
        UsageRow{"CodeWithoutEntry",
                 {"set", "{FILE}", "cboWeapons[0]=135"},
                 "cboWeapons[0]: '135' names no entry of the weapons list; closest: 134-Ice Pick, "
                 "136-BrnzPike; 'quillmere-state list weapons' shows them all"},
        UsageRow{"CodeOfAnotherList",
                 {"set", "{FILE}", "cboItems[11]=16"},
                 "'16' names no entry of the scenario items list; 16-S. Bulb is of the normal "
                 "items list, which cboItems[0..10] hold"},
        UsageRow{"NameOfAnotherList",
                 {"set", "{FILE}", "cboItems[0]=ruby"},
                 "57-Ruby is of the scenario items list, which cboItems[11..22] hold"},
        UsageRow{"CodeAndNameOfTwoEntries",
                 {"set", "{FILE}", "cboWeapons[0]=139-HeroPike"},
                 "'139-HeroPike' names no entry of the weapons list; closest: 156-HeroPike, "
                 "139-SlvrPike;"},
        UsageRow{"MisspeltName",
                 {"set", "{FILE}", "cboArmors[0]=Rag"},
                 "'Rag' names no entry of the armors list; closest: 182-Rags;"},
        UsageRow{"PartOfNames",
                 {"set", "{FILE}", "cboWeapons[0]=pike"},
                 "closest: 136-BrnzPike, 139-SlvrPike, 140-FirePike;"},
        UsageRow{"NameFarFromAll",
                 {"set", "{FILE}", "cboWeapons[0]=zzzz"},
                 "'zzzz' names no entry of the weapons list; 'quillmere-state list weapons'"},
        UsageRow{"TextAfterTheCode", {"set", "{FILE}", "cboWeapons[0]=139abc"}, "names no entry"},
        UsageRow{"HexadecimalCode", {"set", "{FILE}", "cboWeapons[0]=&H8B"}, "names no entry"},
        UsageRow{"CodeWithBlanks", {"set", "{FILE}", "cboWeapons[0]= 139"}, "names no entry"},
        UsageRow{"CodeTooLarge",
                 {"set", "{FILE}", "cboWeapons[0]=99999999999999999999"},
                 "names no entry"},
        UsageRow{"UnlistedFormForACodeWithAnEntry",
                 {"set", "{FILE}", "cboWeapons[0]=code 139, no entry"},
                 "cboWeapons[0]: code 139 has an entry of the weapons list, 139-SlvrPike; write "
                 "139 for it"},
        UsageRow{"UnlistedFormForTheEmptySlot",
                 {"set", "{FILE}", "cboArmors[0]=code 0, no entry"},
                 "cboArmors[0]: code 0 is the empty slot; an empty VALUE clears it"},
        UsageRow{"UnlistedFormBeyondAByte",
                 {"set", "{FILE}", "cboArmors[0]=code 256, no entry"},
                 "names no entry of the armors list"},
        UsageRow{
            "BadCheck", {"set", "{FILE}", "chkStatus=2"}, "chkStatus: '2' is not a check state"},
        UsageRow{"BadArrayCheck", {"set", "{FILE}", "chkSItems[0]=yes"}, "is not a check state"},
        UsageRow{"BadToggle", {"set", "{FILE}", "cmdMed=on"}, "cmdMed: 'on' is not a toggle state"},
        UsageRow{"NotAnAssignment", {"set", "{FILE}", "txtLevel"}, "is not an assignment"},
        UsageRow{"LastAssignmentBadFirstGood",
                 {"set", "{FILE}", "txtLevel=5", "cmdMed=1"},
                 "not a toggle state"},
        UsageRow{"NoAssignment", {"set", "{FILE}"}, "set needs an ASSIGNMENT or --from JSON"},
        // A member that no save writes, by either name, says what to set instead.
        UsageRow{"MagicCountNeverSaved",
                 {"set", "{FILE}", "txtMagic[0]=5"},
                 "txtMagic[0]: the magic counts are shown but never saved: a save writes each "
                 "slot from its box's rank; set chkMagic[0]=1 (have-magic[0]=1) instead"},
        UsageRow{"MagicCountByItsReadableName",
                 {"set", "{FILE}", "level=5", "magic[9]=1"},
                 "set chkMagic[9]=1 (have-magic[9]=1) instead"},
        fromInput("FromMagicCountBySlot", "standard input: txtMagic[2]: the magic counts are shown",
                  R"({"txtMagic": {"2": "5"}})"),
        // Gold and magistones in the digits that the game shows, and what is no digit.
        UsageRow{"GoldWithACommaForThousands",
                 {"set", "{FILE}", "gold=50,000"},
                 "gold=50,000: gold takes up to 5 decimal digits; ',' is no digit"},
        UsageRow{"GoldWithADecimalPoint",
                 {"set", "{FILE}", "txtGold=12.5"},
                 "txtGold=12.5: gold takes up to 5 decimal digits; '.' is no digit"},
        UsageRow{"GoldEmpty",
                 {"set", "{FILE}", "txtGold="},
                 "txtGold=: gold takes up to 5 decimal digits; the empty text holds none"},
        UsageRow{"GoldPastItsStoredDigits",
                 {"set", "{FILE}", "gold=FFFFFFFFF"},
                 "gold=FFFFFFFFF: gold takes up to 5 decimal digits; FFFFFFFFF has more than the "
                 "8 digits that the state holds"},
        UsageRow{"MagistonesWithASpace",
                 {"set", "{FILE}", "magistones=1 2"},
                 "magistones=1 2: magistones takes up to 3 decimal digits; ' ' is no digit"},
        UsageRow{"MagistonesPastItsStoredDigits",
                 {"set", "{FILE}", "magistones=ABCDE"},
                 "magistones takes up to 3 decimal digits; ABCDE has more than the 4 digits"},
        UsageRow{"GoldWithALetterOfNoDigit",
                 {"set", "{FILE}",
                  "gold=\xc3\xa9"
                  "12"},
                 "gold=\xc3\xa9"
                 "12: gold takes up to 5 decimal digits; '\xc3\xa9' is no digit"},
        fromInput("FromGoldWithAComma", "standard input: txtGold=1,5: gold takes up to 5 decimal",
                  R"({"txtGold": "1,5"})"),
        UsageRow{
            "SetStandardInput", {"set", "-", "txtLevel=5"}, "set cannot save into standard input"},
        fromInput("FromUnknownKey", "standard input: 'txtFoo' is not a member",
                  R"({"txtLevel": "5", "txtFoo": "1"})"),
        fromInput("FromTextAsBoolean",
                  "standard input: txtGold: a text (a JSON string or number) is needed, not true",
                  R"({"txtGold": true})"),
        fromInput("FromCheckAsText", "chkStatus: a check state (0, 1, true or false) is needed",
                  R"({"chkStatus": "1"})"),
        fromInput("FromCheckAsFraction",
                  "chkStatus: a check state (0, 1, true or false) is needed, not 1.0",
                  R"({"chkStatus": 1.0})"),
        fromInput("FromCheckNumberTwo", "chkMagic[3]: '2' is not a check state",
                  R"({"chkMagic": {"3": 2}})"),
        fromInput("FromSlotIndexNotDigits",
                  "standard input: cboItems: 'x' is not a slot index (digits, counted from 0)",
                  R"({"cboItems": {"x": "17"}})"),
        fromInput("FromSlotIndexSigned", "cboItems: '-1' is not a slot index",
                  R"({"cboItems": {"-1": "17"}})"),
        fromInput("FromSlotIndexOutOfRange",
                  "standard input: cboItems[23]: the index is out of range; there are "
                  "cboItems[0] to cboItems[22]",
                  R"({"cboItems": {"23": "17"}})"),
        fromInput("FromSlotIndexHuge", "cboItems[99999999999999999999999]: the index is out of",
                  R"({"cboItems": {"99999999999999999999999": "17"}})"),
        fromInput("FromSlotOfAnotherList",
                  "cboItems[3]: '57' names no entry of the normal items list",
                  R"({"cboItems": {"3": "57"}})"),
        fromInput("FromSlotsForASingleMember",
                  "txtLevel: a text (a JSON string or number) is needed, not an object of 1 key",
                  R"({"txtLevel": {"0": "5"}})"),
        fromInput("FromBadCheck", "chkSItems[4]: '2' is not a check state",
                  R"({"chkSItems": [0, 0, 0, 0, 2]})"),
        fromInput("FromShortArray",
                  "cboWeapons: an array of 12 values, or an object from slot index to value, is "
                  "needed, not an array of 1 value",
                  R"({"cboWeapons": ["139"]})"),
        fromInput("FromArrayForASingleMember",
                  "txtLevel: a text (a JSON string or number) is needed", R"({"txtLevel": ["5"]})"),
        fromInput("FromEntryOfNoList",
                  "cboArmors[0]: '139-HeroPike' names no entry of the armors list",
                  R"({"cboArmors": ["139-HeroPike", null, null, null, null, null, null, null, null,
                     null, null, null]})"),
        fromInput("FromToggleInLowerCase", "cmdMed: 'on' is not a toggle state",
                  R"({"cmdMed": "on"})"),
        fromInput("FromNoObject", "not one JSON object", "[1, 2]"),
        fromInput("FromBrokenJson", "standard input: not one JSON object: parse error",
                  R"({"txtLevel": "5")"),
        UsageRow{"FromMissingFile",
                 {"set", "{FILE}", "--from", "{FILE}.json"},
                 "cannot read '{FILE}.json': No such file or directory"},
        UsageRow{"FromAFolder", {"set", "{FILE}", "--from", "/"}, "'/': cannot read it"},
        // The message escapes the path once, as every message does.
        UsageRow{"FromPathWithABackslash",
                 {"set", "{FILE}", "--from", "a\\b.json"},
                 "cannot read 'a\\\\b.json': No such file or directory"},
        // Nested far deeper than any message could show, and still one line.
        fromInput("FromDeeplyNested",
                  "txtGold: a text (a JSON string or number) is needed, not an array of 1 value",
                  "{\"txtGold\": " + std::string(50000, '[') + std::string(50000, ']') + "}"),
        // A key given twice, or two names of one member: which one counts is not guessed.
        fromInput("FromKeyTwice", "standard input: the key 'txtGold' is given twice",
                  R"({"txtGold": "1", "txtGold": "2"})"),
        fromInput("FromKeyTwiceInASlotObject", "standard input: the key '3' is given twice",
                  R"({"cboItems": {"3": null, "3": "18"}})"),
        fromInput("FromTwoNamesOfOneMember",
                  "standard input: 'gold' and 'txtGold' both name txtGold; give each member once",
                  R"({"gold": "1", "txtGold": "2"})"),
        fromInput("FromTwoNamesInAnyCase", "'txtGold' and 'GOLD' both name txtGold",
                  R"({"txtGold": "1", "GOLD": "2"})"),
        fromInput("FromTwoIndicesOfOneSlot",
                  "cboItems: '0' and '00' both name slot 0; give each slot once",
                  R"({"cboItems": {"0": null, "00": "18"}})"),
        UsageRow{"UnknownList", {"list", "potions"}, "potions not in"},
        UsageRow{"ShowWithoutFile", {"show"}, "FILE is required"},
        UsageRow{"SetWithoutFile", {"set"}, "FILE is required"},
        UsageRow{"EmptyFile", {"show", ""}, "FILE must not be empty"},
        UsageRow{"NoCommand", {}, "a command is required: show, set, diff, list or find"},
        UsageRow{"UnknownCommand", {"frob", "{FILE}"}, "not expected"},
        UsageRow{"UnknownOption", {"show", "--force", "{FILE}"}, "--force"},
        UsageRow{"OptionBeforeTheCommand",
                 {"--json", "show", "{FILE}"},
                 "The following argument was not expected: --json"},
        // After the command, another command's name is a word like any other.
        UsageRow{"SecondCommand",
                 {"show", "{FILE}", "set"},
                 "The following argument was not expected: set"},
        UsageRow{"CommandNameAsAnAssignment",
                 {"set", "{FILE}", "show"},
                 "'show' is not an assignment NAME=VALUE"},
        UsageRow{"CommandNameAsALiveAssignment",
                 {"live", "set", "show"},
                 "'show' is not an assignment NAME=VALUE"},
        UsageRow{"DryRunOnShow", {"show", "--dry-run", "{FILE}"}, "--dry-run"},
        UsageRow{"BackupOfADryRun",
                 {"set", "--dry-run", "--backup", "{FILE}", "level=5"},
                 "--dry-run excludes --backup"},
        UsageRow{"OutputOfADryRun",
                 {"set", "--dry-run", "--output", "{FILE}.out", "{FILE}", "level=5"},
                 "--dry-run excludes --output"},
        UsageRow{"OutputWithABackup",
                 {"set", "--backup", "--output", "{FILE}.out", "{FILE}", "level=5"},
                 "excludes"},
        UsageRow{"BackupWithAnEmptySuffix",
                 {"set", "--backup=", "{FILE}", "level=5"},
                 "--backup=SUFFIX: SUFFIX must not be empty"},
        UsageRow{"ForceWithoutOutput",
                 {"set", "--force", "{FILE}", "level=5"},
                 "--force requires --output"},
        UsageRow{"DiffWithOneFile", {"diff", "{FILE}"}, "B is required"}),
    RowName());

// A value of any length is echoed cut to its first 80 characters, and costs time in step
// with its length: a megabyte in --from names no entry at once. (A command line's word
// is at most 128 KiB long.)
TEST(CliUsageLongValue, IsEchoedCutAndCostsLinearTime) {
  const Scene scene(Kind::Missing);
  // The megabyte can only go through standard input, as it is longer than a word of the command
  // line may be. The word below has 100000 characters, under the 131072 of that limit.
  const std::string value(1 << 20, 'x');
  const std::string word(100000, 'x');
  // The quotes enclose the cut value and its three dots, so the expected echo is 85 characters
  // long. A cut at 79 or 81 characters would not match it.
  const std::string echoed = "'" + std::string(80, 'x') + "...'";
  // Only the first element names its type, and the others are converted to it. A new element put
  // in front would have to name the pair itself, or the list would not compile. The four words
  // reach different checks: a list entry, a check state, a toggle state and the form of an
  // assignment.
  for (const auto& [args, input] :
       {std::pair<Args, std::optional<std::string>>{{"set", "{FILE}", "--from", "-"},
                                                    R"({"cboItems": {"0": ")" + value + "\"}}"},
        {{"set", "{FILE}", "cboItems[0]=" + word}, std::nullopt},
        {{"set", "{FILE}", "chkStatus=" + word}, std::nullopt},
        {{"set", "{FILE}", "cmdMed=" + word}, std::nullopt},
        {{"set", "{FILE}", word}, std::nullopt}}) {
    // Twelve characters are enough to tell the cases apart, as in "cboItems[0]=" or
    // "chkStatus=xx", and keep the long word out of the failure output. The case that reads
    // standard input shows as "-".
    SCOPED_TRACE(args.back().substr(0, 12));
    const CliResult result = scene.run(args, input);
    EXPECT_EQ(result.status, 2);
    // The bound is generous for work in step with the length, but not for work that grows with its
    // square: comparing 1048576 characters with each other would take about 1.1 million million
    // steps.
    EXPECT_LT(result.elapsed.count(), 3000);
    // This has to be an ASSERT, since front() on an empty list of lines would be undefined. The
    // output is cut to 400 characters here too, so that a failure to cut the echo does not flood
    // the log.
    ASSERT_EQ(result.errLines().size(), 2U) << result.err.substr(0, 400);
    EXPECT_NE(result.errLines().front().find(echoed), std::string::npos)
        << result.err.substr(0, 400);
    // The echo takes 85 of the 300 characters, which leaves room for the rest of the message but
    // none for a second, uncut copy of the value.
    EXPECT_LT(result.errLines().front().size(), 300U) << result.err.substr(0, 400);
  }
}

// An empty input is a marker, not a case: the test swaps it for the oversized object. A row for
// JSON input that really is empty therefore cannot be added here without another way to mark the
// oversized one.
struct BadJsonRow {
  const char* name;
  std::string input;      // empty: an object one byte longer than --from takes
  std::string message;    // what the one line says, after the program's name
  bool fromFile = false;  // read from {FILE}.json instead of standard input
};

void PrintTo(const BadJsonRow& row, std::ostream* out) {
  *out << row.name;
}

// The JSON input of the fields, one more byte than --from takes.
std::string pastTheLimit() {
  // The head is 13 bytes and the closing quote and brace are 2, so 16777217 - 13 - 2 = 16777202
  // digits fill the object to exactly one byte over 16 MiB. The result is complete JSON, so its
  // length is refused and not a broken end.
  const std::string head = R"({"txtGold": ")";
  return head + std::string((std::size_t{16} << 20) + 1 - head.size() - 2, '1') + "\"}";
}

class CliBadJson : public ::testing::TestWithParam<BadJsonRow> {};

// Input that no object of the fields could be: the run says so in one line, before the
// usual pointer to --help, and the state is not touched.
TEST_P(CliBadJson, IsAUsageErrorOfOneLineAndLeavesTheStateAlone) {
  const BadJsonRow& row = GetParam();
  // The state exists here, unlike in the usage tests, so that comparing it before and after the
  // run can show a write.
  const Scene scene(Kind::Regular);
  // Made here, not kept in the table: until a program started from this process runs, its
  // memory is this one's, and other tests measure the memory of the programs they start.
  std::optional<std::string> input = row.input.empty() ? pastTheLimit() : row.input;
  std::string from = "-";
  if (row.fromFile) {
    // The row's message names {FILE}.json, so the JSON has to lie at just this path for the
    // expected text to match.
    from = scene.file() + ".json";
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the program reads it. Binary mode writes the bytes as they are, so the length stays
    // one byte over the limit.
    std::ofstream(from, std::ios::binary) << *input;
    // With the input gone from here, the message can only come from the file and not from the same
    // text on standard input.
    input.reset();
  }
  // A good assignment follows the bad JSON on purpose. The run must refuse both together, and not
  // drop the JSON and save txtLevel alone.
  const CliResult result = scene.run({"set", "{FILE}", "--from", from, "txtLevel=5"}, input);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const auto lines = result.errLines();
  ASSERT_EQ(lines.size(), 2U) << result.err;
  // The message is matched from the start of the line, so a row has to begin with the source,
  // "standard input" or the quoted path, but may stop before details such as the column of a parse
  // error.
  EXPECT_TRUE(lines[0].starts_with("quillmere-state: " + scene.withFile(row.message))) << lines[0];
  EXPECT_EQ(lines[1], "quillmere-state: Run with --help for more information.");
  EXPECT_EQ(scene.now(), scene.before());
}

// 1e400 is past the largest double, about 1.8e308, so the parser itself gives up on it. In
// NulInAKey the NUL is a JSON escape that appears only once the key is decoded, while
// NulAfterTheObject holds a real one. It is added as a char because a string made from a literal
// would end there. The object before it fills bytes 0 to 15, so the NUL is at byte 16, counted
// from 0. The two rows past the limit leave their input empty to get the oversized object.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliBadJson,
    ::testing::Values(
        BadJsonRow{"NumberBeyondADouble", R"({"chkStatus": 1e400})",
                   "standard input: not one JSON object: number overflow parsing '1e400'"},
        BadJsonRow{"NegativeNumberBeyondADouble", R"({"txtGold": -1e999})",
                   "standard input: not one JSON object: number overflow parsing '-1e999'"},
        BadJsonRow{"NulInAKey", R"({"txt\u0000Gold": "5"})",
                   "standard input: 'txt\\x00Gold' is not a member of the editor's fields"},
        BadJsonRow{"EscapeInAKey", R"({"txt\u001b[2JGold\n": "5"})",
                   "standard input: 'txt\\x1b[2JGold\\n' is not a member of the editor's fields"},
        BadJsonRow{"NulAfterTheObject", std::string(R"({"txtGold": "5"})") + '\0' + "garbage",
                   "standard input: not one JSON object: a NUL byte at byte 16"},
        BadJsonRow{"TextAfterTheObject", R"({"txtGold": "5"} {"txtLevel": "6"})",
                   "standard input: not one JSON object: parse error at line 1, column"},
        BadJsonRow{"InputPastTheLimit", "", "standard input: it is longer than 16 MiB"},
        BadJsonRow{"FilePastTheLimit", "", "'{FILE}.json': it is longer than 16 MiB", true}),
    RowName());

TEST(CliHelp, HelpShowsTheInterfaceAndVersionTheReleaseBothExitingZero) {
  const CliLauncher launcher;
  const CliResult help = launcher.run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The line breaks and the six blanks of indentation are part of the match, so wrapping a
  // synopsis differently fails here even if its words stay the same.
  for (const char* line :
       {"quillmere-state show [--json] [--verbose] [--wait SECONDS] [--slot N|NAME]\n"
        "      FILE|-",
        "quillmere-state set [--json] [--dry-run] [--all-fields] [--strict] [--verbose]\n"
        "      [--wait SECONDS] [--slot N|NAME] [--backup[=SUFFIX] | --output OUTPUT\n"
        "      [--force]] [--raw] [--from JSON] FILE [ASSIGNMENT...]",
        "quillmere-state diff [--json] [--wait SECONDS] [--slot N|NAME] A B",
        "quillmere-state list [--json] [items|scenario-items|weapons|armors|fields]",
        "quillmere-state --help | --version"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  const CliResult version = launcher.run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The whole output is compared, so any added line fails. The std::string has to come first,
  // because the macros and literals after it are joined by its operator+.
  EXPECT_EQ(version.out, std::string("quillmere-state ") + QUILL_VERSION +
                             "\nCopyright (C) 2026 Quillmere Editor developers\nLicense " +
                             QUILL_LICENSE + ": GNU GPL version 3 or later, with NO WARRANTY.\n");
  // Without --help, set with no FILE is a usage error, so this also shows that the request for
  // help goes before the check for required arguments.
  EXPECT_EQ(launcher.run({"set", "--help"}).status, 0);
}

struct HelpRow {
  const char* name;
  Args args;
  std::vector<std::string> holds;  // texts the help must hold
};

void PrintTo(const HelpRow& row, std::ostream* out) {
  *out << row.name;
}

class CliCommandHelp : public ::testing::TestWithParam<HelpRow> {};

// Each help fits a terminal of 80 columns, says what its command takes, and leaves the
// synopsis of every command to the program's own help.
TEST_P(CliCommandHelp, FitsEightyColumnsAndHoldsItsOwnCommandOnly) {
  const HelpRow& row = GetParam();
  const CliResult help = CliLauncher().run(row.args);
  EXPECT_EQ(help.status, 0);
  std::istringstream lines(help.out);
  // The size counts bytes, so a character of more than one byte in UTF-8 uses up more of the 80
  // than the one column it takes on the screen.
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80U) << line;
  for (const std::string& text : row.holds)
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // Only the program's own help is asked for with a single argument; {"show", "--help"} has two.
  // The text looked for is the last line of the synopsis that the program's help must show, so it
  // stands for the whole synopsis.
  if (row.args.size() > 1) {
    EXPECT_EQ(help.out.find("quillmere-state --help | --version"), std::string::npos)
        << "a command's help repeats the program's synopsis";
  }
}

// The texts are samples of each help and not its full wording. SetShort asks for the same help as
// Set by -h, so that the short option cannot drift from the long one.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliCommandHelp,
    ::testing::Values(HelpRow{"Program",
                              {"--help"},
                              {"quillmere-state COMMAND --help", "FILE is a ZSNES state,",
                               "set writes into it only with --raw"}},
                      HelpRow{"Show", {"show", "--help"}, {"FILE - reads the state", "--wait"}},
                      HelpRow{"Set",
                              {"set", "--help"},
                              {"--from JSON", "cboItems[0..22]", "cmdMed", "--backup", "--strict",
                               "list fields"}},
                      HelpRow{"List", {"list", "--help"}, {"fields"}},
                      HelpRow{"Diff", {"diff", "--help"}, {"1 when they do not", "--names"}},
                      HelpRow{"Find", {"find", "--help"}, {"FOLDER", "only reads them"}},
                      HelpRow{"SetShort", {"set", "-h"}, {"cboItems[0..22]", "list fields"}}),
    RowName());

// The count is exact, while the lines are only samples from the table. Each sample holds code,
// name and slots with a tab between them, just as the program prints them.
struct ListRow {
  const char* name;
  Args args;
  std::size_t entries;
  std::vector<std::string> lines;  // lines the table must hold
};

void PrintTo(const ListRow& row, std::ostream* out) {
  *out << row.name;
}

class CliList : public ::testing::TestWithParam<ListRow> {};

TEST_P(CliList, PrintsEachEntryWithItsCodeNameAndSlotsAsTableAndJson) {
  const ListRow& row = GetParam();
  const CliLauncher launcher;

  // For the row All the arguments are empty, so this runs plain list, which prints the entries of
  // the four lists together.
  const CliResult table = launcher.run(concat({"list"}, row.args));
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.err, "");
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(table.out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    // Only a tab separates columns, because names hold blanks, as "S. Bulb" does. The line "16\tS.
    // Bulb\tcboItems[0..10]" gives three columns.
    for (std::string column; std::getline(fields, column, '\t');)
      columns.push_back(column);
    EXPECT_EQ(columns.size(), 3U) << line;
    rows.push_back(columns);
  }
  EXPECT_EQ(rows.size(), row.entries);
  // The added line break pins the end of the line, so an entry with more text after its slots does
  // not match.
  for (const std::string& line : row.lines)
    EXPECT_NE(table.out.find(line + "\n"), std::string::npos) << line;

  const CliResult json = launcher.run(concat({"list", "--json"}, row.args));
  EXPECT_EQ(json.status, 0);
  const Json entries = parseJson(json);
  ASSERT_TRUE(entries.is_array());
  // The loop reads both sides by the same index, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(entries.size(), rows.size());
  // The table and the JSON must list the entries in the same order, as they are compared pair by
  // pair and not looked up by code. A table line with too few columns makes at() throw, which
  // GoogleTest reports as a failure of the test.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& entry = entries[i];
    SCOPED_TRACE(entry.dump());
    // The keys are compared as a sequence, so their order in the object counts as well as their
    // names.
    EXPECT_EQ(keysOf(entry), (std::vector<std::string>{"code", "name", "text", "list"}));
    // The code has to be a JSON number, since get<int>() throws on a string. For code 16 named S.
    // Bulb the text must then be "16-S. Bulb", the form that the error messages of set use too.
    EXPECT_EQ(std::to_string(entry["code"].get<int>()), rows[i].at(0));
    EXPECT_EQ(entry["name"], rows[i].at(1));
    EXPECT_EQ(entry["text"], rows[i].at(0) + "-" + rows[i].at(1));
    // The name given on the command line must come back in each entry. With no name the entries
    // belong to different lists, so there is no single value to compare with.
    if (!row.args.empty()) {
      EXPECT_EQ(entry["list"], row.args.front());
    }
  }
}

// The four lists add up to the first row: 11 + 45 + 25 + 21 = 102. A new entry in one list
// therefore changes two counts, its own and that of All.
INSTANTIATE_TEST_SUITE_P(
    Lists, CliList,
    ::testing::Values(ListRow{"All",
                              {},
                              102,
                              {"16\tS. Bulb\tcboItems[0..10]", "75\tSewer Key\tcboItems[11..22]",
                               "139\tSlvrPike\tcboWeapons[0..11]", "182\tRags\tcboArmors[0..11]"}},
                      ListRow{"Items",
                              {"items"},
                              11,
                              {"16\tS. Bulb\tcboItems[0..10]", "26\tLife Potion\tcboItems[0..10]"}},
                      ListRow{"ScenarioItems",
                              {"scenario-items"},
                              45,
                              {"79\tMatis's Painting\tcboItems[11..22]"}},
                      ListRow{"Weapons", {"weapons"}, 25, {"150\tX-Spear\tcboWeapons[0..11]"}},
                      ListRow{"Armors", {"armors"}, 21, {"168\tMonkRobe\tcboArmors[0..11]"}}),
    RowName());

// A state that differs from settledState in every record byte a save writes, so that a
// round trip between the two shows in every field.

}  // namespace
}  // namespace quill::testing
