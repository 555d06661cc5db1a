#include "state_codec.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace quill {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kZsnesMagic = "ZSNES Save State File V";
constexpr std::string_view kSnapshotMagic = "#!s9xsnp:";
constexpr std::string_view kRastateMagic = "RASTATE";
constexpr std::string_view kRzipMagic = "#RZIPv";
constexpr std::array<std::uint8_t, 3> kGzipMagic{0x1F, 0x8B, 0x08};  // with CM 8, deflate

constexpr std::size_t kSnapshotHeaderSize = kSnapshotMagic.size() + 5;  // NNNN and a line feed
constexpr std::size_t kSnapshotBlockHeaderSize = 11;                    // NAM:NNNNNN:
constexpr std::size_t kRastateHeaderSize = 8;
constexpr std::size_t kRzipHeaderSize = 20;
constexpr std::size_t kGzipHeaderSize = 10;
constexpr std::size_t kGzipTrailerSize = 8;

bool startsWith(Bytes bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::uint32_t le32(Bytes bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8U |
         std::uint32_t{bytes[at + 2]} << 16U | std::uint32_t{bytes[at + 3]} << 24U;
}

std::uint64_t le64(Bytes bytes, std::size_t at) {
  return std::uint64_t{le32(bytes, at)} | std::uint64_t{le32(bytes, at + 4)} << 32U;
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
}

bool isDigit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

std::string at(std::size_t offset) {
  return " at byte " + std::to_string(offset);
}

// A snes9x snapshot: where its RAM block's bytes start. Every block must lie inside and
// the last one end where the snapshot ends. base is the snapshot's place in the file,
// for the messages.
Status parseSnapshot(Bytes snapshot, std::size_t base, std::size_t& ram) {
  if (snapshot.size() < kSnapshotHeaderSize || !startsWith(snapshot, kSnapshotMagic) ||
      !std::all_of(snapshot.begin() + kSnapshotMagic.size(),
                   snapshot.begin() + kSnapshotHeaderSize - 1, isDigit) ||
      snapshot[kSnapshotHeaderSize - 1] != '\n') {
    return Status::failure("the snapshot's header is not \"#!s9xsnp:NNNN\" and a line feed");
  }
  std::optional<std::size_t> found;
  std::size_t pos = kSnapshotHeaderSize;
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
    std::size_t length = 0;
    for (std::size_t i = 4; i < 10; ++i)
      length = length * 10 + (header[i] - std::size_t{'0'});
    const std::string name(header.begin(), header.begin() + 3);
    pos += kSnapshotBlockHeaderSize;
    if (length > snapshot.size() - pos) {
      return Status::failure("the snapshot's block " + name + " of " + std::to_string(length) +
                             " bytes runs past its end");
    }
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
  ram = *found;
  return {};
}

// RetroArch's RASTATE blocks: where the snapshot in the MEM block starts and how long it
// is. Each block is padded to a multiple of 8 bytes; END, of length 0, is the last.
Status parseRastate(Bytes state, std::size_t& memStart, std::size_t& memSize) {
  if (state.size() < kRastateHeaderSize) return Status::failure("the RASTATE header ends early");
  if (state[7] != 1) {
    return Status::failure("RASTATE version " + std::to_string(state[7]) + " is not known");
  }
  bool haveMem = false;
  std::size_t pos = kRastateHeaderSize;
  while (true) {
    if (state.size() - pos < 8) return Status::failure("the state ends without its END block");
    const std::string tag(state.begin() + static_cast<std::ptrdiff_t>(pos),
                          state.begin() + static_cast<std::ptrdiff_t>(pos + 4));
    const std::uint64_t length = le32(state, pos + 4);
    pos += 8;
    if (tag == "END ") {
      if (length != 0) return Status::failure("the END block is not empty");
      if (pos != state.size()) return Status::failure("bytes follow the END block" + at(pos));
      break;
    }
    const std::uint64_t padded = (length + 7) & ~std::uint64_t{7};
    if (padded > state.size() - pos) {
      return Status::failure("the block '" + tag + "' of " + std::to_string(length) +
                             " bytes runs past the end");
    }
    if (tag == "MEM ") {
      if (haveMem) return Status::failure("the state has two MEM blocks");
      haveMem = true;
      memStart = pos;
      memSize = static_cast<std::size_t>(length);
    }
    pos += static_cast<std::size_t>(padded);
  }
  if (!haveMem) return Status::failure("the state has no MEM block");
  return {};
}

// RZIP chunks are zlib streams, a gzip member's data is raw deflate.
enum class Wrapper { Zlib, Raw };

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// What inflating one stream gave: how many bytes it produced into the room it had and
// how many of the input it took. Whether that is the size the container names is for the
// caller to say.
struct Inflation {
  libdeflate_result result = LIBDEFLATE_BAD_DATA;
  std::size_t produced = 0;
  std::size_t consumed = 0;
};

// Inflates the stream at in's first byte into out, whose size is the most it may
// produce. libdeflate reads no further than in, checks the zlib header and its Adler-32,
// and refuses a stream that needs bits beyond in's end; it cannot tell such a stream cut
// short from a damaged one.
Inflation inflateInto(libdeflate_decompressor* decompressor, Bytes in, Wrapper wrapper,
                      std::span<std::uint8_t> out) {
  Inflation inflation;
  const auto inflate =
      wrapper == Wrapper::Zlib ? libdeflate_zlib_decompress_ex : libdeflate_deflate_decompress_ex;
  inflation.result = inflate(decompressor, in.data(), in.size(), out.data(), out.size(),
                             &inflation.consumed, &inflation.produced);
  return inflation;
}

Status damaged() {
  return Status::failure("the compressed data is damaged or ends early");
}

Status deflateStream(Bytes in, Wrapper wrapper, int level, std::vector<std::uint8_t>& out) {
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) return Status::failure("there is no memory to compress the state");
  const bool zlib = wrapper == Wrapper::Zlib;
  const std::size_t start = out.size();
  out.resize(start + (zlib ? libdeflate_zlib_compress_bound(compressor.get(), in.size())
                           : libdeflate_deflate_compress_bound(compressor.get(), in.size())));
  const auto deflate = zlib ? libdeflate_zlib_compress : libdeflate_deflate_compress;
  const std::size_t size =
      deflate(compressor.get(), in.data(), in.size(), out.data() + start, out.size() - start);
  out.resize(start + size);
  // Never with room for the bound, but a stream that did not fit must not pass for one.
  if (size == 0) return Status::failure("the state cannot be compressed");
  return {};
}

