#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quill {

// One of the four fixed code lists of the inventory drop-downs. An entry is its code in
// decimal digits, a "-", then its name; the codes ascend and fit in one byte.
class InventoryList {
 public:
  template <std::size_t N>
  consteval InventoryList(std::string_view name, const std::array<std::string_view, N>& entries)
      : m_name(name), m_entries(entries) {
    int previous = -1;
    for (std::size_t i = 0; i < N; ++i) {
      const int code = leadingCode(entries[i]);
      if (code <= previous || code > 255) listRuleBroken("list codes must ascend within one byte");
      previous = code;
      m_codes[i] = static_cast<std::uint8_t>(code);
      m_positionByCode[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(i + 1);
    }
  }

  std::string_view name() const { return m_name; }
  std::span<const std::string_view> entries() const { return m_entries; }
  std::size_t size() const { return m_entries.size(); }
  std::uint8_t codeAt(std::size_t position) const { return m_codes.at(position); }

  // The position of the entry carrying this code, or none.
  std::optional<std::size_t> positionOf(std::uint8_t code) const {
    const std::uint8_t slot = m_positionByCode[code];
    if (slot == 0) return std::nullopt;
    return std::size_t{slot} - 1U;
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;

  // Not usable in a constant expression, so a list that breaks its own rules fails to
  // compile, naming the rule; the lists are built only at compile time.
  static void listRuleBroken(const char* /*rule*/) {}

  static constexpr int leadingCode(std::string_view entry) {
    int code = 0;
    std::size_t i = 0;
    for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i)
      code = code * 10 + (entry[i] - '0');
    if (i == 0 || i >= entry.size() || entry[i] != '-')
      listRuleBroken("an entry starts with its code and a -");
    return code;
  }

  std::string_view m_name;
  std::span<const std::string_view> m_entries;
  std::array<std::uint8_t, kMaxEntries> m_codes{};
  std::array<std::uint8_t, 256> m_positionByCode{};  // position + 1; 0 means no entry
};

inline constexpr std::array<std::string_view, 11> kNormalItemEntries{
    "16-S. Bulb",  "17-M. Bulb",    "18-L. Bulb",    "19-P. Cure",     "20-Stardew",     "21-Serum",
    "22-H. Water", "23-STR Potion", "24-DEF Potion", "25-Luck Potion", "26-Life Potion",
};

inline constexpr std::array<std::string_view, 45> kScenarioItemEntries{
    "50-Crystal Thread",  "51-Snowgrass Leaf", "52-Red Scarf",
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
    "92-Tin Sheet",       "93-Nirlake Letter", "94-Log",
};

// The weapon codes 135, 138 and 151 to 155 have no entry.
inline constexpr std::array<std::string_view, 25> kWeaponEntries{
    "128-Hex Rod",  "129-CrySpear", "130-Ra Spear", "131-RocSpear", "132-Sticker",
    "133-Neo Fang", "134-Ice Pick", "136-BrnzPike", "137-LightRod", "139-SlvrPike",
    "140-FirePike", "141-Trident",  "142-SoulWand", "143-ThunPike", "144-SeaSpear",
    "145-GeoStaff", "146-DrgnPike", "147-3PartRod", "148-LghtPike", "149-Fauchard",
    "150-X-Spear",  "156-HeroPike", "157-EnbuPike", "158-AlphaRod", "159-BlockRod",
};

// The armor codes 167 and 173 have no entry.
inline constexpr std::array<std::string_view, 21> kArmorEntries{
    "160-Cloths",   "161-Leather",  "162-LeafSuit", "163-Ra Armor", "164-Bird Suit", "165-Fur Coat",
    "166-Ice Suit", "168-MonkRobe", "169-NiceSuit", "170-RingMail", "171-SlvrVest",  "172-VestArmr",
    "174-SlvrArmr", "175-PoshSuit", "176-KungFuGi", "177-DrgnMail", "178-SoulArmr",  "179-HolySuit",
    "180-KingArmr", "181-RedArmr",  "182-Rags",
};

inline constexpr InventoryList kNormalItemsList{"normal items", kNormalItemEntries};
inline constexpr InventoryList kScenarioItemsList{"scenario items", kScenarioItemEntries};
inline constexpr InventoryList kWeaponsList{"weapons", kWeaponEntries};
inline constexpr InventoryList kArmorsList{"armors", kArmorEntries};

// The code of an entry: the leading number of its text (0 for the empty text).
double EntryCode(std::string_view text);

// The position of the entry of the list whose code is this byte, or none.
std::optional<std::size_t> EntryForCode(const InventoryList& list, std::uint8_t code);

}  // namespace quill
