// A save into a snes9x or RetroArch container through the real file access, on a state
// of a real snapshot's size (about 820 KB), beside the floor of one rewrite: one decode,
// one encode and one atomic replace of the same file, with the codec's own libdeflate.
// Beside it too is the same floor with zlib doing the inflating and deflating, as the
// codec once did, so that what libdeflate gained shows. Each repetition runs the save
// and the floors once each, one after the other, in an order that turns with every
// repetition, so that a machine that slows down slows every side alike; the figures are
// the medians over the repetitions. Today a save opens the file five times (the main
// writes, then one open per two-byte write), and each open that wrote decodes, encodes
// and replaces the file, so the save is about five floors; a save that replaces the file
// once will come out near one floor, with nothing here to change.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "container_fixtures.h"
#include "files/atomic_replace.h"
#include "files/container_state_file.h"
#include "files/regular_file.h"
#include "files/state_lock.h"
#include "fixtures.h"
#include "formats/bsnes_bsz_layer.h"
#include "formats/format_layer.h"
#include "formats/gzip_layer.h"
#include "formats/mesen2_layer.h"
#include "formats/rzip_layer.h"
#include "formats/state_codec.h"
#include "minimal_floor.h"
#include "ratio_reporter.h"
#include "record/process.h"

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
  ByteVector snapshot = realSizeSnapshot();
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

using Bytes = std::span<const std::uint8_t>;

// The codec's steps with zlib: where the gzip data starts, where WRAM lies and the
// levels come from a decode of the file before the run, as every writer in the run keeps
// them; the RZIP chunks are found again in each file, as their lengths change.
namespace zlibcodec {

// Inflates the one stream of in (windowBits 15 a zlib stream, -15 raw deflate) into out,
// which it must fill exactly.
Status inflateInto(Bytes in, int windowBits, std::span<std::uint8_t> out, std::size_t& consumed) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return Status::failure("zlib cannot start");
  stream.next_in = const_cast<Bytef*>(in.data());  // zlib's interface is not const-correct
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  consumed = in.size() - stream.avail_in;
  const bool whole = result == Z_STREAM_END && stream.avail_out == 0;
  inflateEnd(&stream);
  return whole ? Status{} : Status::failure("zlib cannot inflate the state");
}

Status deflateInto(Bytes in, int windowBits, int level, ByteVector& out) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Status::failure("zlib cannot start compressing");
  const std::size_t start = out.size();
  out.resize(start + deflateBound(&stream, static_cast<uLong>(in.size())));
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data() + start;
  stream.avail_out = static_cast<uInt>(out.size() - start);
  const int result = deflate(&stream, Z_FINISH);
  out.resize(start + stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? Status{} : Status::failure("zlib cannot compress the state");
}

std::uint32_t le32(Bytes bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8U |
         std::uint32_t{bytes[at + 2]} << 16U | std::uint32_t{bytes[at + 3]} << 24U;
}

void putLe32(ByteVector& out, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
}

constexpr std::size_t kRzipHeaderSize = 20;

Status decode(ByteVector bytes, const DecodedState& layout, DecodedState& decoded) {
  decoded = layout;
  decoded.source = std::move(bytes);
  const Bytes file(decoded.source);
  std::size_t consumed = 0;
  if (const GzipPacking* gzip = gzipPacking(layout)) {
    const std::size_t start = gzip->header.size();
    const std::size_t trailer = file.size() - 8;
    if (file.size() < start + 8 || le32(file, trailer + 4) != layout.payload.size())
      return Status::failure("not the gzip state of the run");
    if (Status inflated = inflateInto(file.subspan(start, trailer - start), -MAX_WBITS,
                                      decoded.payload, consumed);
        !inflated || consumed != trailer - start) {
      return Status::failure("the gzip data does not inflate");
    }
    const uLong crc = crc32(0, decoded.payload.data(), static_cast<uInt>(decoded.payload.size()));
    return le32(file, trailer) == crc ? Status{} : Status::failure("the CRC does not match");
  }
  // The chunks' places in the file, found as they are read.
  auto chunks = std::make_shared<RzipPacking>(*rzipPacking(layout));
  std::size_t pos = kRzipHeaderSize;
  for (RzipChunk& chunk : chunks->chunks) {
    const std::size_t length = le32(file, pos);
    chunk.sourceStart = pos;
    chunk.sourceSize = 4 + length;
    if (Status inflated = inflateInto(
            file.subspan(pos + 4, length), MAX_WBITS,
            std::span(decoded.payload).subspan(chunk.payloadStart, chunk.payloadSize), consumed);
        !inflated || consumed != length) {
      return Status::failure("an RZIP chunk does not inflate");
    }
    pos += chunk.sourceSize;
  }
  decoded.layers.front().packing = std::move(chunks);
  return pos == file.size() ? Status{} : Status::failure("bytes follow the RZIP chunks");
}

