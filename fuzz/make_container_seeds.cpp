// Writes the seed corpus of the container fuzzer into a folder: one state of each
// container format (the bare bsnes-mercury one of its smallest profile, the bsnes v115 one
// with 2 KiB of battery RAM, Mesen 2's compressed and stored), with a WRAM of a short
// pattern so that the compressed ones stay small, two small states that the real
// emulators wrote (tests/data: bsnes v115 in RetroArch's RZIP, and mednafen's snes module,
// whose state is bsnes's inside OmniCat), and a few that come close to decoding.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "ares_fixtures.h"
#include "container_fixtures.h"
#include "fixtures.h"
#include "formats/format_table.h"

int main(int argc, char** argv) {
  using namespace quill;
  using namespace quill::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);

  ByteVector wram(kWramSize);
  for (std::size_t i = 0; i < wram.size(); ++i)
    wram[i] = static_cast<std::uint8_t>(i % 61 == 0 ? i / 61 : 0);
  const ByteVector snapshot =
      snapshotOf({{"NAM", randomBytes(9, 1)}, {"RAM", wram}, {"TIM", randomBytes(7, 2)}});
  const ByteVector rastate = rastateAround(snapshot, 3);
  // Zeros around the header, the CPU clock and WRAM, so that the compressed seeds stay
  // small.
  ByteVector mercury = mercuryStateOf(kMercuryProfiles[0], 2048, wram, 7);
  const std::size_t mercuryWram = 10915 + 2048;
  std::fill(mercury.begin() + 600, mercury.begin() + mercuryWram - 10262, 0);
  std::fill(mercury.begin() + mercuryWram - 10258, mercury.begin() + mercuryWram, 0);
  std::fill(mercury.begin() + mercuryWram + kWramSize, mercury.end(), 0);
  ByteVector bsnes = bsnesStateOf(2048, wram, 9);
  const std::size_t bsnesCpu = 558 + 2048;
  std::fill(bsnes.begin() + 542, bsnes.begin() + bsnesCpu + 48, 0);
  std::fill(bsnes.begin() + bsnesCpu + 52, bsnes.begin() + bsnesCpu + 86, 0);
  std::fill(bsnes.begin() + bsnesCpu + 86 + kWramSize + 4, bsnes.end(), 0);
  const ByteVector mss = mssAround(
      mesen2BodyOf(
          {{"cpu.a", randomBytes(2, 9)}, {"memoryManager.workRam", wram}, {"cart.saveRam", {}}}),
      10);
  const ByteVector mednafen = mednafenStateOf(
      {{"SNES", {{"WRAM", wram}, {"WMAddress", randomBytes(4, 9)}}}, {"CART", {}}}, 10, 2, 2);
  // An ares state with 2 KiB of battery RAM, zeros but for its fields and WRAM.
  ByteVector ares = aresStateOf(2048, wram, 11);
  std::fill(ares.begin() + 533 + 20, ares.begin() + 651 + 2048 - 50, 0);
  std::fill(ares.begin() + 651 + 2048 - 42, ares.begin() + 651 + 2048, 0);
  std::fill(ares.begin() + 651 + 2048 + kWramSize, ares.end(), 0);
  const std::pair<const char*, ByteVector> seeds[] = {
      {"snes9x", snapshot},
      {"snes9x-gzip", gzipOf(snapshot, 9)},
      {"snes9x-rzip", rzipOf(snapshot, 64 * 1024, 1)},
      {"retroarch", rastate},
      {"retroarch-rzip", rzipOf(rastate)},
      {"bsnes-mercury", mercury},
      {"bsnes-mercury-rzip", rzipOf(mercury, 64 * 1024, 9)},
      {"retroarch-bsnes-mercury-rzip", rzipOf(rastateAround(mercury, 8))},
      {"bsnes-mercury-header-only", ByteVector(mercury.begin(), mercury.begin() + 700)},
      {"retroarch-bsnes-mercury", rastateAround(mercury, 8)},
      {"mesen2", mss},
      {"mesen2-stored", mssStored(mssParts(mss))},
      {"bsnes", bsnes},
      {"bsnes-rzip", rzipOf(bsnes, 64 * 1024, 9)},
      {"retroarch-bsnes", rastateAround(bsnes, 10)},
      {"retroarch-bsnes-rzip", rzipOf(rastateAround(bsnes, 10))},
      {"real-retroarch-bsnes-rzip", realState("bsnes", "plain.state")},
      {"real-mednafen-snes-module", realState("mednafen", "snes-plain.mc0")},
      {"bsnes-header-only", ByteVector(bsnes.begin(), bsnes.begin() + 700)},
      {"mednafen", gzipOf(mednafen, 9)},
      {"mednafen-uncompressed", mednafen},
      {"ares", ares},
      {"ares-header-only", ByteVector(ares.begin(), ares.begin() + 700)},
      {"gzip-of-text", gzipOf(randomBytes(64, 4))},
      {"rzip-of-text", rzipOf(randomBytes(64, 5), 16)},
      {"rastate-without-mem", rastateOf({{"ACHV", randomBytes(12, 6)}})},
  };
  std::set<std::string_view> written;
  for (const auto& [name, bytes] : seeds) {
    writeFile(folder / name, bytes);
    written.insert(name);
  }
  // Every other stack of the format table, as its fixture writes it, so that a new format
  // has its seed without a line here.
  for (const FormatStack& stack : formatStacks()) {
    const std::string name(stack.format.name());
    if (written.count(name) == 0 && !std::filesystem::exists(folder / name))
      writeFile(folder / name, containerOf(stack.format, wram, 13));
  }
  return 0;
}
