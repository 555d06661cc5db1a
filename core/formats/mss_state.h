#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "formats/format_layer.h"

namespace quill {

// What the "MSS" states of Mesen 2 and Mesen-S share. Both begin with "MSS", the
// emulator's version (u32) and the file format (u32); each numbers its own formats, and
// what follows the format differs between them. Both compress a state's body alike: the
// body's size (u32), the size of its zlib stream (u32), then the stream.
inline constexpr std::string_view kMssMagic = "MSS";
inline constexpr std::size_t kMssFormatAt = 7;
inline constexpr std::size_t kMssBodySizesSize = 8;

// The file format that an "MSS" state names; none when head is no "MSS" state or ends
// before its format.
inline std::optional<std::uint32_t> mssFormat(Bytes head) {
  if (!startsWith(head, kMssMagic) || head.size() < kMssFormatAt + 4) return std::nullopt;
  return le32(head, kMssFormatAt);
}

// Appends body to out compressed as both emulators write it: its two sizes, then its zlib
// stream at level 1.
Status appendCompressedBody(Bytes body, std::vector<std::uint8_t>& out);

}  // namespace quill
