// Every failure that reaches the observer carries the kind of its cause, set where the
// cause is made (the file, the format, the record), so that a caller acts on the kind and
// never on the words.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "container_fixtures.h"
#include "faulty_state_file.h"
#include "files/container_state_file.h"
#include "files/memory_state_file.h"
#include "fixtures.h"
#include "formats/state_format.h"
#include "record/process.h"

namespace quill {

// gtest's messages name the kind.
void PrintTo(FailureKind kind, std::ostream* out) {
  *out << name(kind);
}

namespace {

using testing::RecordingObserver;
using testing::StateOnDisk;
using Kinds = std::set<FailureKind>;

// Fixed, so that every run asks the fixtures for the same bytes; kSeed + 1 below stands for other
// contents.
constexpr std::uint32_t kSeed = 20261224;
const std::string kMemoryPath = "memory/quillmere.zs1";

// Loads the state at path through file, then, when edit is given, edits the loaded fields
// and saves them; the failures of both.
std::vector<StepFailure> loadAndSave(StateFile& file, const std::string& path,
                                     const std::function<void(EditorFields&)>& edit = {},
                                     const std::function<void()>& beforeSave = {}) {
  // Load and save report to this one observer, so a row's expected kinds cover both. Without an
  // edit nothing is saved, and beforeSave is not called either.
  RecordingObserver observer;
  const Platform platform{&file, nullptr, &observer};
  EditorFields fields;
  Process::LoadState(fields, path, platform);
  if (edit) {
    edit(fields);
    // Runs between the load and the save, the moment at which another program would overwrite the
    // file.
    if (beforeSave) beforeSave();
    Process::SaveState(fields, path, platform);
  }
  return observer.failures;
}

// A valid edit: 12345 is below the gold limit, so a failure in a row that uses it comes from the
// file and not from the value.
void editGold(EditorFields& fields) {
  fields.txtGold.set("12345");
}

// Each run builds its own file, so the rows share no state and can run in any order.
struct KindRow {
  const char* name;
  std::function<std::vector<StepFailure>()> run;
  Kinds kinds;  // of every failure the run reports
};

// Lets gtest show a row by its name instead of by the bytes of the struct.
void PrintTo(const KindRow& row, std::ostream* out) {
  *out << row.name;
}

class FailureKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(FailureKinds, ReachTheObserverFromWhereTheCauseIsMade) {
  const std::vector<StepFailure> failures = GetParam().run();
  // A set, because one cause can fail many steps: repeats collapse, but a missing or an extra kind
  // still fails the test.
  Kinds seen;
  std::string described;
  for (const StepFailure& failure : failures) {
    seen.insert(failure.kind);
    described += failure.describe() + "\n";
  }
  SCOPED_TRACE(described);
  EXPECT_EQ(seen, GetParam().kinds);
  // A step that failed only because the open failed says so, and only such a step.
  for (const StepFailure& failure : failures) {
    SCOPED_TRACE(failure.describe());
    // Comparing the two conditions checks both directions: NotOpen with another cause fails, and
    // so does this cause under another kind.
    EXPECT_EQ(failure.kind == FailureKind::NotOpen, failure.cause == "the file is not open");
  }
}

// The generator at the end turns each row's name into its test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailureKinds,
    ::testing::Values(
        KindRow{"AnOpenTheSystemRefused",
                [] {
                  MemoryStateFile memory(kMemoryPath,
                                         testing::zsnesState(testing::kStateSize, kSeed));
                  // Built over memory, which is declared first and therefore outlives it.
                  testing::FaultyStateFile faulty(memory);
                  // The refused open is the Io failure, and the steps after it, finding no open
                  // file, report NotOpen.
                  faulty.failEvery(testing::FaultyStateFile::Op::Open);
                  return loadAndSave(faulty, kMemoryPath);
                },
                {FailureKind::Io, FailureKind::NotOpen}},
        KindRow{"AReadTheSystemRefused",
                [] {
                  MemoryStateFile memory(kMemoryPath,
                                         testing::zsnesState(testing::kStateSize, kSeed));
                  testing::FaultyStateFile faulty(memory);
                  // No NotOpen is expected here, so the open itself succeeds and the refused call
                  // is a later one.
                  faulty.failCall(1);
                  return loadAndSave(faulty, kMemoryPath);
                },
                {FailureKind::Io}},
        KindRow{"AFileThatMayOnlyBeRead",
                [] {
                  // The last argument makes the file read-only. The load reports nothing, and
                  // ReadOnly comes from the save alone.
                  MemoryStateFile memory(kMemoryPath,
                                         testing::zsnesState(testing::kStateSize, kSeed), true);
                  testing::FaultyStateFile faulty(memory);
                  return loadAndSave(faulty, kMemoryPath, editGold);
                },
                {FailureKind::ReadOnly}},
        KindRow{"AFileTooShortForTheRecords",
                [] {
                  // The file still opens, so no step reports NotOpen; the records simply lie past
                  // its 4096 bytes.
                  MemoryStateFile memory(kMemoryPath, testing::zsnesState(4096, kSeed));
                  return loadAndSave(memory, kMemoryPath);
                },
                {FailureKind::OutOfRange}},
        KindRow{"AValueThatDoesNotConvert",
                [] {
                  MemoryStateFile memory(kMemoryPath,
                                         testing::zsnesState(testing::kStateSize, kSeed));
                  // txtLevel keeps "-1" because it has a length but no limit that would turn it
                  // into "0", so the bad value lasts until the save has to convert it.
                  return loadAndSave(memory, kMemoryPath,
                                     [](EditorFields& fields) { fields.txtLevel.set("-1"); });
                },
                {FailureKind::Value}},
        KindRow{"AFileOfNoKnownKind",
                [] {
                  StateOnDisk state;
                  // The size is that of a real state, so only the contents are unknown. Both the
                  // load and the save run, and neither may report another kind.
                  testing::writeFile(state.path(),
                                     testing::randomBytes(testing::kStateSize, kSeed));
                  ContainerStateFile file;
                  return loadAndSave(file, state.pathText(), editGold);
                },
                {FailureKind::Unrecognised}},
        KindRow{"AContainerThatDoesNotDecode",
                [] {
                  const testing::TempDir dir;
                  const std::filesystem::path path = dir.file("quillmere.000");
                  testing::ByteVector bytes = testing::containerOf(
                      StateFormat::Snes9xGzip, testing::randomBytes(kWramSize, kSeed), kSeed);
                  // A gzip stream ends with four bytes of CRC and four of length, so size() - 8 is
                  // the first CRC byte. Flipping one bit is certain to change it, whatever its
                  // value, and leaves the compressed data intact.
                  bytes[bytes.size() - 8] ^= 1;  // the gzip CRC
                  testing::writeFile(path, bytes);
                  ContainerStateFile file;
                  return loadAndSave(file, path.string());
                },
                {FailureKind::Undecodable, FailureKind::NotOpen}},
        KindRow{"AStateAnotherProgramSavedSinceTheLoad",
                [] {
                  StateOnDisk state;
                  ContainerStateFile file;
                  // Capturing by reference is fine, since the lambda runs before loadAndSave
                  // returns and state is still alive then.
                  return loadAndSave(file, state.pathText(), editGold, [&] {
                    std::vector<std::uint8_t> saved = state.current();
                    // One byte more makes the file differ from the loaded one in length.
                    saved.push_back(0x5A);
                    testing::writeFile(state.path(), saved);
                  });
                },
                {FailureKind::ChangedByAnotherProgram, FailureKind::NotOpen}},
        KindRow{"AContainerAnotherProgramSavedSinceTheLoad",
                [] {
                  const testing::TempDir dir;
                  const std::filesystem::path path = dir.file("quillmere.000");
                  const testing::ByteVector bytes = testing::containerOf(
                      StateFormat::Snes9xGzip, testing::randomBytes(kWramSize, kSeed), kSeed);
                  testing::writeFile(path, bytes);
                  ContainerStateFile file;
                  // Here the file stays a container of the same format and only the memory inside
                  // differs, so the change has to be noticed without the format giving it away.
                  return loadAndSave(file, path.string(), editGold, [&] {
                    testing::writeFile(
                        path,
                        testing::containerOf(StateFormat::Snes9xGzip,
                                             testing::randomBytes(kWramSize, kSeed + 1), kSeed));
                  });
                },
                {FailureKind::ChangedByAnotherProgram, FailureKind::NotOpen}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quill
