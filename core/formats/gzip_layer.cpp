#include "formats/gzip_layer.h"

#include <algorithm>
#include <array>

#include "formats/deflate_streams.h"
#include "formats/layers.h"

namespace quill {
namespace {

constexpr std::array<std::uint8_t, 3> kGzipMagic{0x1F, 0x8B, 0x08};  // with CM 8, deflate
constexpr std::size_t kGzipHeaderSize = 10;
// The CRC-32 of the payload, then its length, both four bytes and little-endian.
constexpr std::size_t kGzipTrailerSize = 8;

// The level that a gzip header's XFL byte names: 2 best, 4 fastest, anything else default.
int levelNamed(std::uint8_t extraFlags) {
  if (extraFlags == 2) return 9;
  if (extraFlags == 4) return 1;
  return 6;
}

// Skips a zero-terminated field of a gzip header.
bool skipZeroTerminated(Bytes bytes, std::size_t& pos) {
  // The search starts at pos, which must not lie past the end; a field without its zero fails and
  // leaves pos alone.
  const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), 0);
  if (end == bytes.end()) return false;
  pos = static_cast<std::size_t>(end - bytes.begin()) + 1;
  return true;
}

// Where the deflate data starts, past the header's optional fields.
Status headerEnd(Bytes file, std::size_t& pos) {
  if (file.size() < kGzipHeaderSize) return Status::failure("the gzip header ends early");
  const std::uint8_t flags = file[3];
  if ((flags & 0xE0U) != 0) return Status::failure("the gzip header has unknown flags");
  pos = kGzipHeaderSize;
  if ((flags & 0x04U) != 0) {  // FEXTRA
    if (file.size() - pos < 2) return Status::failure("the gzip header ends early");
    const std::size_t extra = le16(file, pos);
    if (file.size() - pos - 2 < extra) return Status::failure("the gzip header ends early");
    pos += 2 + extra;
  }
  for (const unsigned field : {0x08U, 0x10U}) {  // FNAME, FCOMMENT
    if ((flags & field) != 0 && !skipZeroTerminated(file, pos))
      return Status::failure("the gzip header ends early");
  }
  if ((flags & 0x02U) != 0) {  // FHCRC
    if (file.size() - pos < 2) return Status::failure("the gzip header ends early");
    if ((crc32Of(file.first(pos)) & 0xFFFFU) != le16(file, pos))
      return Status::failure("the gzip header's CRC does not match");
    pos += 2;
  }
  return {};
}

class GzipLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "gzip"; }
  LayerRole role() const override { return LayerRole::Compression; }
  std::string_view noun() const override { return "gzip-compressed file"; }
  bool claims(Bytes head) const override {
    return head.size() >= kGzipMagic.size() &&
           std::equal(kGzipMagic.begin(), kGzipMagic.end(), head.begin());
  }

  Status decode(Bytes file, std::size_t, Unpacked& unpacked) const override {
    std::size_t pos = 0;
    if (Status header = headerEnd(file, pos); !header) return header;
    // Keeps the trailer from overlapping the header, so that trailer - pos below cannot wrap.
    if (file.size() - pos < kGzipTrailerSize) return Status::failure("the gzip data ends early");
    // The trailer's length is the payload's size modulo 2^32, which for a payload within
    // the bound is the size itself, so the data is inflated into exactly that room. A
    // trailer that names more is wrong, or the payload too large, or the file cut short so
    // that the trailer is not one; the data is still inflated, into room of the bound that
    // is never read, to tell which.
    const std::size_t trailer = file.size() - kGzipTrailerSize;
    const std::size_t length = le32(file, trailer + 4);
    std::unique_ptr<std::uint8_t[]> scratch;
    std::span<std::uint8_t> room;
    std::vector<std::uint8_t>& payload = unpacked.inflated;
    if (length <= kMaxDecodedSize) {
      payload.resize(length);
      room = payload;
    } else {
      // Left uninitialised, as nothing reads it; payload stays empty on this path.
      scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxDecodedSize);
      room = std::span(scratch.get(), kMaxDecodedSize);
    }
    const Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return Status::failure("there is no memory to decompress the state");
    const Inflation inflated =
        inflateInto(decompressor.get(), file.subspan(pos, trailer - pos), Wrapper::Raw, room);
    // The room tells the two causes apart: with scratch the data exceeds the bound, without it the
    // data exceeds the trailer's length, as when 101 bytes meet a trailer that names 100.
    if (inflated.result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (scratch)
        return Status::failure("it decompresses to more than " + std::to_string(kMaxDecodedSize) +
                               " bytes");
      return Status::failure("the gzip data's length does not match: it holds more than the " +
                             std::to_string(length) + " bytes its trailer names");
    }
    if (inflated.result != LIBDEFLATE_SUCCESS) return damaged();
    // The deflate data must end right where the trailer starts. In a 112-byte file with a 10-byte
    // header the trailer is at 104; data that takes 90 bytes ends at 100, its own trailer at 108,
    // and byte 108 is reported.
    if (inflated.consumed != trailer - pos) {
      return Status::failure("bytes follow the gzip data" +
                             at(pos + inflated.consumed + kGzipTrailerSize));
    }
    // Scratch never gets past this check, since its length is above the bound and produced cannot
    // be. From here on payload holds the whole data.
    if (inflated.produced != length) {
      return Status::failure("the gzip data's length does not match: it holds " +
                             std::to_string(inflated.produced) + " bytes, its trailer names " +
                             std::to_string(length));
    }
    if (le32(file, trailer) != crc32Of(payload))
      return Status::failure("the gzip data's CRC does not match");
    auto packing = std::make_shared<GzipPacking>();
    // Optional fields and the header's own CRC are kept along with the rest, so that CRC still
    // matches when the header is written back.
    packing->header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pos));
    packing->level = levelNamed(file[8]);
    unpacked.packing = std::move(packing);
    return {};
  }

  Status encode(Bytes source, const LayerPacking& packing, Bytes, Bytes inner,
                std::vector<std::uint8_t>& out) const override {
    const auto& gzip = static_cast<const GzipPacking&>(packing);
    out.clear();
    out.reserve(source.size() + source.size() / 16 + kGzipTrailerSize);
    out.assign(gzip.header.begin(), gzip.header.end());
    if (Status deflated = deflateStream(inner, Wrapper::Raw, gzip.level, out); !deflated)
      return deflated;
    putLe32(out, crc32Of(inner));
    putLe32(out, static_cast<std::uint32_t>(inner.size()));
    return {};
  }
};

}  // namespace

bool GzipPacking::sameAs(const LayerPacking& other) const {
  // Packing of another type gives null here and so compares as different.
  const auto* gzip = dynamic_cast<const GzipPacking*>(&other);
  return gzip != nullptr && gzip->header == header && gzip->level == level;
}

const GzipPacking* gzipPacking(const DecodedState& decoded) {
  // A null pointer stays null through the cast. The cast itself relies on decode storing nothing
  // but a GzipPacking for this layer.
  return static_cast<const GzipPacking*>(decoded.packingOf(gzipLayer()));
}

const FormatLayer& gzipLayer() {
  // One instance serves all callers, so its address can identify the layer, as in gzipPacking and
  // the format table.
  static const GzipLayer layer;
  return layer;
}

}  // namespace quill
