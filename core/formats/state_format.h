#pragma once

#include <string_view>

namespace quill {

// How a state file holds the console's work RAM (WRAM, 128 KiB, $7E:0000 to $7F:FFFF).
//
// Raw and Zsnes files are addressed at their own offsets: a ZSNES state keeps WRAM at
// file offset 3091, and every offset the steps use is an offset of such a state. Every
// other format is a stack of layers: an outer compression, a frontend's wrapper and a
// core's state, whose structure tells where WRAM is. A format is known by its name, which
// users and scripts see. The format table (formats/format_table.h) holds every format, with
// what it is, who writes it and its layers. The constants here name the formats that code
// and tests pick out; a format that nothing else picks out is named in its row alone.
class StateFormat {
 public:
  constexpr StateFormat() = default;
  // The format of the given name, as the format table writes it.
  constexpr explicit StateFormat(std::string_view name) : m_name(name) {}
  constexpr std::string_view name() const { return m_name; }
  friend constexpr bool operator==(StateFormat a, StateFormat b) { return a.m_name == b.m_name; }

  static const StateFormat Raw, Zsnes, Snes9x, Snes9xGzip, Snes9xRzip, RetroArch, RetroArchRzip,
      BsnesMercury, BsnesMercuryRzip, RetroArchBsnesMercury, RetroArchBsnesMercuryRzip, Bsnes,
      BsnesRzip, RetroArchBsnes, RetroArchBsnesRzip, Mesen2, Mednafen, MednafenUncompressed, Ares;

 private:
  std::string_view m_name = "raw";
};

inline constexpr StateFormat StateFormat::Raw{"raw"};
inline constexpr StateFormat StateFormat::Zsnes{"zsnes"};
inline constexpr StateFormat StateFormat::Snes9x{"snes9x"};
inline constexpr StateFormat StateFormat::Snes9xGzip{"snes9x-gzip"};
inline constexpr StateFormat StateFormat::Snes9xRzip{"snes9x-rzip"};
inline constexpr StateFormat StateFormat::RetroArch{"retroarch"};
inline constexpr StateFormat StateFormat::RetroArchRzip{"retroarch-rzip"};
inline constexpr StateFormat StateFormat::BsnesMercury{"bsnes-mercury"};
inline constexpr StateFormat StateFormat::BsnesMercuryRzip{"bsnes-mercury-rzip"};
inline constexpr StateFormat StateFormat::RetroArchBsnesMercury{"retroarch-bsnes-mercury"};
inline constexpr StateFormat StateFormat::RetroArchBsnesMercuryRzip{"retroarch-bsnes-mercury-rzip"};
inline constexpr StateFormat StateFormat::Bsnes{"bsnes"};
inline constexpr StateFormat StateFormat::BsnesRzip{"bsnes-rzip"};
inline constexpr StateFormat StateFormat::RetroArchBsnes{"retroarch-bsnes"};
inline constexpr StateFormat StateFormat::RetroArchBsnesRzip{"retroarch-bsnes-rzip"};
inline constexpr StateFormat StateFormat::Mesen2{"mesen2"};
inline constexpr StateFormat StateFormat::Mednafen{"mednafen"};
inline constexpr StateFormat StateFormat::MednafenUncompressed{"mednafen-uncompressed"};
inline constexpr StateFormat StateFormat::Ares{"ares"};

}  // namespace quill
