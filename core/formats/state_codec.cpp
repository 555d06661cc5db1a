/*
 * Tells a file's format from its first bytes, takes a container apart from the outside inward
 * until a core's state says where WRAM is, and packs an edited payload back from the inside
 * outward. Decoding keeps narrowing the rows of the format table to those that begin with the
 * layers found so far. Encoding works on what the decoding left in DecodedState: the compressed
 * bytes, each layer's place in the bytes around it and its packing, so a payload has to be packed
 * with the state it came from.
 */
#include "formats/state_codec.h"

#include <algorithm>
#include <ostream>

#include "formats/format_table.h"
#include "formats/layers.h"

namespace quill {
namespace {

// 23 characters, the whole of kMagicBytes: a smaller limit would cut the head too short for this
// to match.
constexpr std::string_view kZsnesMagic = "ZSNES Save State File V";

bool hasCompression(std::span<const DecodedLayer> layers) {
  return std::any_of(layers.begin(), layers.end(), [](const DecodedLayer& each) {
    return each.layer->role() == LayerRole::Compression;
  });
}

std::string describedWithArticle(const FormatLayer& layer) {
  return std::string(layer.article()) + " " + std::string(layer.noun());
}

// Layers are compared by address, and with nothing found yet every stack matches. The length test
// must come first, since std::equal reads as many of the stack's layers as found has.
bool startsWithLayers(const FormatStack& stack, std::span<const FormatLayer* const> found) {
  return stack.layers.size() >= found.size() &&
         std::equal(found.begin(), found.end(), stack.layers.begin());
}

// The first kind of file whose layers begin with the ones found.
const FormatStack* firstStackWith(std::span<const FormatLayer* const> found) {
  for (const FormatStack& stack : formatStacks()) {
    if (startsWithLayers(stack, found)) return &stack;
  }
  return nullptr;
}

// The layers that may stand inside the ones found, in the table's order, each once.
std::vector<const FormatLayer*> layersAfter(std::span<const FormatLayer* const> found) {
  std::vector<const FormatLayer*> next;
  for (const FormatStack& stack : formatStacks()) {
    // Only a longer stack has a layer at index found.size(), so a stack that ends here offers
    // none.
    if (stack.layers.size() <= found.size() || !startsWithLayers(stack, found)) continue;
    const FormatLayer* layer = stack.layers[found.size()];
    if (std::find(next.begin(), next.end(), layer) == next.end()) next.push_back(layer);
  }
  return next;
}

// "it holds no snes9x snapshot", "its MEM block holds neither a snes9x snapshot nor a
// bsnes-mercury state (a state of another core)".
Status nothingKnownInside(const FormatLayer* outer, std::span<const FormatLayer* const> allowed) {
  std::string cause = std::string(outer != nullptr ? outer->innerPlace() : "it") + " holds ";
  if (allowed.size() == 1) {
    cause += "no " + std::string(allowed.front()->noun());
  } else {
    cause += "neither ";
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      // With three layers allowed, i = 1 adds a comma and i = 2 adds " nor ".
      if (i > 0) cause += i + 1 == allowed.size() ? " nor " : ", ";
      cause += describedWithArticle(*allowed[i]);
    }
  }
  // A frontend's wrapper holds whatever state its core writes.
  if (outer != nullptr && outer->role() == LayerRole::Wrapper)
    cause += " (a state of another core)";
  return Status::failure(cause);
}

// Finds and decodes the layers inside the payload, from [start, start + size) inward,
// up to the core's state, whose WRAM ends the search.
Status decodeInPlaceLayers(DecodedState& decoded, std::vector<const FormatLayer*>& found) {
  std::size_t start = 0;
  std::size_t size = decoded.payload.size();
  while (true) {
    const std::vector<const FormatLayer*> allowed = layersAfter(found);
    // Taken anew in each round, since a compression replaces the payload that the last view looked
    // into.
    const Bytes bytes = Bytes(decoded.payload).subspan(start, size);
    const auto next = std::find_if(allowed.begin(), allowed.end(),
                                   [&](const FormatLayer* layer) { return layer->claims(bytes); });
    if (next == allowed.end())
      return nothingKnownInside(found.empty() ? nullptr : found.back(), allowed);
    found.push_back(*next);
    // Provisional: the first row that fits so far, looked up again with each further layer. There
    // is one, since the layer just added came from such a row.
    decoded.format = firstStackWith(found)->format;
    Unpacked unpacked;
    if (Status inner = (*next)->decode(bytes, start, unpacked); !inner) return inner;
    if ((*next)->role() == LayerRole::Compression) {
      // A compression inside a wrapper: what it inflates to is the payload from here on,
      // and the bytes it lies in are kept (as the file, when nothing outside compresses
      // it) to put it back into.
      DecodedLayer compression{*next, start, size, std::move(unpacked.packing), {}};
      // Asked before this layer is pushed, or it would count itself and the file would never reach
      // source.
      if (hasCompression(decoded.layers))
        compression.enclosing = std::move(decoded.payload);
      else
        decoded.source = std::move(decoded.payload);
      decoded.layers.push_back(std::move(compression));
      decoded.payload = std::move(unpacked.inflated);
      start = 0;
      size = decoded.payload.size();
      continue;
    }
    decoded.layers.push_back({*next, start, size, std::move(unpacked.packing), {}});
    if ((*next)->role() == LayerRole::CoreState) {
      // start counts from the payload's beginning, so the sum does too: WRAM at 25 in a snapshot
      // that is the whole payload gives 25, and in one that starts at byte 16 gives 41.
      decoded.wram = start + unpacked.innerStart;
      return {};
    }
    start += unpacked.innerStart;
    size = unpacked.innerSize;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, StateFormat format) {
  return out << format.name();
}

std::string_view formatName(StateFormat format) {
  return format.name();
}

std::string claimedAs(StateFormat format) {
  const FormatStack* stack = formatStack(format);
  if (stack == nullptr) return "a state file";
  return describedWithArticle(*stack->layers.front());
}

std::optional<std::size_t> wramPosition(std::uint64_t offset, unsigned width) {
  // In this order the subtractions cannot wrap. Offset 134162 is WRAM byte 131071 and takes a
  // width of 1 but not of 2; offset 134163 passes with width 0 alone.
  if (offset < kWramFileOffset || offset - kWramFileOffset > kWramSize ||
      width > kWramSize - (offset - kWramFileOffset)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(offset - kWramFileOffset);
}

std::string wramAddress(std::size_t position) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = position < 0x10000 ? "$7E:" : "$7F:";
  // Four digits from shifts 12, 8, 4 and 0, which leave out the bank's bit: 0x10ABC gives
  // "$7F:0ABC". The end test sits in the body because an unsigned shift would wrap below 0.
  for (unsigned shift = 12;; shift -= 4) {
    text += kDigits[(position >> shift) & 0xFU];
    if (shift == 0) break;
  }
  return text;
}

StateFormat formatByMagic(std::span<const std::uint8_t> head) {
  // Only the magic: a layer that claims by size alone never sees a whole file here.
  head = head.first(std::min(head.size(), kMagicBytes));
  if (startsWith(head, kZsnesMagic)) return StateFormat::Zsnes;
  for (const FormatStack& stack : formatStacks()) {
    if (stack.layers.front()->claims(head)) return stack.format;
  }
  return StateFormat::Raw;
}

std::size_t kindHeadBytes(std::uint64_t fileSize) {
  return hasSnes9x2005StateSize(fileSize) ? kSnes9x2005StructuresSize : kMagicBytes;
}

StateFormat formatByMagic(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  if (const StateFormat claimed = formatByMagic(head); claimed != StateFormat::Raw) return claimed;
  const FormatLayer* bare = bareSnes9x2005Layer(head, fileSize);
  if (bare == nullptr) return StateFormat::Raw;
  // A stack that has this layer inside a wrapper does not count, as the file is the bare state
  // alone.
  for (const FormatStack& stack : formatStacks()) {
    if (stack.layers.size() == 1 && stack.layers.front() == bare) return stack.format;
  }
  return StateFormat::Raw;
}

bool DecodedState::sameLayout(const DecodedState& other) const {
  if (format != other.format || wram != other.wram || payload.size() != other.payload.size() ||
      layers.size() != other.layers.size()) {
    return false;
  }
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const DecodedLayer& mine = layers[i];
    const DecodedLayer& theirs = other.layers[i];
    // The negations turn both pointers into yes or no: the packings are compared only when both
    // layers have one, so neither dereference meets null.
    if (mine.layer != theirs.layer || !mine.packing != !theirs.packing ||
        (mine.packing && !mine.packing->sameAs(*theirs.packing))) {
      return false;
    }
    // The outermost compression's bytes are the file, whose size an edit may change.
    if ((i > 0 || mine.layer->role() != LayerRole::Compression) &&
        (mine.start != theirs.start || mine.size != theirs.size)) {
      return false;
    }
  }
  return true;
}

const LayerPacking* DecodedState::packingOf(const FormatLayer& layer) const {
  const auto found = std::find_if(layers.begin(), layers.end(),
                                  [&](const DecodedLayer& each) { return each.layer == &layer; });
  // Null stands both for a layer not found and for one without packing. The pointer lasts only as
  // long as the shared packing does.
  return found == layers.end() ? nullptr : found->packing.get();
}

std::span<const std::uint8_t> DecodedState::file() const {
  return hasCompression(layers) ? std::span<const std::uint8_t>(source)
                                : std::span<const std::uint8_t>(payload);
}

std::vector<std::uint8_t> wramInZsnesLayout(const DecodedState& decoded) {
  // 134163 bytes, zero up to 3091. The caller must pass a decoded container: a Raw or Zsnes decode
  // leaves an empty payload, with nothing to copy from.
  std::vector<std::uint8_t> layout(kWramFileOffset + kWramSize);
  const auto wram = decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram);
  std::copy(wram, wram + static_cast<std::ptrdiff_t>(kWramSize),
            layout.begin() + static_cast<std::ptrdiff_t>(kWramFileOffset));
  return layout;
}

