#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/state_codec.h"

namespace quill::testing {

// Writers of snes9x, bsnes-mercury, RetroArch and Mesen 2 states for tests, made with zlib directly
// and not with the editor's own codec, so that the codec is checked against an independent writer.

using ByteVector = std::vector<std::uint8_t>;

struct SnapshotBlock {
  std::string name;  // three letters or digits
  ByteVector bytes;
};

// "#!s9xsnp:0011\n" (or another magic and version) and the blocks as "NAM:NNNNNN:" and
// their bytes.
ByteVector snapshotOf(const std::vector<SnapshotBlock>& blocks, std::string_view version = "0011",
                      std::string_view magic = "#!s9xsnp:");

// A snapshot of the snes9x2002 core: "#!snes9x:0001\n" and its blocks in its order (NAM,
// CPU, REG, PPU, DMA, VRA, RAM, SRA, FIL, APU, ARE, ARA, SOU) each seeded random, with
// wram as RAM; the four large blocks (VRA, SRA, FIL, ARA) are cut to a 64th of their size
// times extra.
ByteVector snes9x2002SnapshotOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                std::size_t extra = 1);

// A state of a snes9x2005 core of a 64-bit build, 562192 bytes (564544 for plus),
// seeded random but for the fields of the core's structures that its source fixes (the
// CPU's flags, line and memory speeds, the pointer to its opcode table, the PPU's BG
// mode, brightness and screen height, the DMA channels' settings), with wram at 68684.
inline constexpr std::size_t kSnes9x2005Size = 562192;
inline constexpr std::size_t kSnes9x2005PlusSize = 564544;
inline constexpr std::size_t kSnes9x2005Wram = 68684;
ByteVector snes9x2005StateOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                             std::size_t size = kSnes9x2005Size);

// A state of the Mesen-S libretro core, file format 9: "MSS", version 0.4.0, the format,
// 40 'X's, the Game Boy flag 0, the ROM's name, then the eight parts as blocks (the
// memory manager's with its 14-byte head, WRAM's size and wram; the cartridge's with
// sramSize bytes), each other one seeded random (the large PPU and sound ones cut to a
// 32nd of their size times extra), and zeros to the size that the core gives its
// frontend: twice the state and 1 KiB, rounded down to a KiB.
ByteVector mesenSStateOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                         std::size_t sramSize = 0, std::size_t extra = 1);
// The eight parts alone, as mesenSStateOf writes them.
ByteVector mesenSPartsOf(std::span<const std::uint8_t> wram, std::uint32_t seed,
                         std::size_t sramSize = 0, std::size_t extra = 1);
// A state of file format 8, as the libretro core 0.4.0 writes it: the same header with the
// format 8, then the size of body (the parts), the size of its zlib stream at level 1, the
// stream, and padding zeros to the core's fixed size.
ByteVector mesenSCompressedAround(std::span<const std::uint8_t> body, std::size_t padding = 3000);
// Where the parts of a Mesen-S state start, and where WRAM does: after the 69 bytes of
// its header with the name "quillmere.sfc", in the memory manager's part.
inline constexpr std::size_t kMesenSPartsAt = 69;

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

// A Mesen 2 save state's body of records, as the Mesen 2 core writes a SNES state: the
// keys of each part of the console in the order it writes them, each value seeded
// random, wram as memoryManager.workRam, and sramSize bytes as cart.saveRam.
struct Mesen2Record {
  std::string key;
  ByteVector value;
};
std::vector<Mesen2Record> mesen2Records(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                        std::size_t sramSize = 0);
// "key", a zero byte, the value's size and the value, for each record in turn.
ByteVector mesen2BodyOf(const std::vector<Mesen2Record>& records);

// How a Mesen 2 save state around a body is written.
struct MssHeader {
  std::uint32_t emulatorVersion = 0x020101;  // 2.1.1
  std::uint32_t formatVersion = 4;           // 3 adds a 40-digit SHA-1 field
  std::uint32_t console = 0;                 // the SNES
  std::string romName = "quillmere.sfc";
  bool compressed = true;  // a zlib stream at level 1, as Mesen 2 writes it
};
// "MSS", the versions, the console, a 256 x 239 frame of a seeded pattern as a zlib
// stream, the ROM's name and the body, compressed or stored.
ByteVector mssAround(std::span<const std::uint8_t> body, std::uint32_t seed,
                     const MssHeader& header = {});

// A Mesen 2 save state taken apart by the tests' own reading, with zlib and not with the
// editor's codec: every byte before the body (the header, the frame, the ROM's name and
// the body's flag), the flag, the body and its records. It throws where the state does
// not hold together.
struct MssParts {
  ByteVector prefix;
  std::uint8_t flag = 0;
  ByteVector body;
  std::vector<Mesen2Record> records;
};
MssParts mssParts(std::span<const std::uint8_t> file);
// The same state with its body stored as it is (flag 0), which Mesen 2 reads as well.
ByteVector mssStored(const MssParts& parts);

// The record of a key; it throws when there is none.
const Mesen2Record& recordNamed(const MssParts& parts, std::string_view key);

// The states that the real Mesen 2 core (2.1.1) wrote in slot 1 from the cartridge of
// tests/emulator/make_rom.py, without and with 8 KiB of battery RAM (tests/data/mesen2,
// whose README says how each was made).
struct RealMesen2State {
  const char* file;
  std::size_t sram;
};
inline constexpr RealMesen2State kRealMesen2States[] = {{"plain_1.mss", 0}, {"sram_1.mss", 8192}};
ByteVector realMesen2State(const RealMesen2State& state);

