#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state_codec.h"

namespace quill::testing {

// Writers of snes9x, bsnes-mercury and RetroArch states for tests, made with zlib directly and not
// with the editor's own codec, so that the codec is checked against an independent writer.

using ByteVector = std::vector<std::uint8_t>;

struct SnapshotBlock {
  std::string name;  // three letters or digits
  ByteVector bytes;
};

// "#!s9xsnp:0011\n" and the blocks as "NAM:NNNNNN:" and their bytes.
ByteVector snapshotOf(const std::vector<SnapshotBlock>& blocks, std::string_view version = "0011");

// The blocks of a snapshot as snes9x writes them, each of seeded random bytes, with wram
// as the RAM block; extra scales the blocks other than RAM (1 gives about 8 KB of them,
// 100 about the 820 KB of a real snapshot).
std::vector<SnapshotBlock> snapshotBlocks(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                          std::size_t extra = 1);

struct RastateBlock {
  std::string tag;  // four characters
  ByteVector bytes;
};
// "RASTATE", version 1, the blocks each padded with zeros to a multiple of 8 bytes, and
// "END " of length 0.
ByteVector rastateOf(const std::vector<RastateBlock>& blocks);
// A RASTATE with mem as its MEM block and a random block after it.
ByteVector rastateAround(std::span<const std::uint8_t> mem, std::uint32_t seed);

// One gzip member around inner, with a file name and a modification time in its header.
ByteVector gzipOf(std::span<const std::uint8_t> inner, int level = 6,
                  const std::string& name = "quillmere.000", std::uint32_t mtime = 1766380000);

// RZIP: the header, then inner in chunks of chunkSize, each a zlib stream of its own.
ByteVector rzipOf(std::span<const std::uint8_t> inner, std::uint32_t chunkSize = 128 * 1024,
                  int level = 6);

// The bsnes-mercury profiles and the size of a state of each without battery RAM.
struct MercuryProfile {
  std::string name;
  std::size_t systemSize;
};
inline const MercuryProfile kMercuryProfiles[] = {
    {"Accuracy", 289684}, {"Balanced", 375848}, {"Performance", 320941}};

// A bsnes-mercury state as Debian's cores write it: the 600-byte header ("BST1",
// version 27, a seeded SHA-256 in lowercase hex, a description of zeros, the profile's
// name), then sramSize bytes of battery RAM and the rest of the system, seeded random,
// with wram at 10915 + sramSize and the NTSC CPU clock 10262 bytes before it.
ByteVector mercuryStateOf(const MercuryProfile& profile, std::size_t sramSize,
                          std::span<const std::uint8_t> wram, std::uint32_t seed);

// A bsnes v115 state as its libretro core writes it for our cartridge without battery RAM,
// of systemSize bytes, and with sramSize bytes of battery RAM more: "BST1", its size, the
// version text "115.1", a description of zeros, the flags and the random generator as the
// core sets them, then the battery RAM, the CPU's registers with every flag 0 or 1, its
// NTSC clock, its PPU counter and wram at 644 + sramSize, the CPU's version 2 after it, the
// rest seeded random.
inline constexpr std::size_t kBsnesSystemSize = 282231;
ByteVector bsnesStateOf(std::size_t sramSize, std::span<const std::uint8_t> wram,
                        std::uint32_t seed, std::size_t systemSize = kBsnesSystemSize);

// A container of format whose WRAM is wram, the rest seeded random; RZIP in chunks of
// 32 KiB, so that a state has several. A bsnes-mercury state is of the profile that the
// seed picks; it and a bsnes v115 state have 8 KiB of battery RAM for an odd seed and none
// for an even one.
ByteVector containerOf(StateFormat format, std::span<const std::uint8_t> wram, std::uint32_t seed,
                       std::size_t extra = 1);

// The WRAM that a ZSNES state of the given bytes holds at offsets 3091 on.
ByteVector wramOf(const ByteVector& zsnes);

// The container formats, for tables of cases.
inline constexpr StateFormat kContainerFormats[] = {
    StateFormat::Snes9x,
    StateFormat::Snes9xGzip,
    StateFormat::Snes9xRzip,
    StateFormat::RetroArch,
    StateFormat::RetroArchRzip,
    StateFormat::BsnesMercury,
    StateFormat::BsnesMercuryRzip,
    StateFormat::RetroArchBsnesMercury,
    StateFormat::RetroArchBsnesMercuryRzip,
    StateFormat::Bsnes,
    StateFormat::BsnesRzip,
    StateFormat::RetroArchBsnes,
    StateFormat::RetroArchBsnesRzip,
};

}  // namespace quill::testing
