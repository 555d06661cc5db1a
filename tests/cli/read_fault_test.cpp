// The companion when the system fails a read of the state (a flaky USB stick, a network
// share): the fault shim, preloaded, fails the first read of chosen bytes with EIO and
// lets the next one through, as such a disk does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "container_fixtures.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

using Args = std::vector<std::string>;

constexpr std::uint64_t kLevel = 4713;
constexpr std::uint64_t kGold = 4775;
constexpr std::uint64_t kFirstItemCode = 101395;
constexpr std::uint64_t kFirstItemCount = 101396;

// A launcher whose program fails the first read of each of offsets in the file named
// name with EIO.
CliLauncher failingReads(const std::string& name, const std::string& offsets) {
  std::string sanitizer = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0')
    sanitizer = std::string(options) + ":" + sanitizer;
  CliLauncher cli;
  cli.environment = {"LD_PRELOAD=" QUILL_FAIL_ON_TEMPORARY, "ASAN_OPTIONS=" + sanitizer,
                     "QUILL_FAIL_ALSO_ON=" + name, "QUILL_FAIL_READ_AT=" + offsets};
  return cli;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool changedAt(const StateOnDisk& state, std::uint64_t offset) {
  const auto changed = state.changed();
  return std::find(changed.begin(), changed.end(), offset) != changed.end();
}

struct WholeSaveRow {
  const char* name;
  Args assignments;
  bool levelWritten;  // the user set the level, so the save writes it after all
};

void PrintTo(const WholeSaveRow& row, std::ostream* out) {
  *out << row.name;
}

class ReadFailedInLoad : public ::testing::TestWithParam<WholeSaveRow> {};

// The level and the first item slot could not be read: what the fields then show is no
// value of the file's, and the whole save leaves their bytes unless the user set them.
TEST_P(ReadFailedInLoad, TheWholeSaveLeavesTheMembersItCouldNotReadUnlessSet) {
  const WholeSaveRow& row = GetParam();
  const StateOnDisk state;
  const CliLauncher cli =
      failingReads(state.path().filename().string(),
                   std::to_string(kLevel) + "," + std::to_string(kFirstItemCode));
  Args args{"set", "--json", "--all-fields", state.pathText()};
  args.insert(args.end(), row.assignments.begin(), row.assignments.end());
  const CliResult result = cli.run(args);

  EXPECT_EQ(result.status, 1) << "the failed reads are failed steps";
  EXPECT_TRUE(changedAt(state, kGold)) << result.err;
  EXPECT_EQ(changedAt(state, kLevel), row.levelWritten);
  EXPECT_FALSE(changedAt(state, kFirstItemCode)) << "the slot was cleared";
  EXPECT_FALSE(changedAt(state, kFirstItemCount));

  // Each failure is said once, by the load that met it; the reload read the bytes.
  const auto lines = result.errLines();
  EXPECT_EQ(countOf(lines, "quillmere-state: txtLevel: cannot read byte 4713: Input/output error"),
            1U)
      << result.err;
  EXPECT_EQ(
      countOf(lines, "quillmere-state: cboItems[0]: cannot read byte 101395: Input/output error"),
      1U)
      << result.err;
  EXPECT_EQ(lines.size(), 2U) << result.err;
  // The fields show what the file holds.
  const CliResult after = CliLauncher{}.run({"show", "--json", state.pathText()});
  EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::parse(after.out));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadFailedInLoad,
                         ::testing::Values(WholeSaveRow{"GoldOnly", {"gold=1234"}, false},
                                           WholeSaveRow{
                                               "LevelSetToo", {"gold=1234", "level=5"}, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A read that fails while the kind of the file is found is that failure, never a file of
// no known kind: --raw must not write a container at a ZSNES state's offsets. The open
// fails with it, and the companion fails as with any failed open.
TEST(ReadFailedInProbe, FailsWithTheReadErrorWithOrWithoutRaw) {
  const StateOnDisk zsnes;
  const TempDir dir;
  const auto path = dir.file("retroarch.state");
  const auto container = containerOf(StateFormat::RetroArch, wramOf(zsnes.original()), 7);
  for (const Args& args : {Args{"set", "--raw", path.string(), "level=5"},
                           Args{"set", path.string(), "level=5"}, Args{"show", path.string()}}) {
    SCOPED_TRACE(args[1]);
    writeFile(path, container);
    const CliResult result = failingReads(path.filename().string(), "0").run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile(path), container);
    EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("not recognised"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace quill::testing
