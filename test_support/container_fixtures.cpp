/*
 * Builds save states of several emulators in memory from given WRAM and a seed, and takes some of
 * them apart again. stateBytes makes a ZSNES state first and either returns it or passes its WRAM
 * to containerOf. That walks the format's layers from the last to the first: a core's writer
 * starts from the WRAM, a wrapper's writer encloses the bytes made so far. Filler comes from
 * randomBytes, and fixed fields are written over it afterwards, so that order matters. The readers
 * mssParts, bszMembers and bsnesArchiveSerializer undo the matching writers and throw
 * std::runtime_error where their checks on the layout fail.
 */
#include "container_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "ares_fixtures.h"
#include "fixtures.h"
#include "formats/format_table.h"
#include "formats/layers.h"

namespace quill::testing {
namespace {

// A string literal arrives here as a string_view, which ends at its first NUL. Zero bytes
// therefore have to be added apart, with push_back or appendLe.
void append(ByteVector& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append(ByteVector& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends the low bytes first and drops whatever does not fit: 0x5A220000 in 4 bytes becomes 00 00
// 22 5A.
void appendLe(ByteVector& out, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
}

// Compresses with zlib's own wrappers: windowBits 15 a zlib stream, 31 a gzip member.
ByteVector deflateWith(std::span<const std::uint8_t> in, int level, int windowBits,
                       gz_header* header = nullptr) {
  // The braces zero the allocator fields, which deflateInit2 reads; null there selects zlib's
  // default allocators.
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The header must be set before deflateBound is asked, because the bound counts the gzip
  // header's stored name. zlib keeps only the pointer, so the header has to stay alive until
  // deflate is done.
  if (header != nullptr) deflateSetHeader(&stream, header);
  ByteVector out(deflateBound(&stream, static_cast<uLong>(in.size())) + 64);
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // The whole input goes through in one call, so anything but Z_STREAM_END means that the output
  // buffer was too small or the stream was bad. total_out then gives the length to cut the buffer
  // to.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

ByteVector snapshotOf(const std::vector<SnapshotBlock>& blocks, std::string_view version,
                      std::string_view magic) {
  ByteVector out;
  append(out, magic);
  append(out, version);
  append(out, "\n");
  for (const SnapshotBlock& block : blocks) {
    // A three-letter name makes 11 characters, as in "RAM:131072:", plus the NUL. Longer names or
    // sizes of more than six digits eat into the spare four bytes, and snprintf cuts what goes
    // beyond them.
    char header[16];
    std::snprintf(header, sizeof header, "%s:%06zu:", block.name.c_str(), block.bytes.size());
    append(out, header);
    append(out, block.bytes);
  }
  return out;
}

std::vector<SnapshotBlock> snapshotBlocks(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                          std::size_t extra) {
  // The blocks of a snes9x 1.6 snapshot and their share of it.
  const std::pair<const char*, std::size_t> kinds[] = {
      {"NAM", 24},   {"CPU", 48}, {"REG", 16},   {"PPU", 1200}, {"DMA", 96},
      {"VRA", 2400}, {"RAM", 0},  {"SRA", 2400}, {"FIL", 16},   {"SND", 1600},
      {"CTL", 48},   {"TIM", 40}, {"SHO", 200},  {"MOV", 8},
  };
  std::vector<SnapshotBlock> blocks;
  std::uint32_t n = 0;
  for (const auto& [name, size] : kinds) {
    if (std::string_view(name) == "RAM") {
      blocks.push_back({name, ByteVector(wram.begin(), wram.end())});
    } else {
      // n moves on for each random block, so every one has a seed of its own and blocks of equal
      // size do not repeat each other. extra scales all blocks but RAM: NAM has 24 bytes for 1 and
      // 240 for 10.
      blocks.push_back({name, randomBytes(size * extra, seed + ++n)});
    }
  }
  return blocks;
}

ByteVector snes9x2002SnapshotOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                std::size_t extra) {
  // The blocks as the core writes them, and their sizes.
  const std::pair<const char*, std::size_t> kinds[] = {
      {"NAM", 1},          {"CPU", 106},        {"REG", 16}, {"PPU", 2782},
      {"DMA", 176},        {"VRA", 65536 / 64}, {"RAM", 0},  {"SRA", 131072 / 64},
      {"FIL", 32768 / 64}, {"APU", 222},        {"ARE", 12}, {"ARA", 65536 / 64},
      {"SOU", 2356},
  };
  std::vector<SnapshotBlock> blocks;
  std::uint32_t n = 0;
  for (const auto& [name, size] : kinds) {
    const std::string_view kind = name;
    // Only these four blocks grow with extra, as their sizes in the table are a 64th: VRA has 1024
    // bytes for an extra of 1 and the full 65536 for 64. The other blocks keep their size whatever
    // extra is.
    const bool large = kind == "VRA" || kind == "SRA" || kind == "FIL" || kind == "ARA";
    if (kind == "RAM") {
      blocks.push_back({name, ByteVector(wram.begin(), wram.end())});
    } else {
      blocks.push_back({name, randomBytes(large ? size * extra : size, seed + ++n)});
    }
  }
  return snapshotOf(blocks, "0001", "#!snes9x:");
}

ByteVector snes9x2005StateOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                             std::size_t size) {
  // size must reach past kSnes9x2005Wram + wram.size() and past the fields set below, since the
  // writes go to fixed offsets and the vector does not grow.
  ByteVector state = randomBytes(size, seed);
  const auto put = [&](std::size_t at, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
      state[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
  };
  // Masking keeps the seed's choice but limits the byte to the values a flag can have, 0 or 1. The
  // masks further down do the same for wider ranges.
  for (const std::size_t flag : {std::size_t{4}, std::size_t{5}, std::size_t{7}, std::size_t{8}})
    state[flag] &= 1;
  put(72, seed % 262, 8);                          // the line
  put(80, 8, 8);                                   // the memory speed
  put(88, 16, 8);                                  // twice it
  // seed is 32 bits wide, so the shift wraps before it is added to the 64-bit constant. The sum
  // thus stays between 0x7F0000000000 and 0x7F00FFFFF000, and its low 12 bits are 0.
  put(136, 0x7F0000000000ULL + (seed << 12U), 8);  // the opcode table
  state[164] &= 1;                                 // executing
  state[192] &= 7;                                 // the BG mode
  state[194] &= 15;                                // the brightness
  put(192 + 2154, 224, 2);                         // the screen's height
  for (std::size_t channel = 0; channel < 8; ++channel) {
    // Each channel takes 22 bytes, so the last one starts at 2972 + 22 * 7 = 3126. Its first three
    // bytes are limited to 0 or 1 and the fourth to 0 to 7.
    const std::size_t at = 2972 + 22 * channel;
    for (std::size_t flag = at; flag < at + 3; ++flag)
      state[flag] &= 1;
    state[at + 3] &= 7;
  }
  std::copy(wram.begin(), wram.end(), state.begin() + kSnes9x2005Wram);
  return state;
}

namespace {

// Comes to 69 bytes: 3 + 4 + 4 + 40 + 1, then a 4-byte length and the 13 characters of the name.
// Callers pass format 9 when the parts follow as they are, and 8 when they follow compressed.
ByteVector mesenSHeader(std::uint32_t format) {
  ByteVector out;
  append(out, "MSS");
  appendLe(out, 0x000400, 4);
  appendLe(out, format, 4);
  append(out, std::string(40, 'X'));
  out.push_back(0);
  const std::string_view name = "quillmere.sfc";
  appendLe(out, name.size(), 4);
  append(out, name);
  return out;
}

}  // namespace

ByteVector mesenSPartsOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                         std::size_t sramSize, std::size_t extra) {
  // This part nests two arrays with lengths of their own, 14 bytes and then WRAM. After the first
  // part's 4 + 36 bytes and this part's own length, WRAM starts 40 + 4 + 4 + 14 + 4 = 66 bytes
  // into the result.
  ByteVector manager;
  appendLe(manager, 14, 4);
  append(manager, randomBytes(14, seed + 1));
  appendLe(manager, wram.size(), 4);
  append(manager, wram);
  append(manager, randomBytes(12, seed + 2));
  ByteVector cartridge;
  // Without battery RAM the length is still written, as 0, so the cartridge part is 4 bytes long
  // and not left out.
  appendLe(cartridge, sramSize, 4);
  append(cartridge, randomBytes(sramSize, seed + 3));
  // Nothing but the order tells the parts apart, since each is written as a length and its bytes.
  // WRAM has to stay in the second and battery RAM in the sixth.
  const ByteVector parts[] = {
      randomBytes(36, seed + 4),           manager,
      randomBytes(2155 * extra, seed + 5), randomBytes(202, seed + 6),
      randomBytes(57, seed + 7),           cartridge,
      randomBytes(79, seed + 8),           randomBytes(2072 * extra, seed + 9),
  };
  ByteVector out;
  for (const ByteVector& part : parts) {
    appendLe(out, part.size(), 4);
    append(out, part);
  }
  return out;
}

ByteVector mesenSStateOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                         std::size_t sramSize, std::size_t extra) {
  ByteVector out = mesenSHeader(9);
  append(out, mesenSPartsOf(wram, seed, sramSize, extra));
  // Pads with zeros to the first multiple of 1024 above twice the size, so at least half of the
  // state is padding: 1000 bytes become (2000 + 1024) & ~1023 = 2048, and 1024 bytes become 3072.
  out.resize((out.size() * 2 + 0x400) & ~std::size_t{0x3FF}, 0);
  return out;
}

ByteVector mesenSCompressedAround(std::span<const std::uint8_t> body, std::size_t padding) {
  ByteVector out = mesenSHeader(8);
  const ByteVector stream = deflateWith(body, 1, 15, nullptr);
  // Both sizes come before the stream, first the inflated one and then the compressed one. The
  // second marks where the stream ends, so the zeros added as padding are not counted in it.
  appendLe(out, body.size(), 4);
  appendLe(out, stream.size(), 4);
  append(out, stream);
  out.resize(out.size() + padding, 0);
  return out;
}

ByteVector rastateOf(const std::vector<RastateBlock>& blocks) {
  ByteVector out;
  append(out, "RASTATE");
  out.push_back(1);
  for (const RastateBlock& block : blocks) {
    append(out, block.tag);
    appendLe(out, block.bytes.size(), 4);
    append(out, block.bytes);
    // The padding follows the block but is not in its size field: 13 bytes of ACHV are stored as
    // size 13 and take up 16. Rounding the whole length works because the file's own header is 8
    // bytes, as is a block's with a four-character tag.
    out.resize((out.size() + 7) & ~std::size_t{7}, 0);
  }
  append(out, "END ");
  appendLe(out, 0, 4);
  return out;
}

ByteVector rastateAround(std::span<const std::uint8_t> mem, std::uint32_t seed) {
  return rastateOf({{"MEM ", ByteVector(mem.begin(), mem.end())}, {"ACHV", randomBytes(13, seed)}});
}

ByteVector gzipOf(std::span<const std::uint8_t> inner, int level, const std::string& name,
                  std::uint32_t mtime) {
  gz_header header{};
  // gz_header takes a pointer to writable bytes, hence the copy. It is a local of this function so
  // that it outlives the deflateWith call, in which zlib reads the name up to its NUL.
  std::string stored = name;
  header.name = reinterpret_cast<Bytef*>(stored.data());
  header.time = mtime;
  header.os = 3;
  return deflateWith(inner, level, 31, &header);
}

ByteVector rzipOf(std::span<const std::uint8_t> inner, std::uint32_t chunkSize, int level) {
  ByteVector out;
  append(out, "#RZIPv");
  out.push_back(1);
  append(out, "#");
  appendLe(out, chunkSize, 4);
  appendLe(out, inner.size(), 8);
  // Each chunk is a complete zlib stream with its compressed length in front, and the last one
  // holds the rest: 70000 bytes in chunks of 32768 give 32768, 32768 and 4464. An empty inner
  // gives no chunk. chunkSize must not be 0, or the loop would not advance.
  for (std::size_t at = 0; at < inner.size(); at += chunkSize) {
    const ByteVector chunk = deflateWith(
        inner.subspan(at, std::min<std::size_t>(chunkSize, inner.size() - at)), level, 15);
    appendLe(out, chunk.size(), 4);
    append(out, chunk);
  }
  return out;
}

// Chunks smaller than RetroArch's own, so that a test state has several of them.
constexpr std::uint32_t kSmallChunks = 32 * 1024;

ByteVector mercuryStateOf(const MercuryProfile& profile, std::size_t sramSize,
                          std::span<const std::uint8_t> wram, std::uint32_t seed) {
  ByteVector state = randomBytes(profile.systemSize + sramSize, seed);
  std::fill(state.begin(), state.begin() + 600, 0);
  std::copy_n("BST1", 4, state.begin());
  state[4] = 27;
  const ByteVector hash = randomBytes(32, seed + 1);
  // Writes 64 hex digits from offset 8 on. Each snprintf also writes a NUL, which the next pair
  // covers; the last one lands at offset 72, inside the range zeroed above.
  for (std::size_t i = 0; i < hash.size(); ++i)
    std::snprintf(reinterpret_cast<char*>(&state[8 + 2 * i]), 3, "%02x", hash[i]);
  std::copy(profile.name.begin(), profile.name.end(), state.begin() + 584);
  // Battery RAM lies before WRAM and shifts it: with 8192 bytes of it WRAM starts at 19107. The
  // four bytes set below are counted back from there and land at 19107 - 10262 = 8845, which is
  // 653 + sramSize.
  const std::size_t at = 10915 + sramSize;
  std::copy(wram.begin(), wram.end(), state.begin() + static_cast<std::ptrdiff_t>(at));
  for (unsigned i = 0; i < 4; ++i)
    state[at - 10262 + i] = static_cast<std::uint8_t>(21477272U >> (8U * i));
  return state;
}

std::vector<Mesen2Record> mesen2Records(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                        std::size_t sramSize) {
  // A sample of the records of the real core's SNES state, in its order, with their
  // sizes; a value of size 0 is the one given.
  const std::pair<const char*, std::size_t> kinds[] = {
      {"cpu.a", 2},
      {"cpu.cycleCount", 8},
      {"cpu.pc", 2},
      {"cpu.ps", 1},
      {"memoryManager.masterClock", 8},
      {"memoryManager.nextEventClock", 2},
      {"memoryManager.workRam", 0},
      {"memoryManager.registerHandlerB.wramPosition", 4},
      {"ppu.maskLogic[0]", 4},
      {"ppu.vram", 65536},
      {"ppu.oamRam", 544},
      {"ppu.cgram", 512},
      {"dmaController.channel[0].srcAddress", 2},
      {"internalRegisters.aluMulDiv.prevCpuCycle", 8},
      {"cart.saveRam", 0},
      {"spc.ram", 65536},
      {"spc.dsp.regs", 128},
      {"controlManager.autoReadStrobe", 1},
  };
  std::vector<Mesen2Record> records;
  std::uint32_t n = 0;
  for (const auto& [key, size] : kinds) {
    const std::string_view name = key;
    if (name == "memoryManager.workRam") {
      records.push_back({key, ByteVector(wram.begin(), wram.end())});
    } else {
      // The save RAM record is present even when sramSize is 0, with an empty value. Work RAM
      // takes no number from n, so its contents do not affect the seeds of the records after it.
      records.push_back({key, randomBytes(name == "cart.saveRam" ? sramSize : size, seed + ++n)});
    }
  }
  return records;
}

ByteVector mesen2BodyOf(const std::vector<Mesen2Record>& records) {
  ByteVector out;
  for (const Mesen2Record& record : records) {
    append(out, record.key);
    // The NUL ends the key, so a key must not contain one, and the size counts the value alone. A
    // record "cpu.pc" of 2 bytes takes 6 + 1 + 4 + 2 = 13. mssParts reads the same form back.
    out.push_back(0);
    appendLe(out, record.value.size(), 4);
    append(out, record.value);
  }
  return out;
}

ByteVector mssAround(std::span<const std::uint8_t> body, std::uint32_t seed,
                     const MssHeader& header) {
  ByteVector out;
  append(out, "MSS");
  appendLe(out, header.emulatorVersion, 4);
  appendLe(out, header.formatVersion, 4);
  // Format versions up to 3 have 40 more characters ahead of the console field. mssParts makes the
  // same distinction, so the two conditions must change together.
  if (header.formatVersion <= 3) append(out, std::string(40, '0'));
  appendLe(out, header.console, 4);
  // A dark screen with a few rows of the seed's pixels.
  ByteVector frame(256 * 239 * 2, 0);
  // A row is 256 pixels of 2 bytes, so these 2048 bytes cover rows 100 to 103 of the frame.
  const ByteVector rows = randomBytes(4 * 512, seed);
  std::copy(rows.begin(), rows.end(), frame.begin() + 100 * 512);
  const ByteVector picture = deflateWith(frame, 6, 15);
  // The fields are the raw frame size (122368), the width, the height, the scale and the length of
  // the compressed picture. The reader skips the first four as 16 bytes and uses the fifth to step
  // over the picture.
  for (const std::uint32_t value :
       {std::uint32_t{256 * 239 * 2}, 256U, 239U, 100U, static_cast<std::uint32_t>(picture.size())})
    appendLe(out, value, 4);
  append(out, picture);
  appendLe(out, header.romName.size(), 4);
  append(out, header.romName);
  out.push_back(header.compressed ? 1 : 0);
  // A stored body follows the flag directly and runs to the end of the file. The two size fields
  // exist only for a compressed one.
  if (!header.compressed) {
    append(out, body);
    return out;
  }
  const ByteVector stream = deflateWith(body, 1, 15);
  appendLe(out, body.size(), 4);
  appendLe(out, stream.size(), 4);
  append(out, stream);
  return out;
}

MssParts mssParts(std::span<const std::uint8_t> file) {
  const auto need = [&](std::size_t end) {
    if (end > file.size()) throw std::runtime_error("the Mesen 2 state ends early");
  };
  const auto u32At = [&](std::size_t at) {
    need(at + 4);
    return std::size_t{file[at]} | std::size_t{file[at + 1]} << 8U |
           std::size_t{file[at + 2]} << 16U | std::size_t{file[at + 3]} << 24U;
  };
  // The format version lies at offset 7, after "MSS" and the emulator's version. With version 4
  // the frame's fields start at 11 + 4 = 15, and with version 3 at 55.
  std::size_t pos = 11 + (u32At(7) <= 3 ? 40 : 0) + 4;  // to past the console
  pos += 16;                                            // frame size, width, height, scale
  pos += 4 + u32At(pos);                                // the frame's zlib stream
  pos += 4 + u32At(pos);                                // the ROM's name
  need(pos + 1);
  MssParts parts;
  // The prefix includes the flag as its last byte, which mssStored relies on. The size fields of a
  // compressed body are left out of it.
  parts.prefix.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pos + 1));
  parts.flag = file[pos];
  if (parts.flag == 1) {
    uLongf size = static_cast<uLongf>(u32At(pos + 1));
    const std::size_t streamSize = u32At(pos + 5);
    need(pos + 9 + streamSize);
    parts.body.resize(size);
    // uncompress takes size as the room available and returns in it the bytes written, so the
    // comparison also rejects a stream that inflates to less than the file states.
    if (uncompress(parts.body.data(), &size, file.data() + pos + 9,
                   static_cast<uLong>(streamSize)) != Z_OK ||
        size != parts.body.size())
      throw std::runtime_error("the Mesen 2 state's body does not inflate");
  } else {
    parts.body.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 1), file.end());
  }
  const ByteVector& body = parts.body;
  for (std::size_t at = 0; at < body.size();) {
    const auto end = std::find(body.begin() + static_cast<std::ptrdiff_t>(at), body.end(), 0);
    // Covers a key without a NUL as well: find then returns body.end() and the distance is 0. From
    // here on the NUL and the four size bytes can be read.
    if (body.end() - end < 5) throw std::runtime_error("a record ends early");
    const std::size_t size = std::size_t{end[1]} | std::size_t{end[2]} << 8U |
                             std::size_t{end[3]} << 16U | std::size_t{end[4]} << 24U;
    // Compares with the bytes that are left instead of adding to an iterator, which must not be
    // moved past the end.
    if (static_cast<std::size_t>(body.end() - end - 5) < size)
      throw std::runtime_error("a record runs past the body");
    parts.records.push_back({std::string(body.begin() + static_cast<std::ptrdiff_t>(at), end),
                             ByteVector(end + 5, end + 5 + static_cast<std::ptrdiff_t>(size))});
    at = static_cast<std::size_t>(end - body.begin()) + 5 + size;
  }
  return parts;
}

