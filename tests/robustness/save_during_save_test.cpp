// A ZSNES state saved in place while another program uses it: an emulator that saves
// into the state during the save, a file renamed over it, and the save's own pwrites,
// which decide what a kill between them can leave. Each is met through the system calls
// of the file access (io_shim.h) or between the save's opens. The save keeps whatever
// another program saved, writes each 4 KiB block whole with one pwrite, and lands nowhere
// when the path names another file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "field_snapshot.h"
#include "files/container_state_file.h"
#include "fixtures.h"
#include "interfering_state_file.h"
#include "io_shim.h"
#include "record/process.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSeed = 4729;

// Edits on both sides of the save: through the main file and through the two-byte
// writes, each of which opens the file on its own.
void edit(EditorFields& fields) {
  fields.txtLevel.set("42");
  fields.txtLuck.set("77");
  fields.txtHPL.set("1234");
  fields.txtHPR.set("999");
  fields.txtGold.set("98765");
  fields.txtMagStones.set("321");
  fields.cboWeapons[0].select(3);
}

bool anyOfKind(const RecordingObserver& observer, FailureKind kind) {
  return std::any_of(observer.failures.begin(), observer.failures.end(),
                     [kind](const StepFailure& failure) { return failure.kind == kind; });
}

// An emulator on a thread of its own: once told, it saves its state into the file in
// place, as an emulator's F2 does (the file cut to nothing and written again).
class Emulator {
 public:
  Emulator(fs::path path, Bytes state)
      : m_thread([this, path = std::move(path), state = std::move(state)] {
          std::unique_lock lock(m_mutex);
          m_changed.wait(lock, [this] { return m_told; });
          writeFile(path, state);
          m_saved = true;
          m_changed.notify_all();
        }) {}
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  ~Emulator() {
    tell();
    m_thread.join();
  }

  void tell() {
    const std::lock_guard lock(m_mutex);
    m_told = true;
    m_changed.notify_all();
  }
  // Whether the emulator saved within a few seconds.
  bool waitUntilSaved() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_saved; });
  }
  // Tells it and waits until it has saved.
  void saveNow() {
    tell();
    EXPECT_TRUE(waitUntilSaved());
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_told = false;
  bool m_saved = false;
  std::thread m_thread;
};

// An emulator saves into the state in place while the editor saves it, at every moment
// from the save's first read of the file on: the state then holds the emulator's save
// exactly, and the save says that another program changed it. The comparison with what
// the load read runs again right before each block is written, so no moment of the
// save's steps lets the old fields over the emulator's save.
TEST(EmulatorSavesDuringTheSave, ItsSaveIsKeptWhole) {
  struct Moment {
    const char* name;
    // Sets up the interference; the emulator is told to save at the moment.
    std::function<void(SaveWithInterference&, Emulator&, const fs::path&)> arrange;
  };
  // The emulator saves right before the save's open of that number.
  const auto beforeOpen = [](int number) {
    return [number](SaveWithInterference& file, Emulator& emulator, const fs::path&) {
      file.beforeOpen = [&emulator, number](int open) {
        if (open == number) emulator.saveNow();
      };
    };
  };
  const std::vector<Moment> moments{
      {"right after the save's first read",
       [](SaveWithInterference& file, Emulator& emulator, const fs::path& path) {
         // The save's first read starts the emulator; the save goes on once its first
         // open has returned and the emulator has saved.
         file.beforeOpen = [&emulator, path](int open) {
           if (open != 1) return;
           io::watch(path);
           io::afterNextRead([&emulator] { emulator.tell(); });
         };
         file.afterOpen = [&emulator](int open) {
           if (open == 1) {
             EXPECT_TRUE(emulator.waitUntilSaved());
           }
         };
       }},
      {"after the main file's close", beforeOpen(2)},
      {"before the last two-byte write", beforeOpen(5)},
      {"after the save's last open",
       [](SaveWithInterference& file, Emulator& emulator, const fs::path&) {
         file.beforeEnd = [&emulator] { emulator.saveNow(); };
       }},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    const TempDir dir;
    const fs::path path = dir.file("quillmere.zst");
    writeFile(path, zsnesState(kStateSize, kSeed));
    const Bytes theirs = zsnesState(kStateSize, kSeed + 1);

    SaveWithInterference file;
    EditorFields fields;
    Process::LoadState(fields, path.string(), {&file});
    edit(fields);
    {
      Emulator emulator(path, theirs);
      moment.arrange(file, emulator, path);
      RecordingObserver observer;
      Process::SaveState(fields, path.string(), {&file, nullptr, &observer});
      io::stop();
      EXPECT_EQ(readFile(path), theirs) << "the emulator's save was lost or mixed with ours";
      EXPECT_TRUE(anyOfKind(observer, FailureKind::ChangedByAnotherProgram)) << observer.describe();
      for (const char* words :
           {"another program changed", "since it was loaded", "nothing was written"})
        EXPECT_NE(observer.describe().find(words), std::string::npos) << observer.describe();
    }
    // The reload shows the emulator's save.
    EditorFields now;
    Process::LoadState(now, path.string());
    EXPECT_EQ(describeFields(fields), describeFields(now));
  }
}

