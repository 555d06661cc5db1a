#include <algorithm>
#include <vector>

#include "formats/layers.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

// A mednafen save state (its .mc0 to .mc9 files, which mednafen gzip-compresses and also
// loads bare): "MDFNSVST", a 32-byte header (the time of the save at 8, mednafen's
// version at 16, the state's whole size at 20, the preview's width and height at 24 and
// 28), the preview as 3 bytes a pixel, and then sections to the end. A section is a
// 32-byte name, a u32 size and entries that fill that size: a u8 name length, the name,
// a u32 size and the entry's bytes.
//
// mednafen applies the sections of a state as it reads them, so a state whose sizes do
// not hold is half loaded before it is refused: here every size must hold to the byte,
// and a section's name may come only once. The version is not checked: mednafen loads
// the states of other versions, and the sizes tell whether the layout is the one read.
constexpr std::string_view kMagic = "MDFNSVST";
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kSizeAt = 20;
constexpr std::size_t kPreviewAt = 24;
constexpr std::size_t kSectionNameSize = 32;
constexpr std::size_t kSectionHeaderSize = kSectionNameSize + 4;

// The snes_faust module keeps WRAM as an entry of its own.
constexpr std::string_view kFaustSection = "SNES";
constexpr std::string_view kFaustEntry = "WRAM";

// The snes module, a port of bsnes, keeps its whole system in one entry, bsnes's own
// serializer state: "BST1", its version, the ROM's CRC-32 and a 512-byte description
// that mednafen leaves empty; WRAM follows it, then the rest of the system and the
// cartridge's battery RAM, so the entry's size less its fixed part is the battery RAM's.
constexpr std::string_view kBsnesSection = "DATA";
constexpr std::string_view kBsnesEntry = "OmniCat";
constexpr std::string_view kBsnesMagic = "BST1";
constexpr std::uint32_t kBsnesVersion = 4;
constexpr std::size_t kBsnesDescriptionAt = 12;
constexpr std::size_t kBsnesDescriptionSize = 512;
constexpr std::size_t kBsnesWramAt = kBsnesDescriptionAt + kBsnesDescriptionSize;
constexpr std::size_t kBsnesSystemSize = 299051;

// An entry that WRAM is found by: where its bytes start in the state, their size and how
// many entries of its section and name the state has.
struct Found {
  std::size_t start = 0;
  std::size_t size = 0;
  unsigned count = 0;
};

struct Walk {
  Found faust;
  Found omniCat;
};

Status failure(std::string_view cause, std::string_view name, std::size_t offset) {
  return Status::failure(std::string(cause) + std::string(name) + at(offset));
}

// Walks every entry of every section, each checked to lie inside its section, each
// section's entries filling it exactly and the sections filling the state to its end.
Status walk(Bytes state, std::size_t base, Walk& found) {
  const std::uint64_t width = le32(state, kPreviewAt);
  const std::uint64_t height = le32(state, kPreviewAt + 4);
  const std::uint64_t preview = width * height * 3;
  if (preview > state.size() - kHeaderSize)
    return failure("its preview runs past its end", "", base + kPreviewAt);
  std::size_t pos = kHeaderSize + static_cast<std::size_t>(preview);
  std::vector<std::string_view> sections;
  while (pos < state.size()) {
    if (state.size() - pos < kSectionHeaderSize)
      return failure("it ends inside a section header", "", base + pos);
    const std::string_view section = textIn(state.subspan(pos, kSectionNameSize));
    if (std::find(sections.begin(), sections.end(), section) != sections.end())
      return failure("it has two sections named ", section, base + pos);
    sections.push_back(section);
    const std::size_t size = le32(state, pos + kSectionNameSize);
    pos += kSectionHeaderSize;
    if (size > state.size() - pos)
      return failure("it ends inside its section ", section, base + pos - 4);
    const std::size_t end = pos + size;
    while (pos < end) {
      const std::size_t nameSize = state[pos];
      if (end - pos < 1 + nameSize + 4)
        return failure("an entry's header runs past the end of its section ", section, base + pos);
      const std::string_view name(reinterpret_cast<const char*>(&state[pos + 1]), nameSize);
      const std::size_t entrySize = le32(state, pos + 1 + nameSize);
      pos += 1 + nameSize + 4;
      if (entrySize > end - pos)
        return failure("an entry runs past the end of its section ", section, base + pos - 4);
      Found* target = section == kFaustSection && name == kFaustEntry   ? &found.faust
                      : section == kBsnesSection && name == kBsnesEntry ? &found.omniCat
                                                                        : nullptr;
      if (target != nullptr) *target = {pos, entrySize, target->count + 1};
      pos += entrySize;
    }
  }
  return {};
}