// Turns a state into its uncompressed form: the flag at the end of the prefix becomes 0 and the
// inflated body follows. It writes body and not records, so a change made only to a record does
// not show up in the result.
ByteVector mssStored(const MssParts& parts) {
  ByteVector out = parts.prefix;
  out.back() = 0;
  append(out, parts.body);
  return out;
}

// Returns the first record with the key, and throws if there is none. The reference points into
// parts, which must therefore outlive it.
const Mesen2Record& recordNamed(const MssParts& parts, std::string_view key) {
  const auto found = std::find_if(parts.records.begin(), parts.records.end(),
                                  [&](const Mesen2Record& record) { return record.key == key; });
  if (found == parts.records.end()) throw std::runtime_error("no record " + std::string(key));
  return *found;
}

ByteVector realMesen2State(const RealMesen2State& state) {
  return realState("mesen2", state.file);
}

ByteVector realState(std::string_view emulator, std::string_view file) {
  return readFile(std::filesystem::path(QUILL_TEST_DATA_DIR) / emulator / file);
}

ByteVector bsnesStateOf(std::size_t sramSize, std::span<const std::uint8_t> wram,
                        std::uint32_t seed, std::size_t systemSize, std::string_view version) {
  ByteVector state = randomBytes(systemSize + sramSize, seed);
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i)
      state[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
  };
  std::fill(state.begin(), state.begin() + 542, 0);
  std::copy_n("BST1", 4, state.begin());
  // The size field counts the whole state, battery RAM included. It has to come after the fill,
  // which zeroes the first 542 bytes.
  put(4, static_cast<std::uint32_t>(state.size()));
  std::copy(version.begin(), version.end(), state.begin() + 8);
  state[536] = 1;  // synchronized
  state[537] = 1;  // the fast PPU
  state[538] = 1;  // low entropy
  // Battery RAM lies before the CPU, so the CPU's fields and WRAM move with its size: with 8192
  // bytes the CPU starts at 8750 and WRAM at 8836, without any at 558 and 644.
  const std::size_t cpu = 558 + sramSize;
  for (std::size_t flag = cpu + 17; flag < cpu + 29; ++flag)
    state[flag] &= 1;
  put(cpu + 48, 21477272);
  state[cpu + 60] &= 1;
  state[cpu + 61] &= 1;
  std::copy(wram.begin(), wram.end(), state.begin() + static_cast<std::ptrdiff_t>(cpu + 86));
  put(cpu + 86 + wram.size(), 2);
  return state;
}