// A state that a real emulator wrote, as tests/data/EMULATOR/FILE holds it (each folder's
// README says how its states were made). It throws when there is no such file.
ByteVector realState(std::string_view emulator, std::string_view file);

// A bsnes v115 state as its libretro core writes it for our cartridge without battery RAM,
// of systemSize bytes, and with sramSize bytes of battery RAM more: "BST1", its size, the
// version text "115.1", a description of zeros, the flags and the random generator as the
// core sets them, then the battery RAM, the CPU's registers with every flag 0 or 1, its
// NTSC clock, its PPU counter and wram at 644 + sramSize, the CPU's version 2 after it, the
// rest seeded random. The bsnes-hd beta core writes the same under the version "114.2".
inline constexpr std::size_t kBsnesSystemSize = 282231;
ByteVector bsnesStateOf(std::size_t sramSize, std::span<const std::uint8_t> wram,
                        std::uint32_t seed, std::size_t systemSize = kBsnesSystemSize,
                        std::string_view version = "115.1");

// bsnes's run-length coding of bytes: their size (u64), then runs of c + 1 bytes as they
// are (c < 128) or of one byte repeated (c & 127) + 4 times; written by the tests' own
// greedy coder.
ByteVector runLengthOf(std::span<const std::uint8_t> bytes);
// A member of a bsnes v115 state archive: the signature 0x5A220000, the sizes of the two
// codings, the serializer's coding and the preview's bytes (a coding too, as they are).
ByteVector bsnesArchiveStateOf(std::span<const std::uint8_t> serializer,
                               std::span<const std::uint8_t> preview);
struct BszMember {
  std::string name;  // "Quick/Slot 1.bst"
  ByteVector bytes;
  std::uint16_t time = 0xB8E5;  // 23:07:10
  std::uint16_t date = 0x5E22;  // 2027-01-02
};
// A ZIP as bsnes v115 writes its archive: for each member a local header (version 20, no
// flags, stored, its time, date, CRC-32 and sizes, no extra field) and its bytes, then the
// central directory and its end record, with no comment.
ByteVector bszOf(const std::vector<BszMember>& members);
// An archive of four states whose newest quick slot, "Quick/Slot 1.bst" (neither the last
// member nor the highest slot), has serializer as its serializer, the others seeded random.
ByteVector bszAround(std::span<const std::uint8_t> serializer, std::uint32_t seed);

// The members of an archive, in its order, as the tests' own reading of its local headers
// finds them: each one's name, its bytes and the CRC-32 its header names. It throws where
// the archive does not hold together.
struct BszEntry {
  std::string name;
  ByteVector bytes;
  std::uint32_t crc = 0;
};
std::vector<BszEntry> bszMembers(std::span<const std::uint8_t> file);
// The serializer of an archive's member: its coding undone by the tests' own decoder.
ByteVector bsnesArchiveSerializer(std::span<const std::uint8_t> member);

// A mednafen state's section: its name and its entries, each a name and bytes.
struct MednafenEntry {
  std::string name;
  ByteVector bytes;
};
struct MednafenSection {
  std::string name;
  std::vector<MednafenEntry> entries;
};

// "MDFNSVST", the header (mednafen 1.29's version, the whole size, the preview's width
// and height), a preview of seeded random pixels and the sections.
ByteVector mednafenStateOf(const std::vector<MednafenSection>& sections, std::uint32_t seed,
                           std::uint32_t previewWidth = 16, std::uint32_t previewHeight = 14);

// The sections of a state of mednafen's snes_faust module as mednafen 1.29 writes them,
// each entry's bytes seeded random: SNES with wram as its WRAM entry, and the CPU, APU,
// PPU, cartridge (with sramSize bytes of battery RAM) and input sections.
std::vector<MednafenSection> faustSections(std::span<const std::uint8_t> wram, std::uint32_t seed,
                                           std::size_t sramSize = 0);

// The snes module's size of its OmniCat entry without battery RAM.
inline constexpr std::size_t kMednafenBsnesSystemSize = 299051;

// The sections of a state of mednafen's snes module (bsnes): DATA, whose OmniCat entry is
// bsnes's state ("BST1", version 4, a seeded CRC-32, a description of zeros, wram, the
// rest of the system and sramSize bytes of battery RAM) and the input latches after it.
std::vector<MednafenSection> mednafenBsnesSections(std::span<const std::uint8_t> wram,
                                                   std::uint32_t seed, std::size_t sramSize = 0);

// A container of format whose WRAM is wram, the rest seeded random, each of its layers
// written by the fixture of that layer; RZIP in chunks of 32 KiB, so that a state has
// several. A bsnes-mercury state is of the profile that the
// seed picks; it, a bsnes v115 state, a Mesen 2 state and a mednafen state (of the
// snes_faust module) have 8 KiB of battery RAM for an odd seed and none for an even one,
// and so have an ares state and a Mesen-S state.
ByteVector containerOf(StateFormat format, std::span<const std::uint8_t> wram, std::uint32_t seed,
                       std::size_t extra = 1);

// The WRAM that a ZSNES state of the given bytes holds at offsets 3091 on.
ByteVector wramOf(const ByteVector& zsnes);

// The bytes of a state of format made from seed: a ZSNES state of seeded random bytes
// (zsnesState of kStateSize), or a container of format (containerOf, with extra) that
// holds the WRAM of that state.
ByteVector stateBytes(StateFormat format, std::uint32_t seed, std::size_t extra = 1);

// The container formats, for tables of cases: every stack of the format table.
inline const std::vector<StateFormat> kContainerFormats = [] {
  std::vector<StateFormat> formats;
  for (const FormatStack& stack : formatStacks())
    formats.push_back(stack.format);
  return formats;
}();

}  // namespace quill::testing
