#include <algorithm>
#include <optional>

#include "formats/deflate_streams.h"
#include "formats/layers.h"
#include "formats/mss_state.h"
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
// Mesen-S's older ones, whose body is compressed; format 8, the libretro core 0.4.0's, is
// read bare or in RASTATE (below).
constexpr std::uint32_t kOldestFormat = 6;
constexpr std::uint32_t kCompressedFormat = 8;
constexpr std::uint32_t kFormat = 9;
constexpr std::size_t kHashAt = kMssFormatAt + 4;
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

// Checks the header up to the ROM's name (formats 8 and 9 write it alike) and gives where
// the name ends.
Status readHeader(Bytes state, std::size_t base, std::size_t& end) {
  if (state.size() < kNameAt) return Status::failure("the Mesen-S header ends early");
  const Bytes hash = state.subspan(kHashAt, kHashSize);
  const bool dummy = std::all_of(hash.begin(), hash.end(), [](std::uint8_t c) { return c == 'X'; });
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
  end = kNameAt + nameSize;
  return {};
}

// Checks the parts found (where each one's length stands) and gives where WRAM starts.
Status wramOfParts(Bytes state, std::size_t base, const std::vector<std::size_t>& parts,
                   std::size_t& wram) {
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
  wram = manager + 4 + kWramInMemoryManager;
  return {};
}

Status partRunsPast(std::size_t index, std::size_t length, std::size_t offset) {
  return Status::failure("its part " + std::to_string(index + 1) + " of " + std::to_string(length) +
                         " bytes runs past the end" + at(offset));
}

class MesenSLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mesen-s"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "Mesen-S state"; }
  bool claims(Bytes head) const override {
    const std::optional<std::uint32_t> format = mssFormat(head);
    return format && *format >= kOldestFormat && *format <= kFormat;
  }

  Status decode(Bytes state, std::size_t base, Unpacked& unpacked) const override {
    if (state.size() < kNameAt) return Status::failure("the Mesen-S header ends early");
    const std::uint32_t format = le32(state, kMssFormatAt);
    if (format == kCompressedFormat) {
      // Its body is compressed inside the state, which its own layer inflates, bare or in
      // RetroArch's RASTATE; this one sees it only in RZIP alone.
      return Status::failure(
          "it is a Mesen-S state of file format 8, whose body is compressed (the libretro "
          "core 0.4.0's): it is read bare or inside RetroArch's RASTATE, not in RZIP alone");
    }
    if (format != kFormat) {
      return Status::failure("it is a Mesen-S state of file format " + std::to_string(format) +
                             ", whose body is compressed (the Mesen-S releases before 0.4.0): "
                             "only formats 8 and 9 are read");
    }
    std::size_t pos = 0;
    if (Status header = readHeader(state, base, pos); !header) return header;
    std::vector<std::size_t> parts;
    while (state.size() - pos >= 4 && le32(state, pos) != 0) {
      const std::size_t length = le32(state, pos);
      if (length > state.size() - pos - 4) return partRunsPast(parts.size(), length, base + pos);
      parts.push_back(pos);
      pos += 4 + length;
    }
    if (!allZero(state.subspan(pos))) {
      return Status::failure("the bytes after its parts are not the core's zeros" + at(base + pos));
    }
    std::size_t wram = 0;
    if (Status found = wramOfParts(state, base, parts, wram); !found) return found;
    unpacked.innerStart = wram;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

// File format 8, which the libretro core wrote up to 0.4.0: the same header, then the
// parts' size (u32), the size of their zlib stream (u32) and the stream, at level 1, and
// the core's zeros to its fixed size. The header and the zeros are kept; an edited body is
// compressed anew and must fit in the same size.

struct MesenSCompressedPacking final : LayerPacking {
  std::vector<std::uint8_t> prefix;  // the header up to the body's sizes
  std::size_t size = 0;              // the whole state's, with the zeros
  bool sameAs(const LayerPacking& other) const override {
    const auto* mine = dynamic_cast<const MesenSCompressedPacking*>(&other);
    return mine != nullptr && mine->prefix == prefix && mine->size == size;
  }
};

class MesenSCompressedLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mesen-s-format8"; }
  LayerRole role() const override { return LayerRole::Compression; }
  std::string_view noun() const override { return "Mesen-S state of file format 8"; }
  bool claims(Bytes head) const override { return mssFormat(head) == kCompressedFormat; }

  Status decode(Bytes state, std::size_t base, Unpacked& unpacked) const override {
    std::size_t pos = 0;
    if (Status header = readHeader(state, base, pos); !header) return header;
    if (state.size() - pos < kMssBodySizesSize)
      return Status::failure("the Mesen-S state ends before its body");
    const std::size_t size = le32(state, pos);
    const std::size_t streamSize = le32(state, pos + 4);
    const std::size_t streamAt = pos + kMssBodySizesSize;
    if (size > kMaxDecodedSize) {
      return Status::failure("its body of " + std::to_string(size) + " bytes is more than " +
                             std::to_string(kMaxDecodedSize));
    }
    if (streamSize > state.size() - streamAt) {
      return Status::failure("its body's zlib stream of " + std::to_string(streamSize) +
                             " bytes runs past the end");
    }
    const std::size_t zerosAt = streamAt + streamSize;
    if (!allZero(state.subspan(zerosAt))) {
      return Status::failure("the bytes after its body's zlib stream are not the core's zeros" +
                             at(base + zerosAt));
    }
    const Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return Status::failure("there is no memory to decompress the state");
    unpacked.inflated.resize(size);
    const Inflation inflated = inflateInto(decompressor.get(), state.subspan(streamAt, streamSize),
                                           Wrapper::Zlib, unpacked.inflated);
    if (inflated.result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      return Status::failure("its body decompresses to more than the " + std::to_string(size) +
                             " bytes its size names");
    }
    if (inflated.result != LIBDEFLATE_SUCCESS)
      return Status::failure("its body: " + damaged().cause());
    if (inflated.consumed != streamSize)
      return Status::failure("bytes follow its body's zlib stream inside its size");
    if (inflated.produced != size) {
      return Status::failure("its body holds " + std::to_string(inflated.produced) +
                             " bytes, where its size names " + std::to_string(size));
    }
    auto packing = std::make_shared<MesenSCompressedPacking>();
    packing->prefix.assign(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(pos));
    packing->size = state.size();
    unpacked.packing = std::move(packing);
    return {};
  }

  Status encode(Bytes, const LayerPacking& packing, Bytes, Bytes inner,
                std::vector<std::uint8_t>& out) const override {
    const auto& mss = static_cast<const MesenSCompressedPacking&>(packing);
    out.clear();
    out.reserve(mss.size);
    out.assign(mss.prefix.begin(), mss.prefix.end());
    if (Status compressed = appendCompressedBody(inner, out); !compressed) return compressed;
    // The core reads no more than its fixed size.
    if (out.size() > mss.size) {
      return Status::failure("the edited Mesen-S state compresses to " +
                             std::to_string(out.size()) + " bytes, more than the core's " +
                             std::to_string(mss.size));
    }
    out.resize(mss.size, 0);
    return {};
  }
};

// The body of a state of file format 8: the parts alone, which fill it exactly.
class MesenSBodyLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mesen-s-body"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "Mesen-S state's body"; }
  bool claims(Bytes) const override { return true; }

  Status decode(Bytes body, std::size_t base, Unpacked& unpacked) const override {
    std::vector<std::size_t> parts;
    std::size_t pos = 0;
    while (pos < body.size()) {
      if (body.size() - pos < 4)
        return Status::failure("its body ends inside a part's length" + at(base + pos));
      const std::size_t length = le32(body, pos);
      if (length > body.size() - pos - 4) return partRunsPast(parts.size(), length, base + pos);
      parts.push_back(pos);
      pos += 4 + length;
    }
    std::size_t wram = 0;
    if (Status found = wramOfParts(body, base, parts, wram); !found) return found;
    unpacked.innerStart = wram;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

const FormatLayer& mesenSLayer() {
  static const MesenSLayer layer;
  return layer;
}

const FormatLayer& mesenSCompressedLayer() {
  static const MesenSCompressedLayer layer;
  return layer;
}

const FormatLayer& mesenSBodyLayer() {
  static const MesenSBodyLayer layer;
  return layer;
}

}  // namespace quill
