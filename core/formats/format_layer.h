#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quill {

using Bytes = std::span<const std::uint8_t>;

// Where a layer stands in a state file: a compression around everything, a frontend's
// wrapper around a core's state, or the core's state, which holds the work RAM.
enum class LayerRole { Compression, Wrapper, CoreState };

// What a layer needs, beyond its inner bytes, to pack them back as they were packed.
struct LayerPacking {
  virtual ~LayerPacking() = default;
  virtual bool sameAs(const LayerPacking& other) const = 0;
};

// What a layer found in its bytes. A compression gives its inner bytes as inflated; a
// wrapper keeps its inner bytes in place at [innerStart, innerStart + innerSize); a
// core's state says where WRAM starts in it, as innerStart.
struct Unpacked {
  // Given to an archive of several states: the member to take, by its name or by the
  // short form the archive's format knows ("1" for a .bsz's "Quick/Slot 1.bst"); empty
  // for the member the format takes by default.
  std::string_view chosen;
  // Found by an archive: the name of the member it took; empty for a single state.
  std::string member;
  std::vector<std::uint8_t> inflated;
  std::size_t innerStart = 0;
  std::size_t innerSize = 0;
  std::shared_ptr<const LayerPacking> packing;
};

// One format of one layer: it recognises its own bytes by their first few, takes them
// apart strictly (every length, checksum and size must hold, or it fails saying which
// does not) and, for a compression, packs new inner bytes the way the old ones were.
// Wrappers and cores' states change no byte's place, so their bytes are edited in place.
class FormatLayer {
 public:
  virtual std::string_view name() const = 0;
  virtual LayerRole role() const = 0;
  // What the layer's bytes are, for messages: "a", "gzip-compressed file".
  virtual std::string_view article() const { return "a"; }
  virtual std::string_view noun() const = 0;
  // The words for where a wrapper keeps its inner state: "its MEM block".
  virtual std::string_view innerPlace() const { return "it"; }
  // Whether the first bytes of some bytes are this layer's, as far as a claim goes; the
  // decode still has to bear the claim out.
  virtual bool claims(Bytes head) const = 0;
  // base is where the bytes lie in the decoded state, for the messages.
  virtual Status decode(Bytes bytes, std::size_t base, Unpacked& unpacked) const = 0;
  // A compression only: packs inner as packing says, keeping what it can of source,
  // the bytes it was decoded from; was is what they decoded to, which inner differs from
  // (encodeState keeps source as it is when nothing inside it changed).
  virtual Status encode(Bytes source, const LayerPacking& packing, Bytes was, Bytes inner,
                        std::vector<std::uint8_t>& out) const;

 protected:
  ~FormatLayer() = default;
};

inline bool startsWith(Bytes bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

inline std::uint16_t le16(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8U);
}

inline std::uint32_t le32(Bytes bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8U |
         std::uint32_t{bytes[at + 2]} << 16U | std::uint32_t{bytes[at + 3]} << 24U;
}

inline std::uint64_t le64(Bytes bytes, std::size_t at) {
  return std::uint64_t{le32(bytes, at)} | std::uint64_t{le32(bytes, at + 4)} << 32U;
}

inline void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
}

// Writes value, lowest byte first, over the width bytes of out from at: a size or a
// checksum that is known only once the bytes after it are written.
inline void putLeAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value,
                    unsigned width) {
  for (unsigned i = 0; i < width; ++i)
    out[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
}

// The sizes of battery RAM that a cartridge header can name, up to the most that a state
// is read with: none, or a power of two from 1 to 512 KiB, smallest first.
inline constexpr std::array<std::size_t, 11> kBatteryRamSizes{
    0, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288};

// Whether a cartridge header can name this much battery RAM.
inline bool isBatteryRamSize(std::size_t size) {
  return std::ranges::find(kBatteryRamSizes, size) != kBatteryRamSizes.end();
}

// Whether every byte is zero, as the padding after a text in a fixed field is, or the
// hundreds of KB of zeros that a core pads its state with: the first byte zero and every
// byte equal to the one before it, which memcmp compares many at a time.
inline bool allZero(Bytes bytes) {
  return bytes.empty() ||
         (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// The text of a fixed field: its bytes up to the first zero, or all of them.
inline std::string_view textIn(Bytes field) {
  const auto end = std::find(field.begin(), field.end(), 0);
  return {reinterpret_cast<const char*>(field.data()),
          static_cast<std::size_t>(end - field.begin())};
}

inline bool isPrintable(std::uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

// Whether a fixed field holds a text of printable ASCII (maybe none), then zeros to its end.
inline bool isZeroPaddedText(Bytes field) {
  const Bytes text = field.first(textIn(field).size());
  return std::all_of(text.begin(), text.end(), isPrintable) && allZero(field.subspan(text.size()));
}

inline std::string at(std::size_t offset) {
  return " at byte " + std::to_string(offset);
}

}  // namespace quill
