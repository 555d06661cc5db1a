#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/format_layer.h"

namespace quill {

// Mesen 2 and Mesen-S both begin their save states with "MSS", the emulator's version
// (u32) and the file format (u32); each numbers its own formats, and what follows the
// format differs between them.
inline constexpr std::string_view kMssMagic = "MSS";
inline constexpr std::size_t kMssFormatAt = 7;

// The file format that an "MSS" state names; none when head is no "MSS" state or ends
// before its format.
inline std::optional<std::uint32_t> mssFormat(Bytes head) {
  if (!startsWith(head, kMssMagic) || head.size() < kMssFormatAt + 4) return std::nullopt;
  return le32(head, kMssFormatAt);
}

}  // namespace quill
