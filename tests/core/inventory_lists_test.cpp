#include "inventory_lists.h"

#include <gtest/gtest.h>

#include <set>

namespace quill {
namespace {

struct ListCase {
  const InventoryList* list;
  std::size_t size;
  // Each run of consecutive codes: first code, last code, and the position of the first.
  std::vector<std::array<int, 3>> runs;
};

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
    for (int code = 0; code <= 255; ++code) {
      SCOPED_TRACE(code);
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
  std::set<int> seen;
  std::size_t total = 0;
  for (const ListCase& c : kCases) {
    for (std::size_t position = 0; position < c.list->size(); ++position) {
      const std::string_view entry = c.list->entries()[position];
      SCOPED_TRACE(std::string(entry));
      const double code = EntryCode(entry);
      EXPECT_EQ(code, c.list->codeAt(position));
      EXPECT_EQ(EntryForCode(*c.list, static_cast<std::uint8_t>(code)), position);
      // No code belongs to two lists.
      EXPECT_TRUE(seen.insert(static_cast<int>(code)).second);
      ++total;
    }
  }
  EXPECT_EQ(total, 102U);
}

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
    ASSERT_TRUE(position);
    EXPECT_EQ(c.list->entries()[*position], c.entry);
  }
  EXPECT_EQ(EntryCode("150-X-Spear"), 150);
  EXPECT_EQ(EntryCode(""), 0);
}

}  // namespace
}  // namespace quill