// Codes a run as a byte from 128 up and the repeated byte, and other bytes as a count less one, up
// to 127, and the bytes themselves. The decoded size goes first, in 8 bytes. Two different bytes
// and then five zeros become 1, the two bytes, 129, 0.
ByteVector runLengthOf(std::span<const std::uint8_t> bytes) {
  ByteVector out;
  appendLe(out, bytes.size(), 8);
  ByteVector literals;
  const auto flush = [&] {
    if (literals.empty()) return;
    out.push_back(static_cast<std::uint8_t>(literals.size() - 1));
    append(out, literals);
    literals.clear();
  };
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t run = 1;
    // 131 is the longest run that one byte can state, as 128 + 131 - 4 = 255. 300 equal bytes are
    // therefore split into 131, 131 and 38, with the codes 255, 255 and 162.
    while (at + run < bytes.size() && bytes[at + run] == bytes[at] && run < 131)
      ++run;
    if (run >= 4) {
      // Literals collected so far come before the run in the data, so they have to be written
      // first.
      flush();
      out.push_back(static_cast<std::uint8_t>(128 + run - 4));
      out.push_back(bytes[at]);
      at += run;
    } else {
      // Only one byte is taken from a run shorter than four; the next turn measures again from the
      // byte after it. At 128 literals the count byte is at its limit of 127, so they are written
      // out at once.
      literals.push_back(bytes[at++]);
      if (literals.size() == 128) flush();
    }
  }
  flush();
  return out;
}

