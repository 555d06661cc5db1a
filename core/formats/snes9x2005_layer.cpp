#include <algorithm>

#include "formats/layers.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

// The state of the snes9x2005 cores (snes9x2005 and snes9x2005 plus, which RetroArch runs
// on small machines): no magic and no version, but the core's C structures copied as
// they lie in memory (the CPU's, the CPU's internals, the PPU's and the eight DMA
// channels'), then VRAM, WRAM, 128 KiB of battery RAM whatever the cartridge holds, the
// registers and the sound processor's state; the core loads a state only of its own size.
// As 64-bit x86 and ARM builds lay the structures out, WRAM starts at 68684 and the whole
// is 562192 bytes (564544 with plus's sound processor); a build that lays them out
// otherwise (32-bit ARM) writes another size, which is not read. With no magic, a state
// is known by its size and by the fields of the structures that the core's source fixes.
constexpr std::size_t kWramAt = 68684;

// The CPU's structure: its flags (bools, 0 or 1) at 4, 5, 7 and 8, its count of lines
// (a long) at 72, its memory speed and twice that (longs) at 80 and 88.
constexpr std::size_t kCpuFlags[] = {4, 5, 7, 8};
constexpr std::size_t kLineAt = 72;
constexpr std::uint64_t kMostLines = 312;  // a PAL console's
constexpr std::size_t kMemSpeedAt = 80;
constexpr std::size_t kMemSpeedTwiceAt = 88;
// The CPU's internals follow (64 bytes) with the pointer to its opcode table at 8 and its
// "executing" bool at 36.
constexpr std::size_t kInternalsAt = 128;
constexpr std::size_t kOpcodesAt = kInternalsAt + 8;
constexpr std::size_t kExecutingAt = kInternalsAt + 36;
// The PPU's (2780 bytes): the BG mode at 0, the brightness at 2, the screen's height at
// 2154.
constexpr std::size_t kPpuAt = kInternalsAt + 64;
constexpr std::size_t kScreenHeightAt = kPpuAt + 2154;
// The eight DMA channels (22 bytes each): three bools, then the transfer mode.
constexpr std::size_t kDmaAt = kPpuAt + 2780;
constexpr std::size_t kDmaSize = 22;
static_assert(kDmaAt + 8 * kDmaSize == kSnes9x2005StructuresSize);
constexpr std::size_t kStateSize = 562192;
constexpr std::size_t kPlusStateSize = 564544;

bool isFlag(std::uint8_t byte) {
  return byte <= 1;
}

// What does not hold of the core's structures, or nothing; state holds them whole.
std::string structuresMisfit(Bytes state) {
  if (!std::all_of(std::begin(kCpuFlags), std::end(kCpuFlags),
                   [&](std::size_t at) { return isFlag(state[at]); })) {
    return "the CPU's flags are not 0 or 1";
  }
  if (le64(state, kLineAt) >= kMostLines) return "the CPU's line is past a frame's last";
  const std::uint64_t speed = le64(state, kMemSpeedAt);
  if (speed == 0 || speed > 255 || le64(state, kMemSpeedTwiceAt) != 2 * speed)
    return "the CPU's memory speed and twice it do not agree";
  // A pointer into the core's memory: a user-space address of a 64-bit process.
  const std::uint64_t opcodes = le64(state, kOpcodesAt);
  if (opcodes == 0 || opcodes >> 47U != 0) return "the CPU's opcode table is no 64-bit pointer";
  if (!isFlag(state[kExecutingAt])) return "the CPU's executing flag is not 0 or 1";
  if (state[kPpuAt] > 7) return "the PPU's BG mode is none of 0 to 7";
  if (state[kPpuAt + 2] > 15) return "the PPU's brightness is past 15";
  const std::uint16_t height = le16(state, kScreenHeightAt);
  if (height != 224 && height != 239) return "the PPU's screen height is neither 224 nor 239";
  for (std::size_t channel = 0; channel < 8; ++channel) {
    const std::size_t at = kDmaAt + channel * kDmaSize;
    if (!isFlag(state[at]) || !isFlag(state[at + 1]) || !isFlag(state[at + 2]) ||
        state[at + 3] > 7) {
      return "the DMA channel " + std::to_string(channel) + "'s settings are none a channel has";
    }
  }
  return {};
}

class Snes9x2005Layer final : public FormatLayer {
 public:
  constexpr Snes9x2005Layer(std::string_view name, std::string_view noun, std::size_t size)
      : m_name(name), m_noun(noun), m_size(size) {}
  std::string_view name() const override { return m_name; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return m_noun; }
  // With no magic, the claim is the state's size; the bytes are all here, a wrapper's or a
  // compression's inner bytes or a whole file that bareSnes9x2005Layer took by its head.
  bool claims(Bytes state) const override { return state.size() == m_size; }

  Status decode(Bytes state, std::size_t, Unpacked& unpacked) const override {
    if (state.size() != m_size) {
      return Status::failure("a " + std::string(m_noun) + " is " + std::to_string(m_size) +
                             " bytes, not " + std::to_string(state.size()));
    }
    if (const std::string misfit = structuresMisfit(state); !misfit.empty()) {
      return Status::failure("in " + std::to_string(m_size) + " bytes that would be a " +
                             std::string(m_noun) + ", " + misfit);
    }
    unpacked.innerStart = kWramAt;
    unpacked.innerSize = kWramSize;
    return {};
  }

 private:
  std::string_view m_name;
  std::string_view m_noun;
  std::size_t m_size;
};

}  // namespace

const FormatLayer& snes9x2005Layer() {
  static const Snes9x2005Layer layer("snes9x2005", "snes9x2005 state", kStateSize);
  return layer;
}

const FormatLayer& snes9x2005PlusLayer() {
  static const Snes9x2005Layer layer("snes9x2005-plus", "snes9x2005 plus state", kPlusStateSize);
  return layer;
}

bool hasSnes9x2005StateSize(std::uint64_t fileSize) {
  return fileSize == kStateSize || fileSize == kPlusStateSize;
}

const FormatLayer* bareSnes9x2005Layer(Bytes head, std::uint64_t fileSize) {
  if (!hasSnes9x2005StateSize(fileSize) || head.size() < kSnes9x2005StructuresSize) return nullptr;
  if (!structuresMisfit(head.first(kSnes9x2005StructuresSize)).empty()) return nullptr;
  return fileSize == kStateSize ? &snes9x2005Layer() : &snes9x2005PlusLayer();
}

}  // namespace quill
