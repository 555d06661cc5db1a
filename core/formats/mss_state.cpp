#include "formats/mss_state.h"

#include "formats/deflate_streams.h"

namespace quill {
namespace {

// Mesen 2 and Mesen-S compress a state's body at zlib's level 1.
constexpr int kBodyLevel = 1;

}  // namespace

Status appendCompressedBody(Bytes body, std::vector<std::uint8_t>& out) {
  putLe32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t streamSizeAt = out.size();
  putLe32(out, 0);
  if (Status deflated = deflateStream(body, Wrapper::Zlib, kBodyLevel, out); !deflated)
    return deflated;
  putLeAt(out, streamSizeAt, out.size() - streamSizeAt - 4, 4);
  return {};
}

}  // namespace quill