Status encode(const DecodedState& decoded, Bytes payload, ByteVector& encoded) {
  encoded.clear();
  if (const GzipPacking* gzip = gzipPacking(decoded)) {
    encoded = gzip->header;
    if (Status deflated = deflateInto(payload, -MAX_WBITS, gzip->level, encoded); !deflated)
      return deflated;
    putLe32(encoded, static_cast<std::uint32_t>(
                         crc32(0, payload.data(), static_cast<uInt>(payload.size()))));
    putLe32(encoded, static_cast<std::uint32_t>(payload.size()));
    return {};
  }
  encoded.assign(decoded.source.begin(), decoded.source.begin() + kRzipHeaderSize);
  ByteVector stream;
  for (const RzipChunk& chunk : rzipPacking(decoded)->chunks) {
    const Bytes part = payload.subspan(chunk.payloadStart, chunk.payloadSize);
    const Bytes was = Bytes(decoded.payload).subspan(chunk.payloadStart, chunk.payloadSize);
    if (std::equal(part.begin(), part.end(), was.begin())) {
      const Bytes kept = Bytes(decoded.source).subspan(chunk.sourceStart, chunk.sourceSize);
      encoded.insert(encoded.end(), kept.begin(), kept.end());
      continue;
    }
    stream.clear();
    if (Status deflated = deflateInto(part, MAX_WBITS, chunk.level, stream); !deflated)
      return deflated;
    putLe32(encoded, static_cast<std::uint32_t>(stream.size()));
    encoded.insert(encoded.end(), stream.begin(), stream.end());
  }
  return {};
}

}  // namespace zlibcodec

using Decode = std::function<Status(ByteVector, DecodedState&)>;
using Encode = std::function<Status(const DecodedState&, Bytes, ByteVector&)>;

// The floor: open and read the file, decode it, change one WRAM byte, encode it and
// replace the file atomically, the new file read back and decoded before the rename.
Status rewriteOnce(const std::string& path, const Decode& decode, const Encode& encode) {
  OpenedFile opened;
  ByteVector bytes;
  if (!openRegularFile(path, Access::ReadWrite, opened) || !readWholeFile(opened.fd.get(), bytes))
    return Status::failure("cannot read the state");
  const ByteVector read = bytes;
  DecodedState decoded;
  if (Status decodedOk = decode(std::move(bytes), decoded); !decodedOk) return decodedOk;
  ByteVector payload = decoded.payload;
  payload[decoded.wram + 0x656] ^= 1;
  ByteVector encoded;
  if (Status encodedOk = encode(decoded, payload, encoded); !encodedOk) return encodedOk;
  return replaceFile(path, ReadFile{opened.fd.get(), opened.info, read}, encoded,
                     [&](std::vector<std::uint8_t> readBack) {
                       DecodedState again;
                       if (!decode(std::move(readBack), again) || again.payload != payload)
                         return Status::failure("not what was written");
                       return Status{};
                     })
      .status;
}

// A save of an edit, loaded just before: each changes the level and the three two-byte
// values, so that each open of the save has new bytes to encode. The values alternate
// across repetitions: a save that wrote what the file already held would time the cheap
// save of an unchanged state.
Status saveOnce(const std::string& path, bool flip, double& seconds) {
  EditorFields fields;
  testing::RecordingObserver failures;
  // One state file serves the load, the save and its reload, as in the editor and the
  // companion.
  ContainerStateFile file;
  const Platform platform{&file, nullptr, &failures};
  Process::LoadState(fields, path, platform);
  fields.txtLevel.set(flip ? "12" : "34");
  fields.txtHPL.set(flip ? "1000" : "2000");
  fields.txtHPR.set(flip ? "1500" : "2500");
  fields.txtMagStones.set(flip ? "100" : "200");
  const auto started = std::chrono::steady_clock::now();
  Process::SaveState(fields, path, platform);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  benchmark::DoNotOptimize(fields);
  // A save whose steps failed did not do the work it is timed for.
  if (!failures.failures.empty()) return Status::failure(failures.failures.front().describe());
  return {};
}

