// The real quillmere-state's live show and live set against a stand-in of RetroArch's
// network commands on 127.0.0.1, holding a played state's work RAM: what reaches the game
// is exactly what set writes into the same state as a file, written while the game is
// paused, and every failure is one line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fixtures.h"
#include "live_fake_retroarch.h"
#include "played_state.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;
using Args = std::vector<std::string>;

// Fixes the played state that the fake's memory and the file compared with it are both built from,
// so the two start alike. One test uses kSeed + 1 to run on another state.
constexpr std::uint32_t kSeed = 11;

// Cuts the 0x20000 bytes (128 KiB) of work RAM out of a ZSNES state file, which is the form the
// fake holds and reports. The state must reach at least kZsnesWram + 0x20000 bytes, as nothing
// here checks its length.
std::vector<std::uint8_t> wramOf(const std::vector<std::uint8_t>& state) {
  return {state.begin() + kZsnesWram, state.begin() + kZsnesWram + 0x20000};
}

// Turns a subcommand and its arguments into a full command line aimed at the fake: {"set",
// "level=42"} becomes live set --port N level=42. The port goes in right after the subcommand, so
// args must not be empty, and a --port that a test passes itself comes after this one.
Args live(const FakeRetroArch& fake, Args args) {
  args.insert(args.begin() + 1, {"--port", fake.portText()});
  args.insert(args.begin(), "live");
  return args;
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Matches by prefix, because a memory request carries its address and data after the command's
// name.
std::size_t countOf(const std::vector<std::string>& requests, const std::string& start) {
  std::size_t count = 0;
  for (const std::string& request : requests)
    if (request.starts_with(start)) ++count;
  return count;
}

// What `set` makes of the same state as a file: its work RAM after the set.
std::vector<std::uint8_t> setOnFile(const std::vector<std::uint8_t>& state, const Args& edits,
                                    const std::optional<std::string>& input = std::nullopt) {
  TempDir dir;
  writeFile(dir.file("q.zs1"), state);
  Args args{"set", dir.file("q.zs1").string()};
  args.insert(args.end(), edits.begin(), edits.end());
  const CliResult set = CliLauncher().run(args, input);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return one. After a failed set the caller still gets the file's work RAM to compare.
  EXPECT_EQ(set.status, 0) << set.err;
  return wramOf(readFile(dir.file("q.zs1")));
}

// Mixes short names with a member's own name, and an item given by its words with a weapon given
// by its number. The JSON checks below expect the stored forms: items[11]=sewer key shows as
// cboItems[11] "75-Sewer Key", and 139 as "139-SlvrPike".
const Args kEdit{"level=42", "gold=12345", "cboWeapons[0]=139", "items[11]=sewer key"};

TEST(LiveSet, WritesWhatSetWritesIntoAFileWhileTheGameIsPausedAndThenPlaysAgain) {
  const auto played = playedState(kSeed);
  for (const bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "a game that plays" : "a paused game");
    FakeRetroArch fake(wramOf(played), playing);
    Args args{"set", "--json"};
    args.insert(args.end(), kEdit.begin(), kEdit.end());
    const CliResult set = CliLauncher().run(live(fake, args));
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(fake.wram(), setOnFile(played, kEdit)) << "another byte than set's changed";
    // Keeps the comparison above from passing when neither set changed anything.
    EXPECT_NE(fake.wram(), wramOf(played));
    const auto paused = fake.pausedAtWrites();
    // Without a recorded write, the count of writes made while playing would be 0 and prove
    // nothing.
    ASSERT_FALSE(paused.empty());
    EXPECT_EQ(std::count(paused.begin(), paused.end(), false), 0) << "a write while it played";
    EXPECT_EQ(fake.playing(), playing) << "the game plays again only if it played";
    // The command flips the state and does not set it, so a game that was already paused must get
    // none: a single toggle would start it. A playing game gets one to pause and one to resume.
    EXPECT_EQ(countOf(fake.requests(), "PAUSE_TOGGLE"), playing ? 2U : 0U);

    // The output holds the fields as they stand after the edit, beside a retroarch object that
    // describes the game. Its status is the one found before the edit paused the game, hence
    // PLAYING for a game that played.
    const auto shown = nlohmann::json::parse(set.out);
    EXPECT_EQ(shown["retroarch"]["status"], playing ? "PLAYING" : "PAUSED");
    EXPECT_EQ(shown["retroarch"]["system"], "super_nes");
    EXPECT_EQ(shown["retroarch"]["content"], "quillmere");
    EXPECT_EQ(shown["txtLevel"], "42");
    EXPECT_EQ(shown["txtGold"], "12345");
    EXPECT_EQ(shown["cboWeapons"][0], "139-SlvrPike");
    EXPECT_EQ(shown["cboItems"][11], "75-Sewer Key");
  }
}

