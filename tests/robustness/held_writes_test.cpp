// The real file access holds its writes until close: reads in between see them, whether
// or not their block was read before, and nothing written is lost when the file is not
// closed by hand.
#include <gtest/gtest.h>

#include "files/posix_state_file.h"
#include "fixtures.h"

namespace quill::robustness {
namespace {

TEST(HeldWritesTest, ReadsSeeHeldBytesAndCloseWritesEveryRun) {
  testing::TempDir dir;
  const auto path = dir.file("state.zs1");
  std::vector<std::uint8_t> expected = testing::randomBytes(3 * 4096, 9);
  testing::writeFile(path, expected);

  PosixStateFile file;
  ASSERT_TRUE(file.open(path.string()));
  std::uint32_t value = 0;
  ASSERT_TRUE(file.read(10, 1, value));          // caches the first block
  ASSERT_TRUE(file.write(4094, 4, 0xA4A3A2A1));  // across blocks 0 and 1
  ASSERT_TRUE(file.write(4098, 1, 0xA5));        // adjacent: the same run
  ASSERT_TRUE(file.write(9000, 2, 0xB2B1));      // a block not read yet
  ASSERT_TRUE(file.write(9000, 1, 0xC1));        // written twice, the last one counts
  ASSERT_TRUE(file.read(4093, 4, value));
  EXPECT_EQ(value, expected[4093] | 0xA3A2A100U);
  ASSERT_TRUE(file.read(9000, 2, value));
  EXPECT_EQ(value, 0xB2C1U);
  EXPECT_EQ(testing::readFile(path), expected) << "held until close";
  ASSERT_TRUE(file.close());

  for (std::uint8_t i = 0; i < 5; ++i)
    expected[4094 + i] = static_cast<std::uint8_t>(0xA1 + i);
  expected[9000] = 0xC1;
  expected[9001] = 0xB2;
  EXPECT_EQ(testing::readFile(path), expected);
}

TEST(HeldWritesTest, AFileLeftOpenStillGetsItsBytes) {
  testing::TempDir dir;
  const auto path = dir.file("state.zs1");
  std::vector<std::uint8_t> expected = testing::randomBytes(100, 3);
  testing::writeFile(path, expected);
  {
    PosixStateFile file;
    ASSERT_TRUE(file.open(path.string()));
    ASSERT_TRUE(file.write(50, 1, 0x5A));
  }
  expected[50] = 0x5A;
  EXPECT_EQ(testing::readFile(path), expected);
}

// Blocks that must still hold what an earlier open read are read again right before
// their held writes go out: the first block that differs is not written, nor is any
// after it, and each of their writes fails with the cause given; blocks before it and
// blocks nobody expects anything of are written as always.
TEST(HeldWritesTest, ABlockAnotherProgramChangedStopsTheWritesFromItOn) {
  struct Row {
    const char* name;
    std::uint64_t changedAt;  // where the other program writes; 0 for nowhere
    bool firstLands;
    bool secondLands;
  };
  for (const Row& row :
       {Row{"nothing changed", 0, true, true}, Row{"the second block changed", 8200, true, false},
        Row{"the first block changed", 4200, false, false}}) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const auto path = dir.file("state.zs1");
    std::vector<std::uint8_t> bytes = testing::randomBytes(4 * 4096, 5);
    testing::writeFile(path, bytes);

    PosixStateFile loaded;
    ASSERT_TRUE(loaded.open(path.string()));
    std::uint32_t value = 0;
    ASSERT_TRUE(loaded.read(4100, 1, value));
    ASSERT_TRUE(loaded.read(8300, 1, value));
    const PosixStateFile::Blocks blocks = loaded.blocksRead();
    ASSERT_TRUE(loaded.close());

    PosixStateFile file;
    ASSERT_TRUE(file.open(path.string()));
    file.expectBlocks(blocks, "changed since it was loaded");
    ASSERT_TRUE(file.write(4100, 2, 0xA2A1));
    ASSERT_TRUE(file.write(8300, 1, 0xB1));
    ASSERT_TRUE(file.write(13000, 1, 0xC1));  // a block nobody read: nothing to compare
    if (row.changedAt != 0) {
      bytes[row.changedAt] ^= 0xFF;
      testing::writeFile(path, bytes);
    }
    const Status closed = file.close();
    EXPECT_EQ(closed.ok(), row.firstLands && row.secondLands);

    std::vector<std::uint64_t> unwritten;
    for (const UnwrittenWrite& write : file.unwrittenAtClose()) {
      EXPECT_EQ(write.cause, "changed since it was loaded");
      EXPECT_EQ(write.kind, FailureKind::ChangedByAnotherProgram);
      unwritten.push_back(write.offset);
    }
    std::vector<std::uint64_t> expectedUnwritten;
    if (!row.firstLands) expectedUnwritten.push_back(4100);
    if (!row.secondLands) expectedUnwritten.insert(expectedUnwritten.end(), {8300, 13000});
    EXPECT_EQ(unwritten, expectedUnwritten);

    std::vector<std::uint8_t> expected = bytes;
    if (row.firstLands) {
      expected[4100] = 0xA1;
      expected[4101] = 0xA2;
    }
    if (row.secondLands) {
      expected[8300] = 0xB1;
      expected[13000] = 0xC1;
    }
    EXPECT_EQ(testing::readFile(path), expected);
  }
}

}  // namespace
}  // namespace quill::robustness
