#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "container_fixtures.h"

namespace quill::testing {

// An ares state of its Super Famicom core, written here byte by byte and not with the
// editor's codec: "BST1", the synchronize flag 1, the version text in 16 bytes, a
// description of 512 zeros, for versions 127 and later the PPU's byte (0), the random
// generator (entropy 1, a seeded state and increment), sramSize bytes of battery RAM, the
// CPU's 98 bytes with an NTSC thread frequency (21477273) 48 bytes in, wram, and a tail of
// seeded random bytes (the other chips, as ares 126 writes them for a plain cartridge).
inline constexpr std::string_view kAres126Version = "125";  // what ares 125 and 126 write
ByteVector aresStateOf(std::size_t sramSize, std::span<const std::uint8_t> wram, std::uint32_t seed,
                       std::string_view version = kAres126Version);

// Where WRAM lies in such a state: 651 + sramSize, one byte more for versions 127 and later.
std::size_t aresWramAt(std::size_t sramSize, std::string_view version = kAres126Version);

// The serializer versions of ares's Super Famicom core from 120 on, in order.
inline constexpr std::string_view kAresVersions[] = {"120",    "121",  "123.1", "125", "127",
                                                     "128",    "129",  "130",   "131", "v131",
                                                     "v143.1", "v144", "v146"};

}  // namespace quill::testing
