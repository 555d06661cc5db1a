// Telling a ZSNES 1.x state from one of the later fork's 2.1 and 2.2 releases, which write
// the same header with a longer register block: by the size a plain cartridge's state has
// in each and by the alignment padding that only the fork's block holds. A state surely of
// the fork's layout is read and saved at its own WRAM; every other as 1.x's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "field_snapshot.h"
#include "files/container_file.h"
#include "files/container_state_file.h"
#include "fixtures.h"
#include "formats/zsnes_layout.h"
#include "record/process.h"

namespace quill {
namespace {

using testing::changedOffsets;
using testing::readFile;
using testing::RecordingObserver;
using testing::TempDir;
using testing::writableOffsets;
using testing::writeFile;
using ByteVector = std::vector<std::uint8_t>;

constexpr std::uint64_t kSound = 65856 + 1068 + 256;
constexpr std::uint64_t kThumbnail = 7168;

struct Written {
  std::size_t registerBlock;  // 3019, 3049 or 3053
  bool padded;                // the fork's nop fill at 294 (24 bytes) and 473 (5)
  bool sound = true;
  std::uint64_t sram = 0;
  bool thumbnail = false;
};

// The head of a state as ZSNES writes it, register bytes that are not the fork's padding
// set to 0x5A, and the size of the whole.
std::pair<ByteVector, std::uint64_t> stateOf(const Written& w) {
  ByteVector head(kZsnesLayoutHead + 100, 0x5A);
  const char header[] = "ZSNES Save State File V143\x1a\x8f";
  std::memcpy(head.data(), header, 28);
  head[36] = w.sound ? 1 : 0;
  if (w.padded) {
    std::fill_n(head.begin() + 72 + 294, 24, 0x90);
    std::fill_n(head.begin() + 72 + 473, 5, 0x90);
  }
  const std::uint64_t size = 72 + w.registerBlock + 196608 + (w.sound ? kSound : 0) + 220 + w.sram +
                             (w.thumbnail ? kThumbnail : 0);
  return {head, size};
}

struct Case {
  const char* name;
  ByteVector head;
  std::uint64_t size;
  ZsnesLayoutKind kind;
  std::uint64_t wram;
};

Case written(const char* name, const Written& w, ZsnesLayoutKind kind, std::uint64_t wram) {
  auto [head, size] = stateOf(w);
  return {name, head, size, kind, wram};
}

Case changed(
    Case c, const char* name, std::int64_t sizeChange,
    void (*change)(ByteVector&) = [](ByteVector&) {}) {
  c.name = name;
  c.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.size) + sizeChange);
  change(c.head);
  c.kind = ZsnesLayoutKind::CannotTell;
  c.wram = 0;
  return c;
}

TEST(ZsnesLayout, EachReleasesPlainCartridgeStateIsToldAndAnythingElseIsNot) {
  using K = ZsnesLayoutKind;
  const Case classic = written("1.x, no battery RAM", {3019, false}, K::Classic, 3091);
  const Case fork21 = written("2.1, no battery RAM", {3049, true}, K::Fork21, 3121);
  const Case fork22 = written("2.2, 8 KiB", {3053, true, true, 8192}, K::Fork22, 3125);
  const std::vector<Case> cases{
      classic,
      fork21,
      fork22,
      written("1.x, 8 KiB and a thumbnail", {3019, false, true, 8192, true}, K::Classic, 3091),
      written("1.x, 128 KiB, sound off", {3019, false, false, 131072}, K::Classic, 3091),
      // The fork's 2.0 releases pad their block too, and write 3019 bytes of it.
      written("2.0, 2 KiB", {3019, true, true, 2048}, K::Classic, 3091),
      written("2.1, 32 KiB and a thumbnail", {3049, true, true, 32768, true}, K::Fork21, 3121),
      written("2.2, sound off", {3053, true, false}, K::Fork22, 3125),
      written("2.2, 1 KiB", {3053, true, true, 1024}, K::Fork22, 3125),
      // The size of a fork's state without its padding: cannot be said to be the fork's.
      written("2.1's size, unpadded", {3049, false}, K::CannotTell, 0),
      written("2.2's size, unpadded", {3053, false, true, 8192}, K::CannotTell, 0),
      changed(fork21, "2.1, one padding byte not 0x90", 0, [](ByteVector& h) { h[72 + 477] = 0; }),
      changed(fork22, "2.2, the first padding byte not 0x90", 0,
              [](ByteVector& h) { h[72 + 294] = 0x91; }),
      // A coprocessor's state (a DSP-1's 2874 bytes), or battery RAM no header names.
      changed(fork21, "2.1 with a DSP-1", 2874),
      changed(classic, "1.x with a DSP-1", 2874),
      changed(classic, "1.x with 3 KiB", 3072),
      changed(fork22, "2.2 with 256 KiB", 256 * 1024 - 8192),
      changed(classic, "1.x one byte longer", 1),
      changed(fork21, "2.1 one byte short", -1),
      changed(classic, "a sound flag of 2", 0, [](ByteVector& h) { h[36] = 2; }),
      changed(classic, "ZSNES 0.6's header", 0, [](ByteVector& h) { h[23] = '0'; }),
      changed(classic, "no file at all", -static_cast<std::int64_t>(classic.size)),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZsnesLayout layout = zsnesLayout(c.head, c.size);
    EXPECT_EQ(layout.kind, c.kind);
    EXPECT_EQ(layout.wramOffset, c.wram);
    EXPECT_EQ(layout.words, c.kind == K::Classic      ? "1.x layout"
                            : c.kind == K::CannotTell ? "cannot tell"
                                                      : "2.1+ layout");
  }
  // Too few bytes of the beginning to see the padding.
  const auto [head, size] = stateOf({3049, true});
  EXPECT_EQ(zsnesLayout(std::span(head).first(kZsnesLayoutHead - 1), size).kind, K::CannotTell);
  EXPECT_EQ(zsnesLayout(std::span(head).first(kZsnesLayoutHead), size).kind, K::Fork21);
}

