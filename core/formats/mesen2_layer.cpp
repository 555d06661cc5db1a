#include "formats/mesen2_layer.h"

#include <algorithm>
#include <optional>

#include "formats/deflate_streams.h"
#include "formats/layers.h"
#include "formats/mss_state.h"

namespace quill {
namespace {

// A Mesen 2 save state (.mss): "MSS", the emulator's version, the file format's version,
// (up to format 3, 40 bytes of an unused SHA-1), the console, the last frame as a zlib
// stream of its pixels, the ROM's file name, and then the body: a flag byte, 1 for a
// zlib stream (with the body's size and the stream's size before it), 0 for the body as
// it is, to the end of the file.
// Mesen 2 writes format 4 and reads 3 and 4; a later format may lay out what follows
// differently.
constexpr std::uint32_t kOldestFormat = 3;
constexpr std::uint32_t kNewestFormat = 4;
constexpr std::size_t kOldHashSize = 40;
constexpr std::uint32_t kSnes = 0;
// Mesen 2 refuses a frame of more compressed bytes than this, and a body or its
// stream of this many bytes or more.
constexpr std::size_t kMaxFrameStream = std::size_t{2} * 1024 * 1024;
constexpr std::size_t kBodyLimit = std::size_t{10} * 1024 * 1024;
constexpr std::uint8_t kStored = 0;
constexpr std::uint8_t kZlib = 1;

// The SNES frame: 16-bit pixels, 256 x 239, or 512 x 478 in its high-resolution modes.
bool isSnesFrame(std::uint32_t width, std::uint32_t height) {
  return (width == 256 && height == 239) || (width == 512 && height == 478);
}

// Reads the header's fields in order, each of which must lie inside the file.
class HeaderReader {
 public:
  explicit HeaderReader(Bytes file) : m_file(file) {}
  std::size_t pos() const { return m_pos; }
  std::optional<std::uint32_t> u32() {
    if (m_file.size() - m_pos < 4) return std::nullopt;
    m_pos += 4;
    return le32(m_file, m_pos - 4);
  }
  std::optional<Bytes> bytes(std::size_t count) {
    if (m_file.size() - m_pos < count) return std::nullopt;
    m_pos += count;
    return m_file.subspan(m_pos - count, count);
  }

 private:
  Bytes m_file;
  std::size_t m_pos = 0;
};

Status endsEarly(std::string_view what) {
  return Status::failure("the Mesen 2 state ends inside its " + std::string(what));
}

// Inflates a zlib stream that must fill exactly size bytes and end exactly where its
// bytes end.
Status inflateExactly(Bytes stream, std::size_t size, std::string_view what,
                      std::vector<std::uint8_t>& out) {
  const Decompressor decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return Status::failure("there is no memory to decompress the state");
  out.resize(size);
  const Inflation inflated = inflateInto(decompressor.get(), stream, Wrapper::Zlib, out);
  const std::string which(what);
  if (inflated.result == LIBDEFLATE_INSUFFICIENT_SPACE)
    return Status::failure(which + " decompresses to more than its " + std::to_string(size) +
                           " bytes");
  if (inflated.result != LIBDEFLATE_SUCCESS)
    return Status::failure(which + ": " + damaged().cause());
  if (inflated.consumed != stream.size())
    return Status::failure(which + " has bytes after its zlib stream");
  if (inflated.produced != size)
    return Status::failure(which + " holds " + std::to_string(inflated.produced) +
                           " bytes, where its size names " + std::to_string(size));
  return {};
}

class Mesen2ContainerLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mss"; }
  LayerRole role() const override { return LayerRole::Compression; }
  std::string_view noun() const override { return "Mesen 2 save state"; }
  // Mesen-S writes "MSS" too, with file formats of its own, which its layer claims.
  bool claims(Bytes head) const override {
    return startsWith(head, kMssMagic) && !mesenSLayer().claims(head);
  }

