#include <algorithm>

#include "formats/layers.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

// The state of bsnes v115, as its libretro core writes it: "BST1", the state's size, the
// serializer's version text and a description, then the system in the order bsnes
// serializes it: two flags, the random generator, the cartridge's battery RAM, the CPU's
// registers, its thread and its PPU counter, and then WRAM. The core loads a state only
// when its size and version are its own, but nothing in the state names the size of the
// battery RAM that puts WRAM in its place: that size is the one, and the only one, at
// which the CPU's fields after it hold what a CPU holds. The bsnes-hd beta core writes the
// same layout under the version text "114.2", which stays as it is.
constexpr std::string_view kMagic = "BST1";
constexpr std::size_t kSizeAt = 4;
constexpr std::size_t kVersionAt = 8;
constexpr std::string_view kVersions[] = {"115.1", "114.2"};
constexpr std::size_t kVersionSize = 16;
constexpr std::size_t kDescriptionAt = kVersionAt + kVersionSize;
constexpr std::size_t kDescriptionSize = 512;
constexpr std::size_t kFlagsAt = kDescriptionAt + kDescriptionSize;  // synchronize, fast PPU
constexpr std::size_t kEntropyAt = kFlagsAt + 2;
constexpr std::size_t kSramAt = kEntropyAt + 20;  // the generator: entropy, state, increment

// Where the CPU's fields lie after the battery RAM: its registers (48 bytes, with the
// status flags and the mode bits one byte each), its thread (frequency, clock) and its PPU
// counter (interlace and field, one byte each, then six counts), and WRAM.
constexpr std::size_t kCpuFlagsAfterSram = 17;
constexpr std::size_t kCpuFlagsSize = 12;
constexpr std::size_t kFrequencyAfterSram = 48;
constexpr std::size_t kCounterAfterSram = kFrequencyAfterSram + 12;
constexpr std::size_t kWramAfterSram = kCounterAfterSram + 26;
// The CPU's version follows WRAM.
constexpr std::size_t kCpuVersionAfterWram = kWramSize;
constexpr std::uint32_t kNtscClock = 21477272;

// bsnes-mercury writes its serializer version where bsnes v115 writes the state's size.
constexpr std::uint32_t kMercuryVersion = 27;

bool isFlag(std::uint8_t byte) {
  return byte <= 1;
}

// Whether the CPU's fields lie as they do after sram bytes of battery RAM.
bool cpuFollows(Bytes state, std::size_t sram) {
  const std::size_t cpu = kSramAt + sram;
  if (state.size() < cpu + kWramAfterSram + kCpuVersionAfterWram + 4) return false;
  const Bytes flags = state.subspan(cpu + kCpuFlagsAfterSram, kCpuFlagsSize);
  const std::uint32_t cpuVersion = le32(state, cpu + kWramAfterSram + kCpuVersionAfterWram);
  return std::all_of(flags.begin(), flags.end(), isFlag) &&
         le32(state, cpu + kFrequencyAfterSram) == kNtscClock &&
         isFlag(state[cpu + kCounterAfterSram]) && isFlag(state[cpu + kCounterAfterSram + 1]) &&
         (cpuVersion == 1 || cpuVersion == 2);
}

class BsnesLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "bsnes"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "bsnes v115 state"; }
  // Every "BST1" state that is neither bsnes-mercury's nor ares's (the table asks those
  // first) is claimed here, so that one of no version known is refused, saying so, rather
  // than taken for a file of no known kind.
  bool claims(Bytes head) const override {
    return startsWith(head, kMagic) && (head.size() < 8 || le32(head, kSizeAt) != kMercuryVersion);
  }

  Status decode(Bytes state, std::size_t, Unpacked& unpacked) const override {
    if (state.size() < kSramAt) return Status::failure("the bsnes header ends early");
    const Bytes version = state.subspan(kVersionAt, kVersionSize);
    const bool known =
        std::any_of(std::begin(kVersions), std::end(kVersions), [&](std::string_view text) {
          return startsWith(version, text) && allZero(version.subspan(text.size()));
        });
    if (!known) {
      return Status::failure(
          "its header is neither bsnes-mercury's (serializer version 27) nor bsnes v115's "
          "(version 115.1) nor bsnes-hd's (version 114.2): " +
          (isZeroPaddedText(version)
               ? "it names the version '" + std::string(textIn(version)) +
                     "' (a state of another bsnes version)"
               : std::string("its version field is not a text padded with zeros")));
    }
    const std::uint32_t size = le32(state, kSizeAt);
    if (size != state.size()) {
      return Status::failure("a bsnes v115 state that names its size as " + std::to_string(size) +
                             " bytes holds " + std::to_string(state.size()));
    }
    const Bytes description = state.subspan(kDescriptionAt, kDescriptionSize);
    const std::size_t textSize = textIn(description).size();
    if (textSize == description.size() || !allZero(description.subspan(textSize))) {
      return Status::failure("its description is not a text padded with zeros" +
                             at(kDescriptionAt));
    }
    if (!isFlag(state[kFlagsAt]) || !isFlag(state[kFlagsAt + 1])) {
      return Status::failure("its flags are not 0 or 1" + at(kFlagsAt));
    }
    if (le32(state, kEntropyAt) > 2) {
      return Status::failure("its entropy setting is none of bsnes's three" + at(kEntropyAt));
    }
    std::vector<std::size_t> fits;
    for (const std::size_t sram : kBatteryRamSizes) {
      if (cpuFollows(state, sram)) fits.push_back(sram);
    }
    if (fits.empty()) {
      return Status::failure(
          "in a bsnes v115 state of " + std::to_string(state.size()) +
          " bytes, no battery RAM of 0 or a power of two KiB up to 512 is followed by an NTSC "
          "console's CPU (a PAL console's state, or one damaged)");
    }
    if (fits.size() > 1) {
      return Status::failure("a bsnes v115 state whose CPU fits after " + std::to_string(fits[0]) +
                             " and after " + std::to_string(fits[1]) +
                             " bytes of battery RAM, which puts its WRAM in no one place");
    }
    unpacked.innerStart = kSramAt + fits.front() + kWramAfterSram;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

const FormatLayer& bsnesLayer() {
  static const BsnesLayer layer;
  return layer;
}

}  // namespace quill