// The level to compress at again, from a zlib header's FLEVEL bits (0 fastest, 1 fast,
// 2 default, 3 best). libdeflate names its own level in the header it writes (below 2
// fastest, below 6 fast, below 8 default, else best), so each of these comes back as the
// FLEVEL it was read from. Best is its 9, as it is zlib's: its 10 to 12 parse optimally,
// several times slower for a few percent.
int zlibLevel(std::uint8_t flags) {
  static constexpr std::array<int, 4> kLevels{1, 5, 6, 9};
  return kLevels[flags >> 6U];
}

// The level that a gzip header's XFL byte names: 2 best, 4 fastest, anything else default.
int gzipLevel(std::uint8_t extraFlags) {
  if (extraFlags == 2) return 9;
  if (extraFlags == 4) return 1;
  return 6;
}

std::uint32_t crc32Of(Bytes bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// Skips a zero-terminated field of a gzip header.
bool skipZeroTerminated(Bytes bytes, std::size_t& pos) {
  const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), 0);
  if (end == bytes.end()) return false;
  pos = static_cast<std::size_t>(end - bytes.begin()) + 1;
  return true;
}

Status decodeGzip(Bytes file, DecodedState& decoded) {
  if (file.size() < kGzipHeaderSize) return Status::failure("the gzip header ends early");
  const std::uint8_t flags = file[3];
  if ((flags & 0xE0U) != 0) return Status::failure("the gzip header has unknown flags");
  std::size_t pos = kGzipHeaderSize;
  if ((flags & 0x04U) != 0) {  // FEXTRA
    if (file.size() - pos < 2) return Status::failure("the gzip header ends early");
    const std::size_t extra = std::size_t{file[pos]} | std::size_t{file[pos + 1]} << 8U;
    if (file.size() - pos - 2 < extra) return Status::failure("the gzip header ends early");
    pos += 2 + extra;
  }
  for (const unsigned field : {0x08U, 0x10U}) {  // FNAME, FCOMMENT
    if ((flags & field) != 0 && !skipZeroTerminated(file, pos))
      return Status::failure("the gzip header ends early");
  }
  if ((flags & 0x02U) != 0) {  // FHCRC
    if (file.size() - pos < 2) return Status::failure("the gzip header ends early");
    if ((crc32Of(file.first(pos)) & 0xFFFFU) !=
        (std::uint32_t{file[pos]} | std::uint32_t{file[pos + 1]} << 8U))
      return Status::failure("the gzip header's CRC does not match");
    pos += 2;
  }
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
  if (length <= kMaxDecodedSize) {
    decoded.payload.resize(length);
    room = decoded.payload;
  } else {
    scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxDecodedSize);
    room = std::span(scratch.get(), kMaxDecodedSize);
  }
  const Decompressor decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return Status::failure("there is no memory to decompress the state");
  const Inflation inflated =
      inflateInto(decompressor.get(), file.subspan(pos, trailer - pos), Wrapper::Raw, room);
  if (inflated.result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    if (scratch)
      return Status::failure("it decompresses to more than " + std::to_string(kMaxDecodedSize) +
                             " bytes");
    return Status::failure("the gzip data's length does not match: it holds more than the " +
                           std::to_string(length) + " bytes its trailer names");
  }
  if (inflated.result != LIBDEFLATE_SUCCESS) return damaged();
  if (inflated.consumed != trailer - pos) {
    return Status::failure("bytes follow the gzip data" +
                           at(pos + inflated.consumed + kGzipTrailerSize));
  }
  if (inflated.produced != length) {
    return Status::failure("the gzip data's length does not match: it holds " +
                           std::to_string(inflated.produced) + " bytes, its trailer names " +
                           std::to_string(length));
  }
  if (le32(file, trailer) != crc32Of(decoded.payload))
    return Status::failure("the gzip data's CRC does not match");
  decoded.gzipDataStart = pos;
  decoded.gzipLevel = gzipLevel(file[8]);
  return {};
}