  Status decode(Bytes file, std::size_t, Unpacked& unpacked) const override {
    HeaderReader read(file);
    read.bytes(kMssMagic.size());
    const auto emulator = read.u32();
    const auto format = read.u32();
    if (!emulator || !format) return endsEarly("header");
    if (*format < kOldestFormat || *format > kNewestFormat) {
      return Status::failure("its file format is " + std::to_string(*format) +
                             ", not one Mesen 2 reads (3 or 4)");
    }
    if (*format <= 3) {
      const auto hash = read.bytes(kOldHashSize);
      if (!hash) return endsEarly("header");
      if (!std::all_of(hash->begin(), hash->end(), [](std::uint8_t c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
          })) {
        return Status::failure("its SHA-1 field is not 40 hex digits");
      }
    }
    const auto console = read.u32();
    if (!console) return endsEarly("header");
    if (*console != kSnes) {
      return Status::failure("it is a state of console " + std::to_string(*console) +
                             ", not of the SNES (0)");
    }
    if (Status frame = readFrame(read); !frame) return frame;
    const auto nameSize = read.u32();
    if (!nameSize || !read.bytes(*nameSize)) return endsEarly("ROM name");

    const std::size_t flagAt = read.pos();
    const auto flag = read.bytes(1);
    if (!flag) return Status::failure("the Mesen 2 state ends before its body");
    auto packing = std::make_shared<Mesen2Packing>();
    packing->prefix.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(flagAt + 1));
    packing->compressed = (*flag)[0] == kZlib;
    if ((*flag)[0] == kStored) {
      const Bytes body = file.subspan(read.pos());
      unpacked.inflated.assign(body.begin(), body.end());
    } else if ((*flag)[0] == kZlib) {
      const auto size = read.u32();
      const auto streamSize = read.u32();
      if (!size || !streamSize) return endsEarly("body's sizes");
      if (*size >= kBodyLimit) return tooLarge("body", *size);
      if (*streamSize >= kBodyLimit) return tooLarge("body's stream", *streamSize);
      const std::size_t left = file.size() - read.pos();
      if (*streamSize > left) {
        return Status::failure("the body's zlib stream of " + std::to_string(*streamSize) +
                               " bytes runs past the end");
      }
      if (*streamSize < left)
        return Status::failure("bytes follow the body's zlib stream" +
                               at(read.pos() + *streamSize));
      if (Status body =
              inflateExactly(file.subspan(read.pos()), *size, "the body", unpacked.inflated);
          !body)
        return body;
    } else {
      return Status::failure("its body's flag is " + std::to_string((*flag)[0]) +
                             ", neither 0 (stored) nor 1 (zlib)" + at(flagAt));
    }
    unpacked.packing = std::move(packing);
    return {};
  }

  Status encode(Bytes source, const LayerPacking& packing, Bytes, Bytes inner,
                std::vector<std::uint8_t>& out) const override {
    const auto& mss = static_cast<const Mesen2Packing&>(packing);
    out.clear();
    out.reserve(mss.compressed ? source.size() + source.size() / 16 + 8
                               : mss.prefix.size() + inner.size());
    out.assign(mss.prefix.begin(), mss.prefix.end());
    if (!mss.compressed) {
      out.insert(out.end(), inner.begin(), inner.end());
      return {};
    }
    if (Status compressed = appendCompressedBody(inner, out); !compressed) return compressed;
    // A body that barely compresses may grow past what Mesen 2 reads.
    const std::size_t streamSize = out.size() - mss.prefix.size() - kMssBodySizesSize;
    if (streamSize >= kBodyLimit) return tooLarge("body's stream", streamSize);
    return {};
  }

 private:
  // Mesen 2 reads a body and its stream only below 10 MiB each.
  static Status tooLarge(std::string_view what, std::size_t size) {
    return Status::failure("its " + std::string(what) + " of " + std::to_string(size) +
                           " bytes is more than Mesen 2 reads (under 10 MiB)");
  }

