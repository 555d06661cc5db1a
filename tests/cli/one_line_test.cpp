// One line for each cause: a file too short for the record, or a container whose magic
// is almost right, is one line however many steps it skips; diff names the side that is
// no state.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "container_fixtures.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

using Args = std::vector<std::string>;

const std::string kNotAState =
    "not recognised as a state (no ZSNES header, no emulator's container); the fields are "
    "read where a ZSNES state holds them";

struct ShortRow {
  const char* name;
  Args args;                       // {FILE} is the short file, {OTHER} a whole state
  std::vector<std::string> lines;  // after the program's name; {FILE} as above
};

void PrintTo(const ShortRow& row, std::ostream* out) {
  *out << row.name;
}

class ShortFile : public ::testing::TestWithParam<ShortRow> {};

TEST_P(ShortFile, IsOneLineThatSaysWhereItEndsAndHowManyStepsThatSkipped) {
  const ShortRow& row = GetParam();
  const TempDir dir;
  const auto empty = dir.file("empty.zst");
  writeFile(empty, {});
  const StateOnDisk other;
  const auto substituted = [&](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{FILE}", empty.string()},
                                   {"{OTHER}", other.pathText()}}) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  Args args;
  for (const std::string& arg : row.args)
    args.push_back(substituted(arg));
  const CliResult result = CliLauncher{}.run(args);
  std::vector<std::string> expected;
  for (const std::string& line : row.lines)
    expected.push_back("quillmere-state: " + substituted(line));
  EXPECT_EQ(result.errLines(), expected);
  EXPECT_TRUE(readFile(empty).empty());
}

const std::string kEmptyLoad =
    "txtLevel: bytes 4713 to 4713 lie beyond the end of the 0-byte file; so do 66 further "
    "steps of the load";

INSTANTIATE_TEST_SUITE_P(
    Commands, ShortFile,
    ::testing::Values(
        ShortRow{"Show", {"show", "{FILE}"}, {kNotAState, kEmptyLoad + ", which were skipped"}},
        ShortRow{"Set",
                 {"set", "{FILE}", "level=5"},
                 {kEmptyLoad + ", 1 of the save and 67 of the reload, which were skipped"}},
        ShortRow{"SetRawAllFields",
                 {"set", "--raw", "--all-fields", "{FILE}", "level=5", "gold=5", "magistones=1"},
                 {kEmptyLoad + ", 61 of the save and 67 of the reload, which were skipped"}},
        ShortRow{"DiffA",
                 {"diff", "{FILE}", "{OTHER}"},
                 {"A '{FILE}': " + kNotAState, kEmptyLoad + ", which were skipped"}},
        ShortRow{"DiffB",
                 {"diff", "{OTHER}", "{FILE}"},
                 {"B '{FILE}': " + kNotAState, kEmptyLoad + ", which were skipped"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A snes9x state whose gzip magic has one bit flipped is no container: it is shown as a
// file of no known kind, with a line for that and at most one for the steps that lie
// beyond its end, and set does not write it.
TEST(AlmostAContainer, IsOneLineAndIsNotWritten) {
  const StateOnDisk zsnes;
  const TempDir dir;
  const auto path = dir.file("quillmere.000");
  auto bytes = containerOf(StateFormat::Snes9xGzip, wramOf(zsnes.original()), 3);
  bytes[0] ^= 0x01;
  writeFile(path, bytes);
  const CliResult show = CliLauncher{}.run({"show", path.string()});
  ASSERT_FALSE(show.errLines().empty());
  EXPECT_LE(show.errLines().size(), 2U) << show.err;
  EXPECT_EQ(show.errLines().front(), "quillmere-state: " + kNotAState);

  const CliResult set = CliLauncher{}.run({"set", path.string(), "gold=5"});
  EXPECT_EQ(set.status, 1);
  EXPECT_LE(set.errLines().size(), 2U) << set.err;
  EXPECT_EQ(readFile(path), bytes);
}

// diff of a state and a ROM named by mistake says which of the two is no state.
TEST(DiffOfAStateAndARom, NamesTheSideThatIsNoState) {
  const StateOnDisk state;
  const TempDir dir;
  const auto rom = dir.file("game.sfc");
  writeFile(rom, randomBytes(kStateSize, 11));
  const CliResult result = CliLauncher{}.run({"diff", state.pathText(), rom.string()});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.errLines(),
            std::vector<std::string>{"quillmere-state: B '" + rom.string() + "': " + kNotAState});
}

// A close that fails after the replace landed costs nothing: the new file holds every value
// and was synced, so the save says so in a note and succeeds.
TEST(CloseAfterTheReplace, IsANoteAndTheSaveSucceeds) {
  const StateOnDisk zsnes;
  const TempDir dir;
  const auto path = dir.file("quillmere.state");
  writeFile(path, containerOf(StateFormat::RetroArch, wramOf(zsnes.original()), 5));
  std::string sanitizer = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0')
    sanitizer = std::string(options) + ":" + sanitizer;
  CliLauncher cli;
  // The old file's descriptor, once the rename took its name, shows it as deleted.
  cli.environment = {"LD_PRELOAD=" QUILL_FAIL_ON_TEMPORARY, "ASAN_OPTIONS=" + sanitizer,
                     "QUILL_FAIL_CLOSE_OF=" + path.filename().string() + " (deleted)"};
  const CliResult set = cli.run({"set", path.string(), "gold=1234"});
  EXPECT_EQ(set.status, 0) << set.err;
  ASSERT_EQ(set.errLines().size(), 1U) << set.err;
  EXPECT_TRUE(set.errLines().front().starts_with("quillmere-state: note: every value is in '" +
                                                 path.string() + "'"))
      << set.err;
  const CliResult show = CliLauncher{}.run({"show", "--json", path.string()});
  EXPECT_NE(show.out.find("\"txtGold\": \"1234\""), std::string::npos) << show.out;
}

}  // namespace
}  // namespace quill::testing