Status decodeRzip(Bytes file, DecodedState& decoded) {
  if (file.size() < kRzipHeaderSize) return Status::failure("the RZIP header ends early");
  if (file[6] != 1 || file[7] != '#') return Status::failure("the RZIP version is not 1");
  const std::uint32_t chunkSize = le32(file, 8);
  const std::uint64_t total = le64(file, 12);
  if (chunkSize == 0) return Status::failure("the RZIP chunk size is 0");
  if (total > kMaxDecodedSize) {
    return Status::failure("it decompresses to " + std::to_string(total) + " bytes, more than " +
                           std::to_string(kMaxDecodedSize));
  }
  decoded.rzipChunkSize = chunkSize;
  const Decompressor decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return Status::failure("there is no memory to decompress the state");
  // Room for the whole payload, but each chunk's part is only filled once the chunk's
  // length field has been found to lie inside the file.
  decoded.payload.clear();
  decoded.payload.reserve(static_cast<std::size_t>(total));
  std::size_t pos = kRzipHeaderSize;
  while (decoded.payload.size() < total) {
    const std::size_t number = decoded.chunks.size() + 1;
    const std::string which = "RZIP chunk " + std::to_string(number);
    if (file.size() - pos < 4) return Status::failure(which + " is missing");
    const std::size_t length = le32(file, pos);
    if (length > file.size() - pos - 4) return Status::failure(which + " is truncated");
    const std::size_t start = decoded.payload.size();
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, total - start));
    decoded.payload.resize(start + expected);
    const Inflation inflated =
        inflateInto(decompressor.get(), file.subspan(pos + 4, length), Wrapper::Zlib,
                    std::span(decoded.payload).subspan(start));
    if (inflated.result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      return Status::failure(which + ": it decompresses to more than " + std::to_string(expected) +
                             " bytes");
    }
    if (inflated.result != LIBDEFLATE_SUCCESS)
      return Status::failure(which + ": " + damaged().cause());
    if (inflated.consumed != length)
      return Status::failure(which + " has bytes after its zlib stream");
    if (inflated.produced != expected) {
      return Status::failure(which + " holds " + std::to_string(inflated.produced) +
                             " bytes, not " + std::to_string(expected));
    }
    decoded.chunks.push_back({pos, 4 + length, start, expected, zlibLevel(file[pos + 5])});
    pos += 4 + length;
  }
  if (pos != file.size()) return Status::failure("bytes follow the last RZIP chunk" + at(pos));
  return {};
}

