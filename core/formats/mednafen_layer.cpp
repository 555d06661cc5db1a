#include <algorithm>
#include <optional>
#include <vector>

#include "format_layer.h"
#include "state_codec.h"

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

struct Entry {
  std::string section;
  std::string name;
  std::size_t start = 0;  // of its bytes, in the state
  std::size_t size = 0;
};

std::string sectionName(Bytes field) {
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

// Every entry of every section, each checked to lie inside its section, each section's
// entries filling it exactly and the sections filling the state to its end.
Status entriesOf(Bytes state, std::size_t base, std::vector<Entry>& entries) {
  const std::uint64_t width = le32(state, kPreviewAt);
  const std::uint64_t height = le32(state, kPreviewAt + 4);
  const std::uint64_t preview = width * height * 3;
  if (preview > state.size() - kHeaderSize) {
    return Status::failure("its preview of " + std::to_string(width) + " by " +
                           std::to_string(height) + " pixels runs past its end");
  }
  std::size_t pos = kHeaderSize + static_cast<std::size_t>(preview);
  std::vector<std::string> sections;
  while (pos < state.size()) {
    if (state.size() - pos < kSectionHeaderSize)
      return Status::failure("it ends inside a section header" + at(base + pos));
    const std::string section = sectionName(state.subspan(pos, kSectionNameSize));
    if (std::find(sections.begin(), sections.end(), section) != sections.end())
      return Status::failure("it has two sections named " + section + at(base + pos));
    sections.push_back(section);
    const std::size_t size = le32(state, pos + kSectionNameSize);
    pos += kSectionHeaderSize;
    if (size > state.size() - pos) {
      return Status::failure("its section " + section + " of " + std::to_string(size) +
                             " bytes runs past its end" + at(base + pos - 4));
    }
    const std::size_t end = pos + size;
    while (pos < end) {
      const std::size_t nameSize = state[pos];
      if (end - pos < 1 + nameSize + 4) {
        return Status::failure("its section " + section + " ends inside an entry's header" +
                               at(base + pos));
      }
      Entry entry{section,
                  std::string(state.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                              state.begin() + static_cast<std::ptrdiff_t>(pos + 1 + nameSize)),
                  0, le32(state, pos + 1 + nameSize)};
      pos += 1 + nameSize + 4;
      if (entry.size > end - pos) {
        return Status::failure("its entry " + section + "/" + entry.name + " of " +
                               std::to_string(entry.size) + " bytes runs past its section's end" +
                               at(base + pos - 4));
      }
      entry.start = pos;
      pos += entry.size;
      entries.push_back(std::move(entry));
    }
  }
  return {};
}

std::optional<Entry> onlyEntry(const std::vector<Entry>& entries, std::string_view section,
                               std::string_view name, Status& status) {
  std::optional<Entry> found;
  for (const Entry& entry : entries) {
    if (entry.section != section || entry.name != name) continue;
    if (found) {
      status = Status::failure("it has two " + std::string(section) + "/" + std::string(name) +
                               " entries");
      return std::nullopt;
    }
    found = entry;
  }
  return found;
}

// Where WRAM is in the snes module's OmniCat entry, or why it cannot be told.
Status bsnesWram(Bytes state, std::size_t base, const Entry& omniCat, std::size_t& wram) {
  const std::string which = "the OmniCat entry of mednafen's snes module";
  const Bytes bytes = state.subspan(omniCat.start, omniCat.size);
  if (bytes.size() < kBsnesWramAt + kWramSize || !startsWith(bytes, kBsnesMagic)) {
    return Status::failure(which + " is no bsnes state" + at(base + omniCat.start));
  }
  if (const std::uint32_t version = le32(bytes, 4); version != kBsnesVersion) {
    return Status::failure(which + " is of bsnes serializer version " + std::to_string(version) +
                           ", not " + std::to_string(kBsnesVersion));
  }
  const Bytes description = bytes.subspan(kBsnesDescriptionAt, kBsnesDescriptionSize);
  if (!std::all_of(description.begin(), description.end(), [](std::uint8_t c) { return c == 0; })) {
    return Status::failure(which + " has a description, which mednafen never writes" +
                           at(base + omniCat.start + kBsnesDescriptionAt));
  }
  if (bytes.size() < kBsnesSystemSize || !isBatteryRamSize(bytes.size() - kBsnesSystemSize)) {
    return Status::failure(which + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                           std::to_string(kBsnesSystemSize) +
                           " and 0 or a power of two KiB of battery RAM up to 512 (a cartridge "
                           "with a coprocessor, or a state cut short or grown)");
  }
  wram = omniCat.start + kBsnesWramAt;
  return {};
}

class MednafenLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mednafen"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "mednafen state"; }
  bool claims(Bytes head) const override { return startsWith(head, kMagic); }

  Status decode(Bytes state, std::size_t base, Unpacked& unpacked) const override {
    if (state.size() < kHeaderSize) return Status::failure("the mednafen header ends early");
    if (const std::size_t named = le32(state, kSizeAt); named != state.size()) {
      return Status::failure("its header names a state of " + std::to_string(named) +
                             " bytes, it holds " + std::to_string(state.size()));
    }
    std::vector<Entry> entries;
    if (Status walked = entriesOf(state, base, entries); !walked) return walked;

    Status twice;
    const std::optional<Entry> faust = onlyEntry(entries, kFaustSection, kFaustEntry, twice);
    const std::optional<Entry> omniCat = onlyEntry(entries, kBsnesSection, kBsnesEntry, twice);
    if (!twice) return twice;
    if (faust && omniCat) {
      return Status::failure(
          "it holds both a SNES/WRAM and a DATA/OmniCat entry, the states of "
          "two modules");
    }
    if (faust) {
      if (faust->size != kWramSize) {
        return Status::failure("its SNES/WRAM entry holds " + std::to_string(faust->size) +
                               " bytes, not " + std::to_string(kWramSize) +
                               at(base + faust->start));
      }
      unpacked.innerStart = faust->start;
    } else if (omniCat) {
      if (Status found = bsnesWram(state, base, *omniCat, unpacked.innerStart); !found) {
        return Status::failure(found.cause() +
                               "; states of mednafen's snes_faust module (-force_module "
                               "snes_faust) can be edited");
      }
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
