/*
 * Pins the four inventory lists from two sides: which codes each one names, and how each entry
 * reads. The first tests compare EntryForCode with a table of code runs and then go from entry to
 * code and back, and the later ones compare the texts with a full copy of the lists. The tables
 * are written out by hand rather than derived from the lists, so a changed entry shows up as a
 * failure, and a change made on purpose has to be made here too.
 */
#include "record/inventory_lists.h"

#include <gtest/gtest.h>

#include <set>

namespace quill {
namespace {

// What a list should hold, described by its codes alone. Positions run on across a gap in the
// codes: weapons 128 to 134 take positions 0 to 6, so 136 follows at 7 although 135 is missing.
struct ListCase {
  const InventoryList* list;
  std::size_t size;
  // Each run of consecutive codes: first code, last code, and the position of the first.
  std::vector<std::array<int, 3>> runs;
};

// The runs add up to the sizes: for the weapons 7 + 2 + 12 + 4 = 25, for the armors 7 + 5 + 9 =
// 21.
const ListCase kCases[] = {
    {&kNormalItemsList, 11, {{16, 26, 0}}},
    {&kScenarioItemsList, 45, {{50, 94, 0}}},
    {&kWeaponsList, 25, {{128, 134, 0}, {136, 137, 7}, {139, 150, 9}, {156, 159, 21}}},
    {&kArmorsList, 21, {{160, 166, 0}, {168, 172, 7}, {174, 182, 12}}},
};

TEST(InventoryListsTest, EveryCodeFindsItsRunPositionAndEveryGapFindsNone) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(std::string(c.list->name()));
    ASSERT_EQ(c.list->size(), c.size);
    // An int, because a std::uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int code = 0; code <= 255; ++code) {
      SCOPED_TRACE(code);
      // Stays empty for a code in a gap or outside the list. Otherwise the distance into the run
      // is added to the run's first position: weapon 141 gives 141 - 139 + 9 = 11.
      std::optional<std::size_t> expected;
      for (const auto& run : c.runs) {
        if (code >= run[0] && code <= run[1])
          expected = static_cast<std::size_t>(code - run[0] + run[2]);
      }
      EXPECT_EQ(EntryForCode(*c.list, static_cast<std::uint8_t>(code)), expected);
    }
  }
}

TEST(InventoryListsTest, EntryCodeAndEntryForCodeAreInverseOnEveryEntry) {
  // Lives outside both loops, so a code that appears in two lists is caught as well as one
  // repeated within a list.
  std::set<int> seen;
  std::size_t total = 0;
  for (const ListCase& c : kCases) {
    for (std::size_t position = 0; position < c.list->size(); ++position) {
      const std::string_view entry = c.list->entries()[position];
      SCOPED_TRACE(std::string(entry));
      // EntryCode gives a double. The codes are small whole numbers, which a double holds exactly,
      // so comparing it and casting it to an integer lose nothing.
      const double code = EntryCode(entry);
      EXPECT_EQ(code, c.list->codeAt(position));
      EXPECT_EQ(EntryForCode(*c.list, static_cast<std::uint8_t>(code)), position);
      // No code belongs to two lists.
      EXPECT_TRUE(seen.insert(static_cast<int>(code)).second);
      ++total;
    }
  }
  // 11 + 45 + 25 + 21 entries.
  EXPECT_EQ(total, 102U);
}

