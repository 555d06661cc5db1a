/*
 * Recognises a snes9x snapshot and finds the WRAM in it: claims looks at the magic alone, while
 * decode walks the chain of blocks from the header to the last byte. What decode reports is a
 * place inside the bytes it was given, so the WRAM is not copied. One class serves two formats,
 * whose instances differ in their strings and live in the two accessors at the end.
 */
#include <algorithm>
#include <optional>

#include "formats/layers.h"
#include "formats/state_codec.h"

namespace quill {
namespace {

constexpr std::size_t kSnapshotBlockHeaderSize = 11;  // NAM:NNNNNN:

bool isDigit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

// A snes9x snapshot: its magic and version, "#!s9xsnp:NNNN\n", then blocks "NAM:NNNNNN:"
// and their bytes; the RAM block is WRAM in address order. Every block must lie inside
// and the last one end where the snapshot ends. snes9x2002, which RetroArch runs on small
// machines, writes the blocks of snes9x 1.39 after "#!snes9x:0001\n" instead.
class Snes9xLayer final : public FormatLayer {
 public:
  // Only the views are kept, so the strings must outlive the layer, as the literals below do.
  constexpr Snes9xLayer(std::string_view name, std::string_view noun, std::string_view magic)
      : m_name(name), m_noun(noun), m_magic(magic) {}
  std::string_view name() const override { return m_name; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return m_noun; }
  bool claims(Bytes head) const override { return startsWith(head, m_magic); }

  Status decode(Bytes snapshot, std::size_t base, Unpacked& unpacked) const override {
    // Both magics are 9 characters long, so the header takes 14 bytes and the first block starts
    // at 14.
    const std::size_t headerSize = m_magic.size() + 5;  // NNNN and a line feed
    // The size test has to come first, since the digit and line feed tests read up to byte
    // headerSize - 1.
    if (snapshot.size() < headerSize || !startsWith(snapshot, m_magic) ||
        !std::all_of(snapshot.begin() + static_cast<std::ptrdiff_t>(m_magic.size()),
                     snapshot.begin() + static_cast<std::ptrdiff_t>(headerSize - 1), isDigit) ||
        snapshot[headerSize - 1] != '\n') {
      return Status::failure("the snapshot's header is not \"" + std::string(m_magic) +
                             "NNNN\" and a line feed");
    }
    std::optional<std::size_t> found;
    std::size_t pos = headerSize;
    while (pos < snapshot.size()) {
      if (snapshot.size() - pos < kSnapshotBlockHeaderSize)
        return Status::failure("the snapshot ends inside a block header" + at(base + pos));
      const Bytes header = snapshot.subspan(pos, kSnapshotBlockHeaderSize);
      const bool nameOk = std::all_of(header.begin(), header.begin() + 3, [](std::uint8_t byte) {
        return (byte >= 'A' && byte <= 'Z') || isDigit(byte);
      });
      if (!nameOk || header[3] != ':' || header[10] != ':' ||
          !std::all_of(header.begin() + 4, header.begin() + 10, isDigit)) {
        return Status::failure("the snapshot has no block header" + at(base + pos));
      }
      // Six digits reach at most 999999, so the sum cannot overflow: "131072" goes 1, 13, 131 and
      // so on to 131072.
      std::size_t length = 0;
      for (std::size_t i = 4; i < 10; ++i)
        length = length * 10 + (header[i] - std::size_t{'0'});
      const std::string name(header.begin(), header.begin() + 3);
      pos += kSnapshotBlockHeaderSize;
      if (length > snapshot.size() - pos) {
        return Status::failure("the snapshot's block " + name + " of " + std::to_string(length) +
                               " bytes runs past its end");
      }
      // The walk goes on after the RAM block, so a broken block behind it still fails the decode.
      if (name == "RAM") {
        if (found) return Status::failure("the snapshot has two RAM blocks");
        if (length != kWramSize) {
          return Status::failure("the snapshot's RAM block holds " + std::to_string(length) +
                                 " bytes, not " + std::to_string(kWramSize));
        }
        found = pos;
      }
      pos += length;
    }
    if (!found) return Status::failure("the snapshot has no RAM block");
    // Relative to the snapshot, not to base, which serves the messages alone: with the RAM block
    // first, 14 + 11 gives 25.
    unpacked.innerStart = *found;
    unpacked.innerSize = kWramSize;
    return {};
  }

 private:
  std::string_view m_name;
  std::string_view m_noun;
  std::string_view m_magic;
};

}  // namespace

const FormatLayer& snes9xLayer() {
  // Layers are told apart by address, so an accessor must hand out the same object on every call.
  static const Snes9xLayer layer("snes9x", "snes9x snapshot", "#!s9xsnp:");
  return layer;
}

const FormatLayer& snes9x2002Layer() {
  static const Snes9xLayer layer("snes9x2002", "snes9x2002 snapshot", "#!snes9x:");
  return layer;
}

}  // namespace quill