// The 12 bytes of header hold a signature and the lengths of the coded serializer and the preview,
// which follow in that order. bsnesArchiveSerializer reads the coded length at offset 4 and the
// coding from offset 12.
ByteVector bsnesArchiveStateOf(std::span<const std::uint8_t> serializer,
                               std::span<const std::uint8_t> preview) {
  const ByteVector coded = runLengthOf(serializer);
  ByteVector out;
  appendLe(out, 0x5A220000, 4);
  appendLe(out, coded.size(), 4);
  appendLe(out, preview.size(), 4);
  append(out, coded);
  append(out, preview);
  return out;
}

ByteVector bszOf(const std::vector<BszMember>& members) {
  ByteVector out;
  std::vector<std::size_t> offsets;
  // Writes the 24 bytes that a ZIP local header and a directory entry have in common, from the
  // flags to the extra field's length. Sharing them keeps both copies equal. Members are stored,
  // so the compressed and the plain size are the same number.
  const auto header = [&](const BszMember& member) {
    appendLe(out, 0, 2);  // flags
    appendLe(out, 0, 2);  // stored
    appendLe(out, member.time, 2);
    appendLe(out, member.date, 2);
    appendLe(out, crc32(0, member.bytes.data(), static_cast<uInt>(member.bytes.size())), 4);
    appendLe(out, member.bytes.size(), 4);
    appendLe(out, member.bytes.size(), 4);
    appendLe(out, member.name.size(), 2);
    appendLe(out, 0, 2);  // no extra field
  };
  for (const BszMember& member : members) {
    // Has to be taken before the signature is written, as the directory entry must point to the
    // start of the local header.
    offsets.push_back(out.size());
    append(out, "PK\x03\x04");
    appendLe(out, 20, 2);
    header(member);
    append(out, member.name);
    append(out, member.bytes);
  }
  const std::size_t central = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    append(out, "PK\x01\x02");
    appendLe(out, 20, 2);  // made by
    appendLe(out, 20, 2);  // needed
    header(members[i]);
    appendLe(out, 0, 2);  // comment
    appendLe(out, 0, 2);  // disk
    appendLe(out, 0, 2);  // internal attributes
    appendLe(out, 0, 4);  // external attributes
    appendLe(out, offsets[i], 4);
    append(out, members[i].name);
  }
  // Taken before the end record is begun, so that end - central covers the directory entries
  // alone.
  const std::size_t end = out.size();
  append(out, "PK\x05\x06");
  appendLe(out, 0, 2);
  appendLe(out, 0, 2);
  appendLe(out, members.size(), 2);
  appendLe(out, members.size(), 2);
  appendLe(out, end - central, 4);
  appendLe(out, central, 4);
  appendLe(out, 0, 2);
  return out;
}

