// quillmere-state against an emulator that saves at the worst moment of its save, put
// there by a preloaded stand-in (race_on_call.cpp): right after the replace of a container
// has read the old file again, while --backup and --output finish their copy, and after
// the load but before --backup starts its copy (a backup must hold what the load read). Each
// time the emulator's save is kept, the command fails and says so, and no file of ours is
// left behind. Then kills at random moments of --backup and --output: every temporary
// file they leave is removed by the next run.

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "container_fixtures.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::uint32_t kSeed = 6151;
const char* const kStateName = "quillmere.state";

// Whether the file system of folder gives a file a new change time at each write, however
// close together: then the replace's last look, which compares times, sees an emulator's
// save in place made right after the old file was read again.
bool fineChangeTimes(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  writeFile(probe, {1});
  struct stat first {};
  struct stat second {};
  bool fine = ::stat(probe.c_str(), &first) == 0;
  writeFile(probe, {2});
  fine = fine && ::stat(probe.c_str(), &second) == 0 &&
         (first.st_ctim.tv_sec != second.st_ctim.tv_sec ||
          first.st_ctim.tv_nsec != second.st_ctim.tv_nsec);
  fs::remove(probe);
  return fine;
}

struct Race {
  const char* name;
  StateFormat format;
  Args command;      // {FILE} stands for the state, {OUT} for an output beside it
  const char* how;   // how the emulator saves: "rename" or "write"
  const char* on;    // the file whose call is the moment: the state's name or "temporary"
  const char* call;  // the call on it
  int count;         // which of those calls
  std::vector<const char*> words;  // in the failure
};

void PrintTo(const Race& row, std::ostream* out) {
  *out << row.name;
}

class EmulatorSave : public ::testing::TestWithParam<Race> {};

TEST_P(EmulatorSave, AtTheLastMomentIsKeptAndNothingOfOursIsLeft) {
  const Race& row = GetParam();
  const TempDir dir;
  if (std::string_view(row.how) == "write" && std::string_view(row.on) != "temporary" &&
      !fineChangeTimes(dir.path())) {
    GTEST_SKIP() << "the file system's change times are coarser than a save in place";
  }
  const fs::path state = dir.file(kStateName);
  const fs::path theirs = dir.file("theirs");
  writeFile(state, stateBytes(row.format, kSeed));
  const ByteVector emulators = stateBytes(row.format, kSeed + 1);
  writeFile(theirs, emulators);
  Args args;
  for (const std::string& word : row.command)
    args.push_back(word == "{FILE}"  ? state.string()
                   : word == "{OUT}" ? dir.file("edited.state").string()
                                     : word);

  CliLauncher cli;
  cli.environment = {
      "LD_PRELOAD=" QUILL_RACE_ON_CALL,           "QUILL_RACE_ON=" + std::string(row.on),
      "QUILL_RACE_CALL=" + std::string(row.call), "QUILL_RACE_COUNT=" + std::to_string(row.count),
      "QUILL_RACE_FROM=" + theirs.string(),       "QUILL_RACE_TO=" + state.string(),
      "QUILL_RACE_HOW=" + std::string(row.how),   "ASAN_OPTIONS=verify_asan_link_order=0"};
  const CliResult result = cli.run(args);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(readFile(state) == emulators) << "the emulator's save was lost";
  for (const char* words : row.words)
    EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
  Args left = namesIn(dir.path());
  std::erase(left, "theirs");
  EXPECT_EQ(left, Args{kStateName}) << "a copy or a temporary file was left";
}

