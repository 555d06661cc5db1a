#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "record/editor_fields.h"

namespace quill::cli {

// Why set refuses to assign a text member that no save writes (the magic counts, which a
// save writes from the boxes' ranks instead), saying what to set instead; none for a
// member that a save writes.
std::optional<std::string> unsavedMember(std::string_view member, std::optional<std::size_t> index);

// Why a save could not write the text of a member stored digit for digit (gold,
// magistones), in the digits that the game shows: "gold takes up to 5 decimal digits; ','
// is no digit". None when it can, and for every other member.
std::optional<std::string> refusedDigits(std::string_view member, const TextMember& text);

// Whether a text stored digit for digit holds a letter A to F: the save stores it as the
// hexadecimal digit it is, which the game shows as no decimal amount.
bool holdsHexLetters(std::string_view text);

}  // namespace quill::cli