ByteVector bszAround(std::span<const std::uint8_t> serializer, std::uint32_t seed) {
  const auto other = [&](std::uint32_t n) {
    return bsnesArchiveStateOf(randomBytes(600 + n, seed + n), randomBytes(40, seed + 10 + n));
  };
  // The given serializer is in the second member, which is neither the first in the file nor the
  // one with the latest time. A reader that picks a member by position or by time gets one of the
  // three random ones instead.
  return bszOf({
      {"Quick/Slot 3.bst", other(1), 0xB8E0, 0x5E22},
      {"Quick/Slot 1.bst", bsnesArchiveStateOf(serializer, randomBytes(64, seed)), 0xB8E5, 0x5E22},
      {"Quick/Undo.bst", other(2), 0xB8E6, 0x5E22},
      {"Managed/Before the boss.bst", other(3), 0xB0E6, 0x5E21},
  });
}

namespace {

// The bounds check makes truncated input throw here, so callers can read fields without checking
// first. width must not exceed the size of std::size_t.
std::size_t leAt(std::span<const std::uint8_t> bytes, std::size_t at, unsigned width) {
  if (at + width > bytes.size()) throw std::runtime_error("the bytes end early");
  std::size_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::size_t{bytes[at + i]} << (8U * i);
  return value;
}

}  // namespace