// Every entry of the four lists, in order, as a player reads them.
const struct {
  const InventoryList* list;
  // The views point into string literals, which live as long as the program.
  std::vector<std::string_view> entries;
} kAllEntries[] = {
    {&kNormalItemsList,
     {"16-S. Bulb", "17-M. Bulb", "18-L. Bulb", "19-P. Cure", "20-Stardew", "21-Serum",
      "22-H. Water", "23-STR Potion", "24-DEF Potion", "25-Luck Potion", "26-Life Potion"}},
    {&kScenarioItemsList, {"50-Crystal Thread",  "51-Snowgrass Leaf", "52-Red Scarf",
                           "53-Holy Seal",       "54-Protect Bell",   "55-Sapphire",
                           "56-Black Opal",      "57-Ruby",           "58-Topaz",
                           "59-Portrait",        "60-Sleep Potion",   "61-Jail Key",
                           "62-Tower Key",       "63-Ra Dewdrop",     "64-Royal Letter",
                           "65-Heaven Statue",   "66-Grass Whistle",  "67-Dog Whistle",
                           "68-Airplane Parts",  "69-Grenade",        "70-Beeper",
                           "71-Tranciever",      "72-Time Bomb",      "73-Magic Anchor",
                           "74-Engagement Ring", "75-Sewer Key",      "76-Star Stone",
                           "77-Powered Gear",    "78-Fancy Cloths",   "79-Matis's Painting",
                           "80-Mushroom",        "81-Wine",           "82-Tasty Meat",
                           "83-Camera",          "84-Apartment Key",  "85-Crystal",
                           "86-Tinned Sardines", "87-Airfield Plans", "88-Ginseng",
                           "89-Sleepless Seal",  "90-Pretty Flowers", "91-Feaver Medicine",
                           "92-Tin Sheet",       "93-Nirlake Letter", "94-Log"}},
    {&kWeaponsList,
     {"128-Hex Rod",  "129-CrySpear", "130-Ra Spear", "131-RocSpear", "132-Sticker",
      "133-Neo Fang", "134-Ice Pick", "136-BrnzPike", "137-LightRod", "139-SlvrPike",
      "140-FirePike", "141-Trident",  "142-SoulWand", "143-ThunPike", "144-SeaSpear",
      "145-GeoStaff", "146-DrgnPike", "147-3PartRod", "148-LghtPike", "149-Fauchard",
      "150-X-Spear",  "156-HeroPike", "157-EnbuPike", "158-AlphaRod", "159-BlockRod"}},
    {&kArmorsList, {"160-Cloths",   "161-Leather",  "162-LeafSuit", "163-Ra Armor", "164-Bird Suit",
                    "165-Fur Coat", "166-Ice Suit", "168-MonkRobe", "169-NiceSuit", "170-RingMail",
                    "171-SlvrVest", "172-VestArmr", "174-SlvrArmr", "175-PoshSuit", "176-KungFuGi",
                    "177-DrgnMail", "178-SoulArmr", "179-HolySuit", "180-KingArmr", "181-RedArmr",
                    "182-Rags"}},
};

// Compares whole lists at once, so a missing, an extra or a swapped entry fails as surely as a
// misspelt one.
TEST(InventoryListsTest, EveryEntryReadsExactly) {
  for (const auto& expected : kAllEntries) {
    SCOPED_TRACE(std::string(expected.list->name()));
    const auto entries = expected.list->entries();
    // Copied into a vector so that both sides have the same type and gtest can compare and print
    // them.
    EXPECT_EQ(std::vector<std::string_view>(entries.begin(), entries.end()), expected.entries);
  }
}

// Goes from a code to its text, the way a stored byte becomes an entry. The rows take in the ends
// of lists and the first codes after a gap, such as 139, 156, 168 and 174, where a wrong offset
// would show.
TEST(InventoryListsTest, EntriesReadExactly) {
  const struct {
    const InventoryList* list;
    std::uint8_t code;
    const char* entry;
  } cases[] = {
      {&kNormalItemsList, 16, "16-S. Bulb"},
      {&kNormalItemsList, 26, "26-Life Potion"},
      {&kScenarioItemsList, 50, "50-Crystal Thread"},
      {&kScenarioItemsList, 79, "79-Matis's Painting"},
      {&kScenarioItemsList, 94, "94-Log"},
      {&kWeaponsList, 139, "139-SlvrPike"},
      {&kWeaponsList, 147, "147-3PartRod"},
      {&kWeaponsList, 150, "150-X-Spear"},
      {&kWeaponsList, 156, "156-HeroPike"},
      {&kArmorsList, 168, "168-MonkRobe"},
      {&kArmorsList, 174, "174-SlvrArmr"},
      {&kArmorsList, 181, "181-RedArmr"},
      {&kArmorsList, 182, "182-Rags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto position = EntryForCode(*c.list, c.code);
    // Must be an ASSERT: dereferencing an empty optional below would be undefined behaviour.
    ASSERT_TRUE(position);
    EXPECT_EQ(c.list->entries()[*position], c.entry);
  }
  // The number ends at the first dash, and the second one plays no part.
  EXPECT_EQ(EntryCode("150-X-Spear"), 150);
  EXPECT_EQ(EntryCode(""), 0);
}

}  // namespace
}  // namespace quill