  // The last frame: its size, width, height and scale, then its pixels in a zlib stream,
  // which Mesen 2 inflates when it loads the state and refuses the state if it cannot.
  static Status readFrame(HeaderReader& read) {
    const auto size = read.u32();
    const auto width = read.u32();
    const auto height = read.u32();
    const auto scale = read.u32();
    const auto streamSize = read.u32();
    if (!size || !width || !height || !scale || !streamSize) return endsEarly("frame");
    if (!isSnesFrame(*width, *height) || *size != std::size_t{*width} * *height * 2) {
      return Status::failure("its frame of " + std::to_string(*width) + " x " +
                             std::to_string(*height) + " in " + std::to_string(*size) +
                             " bytes is not a SNES frame");
    }
    if (*streamSize > kMaxFrameStream)
      return Status::failure("its frame's stream of " + std::to_string(*streamSize) +
                             " bytes is more than Mesen 2 reads");
    const auto stream = read.bytes(*streamSize);
    if (!stream) return endsEarly("frame");
    std::vector<std::uint8_t> pixels;
    return inflateExactly(*stream, *size, "its frame", pixels);
  }
};

// The body: records of a key (printable ASCII without spaces, ended by a zero byte), the
// value's size and the value, one after another to the body's end. Mesen 2 skips any key
// it does not know and keeps the first of two alike, so every record is kept as it is;
// WRAM is the value of one record.
constexpr std::string_view kWramKey = "memoryManager.workRam";

bool isKeyByte(std::uint8_t c) {
  return c > ' ' && c < 127;
}

class Mesen2StateLayer final : public FormatLayer {
 public:
  std::string_view name() const override { return "mesen2"; }
  LayerRole role() const override { return LayerRole::CoreState; }
  std::string_view noun() const override { return "Mesen 2 SNES state"; }
  // The body is all that a Mesen 2 save state holds, so its decode says what is wrong.
  bool claims(Bytes) const override { return true; }

  Status decode(Bytes body, std::size_t base, Unpacked& unpacked) const override {
    if (body.empty()) return Status::failure("the Mesen 2 state's body holds no records");
    std::optional<std::size_t> wram;
    std::size_t pos = 0;
    while (pos < body.size()) {
      const auto keyEnd = std::find_if(body.begin() + static_cast<std::ptrdiff_t>(pos), body.end(),
                                       [](std::uint8_t c) { return !isKeyByte(c); });
      const auto end = static_cast<std::size_t>(keyEnd - body.begin());
      if (end == pos)
        return Status::failure("the body has a record without a key" + at(base + pos));
      if (end == body.size())
        return Status::failure("the body ends inside a record's key" + at(base + pos));
      if (*keyEnd != 0) {
        return Status::failure("the body's record key" + at(base + pos) + " holds the byte " +
                               std::to_string(*keyEnd) + ", which no key holds");
      }
      const std::string key(body.begin() + static_cast<std::ptrdiff_t>(pos), keyEnd);
      pos = end + 1;
      if (body.size() - pos < 4)
        return Status::failure("the body ends inside the record '" + key + "'");
      const std::size_t size = le32(body, pos);
      pos += 4;
      if (size > body.size() - pos) {
        return Status::failure("the record '" + key + "' of " + std::to_string(size) +
                               " bytes runs past the body's end");
      }
      if (key == kWramKey) {
        if (wram) return Status::failure("the body has two " + std::string(kWramKey) + " records");
        if (size != kWramSize) {
          return Status::failure("the body's " + std::string(kWramKey) + " record holds " +
                                 std::to_string(size) + " bytes, not " + std::to_string(kWramSize));
        }
        wram = pos;
      }
      pos += size;
    }
    if (!wram) return Status::failure("the body has no " + std::string(kWramKey) + " record");
    unpacked.innerStart = *wram;
    unpacked.innerSize = kWramSize;
    return {};
  }
};

}  // namespace

bool Mesen2Packing::sameAs(const LayerPacking& other) const {
  const auto* mss = dynamic_cast<const Mesen2Packing*>(&other);
  return mss != nullptr && mss->prefix == prefix && mss->compressed == compressed;
}

const Mesen2Packing* mesen2Packing(const DecodedState& decoded) {
  return static_cast<const Mesen2Packing*>(decoded.packingOf(mesen2ContainerLayer()));
}

const FormatLayer& mesen2ContainerLayer() {
  static const Mesen2ContainerLayer layer;
  return layer;
}

const FormatLayer& mesen2StateLayer() {
  static const Mesen2StateLayer layer;
  return layer;
}

}  // namespace quill
