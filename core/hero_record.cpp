#include "hero_record.h"

#include <array>
#include <cmath>
#include <variant>

#include "text_value.h"

namespace quill {
namespace hero {
namespace {

// How a member's text is stored.
enum class Encoding {
  Byte,         // unsigned byte, decimal text
  Word,         // unsigned 16-bit, decimal text
  Bcd32,        // binary-coded decimal, shown as the hexadecimal digits of the stored value
  Bcd16,        // the same in 16 bits
  StatusClear,  // two zero bytes while chkStatus is checked
};

unsigned widthOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::Byte:
      return 1;
    case Encoding::Word:
    case Encoding::Bcd16:
    case Encoding::StatusClear:
      return 2;
    case Encoding::Bcd32:
      return 4;
  }
  return 1;
}

struct HeroRow {
  std::uint64_t offset;
  std::string_view name;
  TextMember EditorFields::*member;  // null for the status row
  Encoding encoding;
};

// The load table: a read step and a field step per row, in this order.
constexpr std::array<HeroRow, 10> kLoadRows{{
    {4713, "txtLevel", &EditorFields::txtLevel, Encoding::Byte},
    {4714, "txtHPL", &EditorFields::txtHPL, Encoding::Word},
    {4716, "txtPStr", &EditorFields::txtPStr, Encoding::Byte},
    {4718, "txtPDef", &EditorFields::txtPDef, Encoding::Byte},
    {4720, "txtHPR", &EditorFields::txtHPR, Encoding::Word},
    {4722, "txtDefense", &EditorFields::txtDefense, Encoding::Byte},
    {4725, "txtStr", &EditorFields::txtStr, Encoding::Byte},
    {4729, "txtLuck", &EditorFields::txtLuck, Encoding::Byte},
    {4775, "txtGold", &EditorFields::txtGold, Encoding::Bcd32},
    {5120, "txtMagStones", &EditorFields::txtMagStones, Encoding::Bcd16},
}};

// The save's writes through the main file, in this order; the last three are the second
// copies of luck, strength and defense.
constexpr std::array<HeroRow, 11> kMainWriteRows{{
    {4713, "txtLevel", &EditorFields::txtLevel, Encoding::Byte},
    {4716, "txtPStr", &EditorFields::txtPStr, Encoding::Byte},
    {4718, "txtPDef", &EditorFields::txtPDef, Encoding::Byte},
    {4722, "txtDefense", &EditorFields::txtDefense, Encoding::Byte},
    {4725, "txtStr", &EditorFields::txtStr, Encoding::Byte},
    {4729, "txtLuck", &EditorFields::txtLuck, Encoding::Byte},
    {4736, "chkStatus", nullptr, Encoding::StatusClear},
    {4775, "txtGold", &EditorFields::txtGold, Encoding::Bcd32},
    {4785, "txtLuck", &EditorFields::txtLuck, Encoding::Byte},
    {4787, "txtStr", &EditorFields::txtStr, Encoding::Byte},
    {4789, "txtDefense", &EditorFields::txtDefense, Encoding::Byte},
}};

// The save's two-byte writes, each one call of PutWordSplit after the main file closed;
// 4783 is the second copy of the right HP box.
constexpr std::array<HeroRow, 4> kWordWriteRows{{
    {4714, "txtHPL", &EditorFields::txtHPL, Encoding::Word},
    {4720, "txtHPR", &EditorFields::txtHPR, Encoding::Word},
    {4783, "txtHPR", &EditorFields::txtHPR, Encoding::Word},
    {5120, "txtMagStones", &EditorFields::txtMagStones, Encoding::Bcd16},
}};

// Upper-case hexadecimal digits without leading zeros; "0" for 0.
std::string hexDigits(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return digits;
}

std::string padToFour(std::string digits) {
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

std::string textFromStored(Encoding encoding, std::uint32_t stored) {
  switch (encoding) {
    case Encoding::Byte:
      return std::to_string(stored);
    case Encoding::Word:
      return Process::WordToText(static_cast<std::int16_t>(static_cast<std::uint16_t>(stored)));
    case Encoding::Bcd32:
    case Encoding::Bcd16:
      // A signed value with its top bit set shows its two's-complement pattern, which is
      // simply the unsigned digits of the stored bits.
      return hexDigits(stored);
    case Encoding::StatusClear:
      break;
  }
  return {};
}

std::string quoted(std::string_view text) {
  return text.empty() ? std::string("the empty text") : std::string(text);
}

struct Skip {};
struct Failed {
  std::string cause;
};
using Encoded = std::variant<std::uint32_t, double, Skip, Failed>;

// The bytes a save writes for one row: a whole value for the main file, a number for
// PutWordSplit, nothing to do, or a text that does not convert.
Encoded encode(const HeroRow& row, const EditorFields& fields) {
  if (row.encoding == Encoding::StatusClear) {
    if (!fields.chkStatus) return Skip{};
    return std::uint32_t{0};
  }
  const std::string& text = (fields.*row.member).text();
  switch (row.encoding) {
    case Encoding::Byte: {
      const double value = roundHalfEven(TextValue(text));
      if (!(value >= 0 && value <= 255)) {
        return Failed{quoted(text) + " is not a byte value; the stored byte was kept"};
      }
      return static_cast<std::uint32_t>(value);
    }
    case Encoding::Word:
      return TextValue(text);
    case Encoding::Bcd32:
    case Encoding::Bcd16: {
      const unsigned digits = row.encoding == Encoding::Bcd32 ? 8 : 4;
      const auto value = hexDigitsValue(text, digits);
      if (!value) {
        return Failed{quoted(text) + " is not a hexadecimal number of at most " +
                      std::to_string(digits) + " digits; the stored bytes were kept"};
      }
      if (row.encoding == Encoding::Bcd16) return static_cast<double>(*value);
      return *value;
    }
    case Encoding::StatusClear:
      break;
  }
  return Skip{};
}

}  // namespace

std::optional<WordBytes> splitWord(double value) {
  const double rounded = roundHalfEven(value);
  if (!std::isfinite(rounded) || rounded > 4294967295.0 || rounded < -2147483648.0)
    return std::nullopt;
  std::string digits;
  if (rounded >= 0) {
    digits = hexDigits(static_cast<std::uint64_t>(rounded));
  } else if (rounded >= -32768.0) {
    digits = hexDigits(static_cast<std::uint16_t>(static_cast<std::int16_t>(rounded)));
  } else {
    // Below -32768 the pattern takes 32 bits, as the digits of a long would; no save
    // reaches this, since the limit rule keeps HP at 0 or more.
    digits = hexDigits(static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded)));
  }
  digits = padToFour(std::move(digits));
  WordBytes bytes;
  bytes.high = static_cast<std::uint8_t>(Process::HexToNumber(digits.substr(0, 2)));
  bytes.low = static_cast<std::uint8_t>(Process::HexToNumber(digits.substr(digits.size() - 2)));
  return bytes;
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
    if (significant > 0 || digit != 0) ++significant;
    if (significant > maxSignificant) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint32_t>(value);
}

