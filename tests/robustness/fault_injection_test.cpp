// A failure injected at every single call of a load and of a save in turn, over both the
// file in memory and the real file on disk. Whatever fails, the file keeps its length and
// every byte that no write step names, the pointer ends at the default, the save still
// reloads, and only the failed step's own bytes or member are lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "faulty_state_file.h"
#include "field_snapshot.h"
#include "files/memory_state_file.h"
#include "files/posix_state_file.h"
#include "fixtures.h"
#include "record/process.h"

namespace quill::robustness {
namespace {

using testing::differingMembers;
using testing::everyWriteFields;
using testing::FaultyStateFile;
using testing::ruleViolations;
using Call = FaultyStateFile::Call;
using Op = FaultyStateFile::Op;

enum class Backing { Memory, Posix };

// The state file of one run, held in memory or written to disk, and the file access over
// it that the faulty wrapper passes its calls to.
class TestFile {
 public:
  TestFile(Backing backing, const std::vector<std::uint8_t>& bytes) {
    if (backing == Backing::Posix) {
      m_path = m_dir.file("state.zs1").string();
      testing::writeFile(m_path, bytes);
      m_inner = std::make_unique<PosixStateFile>();
    } else {
      m_path = "state.zs1";
      auto memory = std::make_unique<MemoryStateFile>(m_path, bytes);
      m_memory = memory.get();
      m_inner = std::move(memory);
    }
  }
  StateFile& inner() { return *m_inner; }
  const std::string& path() const { return m_path; }
  std::vector<std::uint8_t> bytes() const {
    return m_memory != nullptr ? m_memory->bytes() : testing::readFile(m_path);
  }

 private:
  testing::TempDir m_dir;
  std::string m_path;
  std::unique_ptr<StateFile> m_inner;
  MemoryStateFile* m_memory = nullptr;
};

struct Outcome {
  std::vector<Call> calls;
  std::vector<std::uint8_t> bytes;
  EditorFields fields;
  testing::RecordingPointer pointer;
  testing::RecordingObserver observer;
};

Outcome run(Routine routine, Backing backing, const std::vector<std::uint8_t>& original,
            std::optional<std::size_t> failAt = std::nullopt) {
  TestFile file(backing, original);
  FaultyStateFile faulty(file.inner());
  if (failAt) faulty.failCall(*failAt);
  Outcome outcome;
  outcome.fields = everyWriteFields();
  const Platform platform{&faulty, &outcome.pointer, &outcome.observer};
  if (routine == Routine::LoadState) {
    Process::LoadState(outcome.fields, file.path(), platform);
  } else {
    Process::SaveState(outcome.fields, file.path(), platform);
  }
  outcome.calls = faulty.calls();
  outcome.bytes = file.bytes();
  return outcome;
}

// What a load of these bytes shows, over the same record the runs start from.
EditorFields loadedFrom(const std::vector<std::uint8_t>& bytes) {
  MemoryStateFile file("state.zs1", bytes);
  EditorFields fields = everyWriteFields();
  Process::LoadState(fields, "state.zs1", Platform{&file});
  return fields;
}

std::string describeCall(std::size_t position, const Call& call) {
  static constexpr const char* kNames[] = {"open", "read", "write", "close"};
  std::string text = "call " + std::to_string(position) + ": " + kNames[static_cast<int>(call.op)];
  if (call.op == Op::Read || call.op == Op::Write) text += " at " + std::to_string(call.offset);
  return text;
}

// The bytes that a failure of this call may keep from being written: those of the write
// itself, or for an open every write made before that file's close.
std::set<std::uint64_t> bytesLostWith(const std::vector<Call>& calls, std::size_t position) {
  std::set<std::uint64_t> lost;
  const auto addWrite = [&](const Call& call) {
    for (unsigned i = 0; i < call.width; ++i)
      lost.insert(call.offset + i);
  };
  if (calls[position].op == Op::Write) addWrite(calls[position]);
  if (calls[position].op == Op::Open) {
    for (std::size_t i = position + 1; i < calls.size() && calls[i].op != Op::Close; ++i) {
      if (calls[i].op == Op::Write) addWrite(calls[i]);
    }
  }
  return lost;
}

std::size_t lastOpen(const std::vector<Call>& calls) {
  const auto found = std::find_if(calls.rbegin(), calls.rend(),
                                  [](const Call& call) { return call.op == Op::Open; });
  return static_cast<std::size_t>(calls.rend() - found) - 1;
}

// The fields show what the file holds, except for the one member whose read failed; a
// failed open of the load leaves every loaded member as a file without bytes leaves it.
void expectFieldsShowFile(const Outcome& outcome, const Call& failed, bool failedDuringLoad) {
  EXPECT_EQ(ruleViolations(outcome.fields), std::vector<std::string>{});
  if (failedDuringLoad && failed.op == Op::Open) {
    EXPECT_EQ(differingMembers(outcome.fields, loadedFrom({})), std::vector<std::string>{});
    return;
  }
  std::vector<std::string> allowed;
  if (failedDuringLoad && failed.op == Op::Read) {
    ASSERT_EQ(outcome.observer.failures.size(), 1U);
    const StepFailure& failure = outcome.observer.failures.front();
    allowed.push_back(failure.member +
                      (failure.index ? "(" + std::to_string(*failure.index) + ")" : ""));
  }
  for (const std::string& member : differingMembers(outcome.fields, loadedFrom(outcome.bytes))) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), member), allowed.end())
        << member << " does not show the file";
  }
}

