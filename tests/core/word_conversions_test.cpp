/*
 * Pins down the conversions between numbers, decimal or hexadecimal text and byte pairs, each with
 * a table whose failing row is named by the trace. The two hexadecimal readers differ on bad text:
 * one yields 0, the other an empty optional.
 */
#include "record/word_conversions.h"

#include <gtest/gtest.h>

#include <limits>

namespace quill {
namespace {

// Only the last eight characters count: "123456789" loses its 1, and "XYZ00000001" is read as
// 00000001. Unreadable text gives 0, so the result alone can't tell it from "0".
TEST(HexToNumberTest, ReadsTheLastEightHexadecimalDigits) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"FF", 255},
      {"ff", 255},
      {"7F", 127},
      {"&HFF", 255},
      {"&h10", 16},
      {"FFFFFFFF", 4294967295U},
      {"12345678", 0x12345678},
      {"123456789", 0x23456789},
      {"G", 0},
      {"1G", 0},
      {"&H", 0},
      {" 1", 0},
      {"-1", 0},
      {"&H&HFF", 0},
      {"XYZ00000001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Process::HexToNumber(c.text), c.value);
  }
}

// A negative value reads as itself plus 65536, so -1 becomes 65535.
TEST(WordToTextTest, GivesTheUnsignedReading) {
  const struct {
    std::int16_t value;
    const char* text;
  } cases[] = {{0, "0"},         {1, "1"},      {1000, "1000"},   {10000, "10000"},
               {32767, "32767"}, {-1, "65535"}, {-32768, "32768"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Process::WordToText(c.value), c.text);
  }
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4. The low byte is the last two
// hexadecimal digits and the high byte the first two, after padding to four: 0x999 is 0999, giving
// 99 and 09, while 0x999FF gives FF and 99.
TEST(PutWordSplitTest, SplitsTheRoundedValueIntoLowAndHighBytes) {
  const struct {
    double value;
    int low;
    int high;
  } cases[] = {
      {0, 0x00, 0x00},      {2.5, 0x02, 0x00},    {3.5, 0x04, 0x00},     {32767, 0xFF, 0x7F},
      {10000, 0x10, 0x27},  {0x999, 0x99, 0x09},  {0x1A3, 0xA3, 0x01},   {0xFFFF, 0xFF, 0xFF},
      {-1, 0xFF, 0xFF},     {-32768, 0x00, 0x80}, {0x999FF, 0xFF, 0x99}, {0xFFFFFFFF, 0xFF, 0xFF},
      {-32769, 0xFF, 0xFF},  // eight digits FFFF7FFF: first two and last two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto bytes = splitWord(c.value);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->low, c.low);
    EXPECT_EQ(bytes->high, c.high);
  }
  // The first is one above FFFFFFFF, the second one below the smallest signed 32-bit value.
  for (double bad : {4294967296.0, -2147483649.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(splitWord(bad));
  }
}

// Leading zeros don't count towards the limit: "0000999" passes with four digits allowed, "999FF"
// doesn't. A "&H" prefix is refused here, though HexToNumber takes it.
TEST(HexDigitsValueTest, AcceptsOnlyHexadecimalTextsOfBoundedLength) {
  const struct {
    const char* text;
    unsigned maxDigits;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"12345", 8, 0x12345},
      {"9a", 8, 0x9A},
      {"FFFFFFFF", 8, 0xFFFFFFFF},
      {"000012345678", 8, 0x12345678},
      {"123456789", 8, std::nullopt},
      {"", 8, std::nullopt},
      {"12G", 8, std::nullopt},
      {" 12", 8, std::nullopt},
      {"&H12", 8, std::nullopt},
      {"999", 4, 0x999},
      {"FFFF", 4, 0xFFFF},
      {"999FF", 4, std::nullopt},
      {"ABCDE", 4, std::nullopt},
      {"0000999", 4, 0x999},
      {"0", 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hexDigitsValue(c.text, c.maxDigits), c.value);
  }
}

}  // namespace
}  // namespace quill