// A whole state as ZSNES writes it: its head as stateOf makes it, seeded random bytes after.
ByteVector wholeState(const Written& w, std::uint32_t seed, std::int64_t sizeChange = 0) {
  auto [head, size] = stateOf(w);
  ByteVector bytes = testing::randomBytes(
      static_cast<std::size_t>(static_cast<std::int64_t>(size) + sizeChange), seed);
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

// The state with WRAM and all that follows moved back by shift bytes: a state of the 1.x
// layout that holds at the steps' offsets what the state holds at its own.
ByteVector asClassic(ByteVector bytes, std::uint64_t shift) {
  const auto wram = bytes.begin() + 3091;
  bytes.erase(wram, wram + static_cast<std::ptrdiff_t>(shift));
  return bytes;
}

void edit(EditorFields& fields) {
  fields.txtLevel.set("42");
  fields.txtHPL.set("1234");
  fields.txtGold.set("98765");
  fields.txtMagStones.set("321");
  fields.cboWeapons[0].select(3);
}

TEST(ZsnesLayoutFile, AForkStateIsLoadedAndSavedAtItsOwnWramEveryOtherAtTheStepsOffsets) {
  struct FileCase {
    const char* name;
    ByteVector bytes;
    StateFormat format;
    std::uint64_t shift;
  };
  const std::vector<FileCase> cases{
      {"1.x", wholeState({3019, false}, 11), StateFormat::Zsnes, 0},
      {"2.1", wholeState({3049, true}, 12), kZsnes21Format, 30},
      {"2.2, 8 KiB", wholeState({3053, true, true, 8192}, 13), kZsnes22Format, 34},
      // A coprocessor's block makes the layout one that cannot be told.
      {"2.1 with a DSP-1", wholeState({3049, true}, 14, 2874), StateFormat::Zsnes, 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto state = dir.file("quillmere.zst");
    const auto classic = dir.file("classic.zst");
    writeFile(state, c.bytes);
    const ByteVector reference = asClassic(c.bytes, c.shift);
    writeFile(classic, reference);

    ContainerStateFile file;
    EditorFields fields;
    Process::LoadState(fields, state.string(), {&file});
    EXPECT_EQ(file.format(), c.format);
    EditorFields expected;
    Process::LoadState(expected, classic.string());
    EXPECT_EQ(testing::describeFields(fields), testing::describeFields(expected));

    // The whole save (every field written) changes exactly the bytes that the same save
    // changes in the 1.x state, moved by the shift, and keeps every other byte.
    edit(fields);
    edit(expected);
    RecordingObserver observer;
    Process::SaveState(fields, state.string(), {&file, nullptr, &observer});
    EXPECT_TRUE(observer.failures.empty()) << observer.describe();
    Process::SaveState(expected, classic.string());
    const ByteVector saved = readFile(state);
    ASSERT_EQ(saved.size(), c.bytes.size());
    EXPECT_EQ(asClassic(saved, c.shift), readFile(classic));
    const auto changed = changedOffsets(c.bytes, saved);
    ASSERT_FALSE(changed.empty());
    for (const std::uint64_t at : changed) {
      ASSERT_GE(at, 3091 + c.shift);
      EXPECT_TRUE(std::ranges::count(writableOffsets(), at - c.shift) == 1) << at;
    }

    // A state read from memory is laid out the same way.
    EXPECT_EQ(probeBytes("standard input", c.bytes).format, c.format);
    if (c.shift != 0) {
      EXPECT_EQ(wramAsZsnesLayout(c.bytes), reference);
    }
  }
}

// What another program does to a fork state between the load and the save is seen at the
// state's own offsets, and so is a change of its layout.
TEST(ZsnesLayoutFile, AForkStateChangedSinceTheLoadIsNotWritten) {
  struct Interference {
    const char* name;
    void (*change)(ByteVector&);
  };
  const std::vector<Interference> cases{
      // A field's byte at the file's own offset, in a block that the load read.
      {"saved into a field", [](ByteVector& b) { b[writableOffsets().front() + 30] ^= 0xFF; }},
      // Outside every block the load read: the same length, but the padding gone, so that
      // the layout can no longer be told.
      {"its layout changed", [](ByteVector& b) { b[72 + 294] = 0; }},
  };
  for (const Interference& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto state = dir.file("quillmere.zst");
    ByteVector bytes = wholeState({3049, true}, 21);
    writeFile(state, bytes);

    ContainerStateFile file;
    EditorFields fields;
    Process::LoadState(fields, state.string(), {&file});
    ASSERT_EQ(file.format(), kZsnes21Format);
    edit(fields);
    c.change(bytes);
    writeFile(state, bytes);
    RecordingObserver observer;
    Process::SaveState(fields, state.string(), {&file, nullptr, &observer});
    EXPECT_EQ(readFile(state), bytes) << "the other program's save was undone";
    EXPECT_NE(observer.describe().find("since it was loaded"), std::string::npos)
        << observer.describe();
  }
}

}  // namespace
}  // namespace quill
