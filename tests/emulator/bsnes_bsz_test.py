#!/usr/bin/env python3
"""The editor's bsnes v115 state archives (.bsz) proven in the real standalone bsnes v115,
running the cartridge of make_rom.py under an X server of its own (Xvfb, with openbox),
driven by its own hotkeys through xdotool.

bsnes keeps every state of a game in one ZIP beside the ROM (quillmere.bsz). It saves the
running game to quick slot 1 (F1); `quillmere-state set` edits the hero's gold and level in
the archive, which it finds in the newest quick slot; bsnes loads slot 1 (F2), runs on and
saves slot 1 again (F1). That state's work RAM, read here by a reader of the archive of
this test's own, must hold the edit, the cartridge's computed bytes must follow it (which
the editor's file does not: only the running game computes them), and no other byte of
work RAM may differ from what bsnes first saved. The edited archive must differ from
bsnes's only in the edited bytes of slot 1's state. Only slot 1 is used, since a key that
bsnes misses would leave a relative slot key (next, previous) in doubt.

The bsnes that QUILL_BSNES_STANDALONE names (the path of the `bsnes` program built from
bsnes v115's source, which Debian does not package) is run with a settings file of the
test's own: XShm video, no audio, Xlib input that takes keys while unfocused, and hotkeys
F1 save and F2 load.

Usage: bsnes_bsz_test.py --cli QUILLMERE_STATE --work DIR [--sram-kib KIB]
Exit status 0 passed, 77 bsnes (QUILL_BSNES_STANDALONE), Xvfb, openbox or xdotool is
missing, 1 failed.
"""

import argparse
import io
import json
import os
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulator_run as er  # noqa: E402
from emulator_run import (LEVEL, NEW_GOLD, NEW_LEVEL, SKIP, WRAM_SIZE,  # noqa: E402
                          Failure, apply_computed, differences)

BUDGET = 100.0
# Where WRAM starts in bsnes v115's serializer, after the battery RAM.
WRAM_AFTER_SRAM = 644
SIGNATURE = 0x5A220000

SETTINGS = """Video
  Driver: XShm
Audio
  Driver: None
Input
  Driver: Xlib
  Defocus: Allow
Emulator
  WarnOnUnverifiedGames: false
  AutoSaveStateOnUnload: false
  AutoLoadStateOnLoad: false
Hotkey
  SaveState: 0x1/0/1
  LoadState: 0x1/0/2
"""


def run_length_decoded(coded):
    """bsnes's run-length coding undone: the size, then runs of c + 1 bytes as they are
    (c < 128) or of one byte (c & 127) + 4 times."""
    size = struct.unpack_from("<Q", coded)[0]
    out, at = bytearray(), 8
    while len(out) < size:
        c = coded[at]
        at += 1
        if c < 128:
            out += coded[at : at + c + 1]
            at += c + 1
        else:
            out += bytes([coded[at]]) * ((c & 127) + 4)
            at += 1
    if len(out) != size or at != len(coded):
        raise Failure("a serializer's coding does not fill its size")
    return bytes(out)


def members(path):
    """The archive's members, by name, in its order."""
    with open(path, "rb") as archive:
        data = archive.read()
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def serializer(member):
    signature, coded, preview = struct.unpack_from("<III", member)
    if signature != SIGNATURE or 12 + coded + preview != len(member):
        raise Failure("a member is no bsnes v115 state")
    return run_length_decoded(member[12 : 12 + coded])


