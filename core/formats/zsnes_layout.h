#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "formats/state_format.h"

namespace quill {

// Which layout a ZSNES state (a file that begins "ZSNES Save State File V143") is of.
// ZSNES 1.x and the 2.0 releases of the later fork write a register block of 3019 bytes
// after the header and the CPU's 44 bytes, so WRAM starts at 3091; the fork's 2.1 releases
// write 3049 bytes (WRAM at 3121), and its 2.2 releases and later 3053 (WRAM at 3125). The
// header is the same in all of them, and nothing in the state names the release.
//
// For a plain cartridge (no coprocessor) the state's size tells the block's size: the
// header, the CPU, the register block, WRAM and VRAM, the sound chips' 67180 bytes when
// sound runs (the CPU's byte at 36 says so), 220 bytes more, the battery RAM (0 or a power
// of two from 1 to 128 KiB) and, when asked for, a 64 by 56 thumbnail of 7168 bytes. The
// fork's register block has two runs of alignment padding that it never writes (0x90, 24
// bytes at 366 and 5 at 545 in the file), where ZSNES 1.x keeps the HDMA and OAM registers.
// A state is of a fork layout only when both its size and that padding say so. Without
// battery RAM or thumbnail, with sound, a plain cartridge's state is 267099 bytes (1.x,
// 2.0), 267129 (2.1) or 267133 (2.2 and later); a coprocessor adds a block of its own
// (a DSP-1's 2874 bytes, ...), whose state is told as none of them.
enum class ZsnesLayoutKind {
  Classic,     // ZSNES 1.x, and the fork's 2.0 releases: WRAM at 3091
  Fork21,      // the fork's 2.1 releases: WRAM at 3121
  Fork22,      // the fork's 2.2 releases and later: WRAM at 3125
  CannotTell,  // a cartridge with a coprocessor, a state cut short, or one of another kind
};

struct ZsnesLayout {
  ZsnesLayoutKind kind = ZsnesLayoutKind::CannotTell;
  // Where WRAM starts in the file; 0 when the layout cannot be told.
  std::uint64_t wramOffset = 0;
  // "1.x layout", "2.1+ layout", "cannot tell", for messages.
  std::string_view words;
};

// The bytes of a state's beginning that the layout is told from; fewer give CannotTell.
inline constexpr std::size_t kZsnesLayoutHead = 550;

// The layout of a ZSNES state of fileSize bytes that begins with head (its first
// kZsnesLayoutHead bytes or more).
ZsnesLayout zsnesLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// The formats that a state of the fork's 2.1 and 2.2+ layouts is shown as. It is read and
// written in place like any ZSNES state, at its own WRAM: the steps' offset o (of the 1.x
// layout, WRAM at 3091) is the file's o - 3091 + wramOffset. A 1.x state, and one whose
// layout cannot be told, is StateFormat::Zsnes, read and written at the steps' offsets.
inline constexpr StateFormat kZsnes21Format{"zsnes-2.1"};
inline constexpr StateFormat kZsnes22Format{"zsnes-2.2"};

// The format a ZSNES state of this layout is shown as.
StateFormat zsnesFormat(const ZsnesLayout& layout);
// Whether format is one of the fork's layouts, whose offsets are moved onto its WRAM.
constexpr bool isZsnesForkFormat(StateFormat format) {
  return format == kZsnes21Format || format == kZsnes22Format;
}
// What the steps' offsets are moved by in a state of this layout: 30 for 2.1, 34 for 2.2
// and later, 0 for 1.x and one whose layout cannot be told.
std::uint64_t zsnesOffsetShift(const ZsnesLayout& layout);

}  // namespace quill
