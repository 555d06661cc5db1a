#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace quill::testing {

// One list slot of the played state: its code byte (the count byte follows it), the
// code and count it holds, and whether the slot's list has an entry for that code.
struct HeldSlot {
  std::uint64_t codeOffset;
  std::uint8_t code;
  std::uint8_t count;
  bool listed;
};

// The list slots of the played state, every one of the 47 filled, with counts 1 to 8.
// Each list has at least one slot whose code it has no entry for: the normal items 30,
// the scenario items 95, the weapons 135 and 151, the armors 167 and 173.
const std::vector<HeldSlot>& playedSlots();

// A state as a game in progress leaves it, the rest seeded random bytes: the hero's
// stats within their limits, the slots above, and second copies of the right HP box,
// luck, strength and defense that differ from their first copies (the game keeps them
// apart between fights).
std::vector<std::uint8_t> playedState(std::uint32_t seed);

// Every byte that the window's whole save of the played state, with nothing edited,
// writes with a new value: each second copy becomes its first copy, the count of each
// listed slot becomes 9. The slots without an entry keep their code and their count.
std::map<std::uint64_t, std::uint8_t> wholeSaveChanges(const std::vector<std::uint8_t>& played);

}  // namespace quill::testing
