/*
 * Runs loads and saves of the inventory record over a state of random bytes on disk and checks
 * which bytes move. A test first puts known bytes into the state, then loads, edits and saves the
 * fields, and compares the changes with the expected offsets and values. Codes and counts lie in
 * pairs, the code at an even distance from its run's start and the count one byte later. Bytes put
 * into the state belong to the baseline, so a save that rewrites a byte with the same value does
 * not show as a change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>

#include "fixtures.h"
#include "record/process.h"
#include "state_offsets.h"

namespace quill {
namespace {

using testing::StateOnDisk;
using Bytes = std::vector<std::uint8_t>;

using namespace testing::offsets;

// Saves the fields into a fresh random state and gives the inventory bytes that changed.
std::map<std::uint64_t, int> inventoryWrites(EditorFields& fields, StateOnDisk& state) {
  Process::SaveState(fields, state.pathText());
  std::map<std::uint64_t, int> writes;
  const Bytes after = state.current();
  for (std::uint64_t o : state.changed()) {
    // The upper bound is exclusive. Hero bytes that the same save writes are dropped here, so the
    // map holds inventory writes alone.
    if (o >= kNormalCodes && o < kInventoryEnd) writes[o] = after[o];
  }
  return writes;
}

// The fields after a load of the state, with every list slot then cleared.
EditorFields blankFields(const StateOnDisk& state) {
  EditorFields fields;
  Process::LoadState(fields, state.pathText());
  for (std::span<ListSelection> slots :
       {std::span<ListSelection>(fields.cboItems), std::span<ListSelection>(fields.cboWeapons),
        std::span<ListSelection>(fields.cboArmors)}) {
    // Clearing differs from loading a code without an entry: both leave the slot with no
    // selection, but a save keeps a loaded code such as 167, while a cleared slot writes 0.
    // Without this loop the random codes of the state would decide what a save writes.
    for (ListSelection& slot : slots)
      (void)slot.select(std::nullopt);
  }
  return fields;
}

// Only the writes to the special item, magic and medallion slots.
std::map<std::uint64_t, int> flagWrites(const std::map<std::uint64_t, int>& writes) {
  std::map<std::uint64_t, int> flags;
  for (const auto& [offset, value] : writes) {
    // Cleared list slots write 0 into their code bytes, which would otherwise mix with the writes
    // of the checked boxes. The second part needs no upper bound, as inventoryWrites has already
    // cut the map at the inventory's end.
    if ((offset >= kSpecialCodes && offset < kWeaponCodes) || offset >= kMagicCodes)
      flags[offset] = value;
  }
  return flags;
}

TEST(InventoryRecordTest, ASavedSlotKeepsItsCodeAndGetsCountNine) {
  StateOnDisk state;
  state.put(kWeaponCodes, {139});
  state.put(kArmorCodes + 22, {182});
  state.put(kArmorCodes, {167});
  EditorFields fields;
  Process::LoadState(fields, state.pathText());
  ASSERT_EQ(fields.cboWeapons[0].text(), "139-SlvrPike");
  ASSERT_EQ(fields.cboArmors[11].text(), "182-Rags");
  ASSERT_FALSE(fields.cboArmors[0].hasSelection());
  Process::SaveState(fields, state.pathText());
  EXPECT_EQ(state.at(kWeaponCodes, 2), (Bytes{139, 9}));
  EXPECT_EQ(state.at(kArmorCodes + 22, 2), (Bytes{182, 9}));
  // 167 has no entry: the slot shows none, and the save keeps its code and its count.
  EXPECT_EQ(state.at(kArmorCodes, 2), (Bytes{167, state.original()[kArmorCodes + 1]}));
  EXPECT_EQ(fields.cboWeapons[0].text(), "139-SlvrPike");
  EXPECT_FALSE(fields.cboArmors[0].hasSelection());
  EXPECT_EQ(fields.cboArmors[0].unlistedCode(), std::optional<std::uint8_t>{167});
}

// The code offsets of every list slot, in the record's order.
std::vector<std::uint64_t> listCodeOffsets() {
  std::vector<std::uint64_t> offsets;
  for (const auto& [first, slots] : {std::pair{kNormalCodes, EditorFields::kItemSlots},
                                     std::pair{kWeaponCodes, EditorFields::kWeaponSlots},
                                     std::pair{kArmorCodes, EditorFields::kArmorSlots}})
    for (std::uint64_t n = 0; n < slots; ++n)
      offsets.push_back(first + 2 * n);
  return offsets;
}

TEST(InventoryRecordTest, EachListSlotWritesItsOwnCodeAndCount) {
  const struct {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The lambdas spell out
    // the reference as their return type, since a deduced one would be a copy and would not fit
    // this pointer.
    ListSelection& (*slot)(EditorFields&);
    // The place in the slot's own list, not the code. The two drift apart where a list has gaps:
    // weapon position 0 is code 128, yet position 24 is code 159.
    std::size_t position;
    std::uint64_t codeOffset;
    int code;
  } cases[] = {
      {"first normal item", [](EditorFields& f) -> ListSelection& { return f.cboItems[0]; }, 0,
       kNormalCodes, 16},
      {"last normal item", [](EditorFields& f) -> ListSelection& { return f.cboItems[10]; }, 10,
       kNormalCodes + 20, 26},
      {"first scenario item", [](EditorFields& f) -> ListSelection& { return f.cboItems[11]; }, 0,
       kScenarioCodes, 50},
      {"last scenario item", [](EditorFields& f) -> ListSelection& { return f.cboItems[22]; }, 44,
       kScenarioCodes + 22, 94},
      {"last weapon", [](EditorFields& f) -> ListSelection& { return f.cboWeapons[11]; }, 24,
       kWeaponCodes + 22, 159},
      {"first armor", [](EditorFields& f) -> ListSelection& { return f.cboArmors[0]; }, 7,
       kArmorCodes, 168},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateOnDisk state;
    // Every slot holds a code that no list has an entry for, never 0: it loads as no
    // selection, and the 0 that a save writes for it shows as a change.
    const std::vector<std::uint64_t> codes = listCodeOffsets();
    // With 47 slots the codes run from 255 down to 209, so no two slots start with the same one.
    for (std::size_t i = 0; i < codes.size(); ++i)
      state.put(codes[i], {static_cast<std::uint8_t>(255 - i)});
    EditorFields fields = blankFields(state);
    ASSERT_TRUE(c.slot(fields).select(c.position));
    const auto writes = inventoryWrites(fields, state);
    EXPECT_EQ(writes.at(c.codeOffset), c.code);
    EXPECT_EQ(writes.at(c.codeOffset + 1), 9);
    // Every other list slot has no selection: its code byte becomes 0, its count stays.
    for (const std::uint64_t code : codes) {
      if (code == c.codeOffset) continue;
      SCOPED_TRACE(code);
      // A missing write maps to -1, so that it fails the comparison with 0 instead of throwing
      // from at.
      EXPECT_EQ(writes.count(code) == 1 ? writes.at(code) : -1, 0);
      EXPECT_EQ(writes.count(code + 1), 0U);
    }
  }
}

TEST(InventoryRecordTest, ZeroCodesLoadUnselectedAndSaveWritesZeroCodesOnly) {
  StateOnDisk state;
  for (std::uint64_t first : {kNormalCodes, kWeaponCodes, kArmorCodes}) {
    for (std::uint64_t n = 0; n < 23; ++n) {
      if (first != kNormalCodes && n >= 12) break;
      state.put(first + 2 * n, {0});
    }
  }
  EditorFields fields;
  Process::LoadState(fields, state.pathText());
  for (const auto& slot : fields.cboItems)
    EXPECT_FALSE(slot.hasSelection());
  for (const auto& slot : fields.cboWeapons)
    EXPECT_FALSE(slot.hasSelection());
  for (const auto& slot : fields.cboArmors)
    EXPECT_FALSE(slot.hasSelection());
  Process::SaveState(fields, state.pathText());
  const Bytes after = state.current();
  const auto changed = state.changed();
  // Writing 0 over 0 leaves no trace, so what this can catch is a count written for a slot that
  // has no selection, or a code other than 0.
  EXPECT_TRUE(std::none_of(changed.begin(), changed.end(),
                           [](std::uint64_t o) { return o >= kNormalCodes && o < kInventoryEnd; }));
  for (std::uint64_t n = 0; n < 23; ++n)
    EXPECT_EQ(after[kNormalCodes + 2 * n], 0);
}

TEST(InventoryRecordTest, SpecialItemsMagicAndMedallionsWriteOnlyWhatIsChecked) {
  struct Case {
    const char* name;
    std::vector<std::size_t> specials;
    std::vector<std::size_t> magic;
    bool medallionsOn;
    std::map<std::uint64_t, int> writes;
  };
  std::map<std::uint64_t, int> allMagic;
  // With all ten boxes checked the rank of a box is its position plus one, so the codes are 1 to
  // 10, each with a count of 9.
  for (int n = 0; n < 10; ++n) {
    allMagic[kMagicCodes + 2 * static_cast<std::uint64_t>(n)] = n + 1;
    allMagic[kMagicCodes + 2 * static_cast<std::uint64_t>(n) + 1] = 9;
  }
  std::map<std::uint64_t, int> withMedallions = allMagic;
  // The medallions have the codes 11 to 15 and a count of 7. They are written only while the
  // toggle is on and all ten magic boxes are checked; the last two cases each drop one of these
  // conditions.
  for (int n = 0; n < 5; ++n) {
    withMedallions[kMedallionCodes + 2 * static_cast<std::uint64_t>(n)] = 11 + n;
    withMedallions[kMedallionCodes + 2 * static_cast<std::uint64_t>(n) + 1] = 7;
  }
  const std::vector<std::size_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::size_t> nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::map<std::uint64_t, int> nineMagic = allMagic;
  // Box 9 is unchecked in this case, and its pair lies at 2 * 9 = 18 and at 19. The toggle is on,
  // yet no medallion write is expected.
  nineMagic.erase(kMagicCodes + 18);
  nineMagic.erase(kMagicCodes + 19);
  const Case cases[] = {
      {"special item 1", {0}, {}, false, {{kSpecialCodes, 122}, {kSpecialCodes + 1, 1}}},
      {"special item 5", {4}, {}, false, {{kSpecialCodes + 8, 126}, {kSpecialCodes + 9, 1}}},
      {"magic 3 and 6 rank 1 and 2",
       {},
       {2, 5},
       false,
       {{kMagicCodes + 4, 1}, {kMagicCodes + 5, 9}, {kMagicCodes + 10, 2}, {kMagicCodes + 11, 9}}},
      {"all magic and medallions on", {}, ten, true, withMedallions},
      {"all magic, medallions off", {}, ten, false, allMagic},
      {"nine magic, medallions on", {}, nine, true, nineMagic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateOnDisk state;
    // Zero the bytes that may be written, so that a written value that equals the
    // random byte still shows as a change.
    for (std::uint64_t o = kSpecialCodes; o < kSpecialCodes + 10; ++o)
      state.put(o, {0});
    for (std::uint64_t o = kMagicCodes; o < kInventoryEnd; ++o)
      state.put(o, {0});
    EditorFields fields = blankFields(state);
    for (std::size_t k : c.specials)
      fields.chkSItems[k] = true;
    for (std::size_t k : c.magic)
      fields.chkMagic[k] = true;
    if (c.medallionsOn) fields.cmdMed.click();
    EXPECT_EQ(flagWrites(inventoryWrites(fields, state)), c.writes);
  }
}

TEST(InventoryRecordTest, ChecksAndToggleOutliveALoadOfAnotherFile) {
  StateOnDisk first(testing::kStateSize, 1);
  StateOnDisk second(testing::kStateSize, 2);
  EditorFields fields = blankFields(first);
  fields.chkSItems[1] = true;
  // The medallions need all ten boxes; with fewer, the check of the last medallion below would
  // find no write.
  fields.chkMagic.fill(true);
  fields.cmdMed.click();
  fields.chkStatus = true;
  Process::LoadState(fields, second.pathText());
  EXPECT_TRUE(fields.chkSItems[1]);
  EXPECT_TRUE(fields.chkMagic[9]);
  EXPECT_TRUE(fields.cmdMed.isOn());
  EXPECT_TRUE(fields.chkStatus);
  Process::SaveState(fields, second.pathText());
  EXPECT_EQ(second.at(kSpecialCodes + 2, 2), (Bytes{123, 1}));
  EXPECT_EQ(second.at(kMedallionCodes + 8, 2), (Bytes{15, 7}));
  EXPECT_EQ(second.at(kStatus, 2), (Bytes{0, 0}));
  EXPECT_TRUE(first.changed().empty());
  EXPECT_TRUE(fields.cmdMed.isOn());
}

TEST(InventoryRecordTest, MagicCountsShowTheirFirstDigit) {
  StateOnDisk state;
  // A count is shown as the first digit of its decimal text: 255 gives 2, 45 gives 4 and 100 gives
  // 1, while a single digit stays as it is.
  const Bytes counts{12, 0, 9, 255, 100, 1, 7, 8, 3, 45};
  for (std::uint64_t n = 0; n < 10; ++n)
    state.put(kMagicCodes + 2 * n + 1, {counts[n]});
  EditorFields fields = blankFields(state);
  const char* shown[] = {"1", "0", "9", "2", "1", "1", "7", "8", "3", "4"};
  for (std::size_t n = 0; n < 10; ++n)
    EXPECT_EQ(fields.txtMagic[n].text(), shown[n]) << n;
  // The magic texts are never written back.
  fields.txtMagic[0].set("5");
  Process::SaveState(fields, state.pathText());
  // The count stays 12 because box 0 is unchecked; a checked box would have written 9 here.
  EXPECT_EQ(state.at(kMagicCodes + 1, 1), Bytes{12});
}

}  // namespace
}  // namespace quill
