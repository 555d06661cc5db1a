// find: the states in the emulators' folders or in the folders given, newest first, with
// what tells them apart, read without writing, locking or opening anything else.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "cli_scene.h"
#include "container_fixtures.h"
#include "fixtures.h"
#include "formats/state_codec.h"

namespace quill::testing {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kBaseTime = 1767300000;  // 2026-01-01, in seconds

// A state of the settled record with its own level, so that each can be told apart.
ByteVector zsnesWithLevel(std::uint8_t level) {
  ByteVector bytes = settledState();
  bytes[offsets::kLevel] = level;
  return bytes;
}

// A snes9x snapshot of that WRAM whose NAM block names the ROM as snes9x writes it.
ByteVector snapshotNaming(std::span<const std::uint8_t> wram, const std::string& rom) {
  std::vector<SnapshotBlock> blocks = snapshotBlocks(wram, kSeed);
  ByteVector name(rom.begin(), rom.end());
  name.push_back(0);
  blocks.front() = {"NAM", name};
  return snapshotOf(blocks);
}

// The same record in a state of the ZSNES 2.1 fork's layout: the whole header as ZSNES
// 1.43 and the fork write it, WRAM 30 bytes further on, the fork's fill in its register
// bytes, the sound chips' state and no battery RAM, so that its length is exactly that
// layout's.
ByteVector asZsnes21(ByteVector classic) {
  classic[26] = 0x1A;
  classic[27] = 0x8F;
  classic.insert(classic.begin() + static_cast<std::ptrdiff_t>(kWramFileOffset), 30, 0x5A);
  std::fill_n(classic.begin() + 72 + 294, 24, 0x90);
  std::fill_n(classic.begin() + 72 + 473, 5, 0x90);
  classic[36] = 1;
  classic.resize(72 + 3049 + 196608 + 65856 + 1068 + 256 + 220);
  return classic;
}

void writeAt(const fs::path& path, const ByteVector& bytes, std::int64_t age) {
  fs::create_directories(path.parent_path());
  writeFile(path, bytes);
  const struct timespec times[2] = {{kBaseTime - age, 0}, {kBaseTime - age, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Expected {
  std::string name;  // the path under the folder
  std::string format;
  Json slot;
  std::string level;
  Json game;
};

// A folder as a player has it: states of several emulators and slots, a subfolder per
// core, and files that only look like states or are none.
class FindFolder {
 public:
  FindFolder() {
    const ByteVector zsnes = zsnesWithLevel(1);
    const ByteVector wram = wramOf(zsnesWithLevel(2));
    writeAt(file("quill.zst"), zsnesWithLevel(1), 9);
    writeAt(file("quill.zs3"), zsnesWithLevel(3), 1);
    writeAt(file("quill.000"), gzipOf(snapshotNaming(wram, "/roms/Quillmere (U).sfc")), 2);
    writeAt(file("Snes9x/quill.state2"),
            rastateAround(snapshotNaming(wramOf(zsnesWithLevel(4)), "C:\\roms\\quill.smc"), 3), 3);
    writeAt(file("bsnes-mercury Accuracy/content/quill.state.auto"),
            containerOf(StateFormat::RetroArchBsnesMercury, wramOf(zsnesWithLevel(5)), 2), 4);
    writeAt(file("quill_11.mss"), containerOf(StateFormat::Mesen2, wramOf(zsnesWithLevel(6)), 2),
            5);
    writeAt(file("quill.0123456789abcdef.mc4"),
            containerOf(StateFormat::Mednafen, wramOf(zsnesWithLevel(7)), 2), 6);
    writeAt(file("quill.bs5"), containerOf(StateFormat::Ares, wramOf(zsnesWithLevel(8)), 2), 7);
    writeAt(file("quill.zs4"), asZsnes21(zsnesWithLevel(9)), 8);
    // Three levels down: deeper than any emulator sorts its states.
    writeAt(file("a/b/c/deep.zs1"), zsnes, 0);
    // A state under a name no emulator gives one, a battery save, a split archive's part.
    writeAt(file("quill.sfc"), zsnes, 0);
    writeAt(file("quill.srm"), randomBytes(8192, 1), 0);
    writeAt(file("archive.001"), randomBytes(4096, 2), 0);
    // A container that does not decode is named, and not listed.
    ByteVector broken = gzipOf(snapshotNaming(wram, "x.sfc"));
    broken.resize(broken.size() / 2);
    writeAt(file("broken.001"), broken, 0);
    // A FIFO under a state's name would hold up a reader that waited for a writer.
    EXPECT_EQ(::mkfifo(file("pipe.zs2").c_str(), 0666), 0);
  }

  fs::path file(const std::string& name) const { return m_dir.path() / name; }
  std::string path() const { return m_dir.path().string(); }

  // Every file's bytes and change time, which a find that only reads leaves alone.
  std::map<std::string, std::pair<std::string, std::int64_t>> snapshot() const {
    std::map<std::string, std::pair<std::string, std::int64_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      std::string bytes;
      if (entry.is_regular_file()) {
        const ByteVector read = readFile(entry.path());
        bytes.assign(read.begin(), read.end());
      }
      files[entry.path().string()] = {bytes,
                                      info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
    }
    return files;
  }

 private:
  TempDir m_dir;
};

// Newest first; the level tells each state's file apart.
const std::vector<Expected> kListed{
    {"quill.zs3", "zsnes", "3", "3", nullptr},
    {"quill.000", "snes9x-gzip", "0", "2", "Quillmere (U).sfc"},
    {"Snes9x/quill.state2", "retroarch", "2", "4", "quill.smc"},
    {"bsnes-mercury Accuracy/content/quill.state.auto", "retroarch-bsnes-mercury", "auto", "5",
     nullptr},
    {"quill_11.mss", "mesen2", "auto", "6", "quillmere.sfc"},
    {"quill.0123456789abcdef.mc4", "mednafen", "4", "7", nullptr},
    {"quill.bs5", "ares", "5", "8", nullptr},
    {"quill.zs4", "zsnes-2.1", "4", "9", nullptr},
    {"quill.zst", "zsnes", "0", "1", nullptr},
};

TEST(CliFind, ListsTheStatesNewestFirstAndReadsNothingElse) {
  const FindFolder folder;
  const auto before = folder.snapshot();
  const CliLauncher cli;

  const CliResult json = cli.run({"find", "--json", folder.path()});
  EXPECT_EQ(json.status, 0) << json.err;
  const Json listed = parseJson(json);
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), kListed.size()) << json.out;
  for (std::size_t i = 0; i < kListed.size(); ++i) {
    const Expected& expected = kListed[i];
    SCOPED_TRACE(expected.name);
    const Json& state = listed[i];
    EXPECT_EQ(keysOf(state), (std::vector<std::string>{"path", "format", "emulator", "slot",
                                                       "modified", "level", "gold", "game"}));
    EXPECT_EQ(state["path"], folder.file(expected.name).string());
    EXPECT_EQ(state["format"], expected.format);
    EXPECT_EQ(state["slot"], expected.slot);
    EXPECT_EQ(state["level"], expected.level);
    EXPECT_EQ(state["gold"], "54321");
    EXPECT_EQ(state["game"], expected.game);
  }
  EXPECT_EQ(listed[0]["modified"], "2026-01-01T20:39:59Z");
  EXPECT_EQ(listed[0]["emulator"], "ZSNES");
  // The broken container is named on standard error, the files that are no state are not.
  EXPECT_EQ(json.errLines().size(), 1U) << json.err;
  EXPECT_NE(json.err.find("broken.001' looks like a gzip-compressed file but does not decode"),
            std::string::npos)
      << json.err;

  // The table: the time in the local zone, the format, the slot, the level, the gold, the
  // game and the path, one state a line.
  CliLauncher utc;
  utc.environment = {"TZ=UTC"};
  const CliResult table = utc.run({"find", folder.path()});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'),
            static_cast<long>(kListed.size()));
  EXPECT_NE(table.out.find("2026-01-01 20:39:58\tsnes9x-gzip\tslot 0\tlevel 2\tgold 54321\t"
                           "Quillmere (U).sfc\t" +
                           folder.file("quill.000").string() + "\n"),
            std::string::npos)
      << table.out;
  EXPECT_TRUE(table.out.ends_with("\tzsnes\tslot 0\tlevel 1\tgold 54321\t\t" +
                                  folder.file("quill.zst").string() + "\n"))
      << table.out;

  EXPECT_EQ(folder.snapshot(), before) << "find changed a file";
}

// find takes no lock: a state that another program holds locked is listed at once.
TEST(CliFind, TakesNoLockAndWaitsForNoOne) {
  const TempDir dir;
  const fs::path state = dir.path() / "held.zs1";
  writeFile(state, settledState());
  const int fd = ::open(state.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const CliResult found = CliLauncher{}.run({"find", "--json", dir.path().string()});
  ::close(fd);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(parseJson(found).size(), 1U);
  EXPECT_LT(found.elapsed, std::chrono::seconds(5));
}

// Without FOLDER, find looks in the folders of the format table under the home folder and
// the variables they name; an unset or empty variable names no folder at all.
TEST(CliFind, LooksInTheEmulatorsFoldersUnderHome) {
  const TempDir home;
  writeAt(home.path() / ".zsnes/quill.zs1", zsnesWithLevel(11), 1);
  writeAt(home.path() / ".config/retroarch/states/Snes9x/quill.state",
          rastateAround(snapshotNaming(wramOf(zsnesWithLevel(12)), "quill.sfc"), 3), 2);
  writeAt(home.path() / ".config/Mesen2/SaveStates/quill_2.mss",
          containerOf(StateFormat::Mesen2, wramOf(zsnesWithLevel(13)), 2), 3);
  // Not a folder of any emulator.
  writeAt(home.path() / "Downloads/quill.zs2", zsnesWithLevel(14), 0);
  const TempDir mednafen;
  writeAt(mednafen.path() / "mcs/quill.abc.mc1",
          containerOf(StateFormat::Mednafen, wramOf(zsnesWithLevel(15)), 2), 4);

  for (const bool withMednafen : {true, false}) {
    SCOPED_TRACE(withMednafen ? "MEDNAFEN_HOME set" : "MEDNAFEN_HOME empty");
    CliLauncher cli;
    cli.environment = {"HOME=" + home.path().string(),
                       "MEDNAFEN_HOME=" + (withMednafen ? mednafen.path().string() : "")};
    const CliResult found = cli.run({"find", "--json"});
    EXPECT_EQ(found.status, 0) << found.err;
    std::vector<std::string> levels;
    for (const Json& state : parseJson(found))
      levels.push_back(state["level"]);
    EXPECT_EQ(levels, withMednafen ? (std::vector<std::string>{"11", "12", "13", "15"})
                                   : (std::vector<std::string>{"11", "12", "13"}));
  }

  const TempDir empty;
  CliLauncher cli;
  cli.environment = {"HOME=" + empty.path().string(), "MEDNAFEN_HOME="};
  const CliResult none = cli.run({"find", "--json"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(parseJson(none), Json::array());
  EXPECT_EQ(none.errLines(),
            std::vector<std::string>{"quillmere-state: no emulator's state folder exists here; "
                                     "name the folders to look in"});
}

TEST(CliFind, AFolderThatCannotBeReadFailsTheRunAndTheOthersAreStillListed) {
  const TempDir dir;
  writeAt(dir.path() / "quill.zs1", settledState(), 0);
  const std::string missing = (dir.path() / "missing").string();
  const CliResult found = CliLauncher{}.run({"find", missing, dir.path().string()});
  EXPECT_EQ(found.status, 1);
  EXPECT_EQ(found.errLines(), std::vector<std::string>{"quillmere-state: cannot read the folder '" +
                                                       missing + "': No such file or directory"});
  EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1);
  EXPECT_EQ(CliLauncher{}.run({"find", ""}).status, 2);
}

}  // namespace
}  // namespace quill::testing
