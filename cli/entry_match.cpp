#include "entry_match.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "list_command.h"

namespace quill::cli {
namespace {

constexpr bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name alone picks an entry only if no other entry of its list has that name in
// another case, and no name reads as a code.
template <std::size_t N>
constexpr bool namesAreDistinct(const std::array<std::string_view, N>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (allDigits(entryName(entries[i]))) return false;
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (sameIgnoringCase(entryName(entries[i]), entryName(entries[j]))) return false;
    }
  }
  return true;
}
static_assert(namesAreDistinct(kNormalItemEntries) && namesAreDistinct(kScenarioItemEntries) &&
              namesAreDistinct(kWeaponEntries) && namesAreDistinct(kArmorEntries));

// The code that a text of digits spells, if it is one byte.
std::optional<std::uint8_t> codeOf(std::string_view digits) {
  if (!allDigits(digits)) return std::nullopt;
  unsigned code = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (error != std::errc() || end != digits.data() + digits.size() || code > 255)
    return std::nullopt;
  return static_cast<std::uint8_t>(code);
}

}  // namespace

std::size_t typingDistance(std::string_view a, std::string_view b) {
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * columns);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i)
    at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.empty() || part.size() > text.size()) return false;
  for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
    if (sameIgnoringCase(text.substr(start, part.size()), part)) return true;
  }
  return false;
}

constexpr std::size_t kMostSuggested = 3;

constexpr std::string_view kUnlistedBefore = "code ";
constexpr std::string_view kUnlistedAfter = ", no entry";

// The entries whose codes lie nearest to a number: decimal digits, a minus sign before them
// for one below every code.
std::vector<std::size_t> nearestCodes(const InventoryList& list, std::string_view number) {
  const bool negative = number.front() == '-';
  const std::string_view digits = number.substr(negative ? 1 : 0);
  // A number too long for a byte is far from every code.
  const long size = digits.size() > 4 ? 100000 : std::stol(std::string(digits));
  const long wanted = negative ? -size : size;
  std::vector<std::size_t> positions(list.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    return std::labs(list.codeAt(a) - wanted) < std::labs(list.codeAt(b) - wanted);
  });
  // The entry just below and the one just above, or the two nearest on one side.
  positions.resize(std::min<std::size_t>(2, positions.size()));
  std::sort(positions.begin(), positions.end());
  return positions;
}

// The hint that ends every message of a value that names no entry of the list.
std::string seeAll(const InventoryList& list) {
  return "; 'quillmere-state list " + std::string(commandName(list)) + "' shows them all";
}

}  // namespace

std::optional<std::size_t> findEntry(const InventoryList& list, std::string_view value) {
  if (allDigits(value)) {
    const auto code = codeOf(value);
    return code ? list.positionOf(*code) : std::nullopt;
  }
  const auto entries = list.entries();
  for (std::size_t position = 0; position < entries.size(); ++position) {
    if (sameIgnoringCase(value, entries[position]) ||
        sameIgnoringCase(value, entryName(entries[position]))) {
      return position;
    }
  }
  return std::nullopt;
}

std::vector<std::size_t> closestEntries(const InventoryList& list, std::string_view value) {
  // Blanks around a code or a name, as a sloppy script leaves them, hide only what they
  // surround.
  const auto first = value.find_first_not_of(" \t");
  const std::string_view trimmed =
      first == std::string_view::npos
          ? std::string_view()
          : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  if (trimmed.size() != value.size()) {
    if (const auto position = findEntry(list, trimmed)) return {*position};
  }
  if (allDigits(trimmed) || (trimmed.starts_with('-') && allDigits(trimmed.substr(1))))
    return nearestCodes(list, trimmed);

  // A text of the form CODE-NAME whose parts name two different entries suggests both.
  std::optional<std::size_t> ofCode;
  std::optional<std::size_t> ofName;
  if (const auto dash = value.find('-'); dash != std::string_view::npos) {
    if (const auto code = codeOf(value.substr(0, dash))) ofCode = list.positionOf(*code);
    ofName = findEntry(list, value.substr(dash + 1));
  }

  struct Scored {
    std::size_t distance;
    std::size_t position;
  };
  std::vector<Scored> scored;
  const auto entries = list.entries();
  // Slips up to a third of the text, and at least two, still read as meant.
  const std::size_t tolerated = std::max<std::size_t>(2, value.size() / 3);
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const std::string_view entry = entries[position];
    std::size_t distance =
        std::min(typingDistance(value, entry), typingDistance(value, entryName(entry)));
    const bool forced = position == ofCode || position == ofName;
    // Part of a name ("Pike") comes as close as the letters it lacks.
    const bool part = containsIgnoringCase(entryName(entry), value);
    if (part) distance = std::min(distance, entryName(entry).size() - value.size());
    if (forced || part || distance <= tolerated) scored.push_back({distance, position});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.distance < b.distance; });
  std::vector<std::size_t> closest;
  for (const Scored& candidate : scored) {
    if (closest.size() == kMostSuggested) break;
    closest.push_back(candidate.position);
  }
  return closest;
}

std::string noEntryMessage(const InventoryList& list, std::string_view value) {
  std::string message =
      "'" + std::string(value) + "' names no entry of the " + std::string(list.name()) + " list";
  // The entry may belong to a list that other slots hold; else some of this list's own
  // come close; else some of another list's, which other slots hold.
  const auto whichHold = [](const InventoryList& other) {
    return "the " + std::string(other.name()) + " list, which " + slotsOf(other) + " hold";
  };
  for (const NamedList& other : kNamedLists) {
    const auto position = other.list == &list ? std::nullopt : findEntry(*other.list, value);
    if (!position) continue;
    return message + "; " + std::string(other.list->entries()[*position]) + " is of " +
           whichHold(*other.list) + seeAll(list);
  }
  const InventoryList* from = &list;
  auto closest = closestEntries(list, value);
  for (const NamedList& other : kNamedLists) {
    if (!closest.empty()) break;
    if (other.list == &list) continue;
    from = other.list;
    closest = closestEntries(*other.list, value);
  }
  for (std::size_t i = 0; i < closest.size(); ++i) {
    message += i == 0 ? "; closest: " : ", ";
    message += from->entries()[closest[i]];
  }
  if (from != &list && !closest.empty()) message += ", of " + whichHold(*from);
  return message + seeAll(list);
}

std::string unlistedText(std::uint8_t code) {
  return std::string(kUnlistedBefore) + std::to_string(code) + std::string(kUnlistedAfter);
}

std::optional<std::uint8_t> unlistedCodeOf(std::string_view value) {
  if (value.size() <= kUnlistedBefore.size() + kUnlistedAfter.size() ||
      !sameIgnoringCase(value.substr(0, kUnlistedBefore.size()), kUnlistedBefore) ||
      !sameIgnoringCase(value.substr(value.size() - kUnlistedAfter.size()), kUnlistedAfter)) {
    return std::nullopt;
  }
  return codeOf(value.substr(kUnlistedBefore.size(),
                             value.size() - kUnlistedBefore.size() - kUnlistedAfter.size()));
}

}  // namespace quill::cli
