#include <algorithm>

#include "formats/layers.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

// The state of the Mesen-S libretro core (the core RetroArch names Mesen-S), of file
// format 9, which it has written since 2021: "MSS", the emulator's version, the format, 40
// characters where a SHA-1 was (the core writes 'X's), a Game Boy flag, the ROM's name
// (its length first), then the console's parts as blocks of a length (u32) and their
// bytes, stored: the CPU, the memory manager, the PPU, the DMA controller, the internal
// registers, the cartridge, the controllers, the sound processor and, for an MSU-1
// cartridge, the MSU-1. The core pads the whole with zeros to the size it gives its
// frontend. The memory manager's block opens with a block of its own of 14 bytes, then
// WRAM's size (u32 0x20000) and WRAM, which the battery RAM (in the cartridge's block,
// later) does not move. Mesen 2 writes "MSS" too, of formats 3 and 4; formats 6 to 8 are
// Mesen-S's older ones, whose body is compressed.
constexpr std::string_view kMagic = "MSS";
constexpr std::size_t kFormatAt = 7;
constexpr std::uint32_t kOldestFormat = 6;
constexpr std::uint32_t kFormat = 9;
constexpr std::size_t kHashAt = 11;
constexpr std::size_t kHashSize = 40;
constexpr std::size_t kGameBoyAt = kHashAt + kHashSize;
constexpr std::size_t kNameSizeAt = kGameBoyAt + 1;
constexpr std::size_t kNameAt = kNameSizeAt + 4;
constexpr std::size_t kMaxName = 4096;
// The parts of a SNES state, without and with the MSU-1.
constexpr std::size_t kParts = 8;
constexpr std::size_t kMemoryManagerPart = 1;
constexpr std::uint32_t kMemoryManagerHead = 14;
constexpr std::size_t kWramInMemoryManager = 4 + kMemoryManagerHead + 4;

class MesenSLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mesen-s"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "Mesen-S state"; }
  bool claims(Bytes head) const override {
    if (!startsWith(head, kMagic) || head.size() < kFormatAt + 4) return false;
    const std::uint32_t format = le32(head, kFormatAt);
    return format >= kOldestFormat && format <= kFormat;
  }

  Status decode(Bytes state, std::size_t base, Unpacked& unpacked) const override {
    if (state.size() < kNameAt) return Status::failure("the Mesen-S header ends early");
    const std::uint32_t format = le32(state, kFormatAt);
    if (format != kFormat) {
      return Status::failure("it is a Mesen-S state of file format " + std::to_string(format) +
                             ", whose body is compressed (the Mesen-S releases up to 0.4.0): "
                             "only format 9, which the libretro core writes stored, is read");
    }
    const Bytes hash = state.subspan(kHashAt, kHashSize);
    const bool dummy =
        std::all_of(hash.begin(), hash.end(), [](std::uint8_t c) { return c == 'X'; });
    const bool hex = std::all_of(hash.begin(), hash.end(), [](std::uint8_t c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    if (!dummy && !hex) return Status::failure("its SHA-1 field is neither 'X's nor 40 hex digits");
    if (state[kGameBoyAt] == 1)
      return Status::failure("it is a state of a Game Boy game, not of a SNES one");
    if (state[kGameBoyAt] != 0)
      return Status::failure("its Game Boy flag is not 0 or 1" + at(base + kGameBoyAt));
    const std::uint32_t nameSize = le32(state, kNameSizeAt);
    if (nameSize > kMaxName || nameSize > state.size() - kNameAt)
      return Status::failure("its ROM name of " + std::to_string(nameSize) + " bytes runs past");

    std::vector<std::size_t> parts;
    std::size_t pos = kNameAt + nameSize;
    while (state.size() - pos >= 4 && le32(state, pos) != 0) {
      const std::size_t length = le32(state, pos);
      if (length > state.size() - pos - 4) {
        return Status::failure("its part " + std::to_string(parts.size() + 1) + " of " +
                               std::to_string(length) + " bytes runs past the end" +
                               at(base + pos));
      }
      parts.push_back(pos);
      pos += 4 + length;
    }
    if (!allZero(state.subspan(pos))) {
      return Status::failure("the bytes after its parts are not the core's zeros" + at(base + pos));
    }
    if (parts.size() != kParts && parts.size() != kParts + 1) {
      return Status::failure("it holds " + std::to_string(parts.size()) +
                             " parts, not a SNES console's 8 (9 with the MSU-1)");
    }
    const std::size_t manager = parts[kMemoryManagerPart];
    if (le32(state, manager) < kWramInMemoryManager + kWramSize ||
        le32(state, manager + 4) != kMemoryManagerHead ||
        le32(state, manager + 4 + 4 + kMemoryManagerHead) != kWramSize) {
      return Status::failure("its memory manager's part holds no WRAM of 128 KiB" +
                             at(base + manager));
    }
    unpacked.innerStart = manager + 4 + kWramInMemoryManager;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

const FormatLayer& mesenSLayer() {
  static const MesenSLayer layer;
  return layer;
}

}  // namespace quill
