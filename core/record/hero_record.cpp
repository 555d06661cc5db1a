#include "record/hero_record.h"

#include <array>
#include <variant>

#include "record/text_value.h"
#include "record/word_conversions.h"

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

// What a save or a load does with a row: a row may serve more than one.
enum Use : unsigned {
  kLoad = 1U,       // a read step and a field step
  kMainWrite = 2U,  // a write through the save's main file
  kWordWrite = 4U,  // one call of PutWordSplit after the main file closed
};

struct HeroRow {
  std::uint64_t offset;
  std::string_view name;
  TextMember EditorFields::*member;  // null for the status row
  Encoding encoding;
  unsigned uses;
};

// The hero record, in the order of its offsets, which is also the order in which the
// load, the main-file writes and the word writes each take their rows. 4783 to 4789 are
// the second copies of the right HP box, luck, strength and defense.
constexpr std::array<HeroRow, 15> kHeroRows{{
    {4713, "txtLevel", &EditorFields::txtLevel, Encoding::Byte, kLoad | kMainWrite},
    {4714, "txtHPL", &EditorFields::txtHPL, Encoding::Word, kLoad | kWordWrite},
    {4716, "txtPStr", &EditorFields::txtPStr, Encoding::Byte, kLoad | kMainWrite},
    {4718, "txtPDef", &EditorFields::txtPDef, Encoding::Byte, kLoad | kMainWrite},
    {4720, "txtHPR", &EditorFields::txtHPR, Encoding::Word, kLoad | kWordWrite},
    {4722, "txtDefense", &EditorFields::txtDefense, Encoding::Byte, kLoad | kMainWrite},
    {4725, "txtStr", &EditorFields::txtStr, Encoding::Byte, kLoad | kMainWrite},
    {4729, "txtLuck", &EditorFields::txtLuck, Encoding::Byte, kLoad | kMainWrite},
    {4736, "chkStatus", nullptr, Encoding::StatusClear, kMainWrite},
    {4775, "txtGold", &EditorFields::txtGold, Encoding::Bcd32, kLoad | kMainWrite},
    {4783, "txtHPR", &EditorFields::txtHPR, Encoding::Word, kWordWrite},
    {4785, "txtLuck", &EditorFields::txtLuck, Encoding::Byte, kMainWrite},
    {4787, "txtStr", &EditorFields::txtStr, Encoding::Byte, kMainWrite},
    {4789, "txtDefense", &EditorFields::txtDefense, Encoding::Byte, kMainWrite},
    {5120, "txtMagStones", &EditorFields::txtMagStones, Encoding::Bcd16, kLoad | kWordWrite},
}};

static_assert(
    [] {
      for (std::size_t i = 1; i < kHeroRows.size(); ++i)
        if (kHeroRows[i].offset <= kHeroRows[i - 1].offset) return false;
      return true;
    }(),
    "the hero rows ascend by offset, the order of every load and save");

static_assert(
    [] {
      for (const HeroRow& row : kHeroRows)
        if (row.member != nullptr && memberName(row.member) != row.name) return false;
      return true;
    }(),
    "each hero row names its member as the member table does");

// The rows of one use, in table order.
template <class Step>
void forRowsOf(unsigned use, Step&& step) {
  for (const HeroRow& row : kHeroRows)
    if ((row.uses & use) != 0) step(row);
}

// The rows of one kind of write whose member the save runs.
template <class Step>
void forWritesOf(StepRunner& run, unsigned use, Step&& step) {
  forRowsOf(use, [&](const HeroRow& row) {
    if (run.runs({row.name})) step(row);
  });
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

TextStorage storedAs(std::string_view member) {
  for (const HeroRow& row : kHeroRows) {
    if (row.name != member) continue;
    switch (row.encoding) {
      case Encoding::Byte:
      case Encoding::Word:
        return TextStorage::Number;
      case Encoding::Bcd32:
      case Encoding::Bcd16:
        return TextStorage::Digits;
      case Encoding::StatusClear:
        break;
    }
  }
  return TextStorage::Unwritten;
}

unsigned storedDigits(std::string_view member) {
  for (const HeroRow& row : kHeroRows) {
    if (row.name == member && (row.encoding == Encoding::Bcd32 || row.encoding == Encoding::Bcd16))
      return widthOf(row.encoding) * 2;
  }
  return 0;
}

void load(StepRunner& run, EditorFields& fields) {
  forRowsOf(kLoad, [&](const HeroRow& row) {
    const auto stored = run.read({row.name}, row.offset, widthOf(row.encoding));
    // A failed read leaves the member empty rather than showing the previous file's value.
    (fields.*row.member).set(stored ? textFromStored(row.encoding, *stored) : std::string());
  });
}

void saveMain(StepRunner& run, const EditorFields& fields) {
  forWritesOf(run, kMainWrite, [&](const HeroRow& row) {
    const Encoded encoded = encode(row, fields);
    if (const auto* failed = std::get_if<Failed>(&encoded)) {
      run.fail({row.name}, row.offset, failed->cause, FailureKind::Value);
    } else if (const auto* value = std::get_if<std::uint32_t>(&encoded)) {
      run.write({row.name}, row.offset, widthOf(row.encoding), *value);
    }
  });
}

void saveWords(StepRunner& run, const EditorFields& fields, const std::string& path) {
  forWritesOf(run, kWordWrite, [&](const HeroRow& row) {
    const Encoded encoded = encode(row, fields);
    if (const auto* failed = std::get_if<Failed>(&encoded)) {
      run.fail({row.name}, row.offset, failed->cause, FailureKind::Value);
    } else if (const auto* value = std::get_if<double>(&encoded)) {
      if (const Status put = Process::PutWordSplit(row.offset, *value, path, run.file()); !put) {
        run.fail({row.name}, row.offset, put);
      } else {
        run.accepted({row.name}, row.offset);
      }
    }
  });
}

}  // namespace hero

}  // namespace quill