Status decodeState(std::vector<std::uint8_t> bytes, DecodedState& decoded) {
  return decodeStateWith(std::move(bytes), decoded, {});
}

Status decodeStateWith(std::vector<std::uint8_t> bytes, DecodedState& decoded,
                       const DecodeOptions& options) {
  // Clears what an earlier decode left, so that a reused object does not gather its layers.
  decoded = DecodedState{};
  const Bytes head(bytes.data(), std::min<std::size_t>(bytes.size(), kindHeadBytes(bytes.size())));
  decoded.format = formatByMagic(head, bytes.size());
  if (!isContainer(decoded.format)) {
    if (options.member.empty()) return {};
    return Status::failure(singleStateCause(options.member), FailureKind::OutOfRange);
  }
  if (bytes.size() > kMaxDecodedSize) {
    return Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  }
  std::vector<const FormatLayer*> found;
  const FormatLayer* outer = formatStack(decoded.format)->layers.front();
  // The member choice goes to an outermost compression alone, which is decoded here; the layers
  // inside it are left to decodeInPlaceLayers.
  if (outer->role() == LayerRole::Compression) {
    decoded.source = std::move(bytes);
    Unpacked unpacked;
    unpacked.chosen = options.member;
    if (Status inflated = outer->decode(decoded.source, 0, unpacked); !inflated) return inflated;
    decoded.member = std::move(unpacked.member);
    decoded.payload = std::move(unpacked.inflated);
    decoded.layers.push_back({outer, 0, decoded.source.size(), std::move(unpacked.packing), {}});
    found.push_back(outer);
  } else {
    // Nothing compresses it: the file is the payload.
    decoded.payload = std::move(bytes);
  }
  // A member was asked for but the decode named none, so the file holds one state.
  if (!options.member.empty() && decoded.member.empty()) {
    return Status::failure(singleStateCause(options.member), FailureKind::OutOfRange);
  }
  return decodeInPlaceLayers(decoded, found);
}

