#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/state_file.h"

namespace quill {

// Upper-case hexadecimal digits without leading zeros; "0" for 0.
std::string hexDigits(std::uint64_t value);

// The value of a text of hexadecimal digits only, of at most maxSignificant digits once
// leading zeros are dropped; none for any other text (empty, other characters, longer).
std::optional<std::uint32_t> hexDigitsValue(std::string_view text, unsigned maxSignificant);

struct WordBytes {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
};

// The byte split of PutWordSplit: the rounded value's hexadecimal digits, padded to four,
// give the high byte from the first two and the low byte from the last two. None when the
// value has no such digits (not finite, or beyond 32 bits).
std::optional<WordBytes> splitWord(double value);

namespace Process {

// The value of up to eight hexadecimal digits (an optional "&H" first; only the last
// eight characters count), 0 for a text that is not hexadecimal.
std::uint32_t HexToNumber(std::string_view text);

// The decimal text of the unsigned reading of a 16-bit value: -1 gives "65535".
std::string WordToText(std::int16_t value);

// Writes the rounded value as two bytes, low byte at offset and high byte after it, into
// the file at path, which it opens and closes itself. Both bytes land or neither does.
Status PutWordSplit(std::uint64_t offset, double value, const std::string& path, StateFile& file);

}  // namespace Process
}  // namespace quill