// The whole record, every group and every check, reaches only bytes that were read: a set
// of every member fails no step and writes what set writes into a file.
TEST(LiveSet, ReachesEveryMembersBytesAndNoOthers) {
  const auto played = playedState(kSeed + 1);
  // Together with the two loops below this makes 31 edits: these 16, ten chkMagic flags and five
  // chkSItems flags. The empty value of cboArmors[0] is an edit too, and has to give the same
  // bytes live as in a file.
  Args every{
      "level=9",     "hp=100",         "max-hp=200",      "plus-strength=3",   "plus-defense=4",
      "strength=50", "defense=60",     "luck=70",         "gold=1234",         "magistones=12",
      "status-ok=1", "cboItems[0]=16", "cboItems[11]=75", "cboWeapons[0]=139", "cboArmors[0]=",
      "cmdMed=ON"};
  for (int i = 0; i < 10; ++i)
    every.push_back("chkMagic[" + std::to_string(i) + "]=1");
  for (int i = 0; i < 5; ++i)
    every.push_back("chkSItems[" + std::to_string(i) + "]=1");
  FakeRetroArch fake(wramOf(played), true);
  Args args{"set"};
  args.insert(args.end(), every.begin(), every.end());
  const CliResult set = CliLauncher().run(live(fake, args));
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(fake.wram(), setOnFile(played, every));
}

TEST(LiveSet, ADryRunListsTheBytesAndSendsNoWriteNorPause) {
  const auto played = playedState(kSeed);
  FakeRetroArch fake(wramOf(played), true);
  const CliResult dry = CliLauncher().run(live(fake, {"set", "--dry-run", "level=42"}));
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(fake.wram(), wramOf(played));
  EXPECT_EQ(countOf(fake.requests(), "WRITE_CORE_MEMORY"), 0U);
  EXPECT_EQ(countOf(fake.requests(), "PAUSE_TOGGLE"), 0U);
  EXPECT_TRUE(fake.playing());
  EXPECT_TRUE(holds(dry.out,
                    "status\tPLAYING\nsystem\tsuper_nes\ncontent\tquillmere\n"
                    "crc32\td23975c2\ntxtLevel\t42\n"))
      << dry.out;
  // The table gives old and new values in decimal. The level is stored as a plain byte, so
  // level=42 changes one byte to 42.
  EXPECT_TRUE(holds(dry.out,
                    "The edit would write 1 byte of the running game's WRAM (address, "
                    "old value, new value):\n$7E:0656 " +
                        std::to_string(played[kLevel]) + " 42\n"))
      << dry.out;

  const CliResult json =
      CliLauncher().run(live(fake, {"set", "--dry-run", "--json", "gold=12345"}));
  ASSERT_EQ(json.status, 0) << json.err;
  const auto changes = nlohmann::json::parse(json.out)["changes"];
  // Gold is stored as two decimal digits a byte, lowest pair first: 12345 becomes 45 23 01 00 in
  // hexadecimal, starting at $7E:0694. A byte that already holds its new value is left out of the
  // list.
  ASSERT_EQ(changes.size(), 3U) << json.out;  // the fourth byte, 00, is the same
  EXPECT_EQ(changes[0]["address"], "$7E:0694");
  EXPECT_EQ(changes[0]["new"], 0x45);
}

