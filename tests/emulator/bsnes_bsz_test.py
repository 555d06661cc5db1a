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
import shutil
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_rom  # noqa: E402
from mednafen_test import Desktop, die_with_the_test, stop_group  # noqa: E402
from retroarch_test import (GOLD, LEVEL, NEW_GOLD, NEW_LEVEL, SKIP, Clock,  # noqa: E402
                            Failure, address, apply_computed, bcd_little_endian, differences)

BUDGET = 100.0
WRAM_SIZE = 0x20000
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
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [self.program, "--settings=" + self.settings, self.content],
                env=self.desktop.env(HOME=self.home,
                                     XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                                     XDG_DATA_HOME=os.path.join(self.home, ".local", "share")),
                cwd=self.work, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=die_with_the_test)

        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.process.pid)], env=self.desktop.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            return found.stdout.split()[0] if found.stdout.split() else None

        self.window = self.clock.wait_for("bsnes's window", window, self.process,
                                          self.log_tail)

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

    def save(self, number, unlike, again=lambda: None):
        """Presses F1, which saves quick slot number (the one selected), until that slot holds
        a state in whose WRAM unlike finds nothing amiss, calling again first when it does
        not."""
        keys = ("F1",)
        last = {"wram": self.slot(number), "why": "", "at": time.monotonic()}
        self.press(*keys)

        def probe():
            wram = self.slot(number)
            if wram is None or wram == last["wram"]:
                if time.monotonic() - last["at"] > 3.0:  # keys bsnes did not see
                    self.press(*keys)
                    last["at"] = time.monotonic()
                return None
            last["wram"] = wram
            last["why"] = unlike(wram)
            if not last["why"]:
                return wram
            again()
            self.press(*keys)
            last["at"] = time.monotonic()
            return None

        return self.clock.wait_for("bsnes to save quick slot %d" % number, probe, self.process,
                                   lambda: "\nthe last state saved: " + last["why"] +
                                   self.log_tail())

    def log_tail(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return "\nbsnes's log ends:\n" + "".join(log.read().splitlines(True)[-15:])

    def stop(self):
        if self.process is not None:
            stop_group(self.process)
            self.process = None


def run_cli(cli, *args):
    return subprocess.run([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=60)


def round_trip(bsnes, cli, info):
    def unsettled(wram):
        """What of the cartridge's work does not show yet."""
        wrong = differences(wram, apply_computed(bytearray(wram), info["computed"]))
        wrong += ["no record at %s" % address(p["wram"]) for p in info["patterns"]
                  if wram[p["wram"] : p["wram"] + len(p["bytes"]) // 2] !=
                  bytes.fromhex(p["bytes"])]
        return "\n".join(wrong[:20])

    saved_wram = bsnes.save(1, unsettled)
    before = members(bsnes.archive)

    def edit_slot_1():
        edit = run_cli(cli, "set", "--json", bsnes.archive, "txtGold=%d" % NEW_GOLD,
                       "txtLevel=%d" % NEW_LEVEL)
        if edit.returncode != 0:
            raise Failure("quillmere-state set failed (%d): %s" % (edit.returncode, edit.stderr))
        edited = json.loads(edit.stdout)
        if (edited["format"], edited["txtGold"], edited["txtLevel"]) != \
                ("bsnes-bsz", str(NEW_GOLD), str(NEW_LEVEL)):
            raise Failure("quillmere-state set reloaded %s gold %s level %s" % (
                edited["format"], edited["txtGold"], edited["txtLevel"]))

    edit_slot_1()

    expected = bytearray(saved_wram)
    expected[LEVEL] = NEW_LEVEL
    expected[GOLD : GOLD + 4] = bcd_little_endian(NEW_GOLD, 4)
    after = members(bsnes.archive)
    if list(after) != list(before) or any(after[name] != before[name] for name in before
                                          if name != "Quick/Slot 1.bst"):
        raise Failure("the edited archive's other members are not bsnes's")
    was, now = serializer(before["Quick/Slot 1.bst"]), serializer(after["Quick/Slot 1.bst"])
    at = bsnes.wram_at
    outside = [i for i in range(len(was)) if was[i] != now[i] and not at <= i < at + WRAM_SIZE]
    if len(now) != len(was) or outside or now[at : at + WRAM_SIZE] != expected:
        raise Failure("the edited state differs from bsnes's in more than the edit "
                      "(outside WRAM at %s)" % outside[:10])

    apply_computed(expected, info["computed"])

    def reload():
        """Saved before the load took effect, slot 1 holds the game as it was: it is edited
        again and loaded again. Saved after, but before a frame ran, it holds the edit
        without the computed bytes: it is loaded again."""
        if bsnes.slot(1)[LEVEL] != NEW_LEVEL:
            edit_slot_1()
        bsnes.press("F2")

    bsnes.press("F2")
    bsnes.save(1, lambda wram: "\n".join(differences(wram, expected)[:20]), again=reload)
    again = run_cli(cli, "show", "--json", bsnes.archive)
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
    for needed, what in ((shutil.which("Xvfb"), "xvfb"), (shutil.which("openbox"), "openbox"),
                         (shutil.which("xdotool"), "xdotool"),
                         (shutil.which("xprop"), "x11-utils")):
        if not needed:
            print("SKIP: %s is not installed (apt-get install %s)" % (what, what))
            return SKIP

    started = time.monotonic()
    clock = Clock("bsnes", BUDGET)
    # A fresh folder every run, kept afterwards with bsnes's log for a look.
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    desktop = Desktop(args.work, clock)
    bsnes = Bsnes(program, desktop, args.work, clock, args.sram_kib)
    rom, info = make_rom.build(args.sram_kib)
    with open(bsnes.content, "wb") as out:
        out.write(rom)
    try:
        desktop.start()
        bsnes.start()
        round_trip(bsnes, args.cli, info)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        bsnes.stop()
        desktop.stop()
    print("bsnes v115, %d KiB of battery RAM: gold %d and level %d loaded from its archive, "
          "followed and saved again, in %.1f s" % (args.sram_kib, NEW_GOLD, NEW_LEVEL,
                                                  time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
