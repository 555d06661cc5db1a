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

}  // namespace
}  // namespace quill::robustness
