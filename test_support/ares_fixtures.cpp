/*
 * Builds an ares state by filling a buffer with seeded random bytes and then writing over the
 * parts that need fixed values. aresWramAt anchors the layout: aresStateOf counts back from WRAM
 * to the CPU and the random generator, so both must be given the same version.
 */
#include "ares_fixtures.h"

#include <algorithm>

#include "fixtures.h"

namespace quill::testing {
namespace {

// The bytes that follow WRAM in ares 126's state of our plain cartridge: the SMP, the
// PPU, the DSP and the rest.
constexpr std::size_t kTailSize = 265948 - 651 - 128 * 1024;

bool writesPpuByte(std::string_view version) {
  return version != "120" && version != "121" && version != "123.1" && version != "125";
}

void putLe(ByteVector& bytes, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
}

}  // namespace

std::size_t aresWramAt(std::size_t sramSize, std::string_view version) {
  return 651 + (writesPpuByte(version) ? 1 : 0) + sramSize;
}

ByteVector aresStateOf(std::size_t sramSize, std::span<const std::uint8_t> wram, std::uint32_t seed,
                       std::string_view version) {
  const std::size_t wramAt = aresWramAt(sramSize, version);
  ByteVector state = randomBytes(wramAt + wram.size() + kTailSize, seed);
  // sramSize cancels out: version 125 gives 651 - 98 - 20 = 533, which is 4 + 1 + 16 + 512, and
  // version 127 gives 534, so the fill below also zeroes the PPU's byte.
  const std::size_t random = wramAt - 98 - sramSize - 20;
  std::fill(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(random), 0);
  std::copy_n("BST1", 4, state.begin());
  state[4] = 1;
  std::copy(version.begin(), version.end(), state.begin() + 5);
  putLe(state, random, 1, 4);
  putLe(state, wramAt - 98 + 48, 21477273, 8);
  std::copy(wram.begin(), wram.end(), state.begin() + static_cast<std::ptrdiff_t>(wramAt));
  return state;
}

}  // namespace quill::testing