// show prints what show prints of the same state as a file, and its JSON, given back to
// live set, writes nothing.
TEST(LiveShow, ShowsTheFieldsOfTheStateAndFeedsLiveSetBack) {
  const auto played = playedState(kSeed);
  FakeRetroArch fake(wramOf(played), true);
  const CliResult shown = CliLauncher().run(live(fake, {"show", "--json"}));
  ASSERT_EQ(shown.status, 0) << shown.err;
  auto fields = nlohmann::ordered_json::parse(shown.out);
  // Each source adds one key of its own, retroarch here and format for the file. Both are erased
  // so that only the record's fields are compared. ordered_json keeps the keys in the order
  // printed, so the comparison covers their order as well.
  fields.erase("retroarch");

  TempDir dir;
  writeFile(dir.file("q.zs1"), played);
  const CliResult file = CliLauncher().run({"show", "--json", dir.file("q.zs1").string()});
  auto fileFields = nlohmann::ordered_json::parse(file.out);
  fileFields.erase("format");
  EXPECT_EQ(fields, fileFields);

  // This passes the output as it was printed, with the retroarch object still in it, so live set
  // must accept that key in its input.
  const CliResult back = CliLauncher().run(live(fake, {"set", "--from", "-"}), shown.out);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(countOf(fake.requests(), "WRITE_CORE_MEMORY"), 0U);
  EXPECT_EQ(fake.wram(), wramOf(played));
}

// One way for RetroArch to fail a live set, with what the program has to say about it.
struct FailureRow {
  const char* name;
  FakeRetroArch::Behaviour behaviour;
  std::string line;  // what the one line on standard error holds
  bool writes;       // whether the failure comes after the game was paused to write
};

// GoogleTest finds this by its name and prints the row with it, instead of dumping the struct's
// bytes.
void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.name;
}

// Builds a behaviour from the defaults with only the given change, so that each row states just
// what sets it apart.
FakeRetroArch::Behaviour with(const std::function<void(FakeRetroArch::Behaviour&)>& change) {
  FakeRetroArch::Behaviour behaviour;
  change(behaviour);
  return behaviour;
}

class LiveFailure : public ::testing::TestWithParam<FailureRow> {};

// Each failure is one line and exit status 1, prints no fields, and leaves the game
// playing as it played.
TEST_P(LiveFailure, IsOneLineAndTheGamePlaysOn) {
  const FailureRow& row = GetParam();
  const auto played = playedState(kSeed);
  FakeRetroArch fake(wramOf(played), true);
  fake.setBehaviour(row.behaviour);
  // The short timeout bounds the wait of the row whose fake never answers. Two edits let a row
  // fail at either one: the level at $7E:0656 or the gold at $7E:0694.
  const CliResult set =
      CliLauncher().run(live(fake, {"set", "--timeout", "1", "level=42", "gold=12345"}));
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.out, "");
  ASSERT_EQ(set.errLines().size(), 1U) << set.err;
  EXPECT_TRUE(holds(set.err, row.line)) << set.err;
  EXPECT_TRUE(set.err.starts_with("quillmere-state: "));
  // The fake that answers nothing is left out of the checks on pausing. In the other rows, a
  // failure after the pause must still send the second toggle.
  if (row.behaviour.answers) {
    EXPECT_TRUE(fake.playing()) << "the game was left paused";
    EXPECT_EQ(countOf(fake.requests(), "PAUSE_TOGGLE"), row.writes ? 2U : 0U);
  }
}

// NoMemoryMap fails on a read and still counts as paused, because the game is paused before its
// memory is first read. In ReadBackDiffers the fake spoils the lowest gold byte: 12345 puts 0x45,
// or 69, there, and 186 is 0xBA, the same byte with every bit flipped.
INSTANTIATE_TEST_SUITE_P(
    Causes, LiveFailure,
    ::testing::Values(
        FailureRow{"NoAnswer", with([](auto& b) { b.answers = false; }),
                   "RetroArch gave no answer to GET_STATUS on 127.0.0.1:", false},
        FailureRow{"NoContent", with([](auto& b) { b.contentless = true; }),
                   "runs no content: load the game first", false},
        FailureRow{"AnotherSystem", with([](auto& b) { b.system = "nes"; }),
                   "RetroArch runs 'quillmere' on a core of nes, not of the SNES (super_nes)",
                   false},
        FailureRow{"NoMemoryMap", with([](auto& b) { b.memoryMap = false; }),
                   "RetroArch cannot read the core's memory at $7E:0656 (no memory map "
                   "defined)",
                   true},
        FailureRow{"WriteRefused", with([](auto& b) { b.refusesWrites = true; }),
                   "refused to write the core's memory at $7E:0656 (hardcore mode is on), as it "
                   "may while achievements' hardcore mode is on; nothing was written",
                   true},
        FailureRow{"ReadBackDiffers", with([](auto& b) { b.corruptsAt = 0x7E0694; }),
                   "read back, $7E:0694 holds 186, not 69: the running game does not hold the "
                   "edit",
                   true}),
    [](const auto& row) { return std::string(row.param.name); });