class Bsnes:
    """bsnes with a settings file, a home and folders of its own, its window found by its
    process."""

    def __init__(self, program, desktop, work, clock, sram_kib):
        self.program, self.desktop, self.work, self.clock = program, desktop, work, clock
        self.home = os.path.join(work, "home")
        self.settings = os.path.join(work, "settings.bml")
        self.content = os.path.join(work, "quillmere.sfc")
        self.archive = os.path.join(work, "quillmere.bsz")
        self.log_path = os.path.join(work, "bsnes.log")
        self.wram_at = WRAM_AFTER_SRAM + 1024 * sram_kib
        self.process = None

    def start(self):
        os.makedirs(self.home)
        with open(self.settings, "w", encoding="utf-8") as out:
            out.write(SETTINGS)
        self.process = er.spawn(
            [self.program, "--settings=" + self.settings, self.content],
            self.desktop.env(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                             XDG_DATA_HOME=os.path.join(self.home, ".local", "share")),
            self.work, self.log_path)
        self.window = self.clock.wait_for("bsnes's window",
                                          lambda: self.desktop.window(self.process),
                                          self.process, self.log_tail)

    def press(self, *keys):
        """Holds each key long enough for bsnes's polling of the keyboard to see it."""
        for key in keys:
            for action in ("keydown", "keyup"):
                subprocess.run(["xdotool", action, key], env=self.desktop.env(), check=True,
                               timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(0.3)
            time.sleep(0.5)

    def slot(self, number):
        """The WRAM of a quick slot's state in the archive, or None while there is none."""
        try:
            member = members(self.archive).get("Quick/Slot %d.bst" % number)
        except (OSError, zipfile.BadZipFile, KeyError):
            return None  # not there, or being written
        if member is None:
            return None
        state = serializer(member)
        return bytearray(state[self.wram_at : self.wram_at + WRAM_SIZE])

    def save(self, number, unlike, again=lambda wram: ()):
        """Presses F1, which saves quick slot number (the one selected), until that slot holds
        a state in whose WRAM unlike finds nothing amiss, pressing the keys that again names
        first when it does not; gives that WRAM back."""
        seen = {"wram": self.slot(number)}

        def new_state():
            wram = self.slot(number)
            if wram is None or wram == seen["wram"]:
                return None
            seen["wram"] = wram
            return wram, wram

        # 3 s without a new state: keys bsnes did not see.
        return er.save_until(self, "bsnes to save quick slot %d" % number,
                             lambda *keys: self.press(*keys, "F1"), new_state, unlike, again,
                             3.0)

    def log_tail(self):
        return "\nbsnes's log ends:\n" + er.log_end(self.log_path, 15)

    def stop(self):
        if self.process is not None:
            er.stop_group(self.process)
            self.process = None


def round_trip(bsnes, cli, info):
    saved_wram = bsnes.save(1, lambda wram: er.unsettled(wram, info))
    before = members(bsnes.archive)
    er.set_gold_and_level(cli, bsnes.archive, "bsnes-bsz")

    expected = er.with_the_edit(saved_wram)
    after = members(bsnes.archive)
    if list(after) != list(before) or any(after[name] != before[name] for name in before
                                          if name != "Quick/Slot 1.bst"):
        raise Failure("the edited archive's other members are not bsnes's")
    er.check_edit_alone(serializer(before["Quick/Slot 1.bst"]),
                        serializer(after["Quick/Slot 1.bst"]), bsnes.wram_at, expected, "bsnes")

    apply_computed(expected, info["computed"])

    def reload(wram):
        """Saved before the load took effect, slot 1 holds the game as it was: it is edited
        again and loaded again. Saved after, but before a frame ran, it holds the edit
        without the computed bytes: it is loaded again."""
        if wram[LEVEL] != NEW_LEVEL:
            er.set_gold_and_level(cli, bsnes.archive, "bsnes-bsz")
        return ("F2",)

    bsnes.press("F2")
    bsnes.save(1, lambda wram: "\n".join(differences(wram, expected)[:20]), again=reload)
    again = er.run_cli(cli, "show", "--json", bsnes.archive)
    if again.returncode != 0 or json.loads(again.stdout)["txtGold"] != str(NEW_GOLD):
        raise Failure("the archive reads otherwise after bsnes saved it again: %s%s" % (
            again.stdout[:200], again.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sram-kib", type=int, default=0)
    args = parser.parse_args()

    program = os.environ.get("QUILL_BSNES_STANDALONE")
    if not program or not os.path.exists(program):
        print("SKIP: QUILL_BSNES_STANDALONE names no bsnes v115 program (%s)" % program)
        return SKIP
    skip = er.desktop_missing()
    if skip:
        print(skip)
        return SKIP

    started = time.monotonic()
    failure = er.run_on_desktop(
        "bsnes", BUDGET, args.work, args.sram_kib,
        lambda desktop, clock: Bsnes(program, desktop, args.work, clock, args.sram_kib),
        lambda bsnes, info: round_trip(bsnes, args.cli, info))
    if failure is not None:
        print("FAIL: %s" % failure)
        return 1
    print("bsnes v115, %d KiB of battery RAM: gold %d and level %d loaded from its archive, "
          "followed and saved again, in %.1f s" % (args.sram_kib, NEW_GOLD, NEW_LEVEL,
                                                  time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
