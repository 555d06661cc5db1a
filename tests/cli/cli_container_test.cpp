// The real quillmere-state binary on snes9x and RetroArch states: the format it names,
// the WRAM addresses of a dry run, the bytes a save then changes, and the one line for a
// state that claims a container but does not decode.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "cli_runner.h"
#include "container_fixtures.h"
#include "fixtures.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kSeed = 5120;

// A ZSNES-layout image whose hero level is 7 and whose first weapon is 139, so that a
// set of txtLevel and cboWeapons[0] has known old bytes.
ByteVector zsnesImage() {
  ByteVector bytes = zsnesState(kStateSize, kSeed);
  bytes[kLevel] = 7;
  bytes[kWeaponCodes] = 139;
  return bytes;
}

ByteVector fileOf(StateFormat format, const ByteVector& zsnes) {
  if (!isContainer(format)) {
    ByteVector raw = zsnes;
    if (format == StateFormat::Raw) raw[0] = 'z';  // no longer the ZSNES header
    return raw;
  }
  return containerOf(format, wramOf(zsnes), kSeed);
}

// The places a save changed: WRAM addresses for a container, file offsets otherwise.
std::set<std::string> changedPlaces(StateFormat format, const ByteVector& before,
                                    const ByteVector& after) {
  std::set<std::string> places;
  if (!isContainer(format)) {
    for (const std::uint64_t offset : changedOffsets(before, after))
      places.insert(std::to_string(offset));
    return places;
  }
  DecodedState was;
  DecodedState now;
  EXPECT_TRUE(decodeState(before, was));
  EXPECT_TRUE(decodeState(after, now));
  EXPECT_TRUE(now.sameLayout(was));
  for (const std::uint64_t at : changedOffsets(was.payload, now.payload)) {
    EXPECT_GE(at, was.wram);
    EXPECT_LT(at, was.wram + kWramSize) << "a byte outside WRAM changed";
    places.insert(wramAddress(static_cast<std::size_t>(at - was.wram)));
  }
  return places;
}

constexpr std::array kEveryFormat{StateFormat::Raw,           StateFormat::Zsnes,
                                  StateFormat::Snes9x,        StateFormat::Snes9xGzip,
                                  StateFormat::Snes9xRzip,    StateFormat::RetroArch,
                                  StateFormat::RetroArchRzip, StateFormat::Mesen2};

std::string formatRowName(const ::testing::TestParamInfo<StateFormat>& row) {
  std::string name(formatName(row.param));
  std::erase(name, '-');
  return name;
}

class CliFormats : public ::testing::TestWithParam<StateFormat> {};

