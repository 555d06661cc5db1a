#pragma once

#include <string_view>

namespace quill {

// How a state file holds the console's work RAM (WRAM, 128 KiB, $7E:0000 to $7F:FFFF).
//
// Raw and Zsnes files are addressed at their own offsets: a ZSNES state keeps WRAM at
// file offset 3091, and every offset the steps use is an offset of such a state. Every
// other format is a stack of layers (core/formats/format_table.cpp lists them): an outer
// compression (gzip, RZIP, a Mesen 2 save state's body), a frontend's wrapper
// (RetroArch's RASTATE) and a core's state (a snes9x snapshot, a bsnes-mercury state, a
// bsnes v115 state, Mesen 2's records, a mednafen state), whose structure tells where
// WRAM is. A format is known by its name, which users and scripts see: raw, zsnes,
// snes9x, snes9x-gzip, snes9x-rzip, retroarch, retroarch-rzip, bsnes-mercury,
// bsnes-mercury-rzip, retroarch-bsnes-mercury, retroarch-bsnes-mercury-rzip, bsnes,
// bsnes-rzip, retroarch-bsnes, retroarch-bsnes-rzip, mesen2, mednafen,
// mednafen-uncompressed, ares.
class StateFormat {
 public:
  constexpr StateFormat() = default;
  constexpr std::string_view name() const { return m_name; }
  friend constexpr bool operator==(StateFormat a, StateFormat b) { return a.m_name == b.m_name; }

  static const StateFormat Raw, Zsnes;
  // A snes9x snapshot: bare, gzip-compressed as the standalone snes9x writes it, or in
  // RZIP chunks as some frontends store it.
  static const StateFormat Snes9x, Snes9xGzip, Snes9xRzip;
  // RetroArch's RASTATE around its snes9x core's snapshot, bare or in RZIP chunks
  // (RetroArch's savestate compression).
  static const StateFormat RetroArch, RetroArchRzip;
  // The state of Debian's bsnes-mercury cores: bare (RetroArch loads one), in RZIP, and
  // in RetroArch's RASTATE, bare or in RZIP.
  static const StateFormat BsnesMercury, BsnesMercuryRzip, RetroArchBsnesMercury,
      RetroArchBsnesMercuryRzip;
  // The state of bsnes v115's libretro core (the core RetroArch names bsnes), in the same
  // four forms.
  static const StateFormat Bsnes, BsnesRzip, RetroArchBsnes, RetroArchBsnesRzip;
  // A save state of Mesen 2 (.mss) of the SNES: its records, compressed as Mesen 2
  // writes them or stored.
  static const StateFormat Mesen2;
  // A mednafen save state of its SNES modules, gzip-compressed as mednafen writes it, or
  // bare, which mednafen loads too.
  static const StateFormat Mednafen, MednafenUncompressed;
  // A state of ares's Super Famicom core, as ares writes it to its slots (ROM.bs1 ...).
  static const StateFormat Ares;

 private:
  constexpr explicit StateFormat(std::string_view name) : m_name(name) {}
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