// The payload of a container: a bare snapshot, or RASTATE blocks around one where they
// may stand. Sets where WRAM lies and whether the payload is a RASTATE.
Status decodePayload(DecodedState& decoded, bool rastateAllowed, bool& isRastate) {
  const Bytes payload(decoded.payload);
  isRastate = rastateAllowed && startsWith(payload, kRastateMagic);
  if (isRastate) {
    std::size_t memStart = 0;
    std::size_t memSize = 0;
    if (Status parsed = parseRastate(payload, memStart, memSize); !parsed) return parsed;
    if (!startsWith(payload.subspan(memStart, memSize), kSnapshotMagic)) {
      return Status::failure("its MEM block holds no snes9x snapshot (a state of another core)");
    }
    std::size_t ram = 0;
    if (Status parsed = parseSnapshot(payload.subspan(memStart, memSize), memStart, ram); !parsed)
      return parsed;
    decoded.wram = memStart + ram;
    return {};
  }
  if (!startsWith(payload, kSnapshotMagic)) {
    return Status::failure(rastateAllowed
                               ? "it holds neither a RetroArch state nor a snes9x snapshot"
                               : "it holds no snes9x snapshot");
  }
  return parseSnapshot(payload, 0, decoded.wram);
}

}  // namespace

std::string_view formatName(StateFormat format) {
  switch (format) {
    case StateFormat::Raw:
      return "raw";
    case StateFormat::Zsnes:
      return "zsnes";
    case StateFormat::Snes9x:
      return "snes9x";
    case StateFormat::Snes9xGzip:
      return "snes9x-gzip";
    case StateFormat::Snes9xRzip:
      return "snes9x-rzip";
    case StateFormat::RetroArch:
      return "retroarch";
    case StateFormat::RetroArchRzip:
      return "retroarch-rzip";
  }
  return "raw";
}

std::string_view claimedAs(StateFormat format) {
  switch (format) {
    case StateFormat::Raw:
    case StateFormat::Zsnes:
      break;
    case StateFormat::Snes9x:
      return "a snes9x snapshot";
    case StateFormat::Snes9xGzip:
      return "a gzip-compressed file";
    case StateFormat::Snes9xRzip:
    case StateFormat::RetroArchRzip:
      return "an RZIP-compressed file";
    case StateFormat::RetroArch:
      return "a RetroArch state";
  }
  return "a state file";
}

std::optional<std::size_t> wramPosition(std::uint64_t offset, unsigned width) {
  if (offset < kWramFileOffset || offset - kWramFileOffset > kWramSize ||
      width > kWramSize - (offset - kWramFileOffset)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(offset - kWramFileOffset);
}

std::string wramAddress(std::size_t position) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = position < 0x10000 ? "$7E:" : "$7F:";
  for (unsigned shift = 12;; shift -= 4) {
    text += kDigits[(position >> shift) & 0xFU];
    if (shift == 0) break;
  }
  return text;
}

StateFormat formatByMagic(std::span<const std::uint8_t> head) {
  if (startsWith(head, kZsnesMagic)) return StateFormat::Zsnes;
  if (startsWith(head, kSnapshotMagic)) return StateFormat::Snes9x;
  if (startsWith(head, kRastateMagic)) return StateFormat::RetroArch;
  if (startsWith(head, kRzipMagic)) return StateFormat::RetroArchRzip;
  if (head.size() >= kGzipMagic.size() &&
      std::equal(kGzipMagic.begin(), kGzipMagic.end(), head.begin()))
    return StateFormat::Snes9xGzip;
  return StateFormat::Raw;
}