// A file with the very bytes of the state, renamed over it: by its bytes nothing changed,
// but it is another file (the same device, another inode), which this save never loaded.
// Whether it comes between the load and the save or part way through the save, the save
// is refused and lands nowhere: neither in the file that the path now names nor in the
// one renamed away.
TEST(RenamedOverTheState, AFileWithTheSameBytesTakesNoneOfTheSaveAndNeitherDoesTheOldOne) {
  struct Moment {
    const char* name;
    int beforeOpen;  // the save's open that the rename comes before
  };
  for (const Moment moment :
       {Moment{"between the load and the save", 1}, Moment{"after the main file's close", 2},
        Moment{"before the last two-byte write", 5}}) {
    SCOPED_TRACE(moment.name);
    const TempDir dir;
    const fs::path path = dir.file("quillmere.zst");
    const fs::path away = dir.file("renamed-away.zst");
    const Bytes original = zsnesState(kStateSize, kSeed);
    writeFile(path, original);

    SaveWithInterference file;
    file.beforeOpen = [&](int open) {
      if (open != moment.beforeOpen) return;
      fs::rename(path, away);
      writeFile(dir.file("copy.tmp"), original);
      fs::rename(dir.file("copy.tmp"), path);
    };
    EditorFields fields;
    Process::LoadState(fields, path.string(), {&file});
    edit(fields);
    RecordingObserver observer;
    Process::SaveState(fields, path.string(), {&file, nullptr, &observer});

    EXPECT_EQ(readFile(path), original) << "the save landed in the file renamed over the state";
    EXPECT_EQ(readFile(away), original) << "the save landed in the file renamed away";
    EXPECT_TRUE(anyOfKind(observer, FailureKind::ChangedByAnotherProgram)) << observer.describe();
    EXPECT_NE(observer.describe().find("another program replaced"), std::string::npos)
        << observer.describe();
    // Every write step of the save failed, each with the reason.
    EXPECT_GE(observer.failures.size(), 10U) << observer.describe();
  }
}

// The save's writes go out as one pwrite per 4 KiB block, so a kill at any moment
// leaves each block's fields all old or all new: never a value new beside its second
// copy old (luck at 4729 and 4785, HP at 4720 and 4783), and never the hero half saved.
TEST(InPlaceSaveWrites, EachBlockGoesOutWithOnePwriteHoldingEveryValueOfIt) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.zst");
  writeFile(path, zsnesState(kStateSize, kSeed));
  ContainerStateFile file;
  EditorFields fields;
  Process::LoadState(fields, path.string(), {&file});
  edit(fields);
  fields.chkStatus = true;
  RecordingObserver observer;
  io::watch(path);
  Process::SaveState(fields, path.string(), {&file, nullptr, &observer});
  const std::vector<io::Pwrite> pwrites = io::pwrites();
  io::stop();
  ASSERT_TRUE(observer.failures.empty()) << observer.describe();

  ASSERT_EQ(pwrites.size(), 2U) << "one pwrite for the hero's block, one for the inventory's";
  // The hero: level (4713) to magistones (5121), the second copies among them.
  EXPECT_EQ(pwrites[0].offset, 4713U);
  EXPECT_EQ(pwrites[0].offset + pwrites[0].count, 5122U);
  // The inventory record's slots, from the first on, inside their block.
  EXPECT_EQ(pwrites[1].offset, 101395U);
  EXPECT_LE(pwrites[1].offset + pwrites[1].count, 102400U);
  const Bytes saved = readFile(path);
  EXPECT_EQ(saved[4713], 42);
  EXPECT_EQ(saved[4729], 77);
  EXPECT_EQ(saved[4785], 77);
  EXPECT_EQ(saved[4720], saved[4783]);
  EXPECT_EQ(saved[4721], saved[4784]);
}

}  // namespace
}  // namespace quill::testing
