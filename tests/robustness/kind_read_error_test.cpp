// A read that fails while the file's kind is being found (a flaky USB stick, a network
// share) fails the open with the system's words. The file is never taken for one of no
// known kind and patched at a ZSNES state's offsets, also where such files may be written.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "container_fixtures.h"
#include "files/container_state_file.h"
#include "fixtures.h"
#include "io_shim.h"
#include "record/process.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

TEST(KindOfTheFile, AReadErrorWhileItIsFoundFailsTheOpenWithThatError) {
  struct Row {
    const char* name;
    ByteVector bytes;
    bool writeUnrecognised;
  };
  const ByteVector zsnes = zsnesState(kStateSize, 3091);
  const std::vector<Row> rows{
      {"a ZSNES state", zsnes, false},
      {"a RetroArch state", containerOf(StateFormat::RetroArch, wramOf(zsnes), 3091), false},
      {"a RetroArch state, files of no known kind writable",
       containerOf(StateFormat::RetroArch, wramOf(zsnes), 3091), true},
      {"a snes9x state, files of no known kind writable",
       containerOf(StateFormat::Snes9xGzip, wramOf(zsnes), 3091), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    const fs::path path = dir.file("quillmere.state");
    writeFile(path, row.bytes);

    ContainerStateFile file;
    file.writeUnrecognised(row.writeUnrecognised);
    io::watch(path);
    io::failReads(1, EIO);
    const Status opened = file.open(path.string());
    io::stop();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.cause(), "cannot read '" + path.string() + "': Input/output error");
    EXPECT_EQ(opened.kind(), FailureKind::Io);
    EXPECT_FALSE(file.close()) << "a file was left open";

    // A whole save whose first read fails: nothing is written, and the failure is the
    // read's, not a refusal of a file of no known kind.
    EditorFields fields;
    fields.txtLevel.set("42");
    fields.txtGold.set("12345");
    RecordingObserver observer;
    io::watch(path);
    io::failReads(1, EIO);
    Process::SaveState(fields, path.string(), {&file, nullptr, &observer});
    io::stop();
    EXPECT_EQ(readFile(path), row.bytes);
    ASSERT_FALSE(observer.failures.empty());
    EXPECT_EQ(observer.failures.front().cause,
              "cannot read '" + path.string() + "': Input/output error");
    for (const StepFailure& failure : observer.failures) {
      EXPECT_NE(failure.kind, FailureKind::Unrecognised) << failure.describe();
      EXPECT_NE(failure.kind, FailureKind::OutOfRange) << failure.describe();
    }
  }
}

}  // namespace
}  // namespace quill::testing