// Runs every side once in each repetition, in an order that turns with every repetition,
// so that a machine that slows down slows every side alike; a repetition takes the time
// the first side gave it. False, with the benchmark stopped, at the first side that fails.
template <std::size_t N>
bool runByTurns(benchmark::State& state, unsigned& turn,
                const std::array<std::function<Status()>, N>& sides, const double& first) {
  for (auto _ : state) {
    ++turn;
    for (std::size_t i = 0; i < N; ++i) {
      if (Status done = sides[(turn + i) % N](); !done) {
        state.SkipWithError(done.cause().c_str());
        return false;
      }
    }
    state.SetIterationTime(first);
  }
  return true;
}

Status timed(const std::function<Status()>& run, double& seconds) {
  const auto started = std::chrono::steady_clock::now();
  Status status = run();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return status;
}

// One repetition: the save, the floor and (where something is compressed) the floor with
// zlib, once each, on the same file; the save's time is the repetition's, the others are
// counters beside it.
void saveBesideRewrites(benchmark::State& state, Packing packing) {
  static std::array<unsigned, 3> turns{};
  const std::string& path = files().path(packing);
  DecodedState layout;
  if (!decodeState(testing::readFile(path), layout)) {
    state.SkipWithError("no container");
    return;
  }
  const Decode zlibDecode = [&layout](ByteVector bytes, DecodedState& decoded) {
    return zlibcodec::decode(std::move(bytes), layout, decoded);
  };
  const bool compressed = packing != Packing::Plain;
  unsigned& turn = turns[static_cast<std::size_t>(packing)];
  std::array<double, 3> seconds{};
  const std::array<std::function<Status()>, 3> sides{
      [&] { return saveOnce(path, turn % 2 == 0, seconds[0]); },
      [&] {
        return timed([&] { return rewriteOnce(path, decodeState, encodeState); }, seconds[1]);
      },
      [&] {
        if (!compressed) return Status{};
        return timed([&] { return rewriteOnce(path, zlibDecode, zlibcodec::encode); }, seconds[2]);
      },
  };
  if (!runByTurns(state, turn, sides, seconds[0])) return;
  state.counters["save_ms"] = seconds[0] * 1e3;
  state.counters["floor_ms"] = seconds[1] * 1e3;
  if (compressed) state.counters["zlib_floor_ms"] = seconds[2] * 1e3;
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

// The families of container, each beside its minimal floor in plain C (minimal_floor.h):
// the state of a real snapshot's size for snes9x's own three, the state that the Mesen-S
// core 0.4.0 wrote in RetroArch for its compressed format, and the fixtures' state of each
// other family, with game-like WRAM, at the size that its emulator writes. bsnes-hd
// writes bsnes v115's state under another version and shares its layer, so it has no
// family of its own.
struct Family {
  const char* name;
  StateFormat format;
};
constexpr Family kFamilies[] = {
    {"snes9x_gzip", StateFormat::Snes9xGzip},
    {"rastate", StateFormat::RetroArch},
    {"rzip", StateFormat::RetroArchRzip},
    {"bsnes_mercury", StateFormat::RetroArchBsnesMercuryRzip},
    {"bsnes_v115", StateFormat::Bsnes},
    {"mesen2", StateFormat::Mesen2},
    {"mednafen", StateFormat::Mednafen},
    {"ares", StateFormat::Ares},
    {"bsnes_bsz", StateFormat{"bsnes-bsz"}},
    {"mesen_s", StateFormat{"retroarch-mesen-s"}},
    {"mesen_s_compressed", StateFormat{"retroarch-mesen-s-compressed"}},
    {"snes9x2002", StateFormat{"snes9x2002"}},
    {"snes9x2005", StateFormat{"snes9x2005"}},
};

ByteVector familyState(StateFormat format) {
  if (format == StateFormat::Snes9xGzip) return packed(Packing::Gzip);
  if (format == StateFormat::RetroArch) return testing::rastateAround(realSizeSnapshot(), 1);
  if (format == StateFormat::RetroArchRzip) return packed(Packing::Rzip);
  // Its fixed size and the zeros in it are the core's, which the fixture does not make.
  if (format == StateFormat{"retroarch-mesen-s-compressed"})
    return testing::realState("mesen-s", "retroarch-format8-plain.state");
  // The fixtures cut the large blocks of these two cores to a 64th and a 32nd.
  const std::size_t extra = format == StateFormat{"snes9x2002"}          ? 64
                            : format == StateFormat{"retroarch-mesen-s"} ? 32
                                                                         : 1;
  return testing::containerOf(format, gameLikeBytes(kWramSize, 115), 2, extra);
}

// A family's state file, made once, and its floor's layout, from a decode before the run.
struct FamilyFile {
  std::string path;
  floor_family floor{};
};

const FamilyFile& familyFile(const Family& family) {
  static const testing::TempDir dir;
  static std::map<std::string, FamilyFile, std::less<>> made;
  const auto found = made.find(family.name);
  if (found != made.end()) return found->second;
  FamilyFile& file = made[family.name];
  file.path = dir.file(std::string("floor_") + family.name).string();
  const ByteVector bytes = familyState(family.format);
  testing::writeFile(file.path, bytes);
  DecodedState decoded;
  if (!decodeState(bytes, decoded) || decoded.format != family.format)
    throw std::runtime_error(std::string("the ") + family.name + " state does not decode");
  file.floor.name = family.name;
  file.floor.wram = decoded.wram;
  const FormatLayer* outer = decoded.layers.front().layer;
  if (gzipPacking(decoded) != nullptr) {
    file.floor.packing = FLOOR_GZIP;
  } else if (rzipPacking(decoded) != nullptr) {
    file.floor.packing = FLOOR_RZIP;
  } else if (const Mesen2Packing* mss = mesen2Packing(decoded)) {
    // A stored body lies in the file as it is, after everything up to its flag.
    file.floor.packing = mss->compressed ? FLOOR_MSS : FLOOR_STORED;
    file.floor.mss_sizes = mss->prefix.size();
    if (!mss->compressed) file.floor.wram += mss->prefix.size();
  } else if (const BsnesBszPacking* bsz = bsnesBszPacking(decoded)) {
    file.floor.packing = FLOOR_BSZ;
    file.floor.member = bsz->member;
  } else if (const auto format8 =
                 std::ranges::find(decoded.layers, "mesen-s-format8",
                                   [](const DecodedLayer& layer) { return layer.layer->name(); });
             format8 != decoded.layers.end()) {
    // The header up to the ROM's name (its size at 52), then the body's two sizes.
    file.floor.packing = FLOOR_MESEN_S;
    file.floor.mss_sizes = format8->start + 56 + zlibcodec::le32(bytes, format8->start + 52);
    file.floor.mss_end = format8->start + format8->size;
  } else if (outer->role() != LayerRole::Compression) {
    file.floor.packing = FLOOR_STORED;
  } else {
    throw std::runtime_error(std::string("no floor packs the ") + family.name + " state");
  }
  // The floor reads WRAM where the program does, and what it saves is a state of the
  // family with its byte changed and nothing else amiss.
  const auto fails = [&](const char* what) {
    return std::runtime_error(std::string("the ") + family.name + " floor " + what);
  };
  unsigned char byte = 0;
  if (floor_load(file.path.c_str(), &file.floor, &byte) != 0 ||
      byte != decoded.payload[decoded.wram + 0x656])
    throw fails("reads another WRAM");
  DecodedState saved;
  if (floor_save(file.path.c_str(), &file.floor) != 0 ||
      !decodeState(testing::readFile(file.path), saved) || saved.format != family.format ||
      saved.payload.size() != decoded.payload.size() ||
      saved.payload[saved.wram + 0x656] != (byte ^ 1U))
    throw fails("saves no state of its family");
  return file;
}

Status floorStatus(int error) {
  return error == 0 ? Status{} : Status::failure("the floor failed: " + errorText(error));
}

// The program's save as the companion's set makes it: under the exclusive lock, a load,
// the edit and the save with its reload, through one state file; the save is timed.
Status lockedSave(const std::string& path, bool flip, double& seconds) {
  Status status;
  const auto locked = withStateLock(path, StateLock::Mode::Exclusive, StateLock::kDefaultWait,
                                    [&] { status = saveOnce(path, flip, seconds); });
  if (locked.outcome == StateLock::Outcome::TimedOut) return Status::failure(locked.cause);
  return status;
}

Status lockedLoad(const std::string& path, double& seconds) {
  EditorFields fields;
  testing::RecordingObserver failures;
  ContainerStateFile file;
  const Platform platform{&file, nullptr, &failures};
  const auto started = std::chrono::steady_clock::now();
  const auto locked = withStateLock(path, StateLock::Mode::Shared, StateLock::kDefaultWait,
                                    [&] { Process::LoadState(fields, path, platform); });
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  benchmark::DoNotOptimize(fields);
  if (locked.outcome == StateLock::Outcome::TimedOut) return Status::failure(locked.cause);
  if (!failures.failures.empty()) return Status::failure(failures.failures.front().describe());
  return {};
}

// One repetition: the program's side and the floor's, in an order that turns with every
// repetition.
void besideFloor(benchmark::State& state, const Family& family, bool save) {
  const FamilyFile& file = familyFile(family);
  static std::map<std::string, unsigned, std::less<>> turns;
  unsigned& turn = turns[std::string(family.name) + (save ? "s" : "l")];
  std::array<double, 2> seconds{};
  unsigned char byte = 0;
  const std::array<std::function<Status()>, 2> sides{
      [&] {
        return save ? lockedSave(file.path, turn % 2 == 0, seconds[0])
                    : lockedLoad(file.path, seconds[0]);
      },
      [&] {
        return timed(
            [&] {
              return floorStatus(save ? floor_save(file.path.c_str(), &file.floor)
                                      : floor_load(file.path.c_str(), &file.floor, &byte));
            },
            seconds[1]);
      },
  };
  if (!runByTurns(state, turn, sides, seconds[0])) return;
  benchmark::DoNotOptimize(byte);
  state.counters["program_ms"] = seconds[0] * 1e3;
  state.counters["minimal_floor_ms"] = seconds[1] * 1e3;
}

// The name of a family's benchmark beside its floor.
std::string floorBenchmark(const Family& family, bool save) {
  return std::string(save ? "ContainerFloorSave/" : "ContainerFloorLoad/") + family.name;
}

void registerOn(const char* name, void (*routine)(benchmark::State&, Packing), Packing packing) {
  benchmark::RegisterBenchmark(name, [routine, packing](benchmark::State& state) {
    routine(state, packing);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerContainerBenchmarks() {
  const std::pair<const char*, Packing> saves[] = {{"ContainerSave/plain", Packing::Plain},
                                                   {"ContainerSave/gzip", Packing::Gzip},
                                                   {"ContainerSave/rzip", Packing::Rzip}};
  for (const auto& [name, packing] : saves) {
    // One save and one of each floor per repetition: the repetitions give the medians.
    benchmark::RegisterBenchmark(
        name, [packing = packing](benchmark::State& state) { saveBesideRewrites(state, packing); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  registerOn("ContainerDecode/plain", decodeOnly, Packing::Plain);
  registerOn("ContainerDecode/gzip", decodeOnly, Packing::Gzip);
  registerOn("ContainerDecode/rzip", decodeOnly, Packing::Rzip);
  registerOn("ContainerEncode/gzip", encodeOnly, Packing::Gzip);
  registerOn("ContainerEncode/rzip", encodeOnly, Packing::Rzip);
  for (const Family& family : kFamilies) {
    for (const bool save : {true, false}) {
      benchmark::RegisterBenchmark(
          floorBenchmark(family, save).c_str(),
          [&family, save](benchmark::State& state) { besideFloor(state, family, save); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

std::vector<Ratio> containerFloorRatios() {
  std::vector<Ratio> ratios;
  for (const Family& family : kFamilies) {
    for (const bool save : {true, false}) {
      const std::string benchmark = floorBenchmark(family, save);
      const std::string name = std::string(save ? "container_save_vs_minimal_floor_"
                                                : "container_load_vs_minimal_floor_") +
                               family.name;
      ratios.push_back({name, benchmark, benchmark, "program_ms", "minimal_floor_ms"});
    }
  }
  return ratios;
}

}  // namespace quill::bench