std::vector<BszEntry> bszMembers(std::span<const std::uint8_t> file) {
  std::vector<BszEntry> members;
  std::size_t at = 0;
  // Follows the local headers from one to the next and does not use the directory, except to
  // require that one starts where the members end. An archive with no members has no directory
  // entry, so it ends in the exception below.
  while (leAt(file, at, 4) == 0x04034B50) {
    const std::size_t size = leAt(file, at + 22, 4);
    const std::size_t nameSize = leAt(file, at + 26, 2);
    // The data starts after the 30 fixed bytes, the name and the extra field. bszOf writes no
    // extra field, but its length is read all the same.
    const std::size_t data = at + 30 + nameSize + leAt(file, at + 28, 2);
    if (leAt(file, at + 8, 2) != 0 || data + size > file.size())
      throw std::runtime_error("a member is not stored whole");
    members.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 30),
                                   file.begin() + static_cast<std::ptrdiff_t>(at + 30 + nameSize)),
                       ByteVector(file.begin() + static_cast<std::ptrdiff_t>(data),
                                  file.begin() + static_cast<std::ptrdiff_t>(data + size)),
                       static_cast<std::uint32_t>(leAt(file, at + 14, 4))});
    at = data + size;
  }
  if (leAt(file, at, 4) != 0x02014B50) throw std::runtime_error("no directory after the members");
  return members;
}

ByteVector bsnesArchiveSerializer(std::span<const std::uint8_t> member) {
  const std::size_t codedSize = leAt(member, 4, 4);
  const auto coded = member.subspan(12, codedSize);
  const std::size_t size = leAt(coded, 0, 8);
  ByteVector out;
  std::size_t at = 8;
  while (out.size() < size) {
    const std::size_t c = leAt(coded, at++, 1);
    // Undoes runLengthOf: a byte below 128 announces one more literal than its value, and any
    // other its low seven bits plus 4 copies of the next byte. So 129 followed by 0 gives five
    // zeros.
    if (c < 128) {
      if (at + c + 1 > coded.size()) throw std::runtime_error("a coding ends early");
      out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(at),
                 coded.begin() + static_cast<std::ptrdiff_t>(at + c + 1));
      at += c + 1;
    } else {
      out.insert(out.end(), (c & 127U) + 4, static_cast<std::uint8_t>(leAt(coded, at++, 1)));
    }
  }
  // The loop can overshoot on a last run that is too long, or stop with coded bytes left over.
  // Both are errors, so the decoded size and the end of the coding must match exactly.
  if (out.size() != size || at != coded.size()) throw std::runtime_error("a coding misfits");
  return out;
}

