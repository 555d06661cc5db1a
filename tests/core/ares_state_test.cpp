// ares's states: the ones the real ares 126 wrote from our cartridge, edited in their WRAM
// with every other byte kept; states of every serializer version and battery RAM size;
// the three kinds of "BST1" state told apart, each refused in words of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ares_fixtures.h"
#include "container_fixtures.h"
#include "fixtures.h"
#include "formats/state_codec.h"

namespace quill::testing {
namespace {

constexpr std::uint32_t kSeed = 126;

ByteVector with(ByteVector bytes, const std::function<void(ByteVector&)>& change) {
  change(bytes);
  return bytes;
}

void putLe(ByteVector& bytes, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
}

StateFormat claimOf(const ByteVector& bytes) {
  return formatByMagic(std::span(bytes).first(std::min(bytes.size(), kMagicBytes)));
}

struct RealAresState {
  const char* file;
  std::size_t size;
  std::size_t sram;
};
constexpr RealAresState kRealAresStates[] = {
    {"plain.bs1", 265948, 0},
    {"sram-8k.bs1", 274140, 8192},
    {"sram-32k.bs1", 298716, 32768},
};

// Each state that ares 126 wrote (tests/data/ares/README.md): WRAM after the header of
// 533 bytes, the random generator, the battery RAM and the CPU, holding what the running
// cartridge computes from it; an unchanged state encodes to its very bytes, and an edit
// changes the edited WRAM bytes and nothing else.
TEST(AresStates, TheRealEmulatorsStatesAreEditedInTheirWramAndKeepEveryOtherByte) {
  for (const RealAresState& real : kRealAresStates) {
    SCOPED_TRACE(real.file);
    const ByteVector file = realState("ares", real.file);
    ASSERT_EQ(file.size(), real.size);
    EXPECT_EQ(claimOf(file), StateFormat::Ares);
    DecodedState decoded;
    const Status status = decodeState(file, decoded);
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(decoded.format, StateFormat::Ares);
    EXPECT_EQ(formatName(decoded.format), "ares");
    ASSERT_EQ(decoded.wram, 651 + real.sram);
    const auto wram = decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram);
    // What make_rom.py's cartridge computes every frame.
    EXPECT_EQ(wram[0x1000], static_cast<std::uint8_t>(wram[0x656] + 1));
    EXPECT_TRUE(std::equal(wram + 0x694, wram + 0x698, wram + 0x1001));
    EXPECT_EQ(wram[0x1005], wram[0x18040] ^ 0xFFU);

    ByteVector encoded;
    ASSERT_TRUE(encodeState(decoded, decoded.payload, encoded));
    EXPECT_EQ(encoded, file);

    ByteVector edited = decoded.payload;
    const std::vector<std::size_t> positions{0, 0x656, 0x694, 0x18040, kWramSize - 1};
    std::vector<std::uint64_t> expected;
    for (const std::size_t position : positions) {
      edited[decoded.wram + position] ^= 0x5A;
      expected.push_back(decoded.wram + position);
    }
    ASSERT_TRUE(encodeState(decoded, edited, encoded));
    EXPECT_EQ(changedOffsets(file, encoded), expected);
    DecodedState again;
    ASSERT_TRUE(decodeState(encoded, again));
    EXPECT_TRUE(again.sameLayout(decoded));
  }
}

// Every serializer version from 120 on, with battery RAM of every kind of size a header
// names: WRAM one byte later from 127 on, where the PPU's byte comes in.
TEST(AresStates, EveryVersionAndBatteryRamSizeDecodesWithWramInItsPlace) {
  const ByteVector wram = randomBytes(kWramSize, kSeed);
  std::uint32_t seed = kSeed;
  for (const std::string_view version : kAresVersions) {
    for (const std::size_t sram :
         {std::size_t{0}, std::size_t{1024}, std::size_t{8192}, std::size_t{512 * 1024}}) {
      SCOPED_TRACE(std::string(version) + ", " + std::to_string(sram) + " bytes of SRAM");
      const ByteVector state = aresStateOf(sram, wram, ++seed, version);
      EXPECT_EQ(claimOf(state), StateFormat::Ares);
      DecodedState decoded;
      const Status status = decodeState(state, decoded);
      ASSERT_TRUE(status) << status.cause();
      EXPECT_EQ(decoded.wram, aresWramAt(sram, version));
      EXPECT_TRUE(std::equal(wram.begin(), wram.end(),
                             decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram)));
    }
  }
}

struct Refused {
  const char* name;
  ByteVector bytes;
  std::string cause;  // a part of the reason
};

