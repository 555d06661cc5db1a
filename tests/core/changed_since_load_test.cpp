// A save never undoes what another program saved since the load: the file that served the
// load compares the file with what it read before the save's first write, and every open
// of the save reaches the file that the first one did. A container takes all of a save's
// writes in one replace.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "container_fixtures.h"
#include "field_snapshot.h"
#include "files/container_state_file.h"
#include "fixtures.h"
#include "interfering_state_file.h"
#include "record/process.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 4713;

// The formats a state on disk may have: ZSNES, patched in place, and every container.
std::vector<StateFormat> everyFormat() {
  std::vector<StateFormat> formats{StateFormat::Zsnes};
  formats.insert(formats.end(), std::begin(kContainerFormats), std::end(kContainerFormats));
  return formats;
}

void edit(EditorFields& fields) {
  fields.txtLevel.set("42");
  fields.txtHPL.set("1234");
  fields.txtHPR.set("999");
  fields.txtGold.set("98765");
  fields.txtMagStones.set("321");
  fields.cboWeapons[0].select(3);
}

std::string formatRow(const ::testing::TestParamInfo<StateFormat>& row) {
  std::string name(formatName(row.param));
  std::erase(name, '-');
  return name;
}

class ChangedSinceLoad : public ::testing::TestWithParam<StateFormat> {};

// What another program may do to the state between the editor's load and its save.
TEST_P(ChangedSinceLoad, ASaveWritesNothingOverAnotherProgramsSave) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const ByteVector&)> interfere;
  };
  const std::vector<Case> cases{
      {"saved into in place",
       [](const fs::path& path, const ByteVector& other) { writeFile(path, other); }},
      {"replaced by a rename",
       [](const fs::path& path, const ByteVector& other) {
         const fs::path beside = path.parent_path() / "new.tmp";
         writeFile(beside, other);
         fs::rename(beside, path);
       }},
      {"cut short", [](const fs::path& path,
                       const ByteVector&) { ASSERT_EQ(::truncate(path.c_str(), 4000), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path path = dir.file("quillmere.state");
    writeFile(path, stateBytes(GetParam(), kSeed));
    const ByteVector other = stateBytes(GetParam(), kSeed + 1);

    ContainerStateFile file;
    EditorFields fields;
    Process::LoadState(fields, path.string(), {&file});
    edit(fields);
    c.interfere(path, other);
    const ByteVector theirs = readFile(path);

    RecordingObserver observer;
    Process::SaveState(fields, path.string(), {&file, nullptr, &observer});
    EXPECT_EQ(readFile(path), theirs) << "the other program's save was undone";
    for (const char* words : {"another program", "since it was loaded", "nothing was written"})
      EXPECT_NE(observer.describe().find(words), std::string::npos) << observer.describe();

    // The reload shows what the file holds now.
    EditorFields now;
    Process::LoadState(now, path.string());
    EXPECT_EQ(describeFields(fields), describeFields(now));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "a temporary file was left";
  }
}

// A state whose bytes another program wrote again unchanged, or that nobody touched, is
// saved exactly as a save without a load before it would save it.
TEST_P(ChangedSinceLoad, AStateWrittenAgainWithTheSameBytesIsSavedAsAlways) {
  for (const bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "written again" : "untouched");
    const TempDir dir;
    const ByteVector original = stateBytes(GetParam(), kSeed);
    const fs::path loaded = dir.file("loaded.state");
    const fs::path fresh = dir.file("fresh.state");
    writeFile(loaded, original);
    writeFile(fresh, original);

    ContainerStateFile file;
    EditorFields fields;
    Process::LoadState(fields, loaded.string(), {&file});
    edit(fields);
    if (rewritten) writeFile(loaded, original);
    RecordingObserver observer;
    Process::SaveState(fields, loaded.string(), {&file, nullptr, &observer});
    EXPECT_TRUE(observer.failures.empty()) << observer.describe();

    EditorFields same;
    Process::LoadState(same, fresh.string());
    edit(same);
    Process::SaveState(same, fresh.string());
    EXPECT_EQ(readFile(loaded), readFile(fresh));
    EXPECT_NE(readFile(loaded), original);
  }
}

// A state renamed over the old one part way through a save, after the main writes and
// before the two-byte writes (each of which opens the file), takes none of the save's
// writes: each later open must reach the file that the first one did.
TEST_P(ChangedSinceLoad, AStateRenamedOverItPartWayThroughASaveTakesNoneOfItsWrites) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.state");
  writeFile(path, stateBytes(GetParam(), kSeed));
  const ByteVector other = stateBytes(GetParam(), kSeed + 1);
  SaveWithInterference file;
  file.beforeOpen = [&](int open) {
    if (open != 2) return;
    const fs::path beside = dir.file("new.tmp");
    writeFile(beside, other);
    fs::rename(beside, path);
  };

  EditorFields fields;
  Process::LoadState(fields, path.string(), {&file});
  edit(fields);
  RecordingObserver observer;
  Process::SaveState(fields, path.string(), {&file, nullptr, &observer});
  EXPECT_EQ(readFile(path), other);
  EXPECT_NE(observer.describe().find("replaced"), std::string::npos) << observer.describe();
}

INSTANTIATE_TEST_SUITE_P(Formats, ChangedSinceLoad, ::testing::ValuesIn(everyFormat()), formatRow);

// One save of a container is one replace: the file gets a new inode once, and the bytes
// of every step are in it, those of the two-byte writes (each made through an open of its
// own) among them.
TEST(ContainerSaveOnce, EveryWriteOfASaveLandsInOneReplace) {
  for (const StateFormat format : kContainerFormats) {
    SCOPED_TRACE(std::string(formatName(format)));
    const TempDir dir;
    const fs::path path = dir.file("quillmere.state");
    writeFile(path, stateBytes(format, kSeed));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    // Between the main file's close and the first two-byte write the file is still the
    // old one: nothing was replaced yet.
    bool replacedEarly = false;
    SaveWithInterference watched;
    watched.beforeOpen = [&](int open) {
      if (open != 2) return;
      struct stat now {};
      ASSERT_EQ(::stat(path.c_str(), &now), 0);
      replacedEarly = now.st_ino != before.st_ino;
    };
    EditorFields fields;
    RecordingObserver observer;
    Process::LoadState(fields, path.string(), {&watched});
    edit(fields);
    Process::SaveState(fields, path.string(), {&watched, nullptr, &observer});
    EXPECT_TRUE(observer.failures.empty()) << observer.describe();
    EXPECT_FALSE(replacedEarly) << "the main file's writes were put in before the save ended";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EditorFields reloaded;
    Process::LoadState(reloaded, path.string());
    EXPECT_EQ(reloaded.txtHPL.text(), "1234");
    EXPECT_EQ(reloaded.txtHPR.text(), "999");
    EXPECT_EQ(reloaded.txtMagStones.text(), "321");
    EXPECT_EQ(reloaded.txtGold.text(), "98765");
  }
}

}  // namespace
}  // namespace quill::testing