const Race kRaces[] = {
    // The replace has read the old file again and compares its attributes: the last look,
    // right before the rename, still finds the emulator's file in its place.
    {"ReplaceAnEmulatorRenamesItsSaveIn",
     StateFormat::RetroArch,
     {"set", "{FILE}", "txtGold=4321", "txtLevel=7"},
     "rename",
     kStateName,
     "flistxattr",
     2,
     {"another program replaced it since it was read"}},
    {"ReplaceAnEmulatorSavesInPlace",
     StateFormat::RetroArch,
     {"set", "{FILE}", "txtGold=4321", "txtLevel=7"},
     "write",
     kStateName,
     "flistxattr",
     2,
     {"another program changed it"}},
    // The copy is written and about to be synced.
    {"OutputAnEmulatorSavesInPlace",
     StateFormat::Zsnes,
     {"set", "{FILE}", "--output", "{OUT}", "txtGold=4321"},
     "write",
     "temporary",
     "fsync",
     1,
     {"another program changed '", "' while it was copied"}},
    {"OutputAnEmulatorRenamesItsSaveIn",
     StateFormat::Snes9xGzip,
     {"set", "{FILE}", "--output", "{OUT}", "txtGold=4321"},
     "rename",
     "temporary",
     "fsync",
     1,
     {"another program replaced '", "' while it was copied"}},
    {"BackupAnEmulatorSavesInPlace",
     StateFormat::Zsnes,
     {"set", "--backup", "{FILE}", "txtGold=4321"},
     "write",
     "temporary",
     "fsync",
     1,
     {"cannot back up '", "another program changed '", "nothing was written"}},
    {"BackupOfAContainerAnEmulatorRenamesItsSaveIn",
     StateFormat::RetroArchRzip,
     {"set", "--backup", "{FILE}", "txtGold=4321"},
     "rename",
     "temporary",
     "fsync",
     1,
     {"cannot back up '", "another program replaced '", "nothing was written"}},
    // The load has read the state and the backup's temporary file is made (and locked),
    // but nothing is copied yet: the copy is whole and the state still as copied, but not
    // what the load read.
    {"BackupAnEmulatorSavesInPlaceAfterTheLoad",
     StateFormat::Zsnes,
     {"set", "--backup", "{FILE}", "txtGold=4321"},
     "write",
     "temporary",
     "flock",
     1,
     {"cannot back up '", "' since it was loaded", "nothing was written"}},
    {"BackupOfAContainerAnEmulatorSavesInPlaceAfterTheLoad",
     StateFormat::RetroArch,
     {"set", "--backup", "{FILE}", "txtGold=4321"},
     "write",
     "temporary",
     "flock",
     1,
     {"cannot back up '", "' since it was loaded", "nothing was written"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, EmulatorSave, ::testing::ValuesIn(kRaces),
                         [](const auto& row) { return std::string(row.param.name); });

std::size_t temporariesIn(const fs::path& folder) {
  const Args names = namesIn(folder);
  return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const auto& name) {
    return name.find("quillmere-") != std::string::npos;
  }));
}

// Kills at random moments of --backup and --output leave temporary files that the next
// run of the same kind removes, whatever the state's format.
TEST(CopyKills, EveryTemporaryThatAKilledCopyLeavesIsRemovedByTheNextRun) {
  for (const StateFormat format : {StateFormat::Zsnes, StateFormat::RetroArchRzip}) {
    for (const bool output : {false, true}) {
      SCOPED_TRACE(std::string(formatName(format)) + (output ? ", --output" : ", --backup"));
      const TempDir dir;
      const fs::path state = dir.file(kStateName);
      const ByteVector original = stateBytes(format, kSeed);
      writeFile(state, original);
      const Args command =
          output ? Args{"set",     state.string(), "--output", dir.file("edited.state").string(),
                        "--force", "txtGold=4321"}
                 : Args{"set", "--backup", state.string(), "txtGold=4321"};
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(CliLauncher{}.run(command).status, 0);
      const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - started);
      std::mt19937 random(kSeed);
      std::uniform_int_distribution<long> moment(0, runTime.count());
      for (int round = 0; round < 40; ++round) {
        writeFile(state, original);
        const pid_t pid = startCompanion(command);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      }
      const std::size_t before = temporariesIn(dir.path());
      writeFile(state, original);
      const CliResult later = CliLauncher{}.run(command);
      EXPECT_EQ(later.status, 0) << later.err;
      EXPECT_EQ(temporariesIn(dir.path()), 0U) << before << " were left before the later run";
      RecordProperty(std::string(formatName(format)) + (output ? " output" : " backup") +
                         " temporaries before/after",
                     std::to_string(before) + "/" + std::to_string(temporariesIn(dir.path())));
    }
  }
}

// Sets or clears the append-only attribute of a folder (chattr +a); false when this
// process or the file system cannot.
bool setAppendOnly(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

// In an append-only folder a new file can be made but never renamed or removed again:
// the save of a container, --backup and --output are refused before they make one, and
// the state stays as it was.
TEST(AppendOnlyFolder, GetsNoTemporaryFileFromASaveABackupOrAnOutput) {
  const TempDir dir;
  const fs::path folder = dir.file("states");
  fs::create_directory(folder);
  const fs::path state = folder / kStateName;
  const ByteVector original = stateBytes(StateFormat::Snes9xGzip, kSeed);
  writeFile(state, original);
  if (!setAppendOnly(folder, true))
    GTEST_SKIP() << "cannot make a folder append-only (needs CAP_LINUX_IMMUTABLE and ext4 or "
                    "the like)";
  struct Cleared {
    const fs::path& folder;
    ~Cleared() { (void)setAppendOnly(folder, false); }
  } cleared{folder};
  const std::vector<Args> commands{
      {"set", state.string(), "txtGold=4321"},
      {"set", "--backup", state.string(), "txtGold=4321"},
      {"set", state.string(), "--output", (folder / "edited.state").string(), "txtGold=4321"},
  };
  for (const Args& command : commands) {
    SCOPED_TRACE(command[1]);
    const CliResult result = CliLauncher{}.run(command);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("append-only"), std::string::npos) << result.err;
    EXPECT_EQ(namesIn(folder), Args{kStateName});
    EXPECT_TRUE(readFile(state) == original);
  }
}

}  // namespace
}  // namespace quill::testing
