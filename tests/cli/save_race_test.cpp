// quillmere-state against other programs that use the state while it runs: an emulator
// that saves between the companion's load and its save, a kill at any moment of a
// container save, and the one rename that a container save makes. Each test runs the
// real binary.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

constexpr std::uint32_t kSeed = 5120;
// Fields on both sides of the save: through the main file and through the two-byte
// writes, each of which opens the file on its own.
const Args kEdit{"txtGold=4321", "txtLevel=7", "txtHPL=300", "txtMagStones=99"};

Args concat(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Runs tool in place of the companion, which it then starts and traces. LeakSanitizer
// cannot run under a tracer, so a sanitizer build's companion leaves its leak check out.
CliLauncher launcherOf(const char* tool) {
  CliLauncher launcher;
  launcher.binary = tool;
  launcher.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  return launcher;
}

bool hasTool(const char* tool) {
  return launcherOf(tool).run({"--version"}).status == 0;
}

// An emulator that saves the state while the companion has loaded it and not yet saved:
// the companion runs under gdb, which stops it as its save begins and lets the other
// program act then. The save writes nothing, says so in one line and exits 1.
TEST(CompanionRace, AStateSavedByAnotherProgramBetweenLoadAndSaveIsKept) {
  if (!hasTool("gdb")) GTEST_SKIP() << "gdb is not installed";
  struct Case {
    const char* name;
    StateFormat format;
    const char* interfere;  // a shell command; $S is the state, $T the other program's state
  };
  const std::vector<Case> cases{
      {"zsnes, saved in place", StateFormat::Zsnes, "cat \"$T\" > \"$S\""},
      {"zsnes, renamed over it", StateFormat::Zsnes,
       "cp \"$T\" \"$S.new\" && mv \"$S.new\" \"$S\""},
      {"retroarch-rzip, saved in place", StateFormat::RetroArchRzip, "cat \"$T\" > \"$S\""},
      {"retroarch-rzip, renamed over it", StateFormat::RetroArchRzip,
       "cp \"$T\" \"$S.new\" && mv \"$S.new\" \"$S\""},
      {"snes9x-gzip, cut short", StateFormat::Snes9xGzip, "truncate -s 100 \"$S\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path state = dir.file("quillmere.state");
    const fs::path theirs = dir.file("theirs");
    writeFile(state, stateBytes(c.format, kSeed));
    writeFile(theirs, stateBytes(c.format, kSeed + 1));

    const std::string shell =
        std::string("shell S='") + state.string() + "' T='" + theirs.string() + "'; " + c.interfere;
    const CliResult result = launcherOf("gdb").run(
        concat({"-q", "-batch", "-nx", "-ex", "set breakpoint pending on", "-ex",
                "break quill::Process::SaveState", "-ex", "run", "-ex", shell, "-ex", "continue",
                "-ex", "print $_exitcode", "--args", QUILLMERE_STATE, "set", state.string()},
               kEdit));
    ASSERT_FALSE(result.timedOut);
    EXPECT_NE(result.out.find("$1 = 1"), std::string::npos) << result.out << result.err;
    // What the other program left: its state, or for a cut the first 100 bytes of ours.
    const ByteVector original = stateBytes(c.format, kSeed);
    const bool cut = std::string(c.interfere).starts_with("truncate");
    const ByteVector expected =
        cut ? ByteVector(original.begin(), original.begin() + 100) : readFile(theirs);
    EXPECT_EQ(readFile(state), expected) << "the other program's save was undone";
    for (const char* words : {"another program", "since it was loaded", "nothing was written"})
      EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
  }
}

// A kill or SIGTERM at any moment of a container save leaves the whole old state or the
// whole new one, never some fields new and others old.
TEST(CompanionRace, AKillAtAnyMomentOfAContainerSaveLeavesTheOldStateOrTheWholeNewOne) {
  for (const StateFormat format :
       {StateFormat::RetroArch, StateFormat::RetroArchRzip, StateFormat::Snes9xGzip}) {
    SCOPED_TRACE(std::string(formatName(format)));
    const TempDir dir;
    const fs::path state = dir.file("quillmere.state");
    // As large as a real snapshot, so that a save takes long enough to be cut anywhere.
    const ByteVector original = stateBytes(format, kSeed, 100);
    writeFile(state, original);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(CliLauncher{}.run(concat({"set", state.string()}, kEdit)).status, 0);
    const auto saveTime = std::chrono::steady_clock::now() - started;
    const ByteVector edited = readFile(state);
    ASSERT_NE(edited, original);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count());
    int sawOld = 0;
    int sawNew = 0;
    for (int round = 0; round < 60; ++round) {
      writeFile(state, original);
      const pid_t pid = startCompanion(concat({"set", state.string()}, kEdit));
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(pid, round % 2 == 0 ? SIGKILL : SIGTERM);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const ByteVector left = readFile(state);
      if (left == original) {
        ++sawOld;
      } else {
        ASSERT_EQ(left, edited) << "round " << round << " left a mix of old and new";
        ++sawNew;
      }
    }
    RecordProperty(std::string(formatName(format)) + " old/new",
                   std::to_string(sawOld) + "/" + std::to_string(sawNew));
  }
}

// One save of a container renames exactly once, with fields written through the main
// file and through the two-byte writes alike.
TEST(CompanionRace, AContainerSaveRenamesOnce) {
  if (!hasTool("strace")) GTEST_SKIP() << "strace is not installed";
  for (const StateFormat format : kContainerFormats) {
    SCOPED_TRACE(std::string(formatName(format)));
    const TempDir dir;
    const fs::path state = dir.file("quillmere.state");
    const fs::path trace = dir.file("trace");
    writeFile(state, stateBytes(format, kSeed));
    const CliResult result = launcherOf("strace").run(
        concat({"-f", "-o", trace.string(), "-e", "trace=rename,renameat,renameat2",
                QUILLMERE_STATE, "set", state.string()},
               kEdit));
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t renames = 0;
    const ByteVector text = readFile(trace);
    const std::string lines(text.begin(), text.end());
    for (std::size_t at = lines.find("rename"); at != std::string::npos;
         at = lines.find("rename", at + 1))
      ++renames;
    EXPECT_EQ(renames, 1U) << lines;
  }
}

// A container with a second name is never rewritten: the dry run fails exactly as the
// save does, and neither ever makes a temporary file for it (a new file would part the
// names, so none is begun).
TEST(CompanionRace, AHardLinkedContainerFailsAlikeInTheDryRunAndTheSaveAndGetsNoTemporary) {
  if (!hasTool("strace")) GTEST_SKIP() << "strace is not installed";
  const TempDir dir;
  const fs::path state = dir.file("quillmere.state");
  writeFile(state, stateBytes(StateFormat::RetroArchRzip, kSeed));
  fs::create_hard_link(state, dir.file("other-name.state"));
  const ByteVector original = readFile(state);
  std::vector<CliResult> results;
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "save");
    const fs::path trace = dir.file(dryRun ? "dry.trace" : "save.trace");
    Args args{"-f", "-o", trace.string(), "-e", "trace=openat", QUILLMERE_STATE, "set"};
    if (dryRun) args.push_back("--dry-run");
    args.push_back(state.string());
    results.push_back(launcherOf("strace").run(concat(args, kEdit)));
    EXPECT_EQ(results.back().status, 1);
    const ByteVector text = readFile(trace);
    EXPECT_EQ(std::string(text.begin(), text.end()).find(".quillmere-"), std::string::npos)
        << "a temporary file was made";
    EXPECT_EQ(readFile(state), original);
  }
  EXPECT_EQ(results[0].err, results[1].err);
  EXPECT_NE(results[1].err.find("hard links"), std::string::npos) << results[1].err;
}

}  // namespace
}  // namespace quill::testing