// Differs from the NoAnswer row, where a fake holds the port but stays silent: here the port is
// unused, and the message is another one. As a plain TEST it runs under LiveFailure, while the
// rows above run under Causes/LiveFailure.
TEST(LiveFailure, NothingListeningSaysHowToTurnTheCommandsOn) {
  const CliResult show =
      CliLauncher().run({"live", "show", "--port", std::to_string(unusedPort())});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.out, "");
  ASSERT_EQ(show.errLines().size(), 1U) << show.err;
  EXPECT_TRUE(holds(show.err, "nothing answers on 127.0.0.1:")) << show.err;
  EXPECT_TRUE(holds(show.err,
                    "network_cmd_enable = \"true\" in retroarch.cfg, or Settings > "
                    "Network > Network Commands"))
      << show.err;
}

// A usage error asks RetroArch nothing.
TEST(LiveUsage, ErrorsAskNothing) {
  FakeRetroArch fake({}, true);
  // In turn: no edit at all, an unknown member, an index past the weapons, a port and a timeout
  // out of range, and an input file that does not exist. Port 0 is refused even though live() has
  // put a valid --port before it.
  for (const Args& args :
       {Args{"set"}, Args{"set", "txtGld=5"}, Args{"set", "cboWeapons[12]=139"},
        Args{"set", "--port", "0", "level=1"}, Args{"set", "--timeout", "nan", "level=1"},
        Args{"set", "--from", "/nonexistent.json"}}) {
    const CliResult run = CliLauncher().run(live(fake, args));
    EXPECT_EQ(run.status, 2) << args[0] << " " << args.back() << ": " << run.err;
  }
  EXPECT_EQ(CliLauncher().run({"live"}).status, 2);
  // This has to come before the dry run below, which does ask the fake for the game's memory.
  EXPECT_TRUE(fake.requests().empty());
  // The notes of set, before anything is asked.
  const CliResult noted = CliLauncher().run(live(fake, {"set", "--dry-run", "txtLevel=123"}));
  EXPECT_EQ(noted.status, 0) << noted.err;
  EXPECT_TRUE(holds(noted.err, "txtLevel=123 is stored as 12: the field holds two digits"))
      << noted.err;
}

// Ctrl+C while the game is paused for the edit ends the program only once the game plays
// again.
TEST(LiveSet, AnInterruptWaitsUntilTheGamePlaysAgain) {
  FakeRetroArch fake(wramOf(playedState(kSeed)), true);
  FakeRetroArch::Behaviour behaviour;
  // Holds back the first answer long enough for the loop below, which looks every 10 ms, to see
  // the read and send the signal while the program still waits.
  behaviour.firstReadDelay = std::chrono::milliseconds(1500);
  fake.setBehaviour(behaviour);
  const std::string port = fake.portText();
  // Starts the program without waiting for it to end, as the test has to signal it midway.
  const pid_t child = startCompanion({"live", "set", "--port", port, "level=42"});
  ASSERT_GT(child, 0);
  // Paused, and waiting for the answer to its first read.
  for (int i = 0; i < 500 && countOf(fake.requests(), "READ_CORE_MEMORY") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Proves that the signal lands inside the pause; otherwise the checks after it would pass
  // without testing anything.
  ASSERT_FALSE(fake.playing());
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The program must end by the signal itself, not with an exit status, so that whoever started it
  // can tell it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(fake.playing()) << "the interrupt left the game paused";
  EXPECT_EQ(countOf(fake.requests(), "PAUSE_TOGGLE"), 2U);
}

// Each help fits 80 columns and says how to turn RetroArch's network commands on.
TEST(LiveUsage, HelpSaysHowToTurnTheNetworkCommandsOn) {
  for (const Args& args : {Args{"live", "--help"}, Args{"live", "show", "--help"},
                           Args{"live", "set", "--help"}, Args{"--help"}}) {
    const CliResult help = CliLauncher().run(args);
    EXPECT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 80U) << line;
    // Three arguments pick out the help of live show and live set, which has to name the setting
    // and the port option. The two general helps are checked for width only.
    if (args.size() == 3) {
      EXPECT_TRUE(holds(help.out, "network_cmd_enable = \"true\" in retroarch.cfg")) << help.out;
      EXPECT_TRUE(holds(help.out, "--port PORT")) << help.out;
    }
  }
}

}  // namespace
}  // namespace quill::testing
