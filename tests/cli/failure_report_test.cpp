// The lines the companion writes for the failed steps of a run: one line for each cause
// of the file however many steps it failed, a line for each cause of a step's own, and
// every step's line with --verbose.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "failure_report.h"
#include "fixtures.h"
#include "messages.h"

namespace quill::cli {
namespace {

const std::string kPath = "snaps/quillmere.000";
const std::string kNoRoom = "cannot rewrite '" + kPath + "': No space left on device";
const std::string kNoTemporary =
    "the folder of '" + kPath + "' cannot take a temporary file (File name too long)";
const std::string kChanged = "'" + kPath +
                             "' changed since it was loaded: another program saved it; nothing "
                             "was written";
const std::string kMissing = "cannot open '" + kPath + "': No such file or directory";
const std::string kNotAByte = "'-1' is not a byte value; the stored byte was kept";

using Steps = std::vector<StepFailure>;

// The kind that the file layer gives each of the causes above.
FailureKind kindOf(const std::string& cause) {
  if (cause == kChanged) return FailureKind::ChangedByAnotherProgram;
  if (cause == kNotAByte) return FailureKind::Value;
  if (cause == readOnlyCause(kPath)) return FailureKind::ReadOnly;
  return FailureKind::Io;
}

StepFailure step(Routine routine, std::string member, std::string cause,
                 std::optional<std::size_t> index = std::nullopt) {
  StepFailure failure;
  failure.routine = routine;
  failure.member = std::move(member);
  failure.index = index;
  failure.kind = kindOf(cause);
  failure.cause = std::move(cause);
  return failure;
}

StepFailure saved(std::string member, std::string cause,
                  std::optional<std::size_t> index = std::nullopt) {
  return step(Routine::SaveState, std::move(member), std::move(cause), index);
}

StepFailure ofKind(StepFailure failure, FailureKind kind) {
  failure.kind = kind;
  return failure;
}

// A value typed as the file's name in quotes, which a cause then quotes as it was typed.
const std::string kValueNamingTheFile =
    "'" + kPath + "' is not a byte value; the stored byte was kept";

// The steps of a routine after its failed open, which fail only because of it.
Steps skipped(Routine routine, std::size_t count) {
  Steps steps(count, step(routine, "txtLevel", "the file is not open"));
  for (StepFailure& failure : steps)
    failure.kind = FailureKind::NotOpen;
  return steps;
}

// A step whose bytes lie beyond the end of an empty file, as the file layer says it.
StepFailure beyond(Routine routine, std::string member, std::uint64_t offset, unsigned width = 1,
                   std::optional<std::size_t> index = std::nullopt) {
  StepFailure failure =
      step(routine, std::move(member),
           "bytes " + std::to_string(offset) + " to " + std::to_string(offset + width - 1) +
               " lie beyond the end of the 0-byte file",
           index);
  failure.offset = offset;
  failure.kind = FailureKind::OutOfRange;
  return failure;
}

// The load of an empty file, as far as three of its steps go.
Steps emptyFileLoad(Routine routine = Routine::LoadState) {
  return {beyond(routine, "txtLevel", 4713), beyond(routine, "txtHPL", 4714, 2),
          beyond(routine, "cboItems", 101395, 1, 0)};
}

Steps joined(std::initializer_list<Steps> parts) {
  Steps all;
  for (const Steps& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A save whose open fails with cause, then its two-byte writes, each of which opens the
// file itself and fails alike.
Steps failedSaveOpen(const std::string& cause) {
  return joined({{saved("", cause)},
                 skipped(Routine::SaveState, 40),
                 {saved("txtHPL", cause), saved("txtHPR", cause), saved("txtHPR", cause),
                  saved("txtMagStones", cause)}});
}

struct ReportRow {
  const char* name;
  Steps steps;
  bool verbose;
  std::vector<std::string> lines;  // after the program's name
};

void PrintTo(const ReportRow& row, std::ostream* out) {
  *out << row.name;
}

class FailureReportLines : public ::testing::TestWithParam<ReportRow> {};

TEST_P(FailureReportLines, WriteOneLineForEachCauseOfTheFileAndEachCauseOfAStep) {
  const ReportRow& row = GetParam();
  std::ostringstream out;
  FailureReport report(out, kPath, row.verbose);
  bool saving = false;
  for (const StepFailure& failure : row.steps) {
    if (failure.routine == Routine::SaveState && !saving) {
      report.beginSave();
      saving = true;
    }
    report.stepFailed(failure);
  }
  report.finish();

  std::string expected;
  for (const std::string& line : row.lines)
    expected += std::string(kMessagePrefix) + line + "\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(report.anyFailed(), !row.steps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureReportLines,
    ::testing::Values(
        ReportRow{"HeldWritesOfAReplaceThatFailed",
                  {saved("txtLevel", kNoRoom), saved("txtGold", kNoRoom),
                   saved("cboItems", kNoRoom, 0), saved("cboItems", kNoRoom, 22)},
                  false,
                  {kNoRoom + " (4 steps)"}},
        ReportRow{
            "HeldWritesOfAReplaceThatFailedVerbose",
            {saved("txtLevel", kNoRoom), saved("txtGold", kNoRoom), saved("cboItems", kNoRoom, 0)},
            true,
            {"txtLevel: " + kNoRoom, "txtGold: " + kNoRoom, "cboItems[0]: " + kNoRoom}},
        ReportRow{"OneStepOfACauseKeepsItsMember",
                  {saved("txtLevel", kNoTemporary)},
                  false,
                  {"txtLevel: " + kNoTemporary}},
        ReportRow{"TheTwoByteWritesFoldIntoTheOpen",
                  failedSaveOpen(kChanged),
                  false,
                  {kChanged + " (5 steps)"}},
        ReportRow{
            "TheTwoByteWritesFoldIntoTheOpenVerbose",
            failedSaveOpen(kChanged),
            true,
            {kChanged, "40 further steps of the save were skipped because the file is not open",
             "txtHPL: " + kChanged, "txtHPR: " + kChanged, "txtHPR: " + kChanged,
             "txtMagStones: " + kChanged}},
        // The file went away between the load and the save: the save's open, its two-byte
        // writes and the reload's open all fail alike.
        ReportRow{"ACauseFoldsAcrossTheSaveAndTheReload",
                  joined({failedSaveOpen(kMissing),
                          {step(Routine::LoadState, "", kMissing)},
                          skipped(Routine::LoadState, 68)}),
                  false,
                  {kMissing + " (6 steps)"}},
        ReportRow{"CausesThatDifferKeepTheirOrder",
                  {saved("txtLevel", kNoTemporary), saved("txtGold", kNotAByte),
                   saved("txtLuck", kNoTemporary), saved("cboItems", kNoRoom, 3),
                   saved("cboItems", kNoRoom, 4)},
                  false,
                  {kNoTemporary + " (2 steps)", "txtGold: " + kNotAByte, kNoRoom + " (2 steps)"}},
        ReportRow{"ACauseOfAStepsOwnValueIsNotFolded",
                  {saved("txtLevel", kNotAByte), saved("txtLuck", kNotAByte)},
                  false,
                  {"txtLevel: " + kNotAByte, "txtLuck: " + kNotAByte}},
        // The kind tells a step's own cause from the file's, whatever its words hold.
        ReportRow{"AValueThatNamesTheFileIsNotFolded",
                  {ofKind(saved("txtLevel", kValueNamingTheFile), FailureKind::Value),
                   ofKind(saved("txtLuck", kValueNamingTheFile), FailureKind::Value)},
                  false,
                  {"txtLevel: " + kValueNamingTheFile, "txtLuck: " + kValueNamingTheFile}},
        // A file too short for the record: one line says where it ends and how many steps
        // of each routine that skipped; the save's and the reload's first step fail alike.
        ReportRow{"AFileTooShortIsOneLine",
                  joined({emptyFileLoad(),
                          {beyond(Routine::SaveState, "txtLevel", 4713)},
                          emptyFileLoad()}),
                  false,
                  {"txtLevel: bytes 4713 to 4713 lie beyond the end of the 0-byte file; so do 2 "
                   "further steps of the load, 1 of the save and 3 of the reload, which were "
                   "skipped"}},
        ReportRow{"AFileTooShortIsOneLineOfTheLoad",
                  emptyFileLoad(),
                  false,
                  {"txtLevel: bytes 4713 to 4713 lie beyond the end of the 0-byte file; so do 2 "
                   "further steps of the load, which were skipped"}},
        ReportRow{"AFileTooShortVerbose",
                  joined({emptyFileLoad(), {beyond(Routine::SaveState, "txtLevel", 4713)}}),
                  true,
                  {"txtLevel: bytes 4713 to 4713 lie beyond the end of the 0-byte file",
                   "txtHPL: bytes 4714 to 4715 lie beyond the end of the 0-byte file",
                   "cboItems[0]: bytes 101395 to 101395 lie beyond the end of the 0-byte file",
                   "txtLevel: bytes 4713 to 4713 lie beyond the end of the 0-byte file"}},
        ReportRow{"OneStepBeyondTheEndKeepsItsLine",
                  {beyond(Routine::LoadState, "cboItems", 101395, 1, 0)},
                  false,
                  {"cboItems[0]: bytes 101395 to 101395 lie beyond the end of the 0-byte file"}},
        // A step of another member that fails beyond the end in the save is a line of its
        // own, with the steps of the save after it.
        ReportRow{"TheSaveBeyondTheEndOfAnotherMember",
                  joined({emptyFileLoad(),
                          {beyond(Routine::SaveState, "txtGold", 4775, 4),
                           beyond(Routine::SaveState, "txtLuck", 4785)}}),
                  false,
                  {"txtLevel: bytes 4713 to 4713 lie beyond the end of the 0-byte file; so do 2 "
                   "further steps of the load, which were skipped",
                   "txtGold: bytes 4775 to 4778 lie beyond the end of the 0-byte file; so do 1 "
                   "further step of the save, which was skipped"}},
        ReportRow{"ARefusalOfAFileThatMayOnlyBeReadIsSummedUpByItsKind",
                  {ofKind(saved("txtLevel", "'/elsewhere/quillmere.000' may only be read"),
                          FailureKind::ReadOnly)},
                  false,
                  {readOnlySummary(kPath)}},
        ReportRow{"AFailureOfAnotherKindInTheWordsOfARefusalIsNotSummedUp",
                  {ofKind(saved("txtLevel", readOnlyCause(kPath)), FailureKind::Io)},
                  false,
                  {"txtLevel: " + readOnlyCause(kPath)}},
        ReportRow{
            "AFailedLoadOpenKeepsItsSummary",
            joined({{step(Routine::LoadState, "", kMissing)}, skipped(Routine::LoadState, 68)}),
            true,
            {kMissing,
             "68 further steps of the load were skipped because the file is not "
             "open"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The writes refused by a file that may only be read stay summed up in their one line,
// whatever else failed beside them.
TEST(FailureReportReadOnly, RefusedWritesStaySummedUpBesideAFoldedCause) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "not verbose");
    std::ostringstream out;
    FailureReport report(out, kPath, verbose);
    report.beginSave();
    for (const char* member : {"txtLevel", "txtGold"})
      report.stepFailed(saved(member, readOnlyCause(kPath)));
    report.stepFailed(saved("txtHPL", kNoRoom));
    report.stepFailed(saved("txtHPR", kNoRoom));
    report.finish();
    const std::string prefix(kMessagePrefix);
    std::string expected = prefix + readOnlySummary(kPath) + "\n";
    if (verbose) {
      for (const char* member : {"txtLevel", "txtGold"})
        expected += prefix + member + ": " + readOnlyCause(kPath) + "\n";
      expected += prefix + "txtHPL: " + kNoRoom + "\n" + prefix + "txtHPR: " + kNoRoom + "\n";
    } else {
      expected += prefix + kNoRoom + " (2 steps)\n";
    }
    EXPECT_EQ(out.str(), expected);
  }
}

// A rewrite names the file that the path leads to, a link resolved; its steps fold as
// well as those whose causes name the path as given.
TEST(FailureReportLink, ACauseThatNamesTheFileBehindALinkFolds) {
  const testing::TempDir dir;
  const std::filesystem::path target = dir.file("quillmere.000");
  testing::writeFile(target, testing::randomBytes(16, 1));
  const std::filesystem::path link = dir.file("slot0.000");
  std::filesystem::create_symlink(target, link);
  const std::string cause = "cannot rewrite '" + target.string() + "': No space left on device";

  std::ostringstream out;
  FailureReport report(out, link.string(), false);
  report.beginSave();
  report.stepFailed(saved("txtLevel", cause));
  report.stepFailed(saved("txtGold", cause));
  report.finish();
  EXPECT_EQ(out.str(), std::string(kMessagePrefix) + cause + " (2 steps)\n");
}

}  // namespace
}  // namespace quill::cli
