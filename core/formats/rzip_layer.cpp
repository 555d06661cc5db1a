#include "formats/rzip_layer.h"

#include <algorithm>
#include <array>

#include "formats/deflate_streams.h"
#include "formats/layers.h"

namespace quill {
namespace {

constexpr std::string_view kRzipMagic = "#RZIPv";
constexpr std::size_t kRzipHeaderSize = 20;

// The level to compress at again, from a zlib header's FLEVEL bits (0 fastest, 1 fast,
// 2 default, 3 best). libdeflate names its own level in the header it writes (below 2
// fastest, below 6 fast, below 8 default, else best), so each of these comes back as the
// FLEVEL it was read from. Best is its 9, as it is zlib's: its 10 to 12 parse optimally,
// several times slower for a few percent.
int zlibLevel(std::uint8_t flags) {
  static constexpr std::array<int, 4> kLevels{1, 5, 6, 9};
  return kLevels[flags >> 6U];
}

class RzipLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "rzip"; }
  LayerRole role() const override { return LayerRole::Compression; }
  std::string_view article() const override { return "an"; }
  std::string_view noun() const override { return "RZIP-compressed file"; }
  bool claims(Bytes head) const override { return startsWith(head, kRzipMagic); }

  Status decode(Bytes file, std::size_t, Unpacked& unpacked) const override {
    if (file.size() < kRzipHeaderSize) return Status::failure("the RZIP header ends early");
    if (file[6] != 1 || file[7] != '#') return Status::failure("the RZIP version is not 1");
    const std::uint32_t chunkSize = le32(file, 8);
    const std::uint64_t total = le64(file, 12);
    if (chunkSize == 0) return Status::failure("the RZIP chunk size is 0");
    if (total > kMaxDecodedSize) {
      return Status::failure("it decompresses to " + std::to_string(total) + " bytes, more than " +
                             std::to_string(kMaxDecodedSize));
    }
    auto packing = std::make_shared<RzipPacking>();
    packing->chunkSize = chunkSize;
    const Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return Status::failure("there is no memory to decompress the state");
    // Room for the whole payload, but each chunk's part is only filled once the chunk's
    // length field has been found to lie inside the file.
    std::vector<std::uint8_t>& payload = unpacked.inflated;
    payload.clear();
    payload.reserve(static_cast<std::size_t>(total));
    std::size_t pos = kRzipHeaderSize;
    while (payload.size() < total) {
      const std::string which = "RZIP chunk " + std::to_string(packing->chunks.size() + 1);
      if (file.size() - pos < 4) return Status::failure(which + " is missing");
      const std::size_t length = le32(file, pos);
      if (length > file.size() - pos - 4) return Status::failure(which + " is truncated");
      const std::size_t start = payload.size();
      const std::size_t expected =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, total - start));
      payload.resize(start + expected);
      const Inflation inflated = inflateInto(decompressor.get(), file.subspan(pos + 4, length),
                                             Wrapper::Zlib, std::span(payload).subspan(start));
      if (inflated.result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        return Status::failure(which + ": it decompresses to more than " +
                               std::to_string(expected) + " bytes");
      }
      if (inflated.result != LIBDEFLATE_SUCCESS)
        return Status::failure(which + ": " + damaged().cause());
      if (inflated.consumed != length)
        return Status::failure(which + " has bytes after its zlib stream");
      if (inflated.produced != expected) {
        return Status::failure(which + " holds " + std::to_string(inflated.produced) +
                               " bytes, not " + std::to_string(expected));
      }
      packing->chunks.push_back({pos, 4 + length, start, expected, zlibLevel(file[pos + 5])});
      pos += 4 + length;
    }
    if (pos != file.size()) return Status::failure("bytes follow the last RZIP chunk" + at(pos));
    unpacked.packing = std::move(packing);
    return {};
  }

  Status encode(Bytes source, const LayerPacking& packing, Bytes was, Bytes inner,
                std::vector<std::uint8_t>& out) const override {
    const auto& rzip = static_cast<const RzipPacking&>(packing);
    // An edit of a few bytes changes the file's length by a few bytes.
    out.clear();
    out.reserve(source.size() + source.size() / 16);
    out.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(kRzipHeaderSize));
    std::vector<std::uint8_t> stream;
    for (const RzipChunk& chunk : rzip.chunks) {
      const Bytes part = inner.subspan(chunk.payloadStart, chunk.payloadSize);
      if (std::ranges::equal(part, was.subspan(chunk.payloadStart, chunk.payloadSize))) {
        const Bytes kept = source.subspan(chunk.sourceStart, chunk.sourceSize);
        out.insert(out.end(), kept.begin(), kept.end());
        continue;
      }
      stream.clear();
      if (Status deflated = deflateStream(part, Wrapper::Zlib, chunk.level, stream); !deflated)
        return deflated;
      putLe32(out, static_cast<std::uint32_t>(stream.size()));
      out.insert(out.end(), stream.begin(), stream.end());
    }
    return {};
  }
};

}  // namespace

bool RzipPacking::sameAs(const LayerPacking& other) const {
  const auto* rzip = dynamic_cast<const RzipPacking*>(&other);
  if (rzip == nullptr || rzip->chunkSize != chunkSize || rzip->chunks.size() != chunks.size())
    return false;
  // Where a chunk lies in the file follows from the sizes of the streams before it,
  // which an edit changes; where it lies in the state and its level do not change.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].payloadStart != rzip->chunks[i].payloadStart ||
        chunks[i].payloadSize != rzip->chunks[i].payloadSize ||
        chunks[i].level != rzip->chunks[i].level) {
      return false;
    }
  }
  return true;
}

const RzipPacking* rzipPacking(const DecodedState& decoded) {
  return static_cast<const RzipPacking*>(decoded.packingOf(rzipLayer()));
}

const FormatLayer& rzipLayer() {
  static const RzipLayer layer;
  return layer;
}

}  // namespace quill
