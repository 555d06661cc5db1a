#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/inventory_lists.h"

namespace quill::cli {

constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The number of single-character insertions, deletions, substitutions and swaps of
// neighbours that turn one text into the other, letters compared in any case.
std::size_t typingDistance(std::string_view a, std::string_view b);

// The entry of the list that a command-line VALUE names: its code in decimal digits
// ("139"), its whole text ("139-SlvrPike") or its name alone ("SlvrPike"), letters in
// any case. Any other text names none, also one whose code and name belong to two
// different entries ("139-HeroPike").
std::optional<std::size_t> findEntry(const InventoryList& list, std::string_view value);

// The positions of up to three entries of the list that come closest to a value that
// names none, best first: the entry that blanks around the value hide; for a number, the
// entries with the nearest codes; for a text, the entries of its code and of its name,
// those whose names hold it and those a few typing slips away. None when nothing comes
// close.
std::vector<std::size_t> closestEntries(const InventoryList& list, std::string_view value);

// Why the value names no entry of the list, with the entries that come closest (of
// another list, and the slots that hold it, when none of this list's does) and the
// command that lists them all.
std::string noEntryMessage(const InventoryList& list, std::string_view value);

// How show gives a slot whose code its list has no entry for ("code 135, no entry"), and
// what set takes back for it, so that the code goes round a script unchanged.
std::string unlistedText(std::uint8_t code);

// The code of a VALUE of that form, letters in any case; none for any other text.
std::optional<std::uint8_t> unlistedCodeOf(std::string_view value);

}  // namespace quill::cli
