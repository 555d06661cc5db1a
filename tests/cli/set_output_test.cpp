// What set tells a person: the fields it changed, each before and after, under the names
// asked for, and one line that sums the run up; --json keeps the whole record for scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "cli_scene.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

struct OutputRow {
  const char* name;
  Args args;        // {FILE} stands for the state; every run is on settledState()
  std::string out;  // standard output, {FILE} for the state's path
  int status = 0;
};

void PrintTo(const OutputRow& row, std::ostream* out) {
  *out << row.name;
}

class CliSetOutput : public ::testing::TestWithParam<OutputRow> {};

TEST_P(CliSetOutput, ListsWhatChangedBeforeAndAfterThenSumsUp) {
  const OutputRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  const CliResult result = scene.run(row.args);
  EXPECT_EQ(result.status, row.status) << result.err;
  EXPECT_EQ(result.out, scene.withFile(row.out));
}

// The settled state holds level 37, HP 10000 and 5000, gold 54321, magistones 321,
// cboItems[3] 19-P. Cure and cboWeapons[0] 139-SlvrPike.
INSTANTIATE_TEST_SUITE_P(
    Runs, CliSetOutput,
    ::testing::Values(
        // A pipe gets the control names, which set takes back.
        OutputRow{"ControlNamesInAPipe",
                  {"set", "{FILE}", "gold=50000", "level=37"},
                  "txtGold\t54321\t50000\n1 field changed in '{FILE}' (zsnes).\n"},
        OutputRow{"BothNamesInTheRecordsOrder",
                  {"set", "--names", "both", "{FILE}", "gold=50000", "max-hp=500", "cboItems[3]="},
                  "txtHPR (max-hp)\t5000\t500\ntxtGold (gold)\t54321\t50000\n"
                  "cboItems[3] (items[3])\t19-P. Cure\t(none)\n"
                  "3 fields changed in '{FILE}' (zsnes).\n"},
        OutputRow{"ReadableNamesAlone",
                  {"set", "--names", "readable", "{FILE}", "txtLevel=42", "chkMagic[2]=1"},
                  // The box writes the slot's count, 9, which the reload shows.
                  "level\t37\t42\nmagic[2]\t2\t9\nhave-magic[2]\t0\t1\n3 fields changed in "
                  "'{FILE}' (zsnes).\n"},
        OutputRow{"NothingChanged",
                  {"set", "{FILE}", "level=37"},
                  "No field changed in '{FILE}' (zsnes).\n"},
        // The field that was stored otherwise shows what the reload found.
        OutputRow{"HeldToItsMaximum",
                  {"set", "{FILE}", "txtHPL=40000"},
                  "txtHPL\t10000\t32767\n1 field changed in '{FILE}' (zsnes).\n"},
        OutputRow{"FailedStepCounted",
                  {"set", "{FILE}", "txtLevel=-1", "txtGold=1"},
                  "txtGold\t54321\t1\n1 field changed in '{FILE}' (zsnes); 1 step failed, as "
                  "said above.\n",
                  1},
        OutputRow{"DryRunWithItsBytes",
                  {"set", "--dry-run", "{FILE}", "level=42"},
                  "txtLevel\t37\t42\n1 field would change in '{FILE}' (zsnes); nothing was "
                  "written.\n\nThe save would change 1 byte (offset, old value, new value):\n"
                  "4713 37 42\n"},
        OutputRow{"BackupNamed",
                  {"set", "--backup", "{FILE}", "level=42"},
                  "txtLevel\t37\t42\n1 field changed in '{FILE}' (zsnes); '{FILE}~' holds the "
                  "state as it was.\n"},
        OutputRow{"OutputNamed",
                  {"set", "--output", "{FILE}.out", "{FILE}", "level=42"},
                  "txtLevel\t37\t42\n1 field changed in '{FILE}.out' (zsnes); '{FILE}' was "
                  "left as it was.\n"}),
    RowName());

// --json still prints the whole record, under the control names, whatever --names says;
// show stays whole and takes the names too, and so does diff.
TEST(CliSetOutput, JsonAndShowStayWholeAndDiffTakesTheNames) {
  const Scene scene(Kind::Regular, settledState());
  const CliResult json =
      scene.run({"set", "--json", "--names", "readable", "{FILE}", "gold=50000"});
  EXPECT_EQ(json.status, 0) << json.err;
  const Json record = parseJson(json);
  EXPECT_EQ(keysOf(record), kFieldKeys);
  EXPECT_EQ(record["txtGold"], "50000");

  const CliResult shown = scene.run({"show", "--names", "both", "{FILE}"});
  EXPECT_EQ(shown.status, 0);
  for (const char* line : {"format\tzsnes\n", "txtHPR (max-hp)\t5000\n",
                           "cboItems[22] (items[22])\t", "cmdMed (all-medallions)\tOFF\n"}) {
    EXPECT_NE(shown.out.find(line), std::string::npos) << line;
  }
  const CliResult control = scene.run({"show", "--names", "control", "{FILE}"});
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'),
            std::count(control.out.begin(), control.out.end(), '\n'))
      << "every member, under both names";

  const std::string copy = scene.file() + ".copy";
  std::filesystem::copy_file(scene.file(), copy);
  ASSERT_EQ(scene.run({"set", copy, "level=42"}).status, 0);
  const CliResult diff = scene.run({"diff", "--names", "readable", "{FILE}", copy});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out, "level\t37\t42\n");
  EXPECT_EQ(scene.run({"show", "--names", "all", "{FILE}"}).status, 2);
}

// A check that no load reads holds what was assigned; where its write failed, the file
// still holds what it held, and the table does not call it changed.
TEST(CliSetOutput, ACheckThatCouldNotBeWrittenIsNoChange) {
  const Scene scene(Kind::ReadOnly, settledState());
  const CliResult set = scene.run({"set", "{FILE}", "level=5", "chkStatus=1"});
  EXPECT_EQ(set.status, 1);
  EXPECT_TRUE(set.out.starts_with("No field changed in '" + scene.file() + "' (zsnes); "))
      << set.out;
  EXPECT_EQ(std::count(set.out.begin(), set.out.end(), '\n'), 1) << set.out;
  EXPECT_EQ(scene.now(), scene.before());
}

}  // namespace
}  // namespace quill::testing
