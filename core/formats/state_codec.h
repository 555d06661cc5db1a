#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "formats/state_format.h"

namespace quill {

// For test output.
std::ostream& operator<<(std::ostream& out, StateFormat format);

// The name a user and a script see.
std::string_view formatName(StateFormat format);

// Whether the format keeps WRAM inside a container, so that offsets are mapped onto it.
constexpr bool isContainer(StateFormat format) {
  return format != StateFormat::Raw && format != StateFormat::Zsnes;
}

// Where WRAM starts in a ZSNES state, and its size: file offset N is WRAM byte N - 3091.
inline constexpr std::uint64_t kWramFileOffset = 3091;
inline constexpr std::size_t kWramSize = std::size_t{128} * 1024;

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

// How many of its first bytes tell the kind of a file of fileSize bytes: kMagicBytes, and
// more only for a file of exactly the size of a bare state that has no magic (the
// snes9x2005 cores'), whose fields then tell it.
std::size_t kindHeadBytes(std::uint64_t fileSize);

// The same for a file of fileSize bytes whose first bytes are head (kindHeadBytes of them,
// or the whole file when shorter): when no magic claims it, a bare state with no magic,
// told by the file's exact size and by every field of its structures that its layer's
// decode checks. A file of that size whose fields do not all hold stays Raw.
StateFormat formatByMagic(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// The most a container may decode to; a snes9x snapshot is under a mebibyte.
inline constexpr std::size_t kMaxDecodedSize = std::size_t{16} * 1024 * 1024;

class FormatLayer;
struct LayerPacking;

// One layer of a decoded state: its format, where its bytes lie in the bytes around it
// (the outermost compression's are the whole file), and what it needs to pack them back.
// A compression inside a wrapper (a core's state whose body is compressed, in a frontend's
// wrapper) lies in the bytes that the layers outside it decoded to: the file itself when
// it is the first compression, or else those bytes, kept here as enclosing, since the
// payload is then what it inflated to.
struct DecodedLayer {
  const FormatLayer* layer = nullptr;
  std::size_t start = 0;
  std::size_t size = 0;
  std::shared_ptr<const LayerPacking> packing;
  std::vector<std::uint8_t> enclosing;
};

// A container taken apart: its format, the payload (the state with its compressions taken
// off; the file itself when nothing compresses it), where WRAM lies in the payload, the
// layers found, outermost first, and the compressed file, whose unchanged parts an
// encoding keeps.
struct DecodedState {
  StateFormat format = StateFormat::Raw;
  std::vector<std::uint8_t> payload;
  std::size_t wram = 0;
  std::vector<std::uint8_t> source;
  std::vector<DecodedLayer> layers;
  // The member of a state archive that was decoded; empty for a file of one state.
  std::string member;

  // Whether two decodings pack their payloads alike: the same format, WRAM at the same
  // place, the same layers at the same places, each packed alike (the same gzip header,
  // the same RZIP chunks).
  bool sameLayout(const DecodedState& other) const;
  // What the given layer needs to pack its bytes back; none when it is not one of them.
  const LayerPacking* packingOf(const FormatLayer& layer) const;
  // The bytes that were decoded: the compressed file, or the payload itself when nothing
  // compresses it (then the decode kept the file as the payload, without a copy).
  std::span<const std::uint8_t> file() const;
};

// The decoded container's WRAM at offsets 3091 on of a run of zeros, where a ZSNES state
// holds it, so that it can be read at the steps' offsets.
std::vector<std::uint8_t> wramInZsnesLayout(const DecodedState& decoded);

// Decodes a file's bytes, which it keeps (as source or, when nothing compresses them, as
// the payload) rather than copying them. A file whose magic claims no container decodes to Raw or
// Zsnes with an empty payload. A file whose magic claims a container decodes only when its whole
// structure holds: every length, every checksum, every chunk, exactly the layers of one format, and
// a core's state that says where its 128 KiB of WRAM are. Otherwise the failure says what does not
// hold, and the file must never be written.
// A file that holds several states (a state archive) decodes the member its format takes
// by default.
Status decodeState(std::vector<std::uint8_t> bytes, DecodedState& decoded);

// The same, with the member of a state archive that options name. A member that the
// archive does not hold, or a member asked of a file of one state, fails with kind
// OutOfRange and a cause that names what the file holds.
struct DecodeOptions {
  std::string member;  // a member's name, or the short form its archive's format knows
};
Status decodeStateWith(std::vector<std::uint8_t> bytes, DecodedState& decoded,
                       const DecodeOptions& options);
// The cause of asking a member of a file of one state: "is no archive of several ...".
std::string singleStateCause(std::string_view member);

// Packs payload (decoded's payload with some bytes changed, never its length) the way
// decoded was packed: the same layers, the gzip header kept, each RZIP chunk whose
// bytes did not change kept as it was and every other one compressed at its own level,
// a Mesen 2 state's header, frame and ROM name kept and its body compressed at level 1.
// A compression inside a wrapper packs to exactly its old size (the wrapper's block keeps
// its length), or the encoding fails.
// A payload equal to decoded's gives back the very bytes that were decoded.
Status encodeState(const DecodedState& decoded, std::span<const std::uint8_t> payload,
                   std::vector<std::uint8_t>& encoded);

// The same, taking payload: a state that nothing compresses is its payload, which then
// becomes the encoded bytes without a copy.
Status packState(const DecodedState& decoded, std::vector<std::uint8_t> payload,
                 std::vector<std::uint8_t>& encoded);

// The words for what a format's magic claims, for a message: "a gzip-compressed file".
std::string claimedAs(StateFormat format);

}  // namespace quill
