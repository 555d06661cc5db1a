/*
 * Turns a fuzzer's raw bytes into a set of edits plus a state file, and back, and plays those
 * edits onto an EditorFields record. Decoding and encoding share the offsets below, so a layout
 * change has to reach both. Texts and selections are stored by position only: applyTo pairs each
 * slot with the member that forEachMember visits in that place, so reordering the record's members
 * changes what existing inputs mean.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <type_traits>

namespace quill::fuzzing {
namespace {

constexpr std::size_t kFlags = 0;
constexpr std::size_t kFailCall = 1;
constexpr std::size_t kMagic = 2;
constexpr std::size_t kSpecialItems = 4;
constexpr std::size_t kSelectionsAt = 5;
constexpr std::size_t kTextsAt = kSelectionsAt + FuzzInput::kSelections;
// The last header byte: 5 + 47 selections puts the texts at 52, and 20 slots of 16 bytes end at
// 372. kHeaderSize must stay one more than this.
constexpr std::size_t kWriteLimit = kTextsAt + FuzzInput::kTexts * FuzzInput::kTextSlot;

enum Flag : std::uint8_t {
  kLoadFirst = 1,
  kReadOnly = 2,
  kStatus = 4,
  // A shift count, not a mask like its neighbours: the click count fills the bits worth 8 and 16.
  // Flags of 25 decode to loadFirst and three clicks.
  kToggleShift = 3,
  kLocked = 32,
  kChangedBetween = 64
};

// The record's text members in its own order, the order of the text slots: the hero's
// texts, then txtMagic.
std::vector<TextMember*> allTexts(EditorFields& fields) {
  std::vector<TextMember*> all;
  // Members of other types compile to an empty visit. The collected pointers point into fields, so
  // they must not outlive it.
  forEachMember(fields, [&](std::string_view, std::optional<std::size_t>, auto& member) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, TextMember>)
      all.push_back(&member);
  });
  return all;
}

// The list selections in the record's table order: cboItems, cboWeapons, cboArmors.
std::vector<ListSelection*> allSelections(EditorFields& fields) {
  std::vector<ListSelection*> all;
  forEachMember(fields, [&](std::string_view, std::optional<std::size_t>, auto& member) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, ListSelection>)
      all.push_back(&member);
  });
  return all;
}

}  // namespace

FuzzInput FuzzInput::decode(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> header(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kHeaderSize)));
  // A short input reads as zeros past its end: no edits, checks off, selections cleared.
  const bool complete = header.size() == kHeaderSize;
  // Whether the header was complete has to be settled before this padding, which makes every
  // header full-sized.
  header.resize(kHeaderSize, 0);

  FuzzInput input;
  const std::uint8_t flags = header[kFlags];
  input.loadFirst = (flags & kLoadFirst) != 0;
  input.readOnly = (flags & kReadOnly) != 0;
  input.status = (flags & kStatus) != 0;
  input.toggleClicks = (flags >> kToggleShift) & 3U;
  input.locked = (flags & kLocked) != 0;
  input.changedBetween = (flags & kChangedBetween) != 0;
  // Stored plus one so that zero can mean none: a byte of 1 gives index 0, and 255 gives 254.
  if (header[kFailCall] != 0) input.failCall = header[kFailCall] - 1U;
  if (header[kWriteLimit] != 0) input.writeLimit = header[kWriteLimit] - 1U;
  const unsigned magicBits = header[kMagic] | (unsigned{header[kMagic + 1]} << 8U);
  for (std::size_t n = 0; n < input.magic.size(); ++n)
    input.magic[n] = ((magicBits >> n) & 1U) != 0;
  for (std::size_t n = 0; n < input.specialItems.size(); ++n) {
    input.specialItems[n] = ((unsigned{header[kSpecialItems]} >> n) & 1U) != 0;
  }
  std::copy_n(header.begin() + kSelectionsAt, kSelections, input.selections.begin());
  for (std::size_t t = 0; t < kTexts; ++t) {
    const auto slot = header.begin() + static_cast<std::ptrdiff_t>(kTextsAt + t * kTextSlot);
    if (*slot == kKeep) continue;
    // A text that fills all 16 bytes has no terminator, so the search ends with the slot. A
    // leading zero yields an empty string, which applyTo still sets, unlike none.
    const auto end = std::find(slot, slot + kTextSlot, std::uint8_t{0});
    input.texts[t] = std::string(slot, end);
  }
  if (complete) input.file.assign(data.begin() + kHeaderSize, data.end());
  return input;
}

std::vector<std::uint8_t> FuzzInput::encode() const {
  std::vector<std::uint8_t> data(kHeaderSize, 0);
  data[kFlags] =
      static_cast<std::uint8_t>((loadFirst ? kLoadFirst : 0) | (readOnly ? kReadOnly : 0) |
                                (status ? kStatus : 0) | ((toggleClicks & 3U) << kToggleShift) |
                                (locked ? kLocked : 0) | (changedBetween ? kChangedBetween : 0));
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
    // Longer texts are cut to the slot; shorter ones end at the zeros that data was filled with.
    std::copy_n(texts[t]->begin(), std::min(texts[t]->size(), kTextSlot), slot);
  }
  data.insert(data.end(), file.begin(), file.end());
  return data;
}

void FuzzInput::applyTo(EditorFields& fields) const {
  const std::vector<TextMember*> members = allTexts(fields);
  for (std::size_t t = 0; t < kTexts && t < members.size(); ++t) {
    if (texts[t]) members[t]->set(*texts[t]);
  }
  const std::vector<ListSelection*> slots = allSelections(fields);
  // The index into slots is not checked, so the record must have at least kSelections
  // ListSelection members.
  for (std::size_t i = 0; i < kSelections; ++i) {
    if (selections[i] == kKeep) continue;
    // With a list of 10 entries, 3 selects position 3, while 10 to 254 clear the selection.
    const std::size_t position = selections[i];
    (void)slots[i]->select(position < slots[i]->list().size() ? std::optional<std::size_t>(position)
                                                              : std::nullopt);
  }
  fields.chkStatus = status;
  fields.chkMagic = magic;
  fields.chkSItems = specialItems;
  // The clicks come last, so they act on a record that already holds the other edits.
  for (unsigned i = 0; i < toggleClicks; ++i)
    fields.cmdMed.click();
}

}  // namespace quill::fuzzing