void expectOnlyWritableChanged(const std::vector<std::uint8_t>& before,
                               const std::vector<std::uint8_t>& after) {
  ASSERT_EQ(after.size(), before.size());
  const auto& writable = testing::writableOffsets();
  for (std::uint64_t offset : testing::changedOffsets(before, after)) {
    EXPECT_TRUE(std::binary_search(writable.begin(), writable.end(), offset))
        << "byte " << offset << " changed";
  }
}

class FaultAtEveryCall : public ::testing::TestWithParam<Backing> {
 protected:
  const std::vector<std::uint8_t> m_original = testing::zsnesState(testing::kStateSize, 5);
};

TEST_P(FaultAtEveryCall, LoadLeavesFileAndShowsAllButTheFailedMember) {
  const Outcome clean = run(Routine::LoadState, GetParam(), m_original);
  ASSERT_EQ(clean.calls.size(), 69U) << "one open, 67 reads and one close";
  for (std::size_t position = 0; position < clean.calls.size(); ++position) {
    SCOPED_TRACE(describeCall(position, clean.calls[position]));
    const Outcome faulted = run(Routine::LoadState, GetParam(), m_original, position);
    ASSERT_TRUE(faulted.calls[position].failed);
    EXPECT_EQ(faulted.bytes, m_original);
    EXPECT_EQ(faulted.pointer.busyCalls, 1);
    EXPECT_EQ(faulted.pointer.defaultCalls, 1);
    EXPECT_FALSE(faulted.pointer.busy);
    EXPECT_FALSE(faulted.observer.failures.empty()) << "the failure passed silently";
    expectFieldsShowFile(faulted, clean.calls[position], true);
  }
}

TEST_P(FaultAtEveryCall, SaveLosesOnlyTheFailedStepAndReloads) {
  const Outcome clean = run(Routine::SaveState, GetParam(), m_original);
  ASSERT_EQ(std::count_if(clean.calls.begin(), clean.calls.end(),
                          [](const Call& c) { return c.op == Op::Write; }),
            149)
      << "every write step of the save has something to write";
  const std::size_t reloadStart = lastOpen(clean.calls);
  for (std::size_t position = 0; position < clean.calls.size(); ++position) {
    SCOPED_TRACE(describeCall(position, clean.calls[position]));
    const Outcome faulted = run(Routine::SaveState, GetParam(), m_original, position);
    ASSERT_TRUE(faulted.calls[position].failed);
    expectOnlyWritableChanged(m_original, faulted.bytes);

    const std::set<std::uint64_t> lost = bytesLostWith(clean.calls, position);
    for (std::uint64_t offset : testing::changedOffsets(clean.bytes, faulted.bytes)) {
      EXPECT_TRUE(lost.contains(offset))
          << "byte " << offset << " differs from the save without a failure";
    }

    EXPECT_EQ(faulted.pointer.busyCalls, 2) << "the save and its reload";
    EXPECT_EQ(faulted.pointer.defaultCalls, 2);
    EXPECT_FALSE(faulted.pointer.busy);
    const bool reloadOpenFailed = position == reloadStart;
    EXPECT_EQ(faulted.calls.size() - lastOpen(faulted.calls), reloadOpenFailed ? 1U : 69U)
        << "the save did not end with a whole reload";
    EXPECT_FALSE(faulted.observer.failures.empty()) << "the failure passed silently";
    expectFieldsShowFile(faulted, clean.calls[position], position >= reloadStart);
  }
}

INSTANTIATE_TEST_SUITE_P(Backings, FaultAtEveryCall,
                         ::testing::Values(Backing::Memory, Backing::Posix),
                         [](const ::testing::TestParamInfo<Backing>& row) {
                           return row.param == Backing::Memory ? "Memory" : "Posix";
                         });

}  // namespace
}  // namespace quill::robustness