TEST_P(CliFormats, ShowNamesTheFormatAndADryRunListsExactlyWhatTheSaveThenChanges) {
  const StateFormat format = GetParam();
  const TempDir dir;
  const fs::path path = dir.file("quillmere.state");
  const ByteVector original = fileOf(format, zsnesImage());
  writeFile(path, original);
  const CliLauncher cli;
  const std::string name(formatName(format));

  const CliResult table = cli.run({"show", path.string()});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("format\t" + name + "\ntxtLevel\t7\n")) << table.out;
  const CliResult json = cli.run({"show", "--json", path.string()});
  EXPECT_EQ(Json::parse(json.out)["format"], name);
  // The same state on standard input shows the same.
  CliLauncher piped;
  piped.inputFile = path;
  EXPECT_EQ(piped.run({"show", "--json", "-"}).out, json.out);

  // A file of no known kind is written only when the user says so.
  std::vector<std::string> edits{"txtLevel=42", "cboWeapons[0]=156", "chkStatus=1"};
  if (format == StateFormat::Raw) edits.insert(edits.begin(), "--raw");
  std::vector<std::string> args{"set", "--dry-run", "--json", path.string()};
  args.insert(args.end(), edits.begin(), edits.end());
  const CliResult preview = cli.run(args);
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(readFile(path), original) << "a dry run never writes the file";
  const Json changes = Json::parse(preview.out)["changes"];
  std::set<std::string> previewed;
  const char* key = isContainer(format) ? "address" : "offset";
  for (const Json& change : changes) {
    previewed.insert(change[key].is_string() ? change[key].get<std::string>()
                                             : std::to_string(change[key].get<std::uint64_t>()));
  }
  const std::string level = isContainer(format) ? "$7E:0656" : "4713";
  EXPECT_TRUE(previewed.contains(level));
  EXPECT_EQ(
      changes[0],
      (Json{{key, isContainer(format) ? Json(level) : Json(kLevel)}, {"old", 7}, {"new", 42}}));

  std::vector<std::string> textArgs{"set", "--dry-run", path.string(), "txtLevel=42"};
  if (format == StateFormat::Raw) textArgs.insert(textArgs.begin() + 1, "--raw");
  const CliResult textPreview = cli.run(textArgs);
  // A container's save needs room for a new copy, which the note says; a file written
  // whole needs none, and its list ends the output.
  EXPECT_NE(textPreview.out.find(
                isContainer(format) ? "change 1 byte of WRAM (address, old value, new value):\n"
                                      "$7E:0656 7 42\n\nFree disk space is not checked"
                                    : "change 1 byte (offset, old value, new value):\n4713 7 42\n"),
            std::string::npos)
      << textPreview.out;
  EXPECT_EQ(textPreview.out.find("Free disk space") != std::string::npos, isContainer(format));

  args.erase(args.begin() + 1);  // the same set, for real
  const CliResult saved = cli.run(args);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(changedPlaces(format, original, readFile(path)), previewed);
  const Json after = Json::parse(saved.out);
  EXPECT_EQ(after["format"], name);
  EXPECT_EQ(after["txtLevel"], "42");
  EXPECT_EQ(after["cboWeapons"][0], "156-HeroPike");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Formats, CliFormats, ::testing::ValuesIn(kEveryFormat), formatRowName);

class CliOutput : public ::testing::TestWithParam<StateFormat> {};