// A state that claims to be ares's and does not fit is refused, saying what does not fit.
TEST(AresStates, AStateThatDoesNotFitIsRefusedAsAnAresState) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 1);
  const ByteVector real = realState("ares", "sram-8k.bs1");
  const ByteVector state = aresStateOf(8192, wram, kSeed);
  const ByteVector newer = aresStateOf(0, wram, kSeed, "v146");
  const auto withVersion = [](ByteVector bytes, std::string_view text) {
    std::fill_n(bytes.begin() + 5, 16, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + 5);
    return bytes;
  };
  const std::size_t cpu = 553 + 8192;
  const std::vector<Refused> cases{
      {"a version ares never wrote", withVersion(state, "124"),
       "its serializer version '124' is none that ares wrote: 120, 121, 123.1, 125, 127"},
      {"a newer version", withVersion(state, "v150"), "version 'v150'"},
      // Read one byte off, the generator's entropy is none that ares sets.
      {"ares 126's state read as version 127's", withVersion(real, "127"),
       "a version 127 state whose entropy"},
      {"version 146's state read as 125's", withVersion(newer, "125"),
       "a version 125 state whose entropy"},
      {"a description that is not zeros", with(state, [](ByteVector& b) { b[300] = 'x'; }),
       "description"},
      {"a PPU byte of 2", with(newer, [](ByteVector& b) { b[533] = 2; }), "PPU setting"},
      {"an entropy of 3", with(state, [](ByteVector& b) { b[533] = 3; }), "entropy"},
      {"a PAL console's CPU", with(state, [&](ByteVector& b) { putLe(b, cpu + 48, 21281370, 8); }),
       "NTSC"},
      {"a frequency with a high word", with(state, [&](ByteVector& b) { b[cpu + 52] = 1; }),
       "NTSC"},
      {"battery RAM of 3 KiB", aresStateOf(3072, wram, kSeed), "NTSC"},
      {"battery RAM of 1 MiB", aresStateOf(1024 * 1024, wram, kSeed), "NTSC"},
      {"a CPU that fits after no battery RAM too",
       with(state, [](ByteVector& b) { putLe(b, 553 + 48, 21477273, 8); }), "no one place"},
      {"cut off inside WRAM", ByteVector(state.begin(), state.begin() + 100000), "cut short"},
      {"cut off in the CPU", ByteVector(state.begin(), state.begin() + 9000), "NTSC"},
      {"the header cut short", ByteVector(state.begin(), state.begin() + 540), "header ends early"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(claimOf(c.bytes), StateFormat::Ares);
    DecodedState decoded;
    const Status status = decodeState(c.bytes, decoded);
    ASSERT_FALSE(status);
    EXPECT_NE(status.cause().find(c.cause), std::string::npos) << status.cause();
    EXPECT_EQ(decoded.format, StateFormat::Ares);
  }
}

// bsnes-mercury, bsnes v115 and ares all begin with "BST1": each is claimed by its own
// layer, and one that fits none is refused in the words of the one it claims to be, never
// as another's (an ares state was once refused as a bsnes state "of version '4'").
TEST(AresStates, TheThreeKindsOfBst1StateAreToldApart) {
  const ByteVector wram = randomBytes(kWramSize, kSeed + 2);
  const ByteVector ares = realState("ares", "plain.bs1");
  const ByteVector bsnes = bsnesStateOf(0, wram, kSeed);
  const ByteVector mercury = containerOf(StateFormat::BsnesMercury, wram, kSeed);
  EXPECT_EQ(claimOf(ares), StateFormat::Ares);
  EXPECT_EQ(claimOf(bsnes), StateFormat::Bsnes);
  EXPECT_EQ(claimOf(mercury), StateFormat::BsnesMercury);
  for (const ByteVector* state : {&ares, &bsnes, &mercury}) {
    DecodedState decoded;
    EXPECT_TRUE(decodeState(*state, decoded)) << decodeState(*state, decoded).cause();
  }

  struct Case {
    const char* name;
    ByteVector bytes;
    StateFormat claim;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"ares of an unknown version",
       with(ares, [](ByteVector& b) { std::copy_n("99\0\0", 4, b.begin() + 5); }),
       StateFormat::Ares, "its serializer version '99' is none that ares wrote"},
      {"ares with a synchronize flag of 2", with(ares, [](ByteVector& b) { b[4] = 2; }),
       StateFormat::Bsnes, "neither bsnes-mercury's"},
      {"bsnes of another version",
       with(bsnes, [](ByteVector& b) { std::copy_n("114\0\0\0", 6, b.begin() + 8); }),
       StateFormat::Bsnes, "names the version '114' (a state of another bsnes version)"},
      {"bsnes-mercury of another profile",
       with(mercury, [](ByteVector& b) { std::copy_n("Fast\0\0\0\0", 8, b.begin() + 584); }),
       StateFormat::BsnesMercury, "profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(claimOf(c.bytes), c.claim);
    DecodedState decoded;
    const Status status = decodeState(c.bytes, decoded);
    ASSERT_FALSE(status);
    EXPECT_NE(status.cause().find(c.cause), std::string::npos) << status.cause();
    EXPECT_EQ(status.cause().find("ares") != std::string::npos, c.claim == StateFormat::Ares)
        << status.cause();
  }
}

}  // namespace
}  // namespace quill::testing
