#include <algorithm>
#include <array>

#include "formats/format_layer.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

// The state of ares's Super Famicom core, as ares writes it to its slots (ROM.bs1 to
// ROM.bs9): the raw serializer, uncompressed and without a checksum. "BST1", a flag that
// says whether the state was taken at a synchronised point, the serializer's version text
// (16 bytes) and a description (512 bytes, zeros); from version 127 on one byte more, the
// PPU's "accurate" setting. Then the system in the order ares serializes it: the random
// generator (u32 entropy, u64 state, u64 increment), the cartridge's battery RAM, the
// CPU (98 bytes: its registers, its thread's frequency, scalar and clock, its PPU counter)
// and WRAM. Nothing in the state names the size of the battery RAM, and the state's size
// grows with coprocessors and controllers: that size is the one, and the only one, at
// which the CPU's thread frequency after it is an NTSC console's.
constexpr std::string_view kMagic = "BST1";
constexpr std::size_t kSynchronizeAt = 4;
constexpr std::size_t kVersionAt = 5;
constexpr std::size_t kVersionSize = 16;
constexpr std::size_t kDescriptionAt = kVersionAt + kVersionSize;
constexpr std::size_t kDescriptionSize = 512;
constexpr std::size_t kHeaderSize = kDescriptionAt + kDescriptionSize;  // 533
constexpr std::size_t kRandomSize = 20;

// The serializer versions of ares's Super Famicom core, which its loader compares as text,
// and whether the version writes the PPU's byte after the description (ares 127 and
// later). Between these versions nothing before WRAM moved but that byte.
struct Version {
  std::string_view text;
  bool accurateByte;
};
constexpr std::array<Version, 13> kVersions{{
    {"120", false},
    {"121", false},
    {"123.1", false},
    {"125", false},  // ares 125 and 126
    {"127", true},
    {"128", true},
    {"129", true},
    {"130", true},
    {"131", true},
    {"v131", true},
    {"v143.1", true},
    {"v144", true},
    {"v146", true},
}};

// Where the CPU's fields lie after the battery RAM: its registers (48 bytes), its
// thread's frequency, scalar and clock (u64 each), its PPU counter, and then WRAM.
constexpr std::size_t kFrequencyAfterSram = 48;
constexpr std::size_t kWramAfterSram = 98;
constexpr std::uint64_t kNtscFrequency = 21477273;

// Whether a fixed field holds a text of one byte or more, padded with zeros, as far as
// the field is there.
bool isPaddedText(Bytes field) {
  return !textIn(field).empty() && isZeroPaddedText(field);
}

std::string versionList() {
  std::string list;
  for (const Version& version : kVersions) {
    if (!list.empty()) list += version.text == kVersions.back().text ? " and " : ", ";
    list += version.text;
  }
  return list;
}

class AresLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "ares"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view article() const override { return "an"; }
  std::string_view noun() const override { return "ares state"; }
  // bsnes-mercury and bsnes v115 begin their states with "BST1" too, and then a u32 (the
  // serializer's version, the state's size): ares writes a flag of 0 or 1 there and its
  // version text right after it, where theirs hold the rest of that u32 and a zero.
  bool claims(Bytes head) const override {
    return startsWith(head, kMagic) && head.size() > kVersionAt && head[kSynchronizeAt] <= 1 &&
           isPaddedText(head.subspan(kVersionAt, std::min(head.size() - kVersionAt, kVersionSize)));
  }

  Status decode(Bytes state, std::size_t, Unpacked& unpacked) const override {
    if (state.size() < kHeaderSize + 1 + kRandomSize)
      return Status::failure("its header ends early");
    const Bytes field = state.subspan(kVersionAt, kVersionSize);
    if (!isPaddedText(field))
      return Status::failure("its version field is not a text padded with zeros" + at(kVersionAt));
    const std::string text(textIn(field));
    const auto version = std::find_if(kVersions.begin(), kVersions.end(),
                                      [&](const Version& v) { return v.text == text; });
    if (version == kVersions.end()) {
      return Status::failure("its serializer version '" + text +
                             "' is none that ares wrote: " + versionList());
    }
    const std::string which = "a version " + text + " state";
    if (!allZero(state.subspan(kDescriptionAt, kDescriptionSize)))
      return Status::failure(which + " whose description is not zeros" + at(kDescriptionAt));
    if (version->accurateByte && state[kHeaderSize] > 1) {
      return Status::failure(which + " whose PPU setting is not 0 or 1" + at(kHeaderSize));
    }
    const std::size_t random = kHeaderSize + (version->accurateByte ? 1 : 0);
    if (le32(state, random) > 2) {
      return Status::failure(which + " whose entropy setting is none of ares's three" + at(random));
    }
    const std::size_t sramAt = random + kRandomSize;
    std::vector<std::size_t> fits;
    for (const std::size_t sram : kBatteryRamSizes) {
      const std::size_t frequency = sramAt + sram + kFrequencyAfterSram;
      if (state.size() >= sramAt + sram + kWramAfterSram + kWramSize &&
          le64(state, frequency) == kNtscFrequency) {
        fits.push_back(sram);
      }
    }
    if (fits.empty()) {
      return Status::failure(which + " of " + std::to_string(state.size()) +
                             " bytes in which no battery RAM of 0 or a power of two KiB up to "
                             "512 is followed by an NTSC console's CPU and its WRAM: a PAL "
                             "console's state, or one damaged or cut short");
    }
    if (fits.size() > 1) {
      return Status::failure(which + " whose CPU fits after " + std::to_string(fits[0]) +
                             " and after " + std::to_string(fits[1]) +
                             " bytes of battery RAM, which puts its WRAM in no one place");
    }
    unpacked.innerStart = sramAt + fits.front() + kWramAfterSram;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

const FormatLayer& aresLayer() {
  static const AresLayer layer;
  return layer;
}

}  // namespace quill