// set --output leaves the state as it was and writes the edited one, of the same format,
// to a new file; it replaces a file there only with --force and leaves no other file.
TEST_P(CliOutput, WritesTheEditedStateToANewFileOfTheSameFormat) {
  const StateFormat format = GetParam();
  const TempDir dir;
  const fs::path path = dir.file("quillmere.state");
  const fs::path out = dir.file("edited.state");
  const ByteVector original = fileOf(format, zsnesImage());
  writeFile(path, original);
  const CliLauncher cli;
  const std::string level = isContainer(format) ? "$7E:0656" : "4713";

  std::vector<std::string> args{"set",      "--json",     path.string(),
                                "--output", out.string(), "level=42"};
  if (format == StateFormat::Raw) args.insert(args.begin() + 1, "--raw");
  const CliResult saved = cli.run(args);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(Json::parse(saved.out)["txtLevel"], "42");
  EXPECT_EQ(readFile(path), original) << "the state itself is only read";
  EXPECT_EQ(changedPlaces(format, original, readFile(out)), std::set<std::string>{level});
  const CliResult shown = cli.run({"show", "--json", out.string()});
  EXPECT_EQ(Json::parse(shown.out)["format"], std::string(formatName(format)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "no temporary file is left";

  const ByteVector edited = readFile(out);
  const CliResult again = cli.run({"set", path.string(), "--output", out.string(), "level=43"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "quillmere-state: '" + out.string() + "' exists; --force replaces it\n");
  EXPECT_EQ(readFile(out), edited);

  // FILE itself is edited without --output, under the lock that a copy would pass by.
  const CliResult itself =
      cli.run({"set", path.string(), "--output", path.string(), "--force", "level=43"});
  EXPECT_EQ(itself.status, 2);
  EXPECT_NE(itself.err.find("--output names FILE itself"), std::string::npos) << itself.err;
  EXPECT_EQ(readFile(path), original);

  std::vector<std::string> forceArgs{"set",        path.string(), "--output",
                                     out.string(), "--force",     "level=43"};
  if (format == StateFormat::Raw) forceArgs.insert(forceArgs.begin() + 1, "--raw");
  const CliResult forced = cli.run(forceArgs);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(readFile(path), original);
  EXPECT_EQ(Json::parse(cli.run({"show", "--json", out.string()}).out)["txtLevel"], "43");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, CliOutput, ::testing::ValuesIn(kEveryFormat), formatRowName);

// A file that is no state (a program, a ROM beside the state, a text) is shown, with a
// note, but a set writes nothing into it, in one line, unless --raw says it is meant.
// The states that the real Mesen 2 core wrote, as written and with their bodies stored,
// edited by the binary: every record but WRAM's, and every byte before the body, as it
// was, and in WRAM only the bytes of the fields set.
TEST(CliMesen2, TheRealEmulatorsStatesChangeOnlyInTheFieldsSet) {
  const CliLauncher cli;
  for (const RealMesen2State& real : kRealMesen2States) {
    const MssParts parts = mssParts(realMesen2State(real));
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::string(real.file) + (stored ? ", stored" : ", as written"));
      const TempDir dir;
      const fs::path path = dir.file(real.file);
      const ByteVector original = stored ? mssStored(parts) : realMesen2State(real);
      writeFile(path, original);
      const CliResult saved =
          cli.run({"set", "--json", path.string(), "txtGold=54321", "txtLevel=42"});
      ASSERT_EQ(saved.status, 0) << saved.err;
      EXPECT_EQ(Json::parse(saved.out)["format"], "mesen2");
      EXPECT_EQ(Json::parse(saved.out)["txtGold"], "54321");
      const MssParts now = mssParts(readFile(path));
      EXPECT_TRUE(std::equal(now.prefix.begin(), now.prefix.end(), original.begin()));
      ASSERT_EQ(now.records.size(), parts.records.size());
      for (std::size_t r = 0; r < parts.records.size(); ++r) {
        const Mesen2Record& was = parts.records[r];
        EXPECT_EQ(now.records[r].key, was.key);
        if (was.key != "memoryManager.workRam") {
          EXPECT_EQ(now.records[r].value, was.value) << was.key;
          continue;
        }
        for (const std::uint64_t at : changedOffsets(was.value, now.records[r].value))
          EXPECT_TRUE(at == 0x656 || (at >= 0x694 && at < 0x698)) << wramAddress(at);
        EXPECT_EQ(now.records[r].value[0x656], 42);
      }
    }
  }
}

TEST(CliUnrecognised, IsShownButWrittenOnlyWithRaw) {
  struct Case {
    const char* name;
    ByteVector head;
  };
  const std::string_view elf =
      "\x7f"
      "ELF\x02\x01\x01";
  const std::string_view text = "Quillmere walkthrough, chapter 1\n";
  const std::vector<Case> cases{
      {"a program", ByteVector(elf.begin(), elf.end())},
      {"a ROM", {0x78, 0x18, 0xFB, 0x5C}},
      {"a text", ByteVector(text.begin(), text.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path path = dir.file("quillmere.smc");
    ByteVector bytes = randomBytes(kStateSize, kSeed);
    std::copy(c.head.begin(), c.head.end(), bytes.begin());
    writeFile(path, bytes);
    const CliLauncher cli;

    const CliResult shown = cli.run({"show", path.string()});
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.out.starts_with("format\traw\n")) << shown.out;
    EXPECT_EQ(shown.errLines().size(), 1U) << shown.err;
    EXPECT_NE(shown.err.find("not recognised as a state"), std::string::npos) << shown.err;

    for (const bool dryRun : {true, false}) {
      SCOPED_TRACE(dryRun ? "dry run" : "set");
      std::vector<std::string> args{"set", path.string(), "txtLevel=5", "txtGold=1234"};
      if (dryRun) args.insert(args.begin() + 1, "--dry-run");
      const CliResult refused = cli.run(args);
      EXPECT_EQ(refused.status, 1);
      ASSERT_EQ(refused.errLines().size(), 1U) << refused.err;
      EXPECT_NE(refused.err.find("is not recognised as a state"), std::string::npos) << refused.err;
      EXPECT_EQ(readFile(path), bytes);
    }

    const CliResult written = cli.run({"set", "--raw", path.string(), "txtLevel=5"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(changedOffsets(bytes, readFile(path)), std::vector<std::uint64_t>{kLevel});
  }
}

TEST(CliUndecodable, SaysWhyInOneLineExitsOneAndLeavesTheFile) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.state");
  ByteVector bytes = containerOf(StateFormat::RetroArch, wramOf(zsnesImage()), kSeed);
  bytes[7] = 3;  // the RASTATE version
  writeFile(path, bytes);
  const CliLauncher cli;
  const std::string line = "quillmere-state: '" + path.string() +
                           "' looks like a RetroArch state but does not decode (RASTATE version "
                           "3 is not known), so it is left as it is";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"show", path.string()},
                                               {"show", "--json", path.string()},
                                               {"set", path.string(), "txtLevel=42"},
                                               {"set", "--dry-run", path.string(), "txtLevel=1"}}) {
    SCOPED_TRACE(args.front() + " " + args[1]);
    const CliResult result = cli.run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errLines(), std::vector<std::string>{line});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(path), bytes);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

