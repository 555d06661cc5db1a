#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor_fields.h"
#include "step_runner.h"

namespace quill::hero {

struct WordBytes {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
};

// The byte split of PutWordSplit: the rounded value's hexadecimal digits, padded to four,
// give the high byte from the first two and the low byte from the last two. None when the
// value has no such digits (not finite, or beyond 32 bits).
std::optional<WordBytes> splitWord(double value);

// The value of a text of hexadecimal digits only, of at most maxSignificant digits once
// leading zeros are dropped; none for any other text (empty, other characters, longer).
std::optional<std::uint32_t> hexDigitsValue(std::string_view text, unsigned maxSignificant);

// The hero steps of a load: each row reads its bytes and sets its member.
void load(StepRunner& run, EditorFields& fields);
// The hero writes of a save through its main file.
void saveMain(StepRunner& run, const EditorFields& fields);
// The two-byte hero writes of a save, each through PutWordSplit, after the main file closed.
void saveWords(StepRunner& run, const EditorFields& fields, const std::string& path);

}  // namespace quill::hero