void load(StepRunner& run, EditorFields& fields) {
  for (const HeroRow& row : kLoadRows) {
    const auto stored = run.read({row.name}, row.offset, widthOf(row.encoding));
    // A failed read leaves the member empty rather than showing the previous file's value.
    (fields.*row.member).set(stored ? textFromStored(row.encoding, *stored) : std::string());
  }
}

void saveMain(StepRunner& run, const EditorFields& fields) {
  for (const HeroRow& row : kMainWriteRows) {
    const Encoded encoded = encode(row, fields);
    if (const auto* failed = std::get_if<Failed>(&encoded)) {
      run.fail({row.name}, row.offset, failed->cause);
    } else if (const auto* value = std::get_if<std::uint32_t>(&encoded)) {
      run.write({row.name}, row.offset, widthOf(row.encoding), *value);
    }
  }
}

void saveWords(StepRunner& run, const EditorFields& fields, const std::string& path) {
  for (const HeroRow& row : kWordWriteRows) {
    const Encoded encoded = encode(row, fields);
    if (const auto* failed = std::get_if<Failed>(&encoded)) {
      run.fail({row.name}, row.offset, failed->cause);
    } else if (const auto* value = std::get_if<double>(&encoded)) {
      if (const Status put = Process::PutWordSplit(row.offset, *value, path, run.file()); !put) {
        run.fail({row.name}, row.offset, put.cause());
      }
    }
  }
}

}  // namespace hero

namespace Process {

std::uint32_t HexToNumber(std::string_view text) {
  if (text.size() >= 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h'))
    text.remove_prefix(2);
  std::string digits = "0000000";
  digits.append(text);
  if (digits.size() > 8) digits.erase(0, digits.size() - 8);
  const auto value = hero::hexDigitsValue(digits, 8);
  return value.value_or(0);
}

std::string WordToText(std::int16_t value) {
  const std::string digits = hero::padToFour(hero::hexDigits(static_cast<std::uint16_t>(value)));
  return std::to_string(HexToNumber(digits));
}

Status PutWordSplit(std::uint64_t offset, double value, const std::string& path, StateFile& file) {
  const auto bytes = hero::splitWord(value);
  if (!bytes)
    return Status::failure("the value has no 16-bit hexadecimal form; nothing was written");
  if (Status opened = file.open(path); !opened) return opened;
  const Status written =
      file.write(offset, 2, std::uint32_t{bytes->low} | (std::uint32_t{bytes->high} << 8U));
  // Closed whatever the write did, so that no descriptor outlives the call.
  const Status closed = file.close();
  if (!written) return written;
  return closed;
}

}  // namespace Process
}  // namespace quill
