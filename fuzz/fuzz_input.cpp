/*
 * Converts between a fuzzer input's bytes and the edits it describes, and makes those edits on a
 * record. The offsets below fix one header layout that decodeEdits reads and encode writes, so a
 * change to one needs the same change in the other. Decoding accepts input of any length, since it
 * works on a zero-filled copy of the header, while fileIn gives the bytes after it as a view into
 * the caller's data. applyTo then pairs texts and selections with the record's members purely by
 * position.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

namespace quill::fuzzing {
namespace {

constexpr std::size_t kFlags = 0;
constexpr std::size_t kFailCall = 1;
constexpr std::size_t kMagic = 2;
constexpr std::size_t kSpecialItems = 4;
constexpr std::size_t kSelectionsAt = 5;
constexpr std::size_t kTextsAt = kSelectionsAt + FuzzInput::kSelections;
constexpr std::size_t kWriteLimit = kTextsAt + FuzzInput::kTexts * FuzzInput::kTextSlot;

static_assert(FuzzInput::kSelections ==
              EditorFields::kItemSlots + EditorFields::kWeaponSlots + EditorFields::kArmorSlots);
static_assert(FuzzInput::kTexts == 10 + EditorFields::kMagicSlots);

enum Flag : std::uint8_t {
  kLoadFirst = 1,
  kReadOnly = 2,
  kStatus = 4,
  // A shift, not a mask: the click count fills bits 3 and 4, so the next free flag after kStatus
  // is 32.
  kToggleShift = 3,
  kLocked = 32,
  kChangedBetween = 64
};

// The record's members of one kind in its own order: the text members (the hero's texts,
// then txtMagic, the order of the text slots) or the list selections (cboItems,
// cboWeapons, cboArmors, the order of the selections). A fixed array, as the counts are
// the input's: nothing is allocated per input.
template <class Member, std::size_t N>
std::array<Member*, N> allOf(EditorFields& fields) {
  std::array<Member*, N> all{};
  std::size_t found = 0;
  // The visitor is instantiated for each member type, and the type test drops the other kinds at
  // compile time. Counting goes on past N without storing, so a surplus member is caught below as
  // surely as a lacking one.
  forEachMember(fields, [&](std::string_view, std::optional<std::size_t>, auto& member) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, Member>) {
      if (found < N) all[found] = &member;
      ++found;
    }
  });
  // The record and the input's layout name the same members.
  if (found != N) std::abort();
  return all;
}

}  // namespace

std::span<const std::uint8_t> FuzzInput::fileIn(std::span<const std::uint8_t> data) {
  return data.size() >= kHeaderSize ? data.subspan(kHeaderSize) : data.subspan(0, 0);
}

FuzzInput FuzzInput::decodeEdits(std::span<const std::uint8_t> data) {
  // A short input reads as zeros past its end: no edits, checks off, selections cleared.
  std::array<std::uint8_t, kHeaderSize> header{};
  std::copy_n(data.begin(), std::min(data.size(), kHeaderSize), header.begin());

  FuzzInput input;
  const std::uint8_t flags = header[kFlags];
  input.loadFirst = (flags & kLoadFirst) != 0;
  input.readOnly = (flags & kReadOnly) != 0;
  input.status = (flags & kStatus) != 0;
  // Flags of 25 (1 + 8 + 16) give loadFirst and three clicks.
  input.toggleClicks = (flags >> kToggleShift) & 3U;
  input.locked = (flags & kLocked) != 0;
  input.changedBetween = (flags & kChangedBetween) != 0;
  // Zero is taken by "none", so a stored 1 means call 0 and 255 means call 254.
  if (header[kFailCall] != 0) input.failCall = header[kFailCall] - 1U;
  if (header[kWriteLimit] != 0) input.writeLimit = header[kWriteLimit] - 1U;
  const unsigned magicBits = header[kMagic] | (unsigned{header[kMagic + 1]} << 8U);
  for (std::size_t n = 0; n < input.magic.size(); ++n)
    input.magic[n] = ((magicBits >> n) & 1U) != 0;
  for (std::size_t n = 0; n < input.specialItems.size(); ++n) {
    input.specialItems[n] = ((unsigned{header[kSpecialItems]} >> n) & 1U) != 0;
  }
  // Copied raw, because whether a position is inside its list is known only in applyTo, which has
  // the lists.
  std::copy_n(header.begin() + kSelectionsAt, kSelections, input.selections.begin());
  for (std::size_t t = 0; t < kTexts; ++t) {
    const auto slot = header.begin() + static_cast<std::ptrdiff_t>(kTextsAt + t * kTextSlot);
    if (*slot == kKeep) continue;
    // A slot without a zero byte yields all 16 characters. One that starts with zero yields an
    // empty text, which applyTo still sets, unlike a kept one.
    const auto end = std::find(slot, slot + kTextSlot, std::uint8_t{0});
    input.texts[t] = std::string(slot, end);
  }
  return input;
}

std::vector<std::uint8_t> FuzzInput::encode() const {
  std::vector<std::uint8_t> data(kHeaderSize, 0);
  // The mask on toggleClicks stops a count above 3 from spilling into kLocked.
  data[kFlags] =
      static_cast<std::uint8_t>((loadFirst ? kLoadFirst : 0) | (readOnly ? kReadOnly : 0) |
                                (status ? kStatus : 0) | ((toggleClicks & 3U) << kToggleShift) |
                                (locked ? kLocked : 0) | (changedBetween ? kChangedBetween : 0));
  // The index must be at most 254: 255 plus one wraps to 0 in a byte and would read back as none.
  data[kFailCall] = failCall ? static_cast<std::uint8_t>(*failCall + 1) : 0;
  data[kWriteLimit] = writeLimit ? static_cast<std::uint8_t>(*writeLimit + 1) : 0;
  unsigned magicBits = 0;
  for (std::size_t n = 0; n < magic.size(); ++n)
    magicBits |= (magic[n] ? 1U : 0U) << n;
  data[kMagic] = static_cast<std::uint8_t>(magicBits);
  data[kMagic + 1] = static_cast<std::uint8_t>(magicBits >> 8U);
  for (std::size_t n = 0; n < specialItems.size(); ++n) {
    data[kSpecialItems] =
        static_cast<std::uint8_t>(data[kSpecialItems] | ((specialItems[n] ? 1U : 0U) << n));
  }
  std::copy(selections.begin(), selections.end(), data.begin() + kSelectionsAt);
  for (std::size_t t = 0; t < kTexts; ++t) {
    const auto slot = data.begin() + static_cast<std::ptrdiff_t>(kTextsAt + t * kTextSlot);
    if (!texts[t]) {
      *slot = kKeep;
      continue;
    }
    // A longer text is cut to the slot; a shorter one is ended by the zeros data was filled with.
    std::copy_n(texts[t]->begin(), std::min(texts[t]->size(), kTextSlot), slot);
  }
  data.insert(data.end(), file.begin(), file.end());
  return data;
}

void FuzzInput::applyTo(EditorFields& fields) const {
  const auto members = allOf<TextMember, kTexts>(fields);
  for (std::size_t t = 0; t < kTexts; ++t) {
    if (texts[t]) members[t]->set(*texts[t]);
  }
  const auto slots = allOf<ListSelection, kSelections>(fields);
  for (std::size_t i = 0; i < kSelections; ++i) {
    if (selections[i] == kKeep) continue;
    // In a list of 12, 11 selects the last entry and 200 clears the selection.
    const std::size_t position = selections[i];
    (void)slots[i]->select(position < slots[i]->list().size() ? std::optional<std::size_t>(position)
                                                              : std::nullopt);
  }
  // The checks have no "keep" value, so they replace whatever a load put there.
  fields.chkStatus = status;
  fields.chkMagic = magic;
  fields.chkSItems = specialItems;
  for (unsigned i = 0; i < toggleClicks; ++i)
    fields.cmdMed.click();
}

}  // namespace quill::fuzzing
