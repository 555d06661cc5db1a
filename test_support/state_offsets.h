#pragma once

// Where a state of the ZSNES layout keeps what the editor reads and writes, written here
// once for every test and fixture, independently of the record's own tables, so that a
// wrong offset in the product shows against these. A value of more than one byte is
// stored lowest byte first; the width of each is given beside it.

#include <cstdint>

namespace quill::testing::offsets {

// The console's work RAM begins here; every offset below lies inside it, at its WRAM
// address plus this ($7E:0656 for the level).
inline constexpr std::uint64_t kZsnesWram = 3091;

// The hero record.
inline constexpr std::uint64_t kLevel = 4713;         // one byte
inline constexpr std::uint64_t kHpLeft = 4714;        // two bytes: the left HP box
inline constexpr std::uint64_t kPlusStrength = 4716;  // one byte
inline constexpr std::uint64_t kPlusDefense = 4718;   // one byte
inline constexpr std::uint64_t kHpRight = 4720;       // two bytes: the right HP box
inline constexpr std::uint64_t kDefense = 4722;       // one byte
inline constexpr std::uint64_t kStrength = 4725;      // one byte
inline constexpr std::uint64_t kLuck = 4729;          // one byte
inline constexpr std::uint64_t kStatus = 4736;        // two bytes, cleared for a sound hero
inline constexpr std::uint64_t kGold = 4775;          // four bytes of binary-coded decimal
// The second copies of the right HP box, luck, strength and defense.
inline constexpr std::uint64_t kHpRightCopy = 4783;   // two bytes
inline constexpr std::uint64_t kLuckCopy = 4785;      // one byte
inline constexpr std::uint64_t kStrengthCopy = 4787;  // one byte
inline constexpr std::uint64_t kDefenseCopy = 4789;   // one byte
inline constexpr std::uint64_t kMagStones = 5120;     // two bytes of binary-coded decimal

// The inventory: the first code byte of each group. Slot n of a group has its code byte
// at the group's offset + 2n and its count byte right after it.
inline constexpr std::uint64_t kNormalCodes = 101395;     // 11 normal item slots
inline constexpr std::uint64_t kScenarioCodes = 101417;   // 12 scenario item slots
inline constexpr std::uint64_t kSpecialCodes = 101449;    // 5 special item slots
inline constexpr std::uint64_t kWeaponCodes = 101459;     // 12 weapon slots
inline constexpr std::uint64_t kArmorCodes = 101491;      // 12 armor slots
inline constexpr std::uint64_t kMagicCodes = 101523;      // 10 magic slots
inline constexpr std::uint64_t kMedallionCodes = 101543;  // 5 medallion slots
inline constexpr std::uint64_t kInventoryEnd = 101553;    // one past the last count byte

}  // namespace quill::testing::offsets
