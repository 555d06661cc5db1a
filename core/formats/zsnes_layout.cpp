#include "formats/zsnes_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quill {
namespace {

constexpr std::string_view kHeader = "ZSNES Save State File V143\x1a\x8f";
constexpr std::uint64_t kClassicWram = 3091;  // WRAM of 1.x, where the steps' offsets lie
constexpr std::uint64_t kCpuSize = 44;        // the 65816's state and the SPC timers
constexpr std::size_t kSoundFlagAt = 36;      // spcon: whether the sound chips' state follows
constexpr std::uint64_t kMemorySize =
    std::uint64_t{128} * 1024 + std::uint64_t{64} * 1024;  // WRAM and VRAM
constexpr std::uint64_t kSoundSize = 65856 + 1068 + 256;   // SPC700, DSP, its registers
constexpr std::uint64_t kTrailerSize = 220;                // timing and IRQ state
constexpr std::uint64_t kThumbnailSize = std::uint64_t{64} * 56 * 2;
constexpr std::uint64_t kMaxBatteryRam =
    std::uint64_t{128} * 1024;  // ZSNES caps a header's size there

struct Padding {
  std::size_t at;  // in the register block
  std::size_t size;
};
constexpr std::array<Padding, 2> kForkPadding{{{294, 24}, {473, 5}}};
constexpr std::uint8_t kNop = 0x90;

struct Candidate {
  ZsnesLayoutKind kind;
  std::uint64_t registerBlock;
  std::string_view words;
};
constexpr std::array<Candidate, 3> kCandidates{{
    {ZsnesLayoutKind::Classic, 3019, "1.x layout"},
    {ZsnesLayoutKind::Fork21, 3049, "2.1+ layout"},
    {ZsnesLayoutKind::Fork22, 3053, "2.1+ layout"},
}};

bool isBatteryRam(std::uint64_t size) {
  return size == 0 || (size >= 1024 && size <= kMaxBatteryRam && (size & (size - 1)) == 0);
}

// Whether what follows the fixed parts is battery RAM and maybe a thumbnail.
bool isTail(std::uint64_t size) {
  return isBatteryRam(size) || (size >= kThumbnailSize && isBatteryRam(size - kThumbnailSize));
}

}  // namespace

ZsnesLayout zsnesLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  const ZsnesLayout cannotTell{ZsnesLayoutKind::CannotTell, 0, "cannot tell"};
  if (head.size() < kZsnesLayoutHead ||
      std::memcmp(head.data(), kHeader.data(), kHeader.size()) != 0 || head[kSoundFlagAt] > 1) {
    return cannotTell;
  }
  const std::uint64_t blockAt = kHeader.size() + kCpuSize;
  const bool padded = std::all_of(kForkPadding.begin(), kForkPadding.end(), [&](Padding p) {
    const auto from = head.begin() + static_cast<std::ptrdiff_t>(blockAt + p.at);
    return std::all_of(from, from + static_cast<std::ptrdiff_t>(p.size),
                       [](std::uint8_t c) { return c == kNop; });
  });
  const std::uint64_t fixed =
      kMemorySize + (head[kSoundFlagAt] == 1 ? kSoundSize : 0) + kTrailerSize;
  // The candidates' blocks differ by less than 1 KiB, and every tail is a multiple of it:
  // at most one fits.
  for (const Candidate& candidate : kCandidates) {
    const std::uint64_t before = blockAt + candidate.registerBlock + fixed;
    if (fileSize < before || !isTail(fileSize - before)) continue;
    // ZSNES 1.x keeps registers where the fork pads; the fork's 2.0 releases pad there too
    // but write the block of 1.x's size.
    if (candidate.kind != ZsnesLayoutKind::Classic && !padded) return cannotTell;
    return {candidate.kind, blockAt + candidate.registerBlock, candidate.words};
  }
  return cannotTell;
}

StateFormat zsnesFormat(const ZsnesLayout& layout) {
  switch (layout.kind) {
    case ZsnesLayoutKind::Fork21:
      return kZsnes21Format;
    case ZsnesLayoutKind::Fork22:
      return kZsnes22Format;
    case ZsnesLayoutKind::Classic:
    case ZsnesLayoutKind::CannotTell:
      break;
  }
  return StateFormat::Zsnes;
}

std::uint64_t zsnesOffsetShift(const ZsnesLayout& layout) {
  if (layout.kind != ZsnesLayoutKind::Fork21 && layout.kind != ZsnesLayoutKind::Fork22) return 0;
  return layout.wramOffset - kClassicWram;
}

}  // namespace quill
