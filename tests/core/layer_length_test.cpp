// The block that a core's state keeps its work RAM in must hold exactly 128 KiB: a
// snes9x snapshot's RAM block, a mednafen state's SNES/WRAM entry, a Mesen 2 state's
// memoryManager.workRam record. A longer one is no state of a SNES as the emulator writes
// it (a layout this program does not know), and a shorter one would map offsets past it;
// either is refused, in every wrapping of the layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "container_fixtures.h"
#include "fixtures.h"
#include "formats/state_codec.h"

namespace quill::testing {
namespace {

constexpr std::uint32_t kSeed = 27;

// A state of one format whose work RAM block holds the given bytes.
struct Wrapping {
  const char* name;
  StateFormat format;
  std::function<ByteVector(const ByteVector& wram)> build;
};

const std::vector<Wrapping>& wrappings() {
  static const std::vector<Wrapping> rows{
      {"snes9x snapshot", StateFormat::Snes9x,
       [](const ByteVector& wram) { return snapshotOf(snapshotBlocks(wram, kSeed)); }},
      {"snes9x snapshot, gzip", StateFormat::Snes9xGzip,
       [](const ByteVector& wram) { return gzipOf(snapshotOf(snapshotBlocks(wram, kSeed))); }},
      {"snes9x snapshot, RZIP", StateFormat::Snes9xRzip,
       [](const ByteVector& wram) { return rzipOf(snapshotOf(snapshotBlocks(wram, kSeed))); }},
      {"snes9x snapshot in RetroArch's RASTATE", StateFormat::RetroArch,
       [](const ByteVector& wram) {
         return rastateAround(snapshotOf(snapshotBlocks(wram, kSeed)), kSeed);
       }},
      {"snes9x snapshot in RASTATE, RZIP", StateFormat::RetroArchRzip,
       [](const ByteVector& wram) {
         return rzipOf(rastateAround(snapshotOf(snapshotBlocks(wram, kSeed)), kSeed));
       }},
      {"mednafen state", StateFormat::MednafenUncompressed,
       [](const ByteVector& wram) { return mednafenStateOf(faustSections(wram, kSeed), kSeed); }},
      {"mednafen state, gzip", StateFormat::Mednafen,
       [](const ByteVector& wram) {
         return gzipOf(mednafenStateOf(faustSections(wram, kSeed, 8192), kSeed));
       }},
      {"Mesen 2 state", StateFormat::Mesen2,
       [](const ByteVector& wram) {
         return mssAround(mesen2BodyOf(mesen2Records(wram, kSeed)), kSeed);
       }},
  };
  return rows;
}

TEST(WorkRamLength, ABlockOfExactly128KiBDecodesAtItsOwnPlace) {
  const ByteVector wram = randomBytes(kWramSize, kSeed);
  for (const Wrapping& w : wrappings()) {
    SCOPED_TRACE(w.name);
    DecodedState decoded;
    ASSERT_TRUE(decodeState(w.build(wram), decoded));
    EXPECT_EQ(decoded.format, w.format);
    ASSERT_LE(decoded.wram + kWramSize, decoded.payload.size());
    EXPECT_TRUE(std::equal(wram.begin(), wram.end(),
                           decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram)));
  }
}

TEST(WorkRamLength, ABlockLongerOrShorterThan128KiBIsRefused) {
  // One byte either way, a page more, and twice the size.
  const std::size_t lengths[] = {kWramSize + 1, kWramSize + 4096, 2 * kWramSize, kWramSize - 1};
  for (const Wrapping& w : wrappings()) {
    const ByteVector good = w.build(randomBytes(kWramSize, kSeed));
    const StateFormat claimed = formatByMagic(std::span(good).first(kMagicBytes));
    for (const std::size_t length : lengths) {
      SCOPED_TRACE(std::string(w.name) + ", a block of " + std::to_string(length) + " bytes");
      const ByteVector file = w.build(randomBytes(length, kSeed));
      // The file still claims its format: the refusal is the decoder's, not the magic's.
      EXPECT_EQ(formatByMagic(std::span(file).first(kMagicBytes)), claimed);
      DecodedState decoded;
      const Status status = decodeState(file, decoded);
      EXPECT_FALSE(status) << "decoded as " << decoded.format << " with WRAM at " << decoded.wram;
      if (status) continue;
      // The cause names the size the block must have.
      EXPECT_NE(status.cause().find("131072"), std::string::npos) << status.cause();
    }
  }
}

}  // namespace
}  // namespace quill::testing
