/*
 * Builds a state whose inventory slots and stat copies have known contents, and predicts which
 * bytes a whole save of it changes. One table of slot groups and one of copy pairs drive both the
 * builder and the prediction, so the two stay in step when a table is edited. The slot list is
 * built once on first use and shared by both.
 */
#include "played_state.h"

#include <algorithm>
#include <array>

#include "fixtures.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

struct Group {
  std::uint64_t firstCode;
  std::size_t slots;
  std::uint8_t (*codeOf)(std::size_t n);
  std::vector<std::size_t> unlisted;  // the slots that hold a code without an entry
};

// Second copy, first copy, width.
struct Copy {
  std::uint64_t second;
  std::uint64_t first;
  unsigned width;
};
constexpr std::array<Copy, 4> kSecondCopies{{{kHpRightCopy, kHpRight, 2},
                                             {kLuckCopy, kLuck, 1},
                                             {kStrengthCopy, kStrength, 1},
                                             {kDefenseCopy, kDefense, 1}}};

const std::array<Group, 4>& groups() {
  static const std::array<Group, 4> kGroups{{
      {kNormalCodes,
       11,
       [](std::size_t n) { return static_cast<std::uint8_t>(n == 3 ? 30 : 16 + n); },
       {3}},
      {kScenarioCodes,
       12,
       [](std::size_t n) { return static_cast<std::uint8_t>(n == 2 ? 95 : 50 + 3 * n); },
       {2}},
      {kWeaponCodes,
       12,
       [](std::size_t n) {
         // Slots 1 and 4 leave the run 139 + n, which ends at 150 for slot 11, so 135 and 151
         // repeat no other slot's code.
         return static_cast<std::uint8_t>(n == 1 ? 135 : n == 4 ? 151 : 139 + n);
       },
       {1, 4}},
      {kArmorCodes,
       12,
       [](std::size_t n) {
         // From slot 7 on the run skips 167, which slot 2 already holds: slot 6 has 166, slot 7
         // has 168.
         return static_cast<std::uint8_t>(n == 2 ? 167 : n == 5 ? 173 : n < 7 ? 160 + n : 161 + n);
       },
       {2, 5}},
  }};
  return kGroups;
}

}  // namespace

const std::vector<HeldSlot>& playedSlots() {
  static const std::vector<HeldSlot> slots = [] {
    std::vector<HeldSlot> all;
    for (const Group& group : groups()) {
      for (std::size_t n = 0; n < group.slots; ++n) {
        const bool unlisted =
            std::find(group.unlisted.begin(), group.unlisted.end(), n) != group.unlisted.end();
        // The count cycles over the whole list, not per group: the eighth slot gets 8, the ninth
        // 1. It never reaches 9, so a save that sets 9 always changes the byte.
        all.push_back({group.firstCode + 2 * n, group.codeOf(n),
                       static_cast<std::uint8_t>(1 + all.size() % 8), !unlisted});
      }
    }
    return all;
  }();
  return slots;
}

std::vector<std::uint8_t> playedState(std::uint32_t seed) {
  auto bytes = zsnesState(kStateSize, seed);
  const auto put = [&](std::uint64_t offset, std::vector<std::uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  put(kLevel, {37});                     // level
  put(kHpLeft, {0x10, 0x27});            // HP 10000
  put(kHpRight, {0x88, 0x13});           // HP 5000
  put(kGold, {0x21, 0x43, 0x05, 0x00});  // gold 54321
  put(kMagStones, {0x21, 0x03});         // magistones 321
  // Runs after the right HP is stored, since each copy derives from its first. XOR with a nonzero
  // value makes every byte differ: 0x88 gives 0xD2.
  for (const Copy& copy : kSecondCopies) {
    for (unsigned i = 0; i < copy.width; ++i)
      bytes[copy.second + i] = static_cast<std::uint8_t>(bytes[copy.first + i] ^ 0x5A);
  }
  for (const HeldSlot& slot : playedSlots())
    put(slot.codeOffset, {slot.code, slot.count});
  return bytes;
}

// Expects bytes as playedState returns them; otherwise an entry might name a byte that already
// holds its new value.
std::map<std::uint64_t, std::uint8_t> wholeSaveChanges(const std::vector<std::uint8_t>& played) {
  std::map<std::uint64_t, std::uint8_t> changes;
  for (const Copy& copy : kSecondCopies) {
    for (unsigned i = 0; i < copy.width; ++i)
      changes[copy.second + i] = played[copy.first + i];
  }
  for (const HeldSlot& slot : playedSlots()) {
    if (slot.listed) changes[slot.codeOffset + 1] = 9;
  }
  return changes;
}

}  // namespace quill::testing
