/*
 * Turns numbers into hexadecimal text and back, and stores a rounded number in a file as two
 * bytes. The bytes are cut out of the digit text rather than shifted out of the integer, so
 * splitWord formats, pads and then parses the two ends again. PutWordSplit finishes that split
 * before it opens the file, then writes and closes.
 */
#include "record/word_conversions.h"

#include <cmath>

#include "record/text_value.h"

namespace quill {
namespace {

std::string padToFour(std::string digits) {
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

}  // namespace

std::string hexDigits(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The test comes last so that 0 still yields one digit.
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return digits;
}

std::optional<std::uint32_t> hexDigitsValue(std::string_view text, unsigned maxSignificant) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  unsigned significant = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    // Leading zeros are not counted: "000FF" has two significant digits.
    if (significant > 0 || digit != 0) ++significant;
    if (significant > maxSignificant) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  // The cast keeps 32 bits, so a maxSignificant above 8 could lose high digits.
  return static_cast<std::uint32_t>(value);
}

std::optional<WordBytes> splitWord(double value) {
  const double rounded = roundHalfEven(value);
  // Checked before the casts below, because converting an out-of-range double to an integer is
  // undefined.
  if (!std::isfinite(rounded) || rounded > 4294967295.0 || rounded < -2147483648.0)
    return std::nullopt;
  std::string digits;
  if (rounded >= 0) {
    digits = hexDigits(static_cast<std::uint64_t>(rounded));
  } else if (rounded >= -32768.0) {
    // Going through int16_t gives the two's complement pattern: -2 becomes "FFFE".
    digits = hexDigits(static_cast<std::uint16_t>(static_cast<std::int16_t>(rounded)));
  } else {
    // Below -32768 the pattern takes 32 bits, as the digits of a long would; no save
    // reaches this, since the limit rule keeps HP at 0 or more.
    digits = hexDigits(static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded)));
  }
  digits = padToFour(std::move(digits));
  WordBytes bytes;
  // Beyond four digits the middle ones are dropped: 65536 is "10000", giving high 0x10 and low
  // 0x00.
  bytes.high = static_cast<std::uint8_t>(Process::HexToNumber(digits.substr(0, 2)));
  bytes.low = static_cast<std::uint8_t>(Process::HexToNumber(digits.substr(digits.size() - 2)));
  return bytes;
}

namespace Process {

std::uint32_t HexToNumber(std::string_view text) {
  if (text.size() >= 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h'))
    text.remove_prefix(2);
  // Seven zeros bring even a single digit up to eight, and make an empty text read as 0.
  std::string digits = "0000000";
  digits.append(text);
  if (digits.size() > 8) digits.erase(0, digits.size() - 8);
  const auto value = hexDigitsValue(digits, 8);
  return value.value_or(0);
}

std::string WordToText(std::int16_t value) {
  // Without the cast to 16 bits, -1 would widen to sixteen F digits.
  const std::string digits = padToFour(hexDigits(static_cast<std::uint16_t>(value)));
  return std::to_string(HexToNumber(digits));
}

Status PutWordSplit(std::uint64_t offset, double value, const std::string& path, StateFile& file) {
  const auto bytes = splitWord(value);
  if (!bytes)
    return Status::failure("the value has no 16-bit hexadecimal form; nothing was written",
                           FailureKind::Value);
  if (Status opened = file.open(path); !opened) return opened;
  // One write carries both bytes: low 0x34 and high 0x12 go out as 0x1234.
  Status written =
      file.write(offset, 2, std::uint32_t{bytes->low} | (std::uint32_t{bytes->high} << 8U));
  // Closed whatever the write did, so that no descriptor outlives the call.
  Status closed = file.close();
  // A write failure is reported ahead of a close failure.
  if (!written) return written;
  return closed;
}

}  // namespace Process
}  // namespace quill
