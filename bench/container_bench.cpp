// A save into a snes9x or RetroArch container through the real file access, on a state
// of a real snapshot's size (about 820 KB), beside the floor of one rewrite: one decode,
// one encode and one atomic replace of the same file. A save opens the file five times
// (the main writes, then one open per two-byte write), and each open that wrote decodes,
// encodes and replaces the file, so the ratio is about five.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <stdexcept>

#include "atomic_replace.h"
#include "container_fixtures.h"
#include "fixtures.h"
#include "process.h"
#include "regular_file.h"
#include "state_codec.h"

namespace quill::bench {
namespace {

using testing::ByteVector;

// Bytes as an emulator's state holds them: mostly runs and small values, a quarter of
// them random, so that they compress about as well as a real snapshot does.
ByteVector gameLikeBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  ByteVector bytes(size);
  std::uint8_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 32 == 0) run = static_cast<std::uint8_t>(engine() % 16);
    bytes[i] = engine() % 4 == 0 ? static_cast<std::uint8_t>(engine()) : run;
  }
  return bytes;
}

// A snes9x snapshot of about 820 KB: the blocks of a real one, with their sizes.
ByteVector realSizeSnapshot() {
  const std::pair<const char*, std::size_t> blocks[] = {
      {"NAM", 40},    {"CPU", 60},     {"REG", 20},     {"PPU", 2400},  {"DMA", 150},
      {"VRA", 65536}, {"RAM", 131072}, {"SRA", 131072}, {"FIL", 16000}, {"SND", 66000},
      {"CTL", 80},    {"TIM", 60},     {"SFX", 66000},  {"SA1", 2000},  {"SAR", 262144},
      {"DP1", 4000},  {"BSX", 70000},  {"SHO", 300},    {"MOV", 40},
  };
  std::vector<testing::SnapshotBlock> parts;
  std::uint32_t seed = 820;
  for (const auto& [name, size] : blocks)
    parts.push_back({name, gameLikeBytes(size, ++seed)});
  return testing::snapshotOf(parts);
}

enum class Packing { Plain, Gzip, Rzip };

ByteVector packed(Packing packing) {
  const ByteVector snapshot = realSizeSnapshot();
  switch (packing) {
    case Packing::Plain:
      return snapshot;
    case Packing::Gzip:
      return testing::gzipOf(snapshot);
    case Packing::Rzip:
      return testing::rzipOf(testing::rastateAround(snapshot, 1));
  }
  return snapshot;
}

// The three state files of the run, made once.
class ContainerFiles {
 public:
  ContainerFiles() {
    for (const Packing packing : {Packing::Plain, Packing::Gzip, Packing::Rzip}) {
      const auto path = m_dir.file("state" + std::to_string(static_cast<int>(packing)));
      testing::writeFile(path, packed(packing));
      m_paths[static_cast<std::size_t>(packing)] = path.string();
    }
  }
  const std::string& path(Packing packing) const {
    return m_paths[static_cast<std::size_t>(packing)];
  }

 private:
  testing::TempDir m_dir;
  std::array<std::string, 3> m_paths;
};

const ContainerFiles& files() {
  static const ContainerFiles made;
  return made;
}

// A save of an edit: every iteration changes the level and the three two-byte values, so
// that each of the five opens of the save has new bytes to encode. The values alternate
// across repetitions too: a repetition that wrote what the file already held would time
// the cheap save of an unchanged state.
void containerSave(benchmark::State& state, Packing packing) {
  static std::array<bool, 3> flips{};
  const std::string& path = files().path(packing);
  EditorFields fields;
  testing::RecordingObserver failures;
  const Platform platform{nullptr, nullptr, &failures};
  Process::LoadState(fields, path, platform);
  bool& flip = flips[static_cast<std::size_t>(packing)];
  for (auto _ : state) {
    flip = !flip;
    fields.txtLevel.set(flip ? "12" : "34");
    fields.txtHPL.set(flip ? "1000" : "2000");
    fields.txtHPR.set(flip ? "1500" : "2500");
    fields.txtMagStones.set(flip ? "100" : "200");
    Process::SaveState(fields, path, platform);
    benchmark::DoNotOptimize(fields);
  }
  // A save whose steps failed did not do the work it is timed for.
  if (!failures.failures.empty()) state.SkipWithError(failures.failures.front().describe().c_str());
}