std::string singleStateCause(std::string_view member) {
  return "is no archive of several states, so it has no member '" + std::string(member) + "'";
}

Status encodeState(const DecodedState& decoded, std::span<const std::uint8_t> payload,
                   std::vector<std::uint8_t>& encoded) {
  // The places of WRAM and of the layers were measured for this length.
  if (payload.size() != decoded.payload.size())
    return Status::failure("the state's length would change");
  // payload must not view encoded, which is emptied here before payload is read.
  encoded.clear();
  if (!isContainer(decoded.format)) return Status::failure("a raw file is not encoded");
  // The wrappers and cores' states keep every byte's place, so the payload holds them as
  // they are; only the compressions pack anew, the innermost first, each one's bytes put
  // back where it lay in the bytes around it.
  Bytes inner = payload;
  // inner and was stay a pair, the new and the old bytes at the same depth; comparing them shows
  // whether a compression has to pack anew.
  Bytes was = decoded.payload;
  std::vector<std::uint8_t> spliced;
  for (std::size_t i = decoded.layers.size(); i-- > 0;) {
    const DecodedLayer& compression = decoded.layers[i];
    if (compression.layer->role() != LayerRole::Compression) continue;
    // With no compression outside it, this one lies in the file; otherwise in the bytes it kept as
    // enclosing.
    const bool inFile = !hasCompression(std::span(decoded.layers).first(i));
    const Bytes around = inFile ? Bytes(decoded.source) : Bytes(compression.enclosing);
    const Bytes source = around.subspan(compression.start, compression.size);
    std::vector<std::uint8_t> packed;
    if (std::ranges::equal(inner, was)) {
      // Nothing inside it changed: its bytes stay as they were.
      packed.assign(source.begin(), source.end());
    } else if (Status status =
                   compression.layer->encode(source, *compression.packing, was, inner, packed);
               !status) {
      return status;
    }
    // The outermost compression is the whole file, so its length is free to change.
    if (i == 0) {
      encoded = std::move(packed);
      return {};
    }
    // Inside a wrapper, whose block keeps its length.
    if (packed.size() != compression.size) {
      return Status::failure("the edited " + std::string(compression.layer->noun()) + " packs to " +
                             std::to_string(packed.size()) + " bytes, where it had " +
                             std::to_string(compression.size));
    }
    // inner may still view spliced from the round before, so spliced can be refilled only now that
    // inner has been packed.
    spliced.assign(around.begin(), around.end());
    std::ranges::copy(packed, spliced.begin() + static_cast<std::ptrdiff_t>(compression.start));
    inner = spliced;
    was = around;
  }
  // Reached when the outermost layer is no compression: inner is then the payload itself, or the
  // file with its compressed part put back.
  encoded.assign(inner.begin(), inner.end());
  return {};
}

Status packState(const DecodedState& decoded, std::vector<std::uint8_t> payload,
                 std::vector<std::uint8_t>& encoded) {
  // Only an uncompressed container of unchanged length is moved; the rest goes to encodeState,
  // which also words the failures for a raw format or a changed length.
  if (hasCompression(decoded.layers) || !isContainer(decoded.format) ||
      payload.size() != decoded.payload.size())
    return encodeState(decoded, payload, encoded);
  encoded = std::move(payload);
  return {};
}

}  // namespace quill
