// The container fuzzer: every input is a file's bytes. The decoders must reject it or
// decode it; a decoded container must encode back to the very same bytes, and an edit
// of one WRAM byte must come back from its encoding as exactly that edit, packed alike.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/state_codec.h"

namespace {

void require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill;
  const std::vector<std::uint8_t> bytes(data, data + size);
  DecodedState decoded;
  if (!decodeState(bytes, decoded)) return 0;
  if (!isContainer(decoded.format)) {
    require(decoded.payload.empty(), "a raw file decoded to a payload");
    return 0;
  }
  require(
      decoded.wram <= decoded.payload.size() && kWramSize <= decoded.payload.size() - decoded.wram,
      "WRAM lies outside the payload");

  std::vector<std::uint8_t> encoded;
  require(encodeState(decoded, decoded.payload, encoded).ok(), "an unchanged state did not encode");
  require(encoded == bytes, "an unchanged state encoded to other bytes");

  // The byte to edit follows from the input, so that every WRAM position is reached.
  const std::size_t position = (size * 2654435761U + data[size / 2]) % kWramSize;
  std::vector<std::uint8_t> edited = decoded.payload;
  edited[decoded.wram + position] ^= 0xA5;
  require(encodeState(decoded, edited, encoded).ok(), "an edited state did not encode");
  DecodedState again;
  const Status redecoded = decodeState(encoded, again);
  require(redecoded.ok(), "an edited state does not decode: " + redecoded.cause());
  require(again.sameLayout(decoded), "an edited state is packed differently");
  require(again.payload == edited, "an edited state decodes to other bytes than the edit");
  return 0;
}
