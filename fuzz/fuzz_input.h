#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "record/editor_fields.h"

namespace quill::fuzzing {

// One input of the state fuzzer: a state file's bytes of any length and the edits a user
// makes before saving it. The encoding is a fixed-size header followed by the file, so
// that a mutation of the header never shifts the file's bytes; an input that ends early
// leaves the rest at its defaults (no edits, an empty file).
//
//   0        flags: 1 load first, 2 read-only file, 4 chkStatus, 8 and 16 toggle clicks,
//            32 another program holds the file's lock (the disk run only), 64 another
//            program saves into the file between the load and the save (the disk run only)
//   1        call to fail, plus one (0 fails none)
//   2 to 3   chkMagic(0) to chkMagic(9), one bit each, low byte first
//   4        chkSItems(0) to chkSItems(4), one bit each
//   5 to 51  selections of cboItems, cboWeapons, cboArmors: 255 keeps the loaded one, a
//            position inside the list selects it, any other value clears it
//   52 to 371  twenty text slots of 16 bytes, the hero texts in table order, then txtMagic:
//            a first byte of 255 keeps the loaded text, otherwise the text runs to the
//            first zero byte
//   372      a file size limit for the disk run's writes, plus one (0 sets none): the
//            limit is that entry of the offsets a save may write (modulo their count),
//            so that a write stops short inside any value
//   373 on   the state file
struct FuzzInput {
  static constexpr std::size_t kSelections = 23 + 12 + 12;
  static constexpr std::size_t kTexts = 10 + 10;
  static constexpr std::size_t kTextSlot = 16;
  static constexpr std::uint8_t kKeep = 255;
  static constexpr std::size_t kHeaderSize = 5 + kSelections + kTexts * kTextSlot + 1;

  bool loadFirst = false;
  bool readOnly = false;
  bool status = false;
  unsigned toggleClicks = 0;  // 0 to 3
  bool locked = false;
  bool changedBetween = false;
  std::optional<std::size_t> failCall;
  std::optional<std::size_t> writeLimit;  // an index into the offsets a save may write
  std::array<bool, 10> magic{};
  std::array<bool, 5> specialItems{};
  std::array<std::uint8_t, kSelections> selections{};
  std::array<std::optional<std::string>, kTexts> texts{};  // none keeps the loaded text
  std::vector<std::uint8_t> file;

  // An input's edits, with file left empty: fileIn finds the file's bytes inside the
  // input, without a copy. encode writes both back.
  static FuzzInput decodeEdits(std::span<const std::uint8_t> data);
  static std::span<const std::uint8_t> fileIn(std::span<const std::uint8_t> data);
  std::vector<std::uint8_t> encode() const;

  // Makes the edits as the window makes them: through the record's own setters.
  void applyTo(EditorFields& fields) const;
};

}  // namespace quill::fuzzing