struct FolderRow {
  const char* name;
  bool readOnlyFolder;  // else the state's name leaves no room for the temporary's
  const char* why;      // the reason the folder gives
};

void PrintTo(const FolderRow& row, std::ostream* out) {
  *out << row.name;
}

class CliContainerFolder : public ::testing::TestWithParam<FolderRow> {};

// Every write of the save fails with the one reason of its replace: that is one line
// with the number of steps it cost, and with --verbose each step's own line.
TEST_P(CliContainerFolder, AStateInAFolderThatCannotTakeATemporaryFileIsNotRewritten) {
  const FolderRow& row = GetParam();
  // Root may write into any folder, so the program runs as an unprivileged user there.
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  CliLauncher cli;
  if (row.readOnlyFolder && canDropPrivileges()) {
    cli.binary = dir.file("quillmere-state");
    fs::copy_file(QUILLMERE_STATE, cli.binary);
    fs::permissions(cli.binary, fs::perms(0755));
    cli.dropped = true;
  }
  const fs::path folder = dir.file("snaps");
  fs::create_directory(folder);
  // ".NAME.quillmere-XXXXXX" is 17 bytes longer than NAME, past the 255 a name may have.
  const fs::path path = folder / (row.readOnlyFolder ? "quillmere.000" : std::string(250, 'q'));
  const ByteVector bytes = containerOf(StateFormat::Snes9xGzip, wramOf(zsnesImage()), kSeed);
  writeFile(path, bytes);
  fs::permissions(path, fs::perms(0666));
  if (row.readOnlyFolder) fs::permissions(folder, fs::perms(0555));
  const std::string cause = "the folder of '" + path.string() + "' cannot take a temporary file (" +
                            row.why + "); the file is not rewritten";

  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "save");
    std::vector<std::string> args{"set", path.string(), "txtLevel=42", "txtHPL=500"};
    if (dryRun) args.insert(args.begin() + 1, "--dry-run");
    std::vector<std::string> verboseArgs = args;
    verboseArgs.insert(verboseArgs.begin() + 1, "--verbose");

    const CliResult verbose = cli.run(verboseArgs);
    EXPECT_EQ(verbose.status, 1);
    // One line for each of the two members that set writes.
    const auto lines = verbose.errLines();
    EXPECT_EQ(lines.size(), 2U);
    for (const std::string& line : lines)
      EXPECT_TRUE(line.ends_with(": " + cause)) << line;
    for (const char* member : {"quillmere-state: txtLevel: ", "quillmere-state: txtHPL: "}) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.starts_with(member); }))
          << member << " is not named in:\n"
          << verbose.err;
    }

    const CliResult result = cli.run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errLines(),
              std::vector<std::string>{"quillmere-state: " + cause + " (" +
                                       std::to_string(lines.size()) + " steps)"});
    EXPECT_EQ(result.out, verbose.out);
    EXPECT_EQ(readFile(path), bytes);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::permissions(folder, fs::perms(0755));
}

INSTANTIATE_TEST_SUITE_P(Folders, CliContainerFolder,
                         ::testing::Values(FolderRow{"ReadOnlyFolder", true, "Permission denied"},
                                           FolderRow{"NameTooLongForATemporary", false,
                                                     "File name too long"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quill::testing