ByteVector mednafenStateOf(const std::vector<MednafenSection>& sections, std::uint32_t seed,
                           std::uint32_t previewWidth, std::uint32_t previewHeight) {
  ByteVector out;
  append(out, "MDFNSVST");
  appendLe(out, 1798156367, 8);  // the time of the save
  appendLe(out, 0x102900, 4);    // 1.29.0
  appendLe(out, 0, 4);           // the whole size, set below
  appendLe(out, previewWidth, 4);
  appendLe(out, previewHeight, 4);
  append(out, randomBytes(std::size_t{previewWidth} * previewHeight * 3, seed));
  for (const MednafenSection& section : sections) {
    // A section's name takes exactly 32 bytes, filled up with zeros, so it must not be longer than
    // that.
    ByteVector name(32, 0);
    std::copy(section.name.begin(), section.name.end(), name.begin());
    append(out, name);
    std::size_t size = 0;
    // Each entry adds a length byte, its name, a 4-byte size and its bytes; the section's own 36
    // bytes are not counted. The CPUCORE section of faustSections comes to 9 + 9 + 8 + 7 + 7 = 40,
    // and a section without entries to 0.
    for (const MednafenEntry& entry : section.entries)
      size += 1 + entry.name.size() + 4 + entry.bytes.size();
    appendLe(out, size, 4);
    for (const MednafenEntry& entry : section.entries) {
      out.push_back(static_cast<std::uint8_t>(entry.name.size()));
      append(out, entry.name);
      appendLe(out, entry.bytes.size(), 4);
      append(out, entry.bytes);
    }
  }
  // The whole size is known only now. Its field is at offset 20, after the 8-byte magic, the
  // 8-byte time and the 4-byte version; writing in place leaves out.size() unchanged during the
  // loop.
  for (unsigned i = 0; i < 4; ++i)
    out[20 + i] = static_cast<std::uint8_t>(out.size() >> (8U * i));
  return out;
}

namespace {

// Sections of entries of the given names and sizes, seeded random.
std::vector<MednafenSection> sectionsOf(
    std::initializer_list<
        std::pair<const char*, std::initializer_list<std::pair<const char*, std::size_t>>>>
        layout,
    std::uint32_t seed) {
  std::vector<MednafenSection> sections;
  for (const auto& [name, entries] : layout) {
    // The reference is valid only until the next emplace_back, which may move the sections, so it
    // is used within this turn alone.
    MednafenSection& section = sections.emplace_back(MednafenSection{name, {}});
    for (const auto& [entry, size] : entries)
      section.entries.push_back({entry, randomBytes(size, ++seed)});
  }
  return sections;
}

}  // namespace

std::vector<MednafenSection> faustSections(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                           std::size_t sramSize) {
  std::vector<MednafenSection> sections = sectionsOf(
      {
          {"MDFNRINP", {{"0000000001", 2}, {"0100000001", 2}}},
          {"SNES", {{"Multiplicand", 1}, {"MultProduct", 2}, {"WMAddress", 4}}},
          {"CPU", {{"CPUM.PIN_Delay", 4}, {"CPUM.mdr", 1}}},
          {"CPUCORE", {{"PC", 2}, {"PBR", 1}, {"S", 2}, {"P", 1}, {"E", 1}}},
          {"APU", {{"APURAM", 65536}, {"Control", 1}}},
          {"PPU", {{"VRAM", 65536}, {"CGRAM", 512}, {"OAM", 512}}},
          {"CART", {}},
          {"INPUT", {{"JoyARData", 8}, {"WRIO", 1}}},
          {"GP_PORT0", {{"buttons", 2}, {"latched", 4}, {"pls", 1}}},
      },
      seed);
  // The sections are reached by their place in the layout above: SNES is 1 and CART is 6. Adding
  // or moving one there means changing these indexes.
  auto& snes = sections[1].entries;
  snes.insert(snes.begin(), {"WRAM", ByteVector(wram.begin(), wram.end())});
  if (sramSize > 0) sections[6].entries.push_back({"&CartRAM[0]", randomBytes(sramSize, seed)});
  return sections;
}

std::vector<MednafenSection> mednafenBsnesSections(std::span<const std::uint8_t> wram,
                                                   std::uint32_t seed, std::size_t sramSize) {
  ByteVector omniCat = randomBytes(kMednafenBsnesSystemSize + sramSize, seed);
  std::copy_n("BST1", 4, omniCat.begin());
  omniCat[4] = 4;
  // Together with the byte above this makes a 4-byte little-endian 4. Bytes 8 to 11 keep the
  // seed's values, the 512 bytes from 12 on become 0, and WRAM follows at 12 + 512 = 524. sramSize
  // only makes the block longer and does not move WRAM.
  std::fill_n(omniCat.begin() + 5, 3, 0);
  std::fill_n(omniCat.begin() + 12, 512, 0);
  std::copy(wram.begin(), wram.end(), omniCat.begin() + 524);
  std::vector<MednafenSection> sections = sectionsOf(
      {
          {"MDFNRINP", {{"0000000001", 2}, {"0100000001", 2}}},
          {"DATA", {{"PadLatch", 16}, {"MouseXLatch", 4}, {"ScopeBLatch", 2}}},
      },
      seed);
  auto& data = sections[1].entries;
  // Moves the block instead of copying it, so omniCat must not be used after this line.
  data.insert(data.begin(), {"OmniCat", std::move(omniCat)});
  return sections;
}