// The floor: open and read the file, decode it, change one WRAM byte, encode it and
// replace the file atomically, the new file read back and decoded before the rename.
void oneRewrite(benchmark::State& state, Packing packing) {
  const std::string& path = files().path(packing);
  for (auto _ : state) {
    OpenedFile opened;
    ByteVector bytes;
    if (!openRegularFile(path, Access::ReadWrite, opened) || !readWholeFile(opened.fd.get(), bytes))
      state.SkipWithError("cannot read the state");
    const ByteVector read = bytes;
    DecodedState decoded;
    if (!decodeState(std::move(bytes), decoded)) state.SkipWithError("no container");
    ByteVector payload = decoded.payload;
    payload[decoded.wram + 0x656] ^= 1;
    ByteVector encoded;
    if (!encodeState(decoded, payload, encoded)) state.SkipWithError("cannot encode");
    const ReplaceResult replaced =
        replaceFile(path, ReadFile{opened.fd.get(), opened.info, read}, encoded,
                    [&](std::vector<std::uint8_t> readBack) {
                      DecodedState again;
                      if (!decodeState(std::move(readBack), again) || again.payload != payload)
                        return Status::failure("not what was written");
                      return Status{};
                    });
    if (!replaced.status) state.SkipWithError(replaced.status.cause().c_str());
  }
}

// The parts of a rewrite on their own, to tell where its time goes: one decode of the
// file's bytes, one encode of an edited payload.
void decodeOnly(benchmark::State& state, Packing packing) {
  const ByteVector bytes = packed(packing);
  for (auto _ : state) {
    DecodedState decoded;
    if (!decodeState(bytes, decoded)) state.SkipWithError("no container");
    benchmark::DoNotOptimize(decoded);
  }
}

void encodeOnly(benchmark::State& state, Packing packing) {
  DecodedState decoded;
  if (!decodeState(packed(packing), decoded)) state.SkipWithError("no container");
  ByteVector payload = decoded.payload;
  ByteVector encoded;
  for (auto _ : state) {
    payload[decoded.wram + 0x656] ^= 1;
    if (!encodeState(decoded, payload, encoded)) state.SkipWithError("cannot encode");
    benchmark::DoNotOptimize(encoded);
  }
}

void registerOn(const char* name, void (*routine)(benchmark::State&, Packing), Packing packing) {
  benchmark::RegisterBenchmark(name, [routine, packing](benchmark::State& state) {
    routine(state, packing);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerContainerBenchmarks() {
  registerOn("ContainerSave/plain", containerSave, Packing::Plain);
  registerOn("OneRewrite/plain", oneRewrite, Packing::Plain);
  registerOn("ContainerSave/gzip", containerSave, Packing::Gzip);
  registerOn("OneRewrite/gzip", oneRewrite, Packing::Gzip);
  registerOn("ContainerSave/rzip", containerSave, Packing::Rzip);
  registerOn("OneRewrite/rzip", oneRewrite, Packing::Rzip);
  registerOn("ContainerDecode/plain", decodeOnly, Packing::Plain);
  registerOn("ContainerDecode/gzip", decodeOnly, Packing::Gzip);
  registerOn("ContainerDecode/rzip", decodeOnly, Packing::Rzip);
  registerOn("ContainerEncode/gzip", encodeOnly, Packing::Gzip);
  registerOn("ContainerEncode/rzip", encodeOnly, Packing::Rzip);
}

}  // namespace quill::bench
