#include <algorithm>
#include <array>

#include "formats/layers.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

// The state of bsnes-mercury (a fork of bsnes v094), as Debian's libretro cores of it
// write it: a 600-byte header ("BST1", the serializer version, the ROM's SHA-256 in hex,
// a description and the profile's name), the cartridge's battery RAM, and then the rest
// of the system, whose size each profile fixes. The core checks only the version and the
// profile when it loads a state, so a state of another size or for another cartridge
// loads and then reads its WRAM at the wrong place: here every one of those must fit.
constexpr std::string_view kMagic = "BST1";
constexpr std::uint32_t kVersion = 27;
constexpr std::size_t kHashAt = 8;
constexpr std::size_t kHashSize = 64;
constexpr std::size_t kProfileAt = kHashAt + kHashSize + 512;
constexpr std::size_t kProfileSize = 16;
constexpr std::size_t kHeaderSize = kProfileAt + kProfileSize;
// WRAM follows the battery RAM at the same distance in every profile; the CPU's clock
// rate lies a fixed distance before it, and only an NTSC console's has been seen.
constexpr std::size_t kWramAfterSram = 10915;
constexpr std::size_t kClockBeforeWram = 10262;
constexpr std::uint32_t kNtscClock = 21477272;

struct Profile {
  std::string_view name;
  std::size_t systemSize;  // the state's size without battery RAM
};
constexpr std::array<Profile, 3> kProfiles{{
    {"Accuracy", 289684},
    {"Balanced", 375848},
    {"Performance", 320941},
}};

class BsnesMercuryLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "bsnes-mercury"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "bsnes-mercury state"; }
  // bsnes v115 and ares begin their states with "BST1" too, and put other things than 27
  // after it (bsnesLayer and aresLayer claim them).
  bool claims(Bytes head) const override {
    return startsWith(head, kMagic) && head.size() >= 8 && le32(head, 4) == kVersion;
  }

  Status decode(Bytes state, std::size_t, Unpacked& unpacked) const override {
    if (state.size() < kHeaderSize) return Status::failure("the bsnes header ends early");
    const Bytes hash = state.subspan(kHashAt, kHashSize);
    if (!std::all_of(hash.begin(), hash.end(), [](std::uint8_t c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
      return Status::failure("its ROM hash is not 64 lowercase hex digits");
    }
    const Bytes field = state.subspan(kProfileAt, kProfileSize);
    const auto profile = std::find_if(kProfiles.begin(), kProfiles.end(), [&](const Profile& p) {
      return startsWith(field, p.name) && allZero(field.subspan(p.name.size()));
    });
    if (profile == kProfiles.end()) {
      return Status::failure("its profile is none of Accuracy, Balanced and Performance");
    }
    const std::string which = "a bsnes-mercury " + std::string(profile->name) + " state";
    if (state.size() < profile->systemSize) {
      return Status::failure(which + " holds " + std::to_string(profile->systemSize) +
                             " bytes or more, this one " + std::to_string(state.size()));
    }
    const std::size_t sram = state.size() - profile->systemSize;
    if (!isBatteryRamSize(sram)) {
      return Status::failure(which + " of " + std::to_string(state.size()) + " bytes holds " +
                             std::to_string(sram) +
                             " bytes of battery RAM, not 0 or a power of two KiB up to 512 "
                             "(a cartridge with a coprocessor, or a state cut short or grown)");
    }
    const std::size_t wram = kWramAfterSram + sram;
    const std::uint32_t clock = le32(state, wram - kClockBeforeWram);
    if (clock != kNtscClock) {
      return Status::failure(which + " names a CPU clock of " + std::to_string(clock) +
                             " Hz, not an NTSC console's " + std::to_string(kNtscClock) +
                             at(wram - kClockBeforeWram));
    }
    unpacked.innerStart = wram;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

const FormatLayer& bsnesMercuryLayer() {
  static const BsnesMercuryLayer layer;
  return layer;
}

}  // namespace quill
