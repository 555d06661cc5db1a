#!/usr/bin/env python3
"""Writes a 128 KiB LoROM cartridge image for the emulator test, and a JSON file that
describes what its program does.

The program, in 65816 machine code assembled below, fills two stretches of work RAM with
seeded pseudo-random bytes copied from the cartridge ($7E:0656 on, where the hero record
lies, and $7F:8000 on, where the inventory lies) and then loops forever, copying a few
bytes of those stretches into $7E:1000 on:

    $7E:1000          = $7E:0656 + 1 (level + 1)
    $7E:1001..$7E:1004 = $7E:0694..$7E:0697 (the four gold bytes)
    $7E:1005          = $7F:8040 XOR $FF (the code of weapon slot 0)

so a state loaded into the core shows, one frame later, whether the core runs it with the
work RAM the state holds. It touches no other byte of work RAM: no stack, no interrupts.

Usage: make_rom.py ROM_PATH INFO_JSON_PATH [SRAM_KIB]

SRAM_KIB, a power of two, gives the cartridge that much battery RAM in its header.
"""

import json
import random
import struct
import sys

ROM_SIZE = 0x20000  # 1 Mbit, the smallest size a header can name; four LoROM banks
# Bank $00 ($00:8000-$00:FFFF) is file offset 0-$7FFF; the program and its tables live there.
ROM_BASE = 0x8000  # the CPU address of file offset 0
SEED = 0x5157  # fixed, so every run makes the same cartridge

HERO_WRAM = 0x0656
HERO_LEN = 0x0851 - 0x0656  # $7E:0656..$7E:0850, the whole hero record and more
INVENTORY_WRAM = 0x18000  # $7F:8000
INVENTORY_LEN = 168  # the 158 bytes of the inventory record and a few after it

# (destination, source as a WRAM offset, operation) for the loop, in loop order.
COMPUTED = [
    (0x1000, 0x0656, "inc"),
    (0x1001, 0x0694, "copy"),
    (0x1002, 0x0695, "copy"),
    (0x1003, 0x0696, "copy"),
    (0x1004, 0x0697, "copy"),
    (0x1005, 0x18040, "xor_ff"),
]


def long_address(wram_offset):
    """The three bytes of a 24-bit operand for a work RAM offset ($7E0000 + offset)."""
    address = 0x7E0000 + wram_offset
    return bytes([address & 0xFF, (address >> 8) & 0xFF, address >> 16])


def word(value):
    return struct.pack("<H", value)


def assemble(hero_table_address, inventory_table_address):
    code = bytearray()
    code += b"\x78"  # SEI: no interrupt requests
    code += b"\x18\xFB"  # CLC; XCE: native mode
    code += b"\xC2\x30"  # REP #$30: 16-bit A, X and Y
    code += b"\xA2" + word(0x1FFF) + b"\x9A"  # LDX #$1FFF; TXS
    # MVN copies A+1 bytes from bank:X to bank:Y; its operands are destination bank, then
    # source bank.
    code += b"\xA9" + word(HERO_LEN - 1)
    code += b"\xA2" + word(hero_table_address)
    code += b"\xA0" + word(HERO_WRAM)
    code += b"\x54\x7E\x00"
    code += b"\xA9" + word(INVENTORY_LEN - 1)
    code += b"\xA2" + word(inventory_table_address)
    code += b"\xA0" + word(INVENTORY_WRAM & 0xFFFF)
    code += b"\x54\x7F\x00"
    code += b"\xE2\x30"  # SEP #$30: 8-bit A, X and Y
    loop = ROM_BASE + len(code)
    for destination, source, operation in COMPUTED:
        code += b"\xAF" + long_address(source)  # LDA long
        if operation == "inc":
            code += b"\x1A"  # INC A
        elif operation == "xor_ff":
            code += b"\x49\xFF"  # EOR #$FF
        code += b"\x8F" + long_address(destination)  # STA long
    code += b"\x4C" + word(loop)  # JMP loop
    return bytes(code)


def build(sram_kib=0):
    rng = random.Random(SEED)
    hero = bytes(rng.randrange(256) for _ in range(HERO_LEN))
    inventory = bytes(rng.randrange(256) for _ in range(INVENTORY_LEN))

    rom = bytearray(b"\xFF" * ROM_SIZE)
    hero_at = 0x0200
    inventory_at = hero_at + HERO_LEN
    code = assemble(ROM_BASE + hero_at, ROM_BASE + inventory_at)
    assert len(code) < hero_at
    rom[0 : len(code)] = code
    rom[hero_at : hero_at + HERO_LEN] = hero
    rom[inventory_at : inventory_at + INVENTORY_LEN] = inventory
    rti_at = 0x0100
    rom[rti_at] = 0x40  # RTI, for every vector but reset

    header = 0x7FC0
    rom[header : header + 21] = b"QUILLMERE WRAM PROBE ".ljust(21)
    rom[header + 0x15] = 0x20  # LoROM, slow ROM
    rom[header + 0x16] = 0x02 if sram_kib else 0x00  # ROM, RAM and battery, or ROM only
    rom[header + 0x17] = 0x07  # 2^7 KiB = 128 KiB
    rom[header + 0x18] = sram_kib.bit_length() - 1 if sram_kib else 0  # 2^n KiB of battery RAM
    rom[header + 0x19] = 0x01  # North America
    rom[header + 0x1A] = 0x00  # developer
    rom[header + 0x1B] = 0x00  # version
    rom[header + 0x1C : header + 0x20] = b"\xFF\xFF\x00\x00"  # checksum placeholder

    vectors = 0x7FE0
    rti = word(ROM_BASE + rti_at)
    reset = word(ROM_BASE)
    # Native mode: $FFE4 COP, $FFE6 BRK, $FFE8 ABORT, $FFEA NMI, $FFEE IRQ.
    rom[vectors : vectors + 16] = b"\x00" * 4 + rti * 3 + rti + b"\x00\x00" + rti
    # Emulation mode: $FFF4 COP, $FFF8 ABORT, $FFFA NMI, $FFFC RESET, $FFFE IRQ/BRK.
    rom[vectors + 16 : vectors + 32] = b"\x00" * 4 + rti + b"\x00\x00" + rti + rti + reset + rti

    # The placeholder's complement and checksum add up to the same as any pair that
    # complement each other, so the sum over the image is already the final one.
    checksum = sum(rom) & 0xFFFF
    rom[header + 0x1C : header + 0x20] = word(checksum ^ 0xFFFF) + word(checksum)

    info = {
        "patterns": [
            {"wram": HERO_WRAM, "bytes": hero.hex()},
            {"wram": INVENTORY_WRAM, "bytes": inventory.hex()},
        ],
        "computed": [
            {"wram": destination, "from": source, "op": operation}
            for destination, source, operation in COMPUTED
        ],
    }
    return bytes(rom), info


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_rom.py ROM_PATH INFO_JSON_PATH [SRAM_KIB]")
    rom, info = build(int(sys.argv[3]) if len(sys.argv) == 4 else 0)
    with open(sys.argv[1], "wb") as out:
        out.write(rom)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump(info, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
