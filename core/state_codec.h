#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace quill {

// How a state file holds the console's work RAM (WRAM, 128 KiB, $7E:0000 to $7F:FFFF).
//
// Raw and Zsnes files are addressed at their own offsets: a ZSNES state keeps WRAM at
// file offset 3091, and every offset the steps use is an offset of such a state. The
// other formats are containers of the emulators players use today; each keeps the same
// WRAM at a place that its own structure tells:
//   Snes9x         a snes9x snapshot: "#!s9xsnp:NNNN\n", then blocks "NAM:NNNNNN:" and
//                  their bytes; the RAM block is WRAM in address order
//   Snes9xGzip     the same, gzip-compressed, as the standalone snes9x writes it
//   Snes9xRzip     the same in RetroArch's RZIP chunks, as some frontends store it
//   RetroArch      RetroArch's "RASTATE" blocks, whose "MEM " block is a snes9x snapshot
//   RetroArchRzip  the same in RZIP chunks (RetroArch's savestate compression)
enum class StateFormat { Raw, Zsnes, Snes9x, Snes9xGzip, Snes9xRzip, RetroArch, RetroArchRzip };

// The name a user and a script see: raw, zsnes, snes9x, snes9x-gzip, snes9x-rzip,
// retroarch, retroarch-rzip.
std::string_view formatName(StateFormat format);

// Whether the format keeps WRAM inside a container, so that offsets are mapped onto it.
constexpr bool isContainer(StateFormat format) {
  return format != StateFormat::Raw && format != StateFormat::Zsnes;
}

// Where WRAM starts in a ZSNES state, and its size: file offset N is WRAM byte N - 3091.
inline constexpr std::uint64_t kWramFileOffset = 3091;
inline constexpr std::size_t kWramSize = 128 * 1024;

// The WRAM position of the bytes [offset, offset + width) of a ZSNES state; none when
// they do not all lie inside WRAM.
std::optional<std::size_t> wramPosition(std::uint64_t offset, unsigned width);

// The bank:address form of a WRAM position: 0x656 is "$7E:0656", 0x18000 is "$7F:8000".
std::string wramAddress(std::size_t position);

// The longest magic that detection looks at; the first bytes of a file up to this many
// tell its format, or that it is none of them.
inline constexpr std::size_t kMagicBytes = 23;

// The format that a file's first bytes claim, Raw when they claim none. A container's
// claim still has to be borne out by decodeState.
StateFormat formatByMagic(std::span<const std::uint8_t> head);

// The most a container may decode to; a snes9x snapshot is under a mebibyte.
inline constexpr std::size_t kMaxDecodedSize = 16 * 1024 * 1024;

// A container taken apart: its format, the uncompressed payload (the RASTATE blocks or
// the snapshot; the file itself when nothing compresses it), where WRAM lies in the
// payload, and what encodeState needs to put the payload back the way it was packed.
struct DecodedState {
  StateFormat format = StateFormat::Raw;
  std::vector<std::uint8_t> payload;
  std::size_t wram = 0;

  // The compressed file, for the gzip header and the RZIP chunks that encodeState keeps.
  std::vector<std::uint8_t> source;
  // gzip: where the deflate data starts (the header before it is kept as it is), and the
  // level to compress at, from what its XFL flag names.
  std::size_t gzipDataStart = 0;
  int gzipLevel = 0;
  // RZIP: the chunk size, and each chunk's place in the source (its length field and its
  // zlib stream) and in the payload, with the level to compress it at, from what its zlib
  // header names; compressed at that level, it names the same again.
  struct Chunk {
    std::size_t sourceStart = 0;
    std::size_t sourceSize = 0;
    std::size_t payloadStart = 0;
    std::size_t payloadSize = 0;
    int level = 0;
    bool operator==(const Chunk&) const = default;
  };
  std::uint32_t rzipChunkSize = 0;
  std::vector<Chunk> chunks;

  // Whether two decodings pack their payloads alike: the same format, WRAM at the same
  // place, the same gzip header, the same RZIP chunks.
  bool sameLayout(const DecodedState& other) const;
};

// Decodes a file's bytes. A file whose magic claims no container decodes to Raw or Zsnes
// with an empty payload. A file whose magic claims a container decodes only when its
// whole structure holds: every length, every checksum, every chunk, and a snes9x
// snapshot with one RAM block of 128 KiB inside. Otherwise the failure says what does
// not hold, and the file must never be written.
Status decodeState(std::vector<std::uint8_t> bytes, DecodedState& decoded);

// Packs payload (decoded's payload with some bytes changed, never its length) the way
// decoded was packed: the same container, the gzip header kept, each RZIP chunk whose
// bytes did not change kept as it was and every other one compressed at its own level.
// A payload equal to decoded's gives back the very bytes that were decoded.
Status encodeState(const DecodedState& decoded, std::span<const std::uint8_t> payload,
                   std::vector<std::uint8_t>& encoded);

// The words for what a format's magic claims, for a message: "a gzip-compressed file".
std::string_view claimedAs(StateFormat format);

}  // namespace quill
