// The memory view of a state's records as one more file of the load and save steps: over
// the two stretches of a played state it reads and writes exactly what a whole state in
// memory gives, and refuses every byte it does not hold.

#include <gtest/gtest.h>

#include <map>

#include "field_snapshot.h"
#include "files/memory_state_file.h"
#include "files/memory_view_state_file.h"
#include "fixtures.h"
#include "played_state.h"
#include "record/process.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

constexpr const char* kPath = "the running game";

// The hero record and the inventory of state, as stretches at their offsets.
std::vector<MemoryViewStateFile::Stretch> recordStretches(const std::vector<std::uint8_t>& state) {
  const auto stretch = [&](std::uint64_t first, std::uint64_t end) {
    return MemoryViewStateFile::Stretch{
        first, std::vector<std::uint8_t>(state.begin() + static_cast<std::ptrdiff_t>(first),
                                         state.begin() + static_cast<std::ptrdiff_t>(end))};
  };
  return {stretch(kLevel, kMagStones + 2), stretch(kNormalCodes, kInventoryEnd)};
}

// The steps over the view load what they load over the whole state, and a save, whole
// or of a few members, changes exactly the bytes it changes there, without one failed step.
TEST(MemoryViewStateFile, ServesTheStepsAsTheWholeStateDoes) {
  const std::vector<std::uint8_t> played = playedState(7);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "the whole save" : "a save of three members");
    MemoryViewStateFile view(kPath, recordStretches(played));
    MemoryStateFile file(kPath, played);
    RecordingObserver viewFailures;
    RecordingObserver fileFailures;
    EditorFields viewFields;
    EditorFields fileFields;
    Process::LoadState(viewFields, kPath, {&view, nullptr, &viewFailures});
    Process::LoadState(fileFields, kPath, {&file, nullptr, &fileFailures});
    EXPECT_EQ(describeFields(viewFields), describeFields(fileFields));

    EditorFields edited = everyWriteFields();
    MemberFilter members = MemberFilter::every();
    if (!whole) {
      edited = viewFields;
      edited.txtLevel.set("42");
      edited.txtGold.set("54321");
      edited.cboWeapons[0].showCode(139);
      members = changedMembers(viewFields, edited);
    }
    viewFields = edited;
    fileFields = edited;
    Process::SaveState(viewFields, kPath, {&view, nullptr, &viewFailures}, members);
    Process::SaveState(fileFields, kPath, {&file, nullptr, &fileFailures}, members);
    EXPECT_TRUE(viewFailures.failures.empty()) << viewFailures.failures.front().describe();
    EXPECT_TRUE(fileFailures.failures.empty());
    EXPECT_EQ(describeFields(viewFields), describeFields(fileFields));

    std::map<std::uint64_t, std::pair<int, int>> viewChanges;
    for (const auto& change : view.changes())
      viewChanges[change.offset] = {change.before, change.after};
    std::map<std::uint64_t, std::pair<int, int>> fileChanges;
    for (const std::uint64_t offset : changedOffsets(played, file.bytes()))
      fileChanges[offset] = {played[offset], file.bytes()[offset]};
    EXPECT_EQ(viewChanges, fileChanges);
    EXPECT_FALSE(viewChanges.empty());
  }
}

TEST(MemoryViewStateFile, HoldsOnlyTheStretchesItWasMadeWith) {
  MemoryViewStateFile view(kPath, {{100, {1, 2, 3, 4}}, {104, {5, 6}}, {10, {9}}});
  std::uint32_t value = 0;
  EXPECT_EQ(view.read(100, 1, value).kind(), FailureKind::NotOpen);
  EXPECT_FALSE(view.open("another path").ok());
  ASSERT_TRUE(view.open(kPath).ok());
  EXPECT_FALSE(view.open(kPath).ok()) << "one open at a time";

  ASSERT_TRUE(view.read(100, 4, value).ok());
  EXPECT_EQ(value, 0x04030201U);
  ASSERT_TRUE(view.read(10, 1, value).ok());
  EXPECT_EQ(value, 9U);
  // Outside every stretch, and across two of them even where they meet: bytes never read.
  for (const auto& [offset, width] : std::vector<std::pair<std::uint64_t, unsigned>>{
           {99, 1}, {102, 4}, {103, 2}, {106, 1}, {11, 1}, {0, 1}, {1ULL << 40, 1}}) {
    EXPECT_EQ(view.read(offset, width, value).kind(), FailureKind::OutOfRange) << offset;
    EXPECT_EQ(view.write(offset, width, 0).kind(), FailureKind::OutOfRange) << offset;
  }
  EXPECT_FALSE(view.read(100, 3, value).ok()) << "the widths of a file only";

  // A byte written back to what it held is no change.
  ASSERT_TRUE(view.write(104, 2, 0x0605).ok());
  ASSERT_TRUE(view.write(101, 2, 0xBEEF).ok());
  ASSERT_TRUE(view.write(102, 1, 3).ok());
  ASSERT_TRUE(view.close().ok());
  const auto changes = view.changes();
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_EQ(changes[0].offset, 101U);
  EXPECT_EQ(changes[0].before, 2);
  EXPECT_EQ(changes[0].after, 0xEF);
  EXPECT_EQ(view.stretches()[1].bytes, (std::vector<std::uint8_t>{1, 0xEF, 3, 4}));
  EXPECT_EQ(view.close().kind(), FailureKind::NotOpen);
}

}  // namespace
}  // namespace quill::testing