bool DecodedState::sameLayout(const DecodedState& other) const {
  if (format != other.format || wram != other.wram || payload.size() != other.payload.size() ||
      rzipChunkSize != other.rzipChunkSize || gzipLevel != other.gzipLevel ||
      gzipDataStart != other.gzipDataStart) {
    return false;
  }
  if (gzipDataStart > 0 &&
      !std::equal(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(gzipDataStart),
                  other.source.begin())) {
    return false;
  }
  if (chunks.size() != other.chunks.size()) return false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].payloadStart != other.chunks[i].payloadStart ||
        chunks[i].payloadSize != other.chunks[i].payloadSize ||
        chunks[i].level != other.chunks[i].level) {
      return false;
    }
  }
  return true;
}

Status decodeState(std::vector<std::uint8_t> bytes, DecodedState& decoded) {
  decoded = DecodedState{};
  const std::span<const std::uint8_t> head(bytes.data(), std::min(bytes.size(), kMagicBytes));
  decoded.format = formatByMagic(head);
  if (!isContainer(decoded.format)) return {};
  if (bytes.size() > kMaxDecodedSize) {
    return Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  }
  bool isRastate = false;
  switch (decoded.format) {
    case StateFormat::Snes9xGzip:
      decoded.source = std::move(bytes);
      if (Status inflated = decodeGzip(decoded.source, decoded); !inflated) return inflated;
      return decodePayload(decoded, false, isRastate);
    case StateFormat::Snes9xRzip:
    case StateFormat::RetroArchRzip: {
      decoded.source = std::move(bytes);
      if (Status inflated = decodeRzip(decoded.source, decoded); !inflated) return inflated;
      const Status parsed = decodePayload(decoded, true, isRastate);
      decoded.format = isRastate ? StateFormat::RetroArchRzip : StateFormat::Snes9xRzip;
      return parsed;
    }
    default:
      // Nothing compresses it: the file is the payload, as its magic says.
      decoded.payload = std::move(bytes);
      return decodePayload(decoded, decoded.format == StateFormat::RetroArch, isRastate);
  }
}

Status encodeState(const DecodedState& decoded, std::span<const std::uint8_t> payload,
                   std::vector<std::uint8_t>& encoded) {
  if (payload.size() != decoded.payload.size())
    return Status::failure("the state's length would change");
  const bool unchanged = std::equal(payload.begin(), payload.end(), decoded.payload.begin());
  encoded.clear();
  switch (decoded.format) {
    case StateFormat::Raw:
    case StateFormat::Zsnes:
      return Status::failure("a raw file is not encoded");
    case StateFormat::Snes9x:
    case StateFormat::RetroArch:
      encoded.assign(payload.begin(), payload.end());
      return {};
    case StateFormat::Snes9xGzip: {
      if (unchanged) {
        encoded = decoded.source;
        return {};
      }
      encoded.assign(decoded.source.begin(),
                     decoded.source.begin() + static_cast<std::ptrdiff_t>(decoded.gzipDataStart));
      if (Status deflated = deflateStream(payload, Wrapper::Raw, decoded.gzipLevel, encoded);
          !deflated) {
        return deflated;
      }
      putLe32(encoded, crc32Of(payload));
      putLe32(encoded, static_cast<std::uint32_t>(payload.size()));
      return {};
    }
    case StateFormat::Snes9xRzip:
    case StateFormat::RetroArchRzip: {
      encoded.assign(decoded.source.begin(),
                     decoded.source.begin() + static_cast<std::ptrdiff_t>(kRzipHeaderSize));
      std::vector<std::uint8_t> stream;
      for (const DecodedState::Chunk& chunk : decoded.chunks) {
        const auto part = payload.subspan(chunk.payloadStart, chunk.payloadSize);
        const auto was = decoded.payload.begin() + static_cast<std::ptrdiff_t>(chunk.payloadStart);
        if (std::equal(part.begin(), part.end(), was)) {
          const auto from = decoded.source.begin() + static_cast<std::ptrdiff_t>(chunk.sourceStart);
          encoded.insert(encoded.end(), from, from + static_cast<std::ptrdiff_t>(chunk.sourceSize));
          continue;
        }
        stream.clear();
        if (Status deflated = deflateStream(part, Wrapper::Zlib, chunk.level, stream); !deflated)
          return deflated;
        putLe32(encoded, static_cast<std::uint32_t>(stream.size()));
        encoded.insert(encoded.end(), stream.begin(), stream.end());
      }
      return {};
    }
  }
  return {};
}

}  // namespace quill