namespace {

// What a layer's fixture is written from: the bytes it goes around (a compression or a
// wrapper), or the WRAM that it holds (a core's state), and the seed of its other bytes.
struct LayerInput {
  const ByteVector& inner;
  std::span<const std::uint8_t> wram;
  std::uint32_t seed;
  std::size_t extra;
  // A core's state has 8 KiB of battery RAM for an odd seed and none for an even one.
  std::size_t batteryRam() const { return seed % 2 == 1 ? 8192 : 0; }
};

// The fixture that writes each layer.
struct LayerWriter {
  // Returns the layer object by reference, so that containerOf can match a layer by its address
  // and needs no name or number for it.
  const FormatLayer& (*layer)();
  ByteVector (*write)(const LayerInput& in);
};

constexpr LayerWriter kLayerWriters[] = {
    {snes9xLayer,
     [](const LayerInput& in) { return snapshotOf(snapshotBlocks(in.wram, in.seed, in.extra)); }},
    {snes9x2002Layer,
     [](const LayerInput& in) { return snes9x2002SnapshotOf(in.wram, in.seed, in.extra); }},
    {snes9x2005Layer, [](const LayerInput& in) { return snes9x2005StateOf(in.wram, in.seed); }},
    {snes9x2005PlusLayer,
     [](const LayerInput& in) { return snes9x2005StateOf(in.wram, in.seed, kSnes9x2005PlusSize); }},
    {mesenSLayer,
     [](const LayerInput& in) {
       return mesenSStateOf(in.wram, in.seed, in.batteryRam(), in.extra);
     }},
    {bsnesMercuryLayer,
     [](const LayerInput& in) {
       // The remainder picks the profile while the seed's parity decides on battery RAM, so six
       // seeds in a row cover all pairs of the two: seed 3 takes profile 0 with battery RAM, seed
       // 4 profile 1 without.
       return mercuryStateOf(kMercuryProfiles[in.seed % 3], in.batteryRam(), in.wram, in.seed);
     }},
    {mesen2StateLayer,
     [](const LayerInput& in) {
       return mesen2BodyOf(mesen2Records(in.wram, in.seed, in.batteryRam()));
     }},
    {bsnesLayer,
     [](const LayerInput& in) { return bsnesStateOf(in.batteryRam(), in.wram, in.seed); }},
    {mednafenLayer,
     [](const LayerInput& in) {
       return mednafenStateOf(faustSections(in.wram, in.seed, in.batteryRam()), in.seed);
     }},
    {aresLayer,
     [](const LayerInput& in) { return aresStateOf(in.batteryRam(), in.wram, in.seed); }},
    {mesenSBodyLayer,
     [](const LayerInput& in) {
       return mesenSPartsOf(in.wram, in.seed, in.batteryRam(), in.extra);
     }},
    {mesen2ContainerLayer, [](const LayerInput& in) { return mssAround(in.inner, in.seed); }},
    {mesenSCompressedLayer, [](const LayerInput& in) { return mesenSCompressedAround(in.inner); }},
    {rastateLayer, [](const LayerInput& in) { return rastateAround(in.inner, in.seed); }},
    {bsnesBszLayer, [](const LayerInput& in) { return bszAround(in.inner, in.seed); }},
    {gzipLayer, [](const LayerInput& in) { return gzipOf(in.inner); }},
    {rzipLayer, [](const LayerInput& in) { return rzipOf(in.inner, kSmallChunks); }},
};

}  // namespace

ByteVector containerOf(StateFormat format, std::span<const std::uint8_t> wram, std::uint32_t seed,
                       std::size_t extra) {
  const FormatStack* stack = formatStack(format);
  if (stack == nullptr) throw std::logic_error("not a container format");
  ByteVector bytes;
  // Starts from the last layer in the list, which is the innermost, so that each writer finds its
  // contents finished. A new layer in a stack needs an entry in kLayerWriters, or the exception
  // below is thrown.
  for (auto layer = stack->layers.rbegin(); layer != stack->layers.rend(); ++layer) {
    const auto writer =
        std::find_if(std::begin(kLayerWriters), std::end(kLayerWriters),
                     [&](const LayerWriter& each) { return &each.layer() == *layer; });
    if (writer == std::end(kLayerWriters))
      throw std::logic_error("no fixture writes the layer " + std::string((*layer)->name()));
    // The writer sees the previous bytes through a reference and returns a new vector. The
    // assignment replaces the old ones only after it has returned, so inner stays valid while it
    // is read.
    bytes = writer->write({bytes, wram, seed, extra});
  }
  return bytes;
}

ByteVector wramOf(const ByteVector& zsnes) {
  const auto from = zsnes.begin() + static_cast<std::ptrdiff_t>(kWramFileOffset);
  return ByteVector(from, from + static_cast<std::ptrdiff_t>(kWramSize));
}

ByteVector stateBytes(StateFormat format, std::uint32_t seed, std::size_t extra) {
  // The WRAM comes from the ZSNES state of the same seed whichever format is asked for, so states
  // of two formats made with one seed hold the same WRAM and can be compared.
  const ByteVector zsnes = zsnesState(kStateSize, seed);
  if (format == StateFormat::Zsnes) return zsnes;
  return containerOf(format, wramOf(zsnes), seed, extra);
}

}  // namespace quill::testing