// Where WRAM is in the snes module's OmniCat entry, or why it cannot be told.
Status bsnesWram(Bytes state, std::size_t base, const Found& omniCat, std::size_t& wram) {
  const Bytes bytes = state.subspan(omniCat.start, omniCat.size);
  std::string_view cause;
  std::size_t offset = omniCat.start;
  if (bytes.size() < kBsnesWramAt + kWramSize || !startsWith(bytes, kBsnesMagic)) {
    cause = " is no bsnes state";
  } else if (le32(bytes, 4) != kBsnesVersion) {
    cause = " is not of bsnes serializer version 4";
    offset += 4;
  } else if (!allZero(bytes.subspan(kBsnesDescriptionAt, kBsnesDescriptionSize))) {
    cause = " has a description, which mednafen never writes";
    offset += kBsnesDescriptionAt;
  } else if (bytes.size() < kBsnesSystemSize ||
             !isBatteryRamSize(bytes.size() - kBsnesSystemSize)) {
    // A cartridge with a coprocessor, or a state cut short or grown.
    cause = " is not of the module's size with 0 or a power of two KiB of battery RAM up to 512";
  } else {
    wram = omniCat.start + kBsnesWramAt;
    return {};
  }
  return Status::failure("the OmniCat entry of mednafen's snes module" + std::string(cause) +
                         at(base + offset) +
                         "; states of its snes_faust module (-force_module snes_faust) can be "
                         "edited");
}

class MednafenLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mednafen"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "mednafen state"; }
  bool claims(Bytes head) const override { return startsWith(head, kMagic); }

  Status decode(Bytes state, std::size_t base, Unpacked& unpacked) const override {
    if (state.size() < kHeaderSize) return Status::failure("the mednafen header ends early");
    if (le32(state, kSizeAt) != state.size()) {
      return Status::failure("its header names a size of " + std::to_string(le32(state, kSizeAt)) +
                             " bytes, not its own " + std::to_string(state.size()));
    }
    Walk found;
    if (Status walked = walk(state, base, found); !walked) return walked;
    const Found& faust = found.faust;
    if (faust.count > 1 || found.omniCat.count > 1)
      return Status::failure("it has two SNES/WRAM or two DATA/OmniCat entries");
    if (faust.count == 1 && found.omniCat.count == 1)
      return Status::failure("it holds the SNES/WRAM and the DATA/OmniCat entry of two modules");
    if (faust.count == 1) {
      if (faust.size != kWramSize)
        return failure("its SNES/WRAM entry does not hold 131072 bytes", "", base + faust.start);
      unpacked.innerStart = faust.start;
    } else if (found.omniCat.count == 1) {
      if (Status inside = bsnesWram(state, base, found.omniCat, unpacked.innerStart); !inside)
        return inside;
    } else {
      return Status::failure(
          "it holds no SNES work RAM, neither the snes_faust module's SNES/WRAM entry nor the "
          "snes module's DATA/OmniCat entry: a state of another system");
    }
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

const FormatLayer& mednafenLayer() {
  static const MednafenLayer layer;
  return layer;
}

}  // namespace quill
