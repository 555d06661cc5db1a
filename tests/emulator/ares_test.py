#!/usr/bin/env python3
"""The editor's ares states proven in the real ares (Debian's ares), running the cartridge
of make_rom.py under an X server of its own (Xvfb, with openbox so that ares's window has
the focus its hotkeys need), driven by its own hotkeys through xdotool.

ares is given a settings file of the test's own (in XDG_DATA_HOME/ares/settings.bml):
XShm video, no audio, Xlib input that is taken while the window is not focused, and the
hotkeys F1 save, F2 load, F3 next slot, F4 previous slot. ares saves the running game to
slot 1 (ROM.bs1 beside the ROM); `quillmere-state set` edits the hero's gold and level in
that file; ares loads it, runs on and saves to slot 2. The second state's work RAM, read
here by a reader of ares's format of this test's own, must hold the edit, the cartridge's
computed bytes must follow it, and no other byte of work RAM may differ from the first
state's. The edited file itself must differ from ares's only in the edited bytes.

Usage: ares_test.py --cli QUILLMERE_STATE --work DIR [--sram-kib KIB] [--ares PATH]
                    [--keep FILE]
--keep copies ares's first state, as ares wrote it, to FILE (how tests/data/ares was made).
Exit status 0 passed, 77 ares, Xvfb, openbox, xdotool or xprop is not installed, 1 failed.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulator_run as er  # noqa: E402
from emulator_run import (LEVEL, NEW_GOLD, NEW_LEVEL, SKIP, WRAM_SIZE,  # noqa: E402
                          Failure, apply_computed, differences)

# The time one round trip may take; a run takes three at most.
BUDGET = 70.0
# ares's Super Famicom serializer: "BST1", a flag, 16 bytes of version text, 512 of
# description, from version 127 on the PPU's byte, the random generator (20 bytes), the
# battery RAM, the CPU (98 bytes, its thread's frequency 48 bytes in), then WRAM.
HEADER = 533
OLD_VERSIONS = (b"120", b"121", b"123.1", b"125")
NTSC_FREQUENCY = 21477273
# A key is held this long, so that ares's input poll, every few milliseconds while a
# frame runs, sees it down; slow first frames are why a key is sent again.
HOLD = 0.15
RESEND = 3.0
# How many round trips a run may take before it fails.
TRIES = 3

# The settings that ares reads at start: the nodes given replace its defaults, every other
# one keeps its own. The keyboard of ares's Xlib driver is device 0x1; its button 1 is F1.
SETTINGS = """\
Video
  Driver: XShm
Audio
  Driver: None
Input
  Driver: Xlib
  Defocus: Allow
General
  ShowStatusBar: false
  Rewind: false
  RunAhead: false
  AutoSaveMemory: false
  NativeFileDialogs: false
Paths
  Home: {home}/
  Saves
Hotkey
  SaveState: 0x1/0/1;;
  LoadState: 0x1/0/2;;
  IncrementStateSlot: 0x1/0/3;;
  DecrementStateSlot: 0x1/0/4;;
"""
KEYS = {"save": "F1", "load": "F2", "next": "F3", "previous": "F4"}


def wram_at(state, sram):
    """Where WRAM lies in an ares state of a cartridge with sram bytes of battery RAM."""
    if state[:4] != b"BST1" or state[4] > 1:
        raise Failure("not an ares state")
    version = state[5:21].rstrip(b"\0")
    cpu = HEADER + (0 if version in OLD_VERSIONS else 1) + 20 + sram
    if len(state) < cpu + 98 + WRAM_SIZE:
        raise Failure("an ares state cut short")
    (frequency,) = struct.unpack_from("<Q", state, cpu + 48)
    if frequency != NTSC_FREQUENCY:
        raise Failure("no NTSC CPU after %d bytes of battery RAM (version %r)" % (sram, version))
    return cpu + 98


class Ares:
    """ares with a data folder of its own, and its window found by its process."""

    def __init__(self, program, desktop, work, sram, clock):
        self.program, self.desktop, self.work, self.sram = program, desktop, work, sram
        self.clock = clock
        self.data = os.path.join(work, "data")
        self.content = os.path.join(work, "quillmere.sfc")
        self.log_path = os.path.join(work, "ares.log")
        self.process = None
        self.window = None

    def start(self):
        os.makedirs(os.path.join(self.data, "ares"))
        os.makedirs(os.path.join(self.work, "home"))
        with open(os.path.join(self.data, "ares", "settings.bml"), "w") as settings:
            settings.write(SETTINGS.format(home=os.path.join(self.work, "home")))
        self.process = er.spawn(
            [self.program, self.content],
            self.desktop.env(XDG_DATA_HOME=self.data,
                             XDG_CONFIG_HOME=os.path.join(self.work, "config")),
            self.work, self.log_path)
        # The presentation window takes the game's name once the game is loaded.
        self.window = self.clock.wait_for(
            "ares's window", lambda: self.desktop.window(self.process, "--name", "quillmere"),
            self.process, self.log_tail)

    def keys(self, *names):
        """Gives ares's window the focus, then holds each hotkey down long enough."""
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=True,
                       env=self.desktop.env(), timeout=30, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for name in names:
            key = KEYS[name]
            for action in ("keydown", "keyup"):
                subprocess.run(["xdotool", action, key], env=self.desktop.env(), check=True,
                               timeout=30)
                time.sleep(HOLD)

    def slot(self, number):
        return os.path.join(self.work, "quillmere.bs%d" % number)

    def save(self, number, unlike, again=lambda wram: ()):
        """Saves to the selected slot, number, and waits until a whole new state is there in
        whose WRAM unlike finds nothing amiss, typing again and saving anew while it does;
        gives that state's path, bytes and WRAM back."""
        path = self.slot(number)
        seen = {"stamp": er.modified(path)}

        def new_state():
            stamp = er.modified(path)
            if stamp is None or stamp == seen["stamp"]:
                return None
            with open(path, "rb") as state:
                data = state.read()
            at = wram_at(data, self.sram)
            seen["stamp"] = stamp
            wram = bytearray(data[at : at + WRAM_SIZE])
            return (path, data, wram), wram

        return er.save_until(self, "ares to save slot %d" % number,
                             lambda *names: self.keys(*names, "save"), new_state, unlike,
                             again, RESEND, (OSError, struct.error, Failure))

    def log_tail(self):
        return ("\nares's window is %s; its log ends:\n" % self.window +
                er.log_end(self.log_path, 15))

    def stop(self):
        if self.process is not None:
            er.stop_group(self.process)
            self.process = None


def round_trip(ares, cli, info, keep):
    first, before, saved_wram = ares.save(1, lambda wram: er.unsettled(wram, info))
    if keep:
        shutil.copyfile(first, keep)

    edited = er.set_gold_and_level(cli, first, "ares")
    expected = er.with_the_edit(saved_wram)
    with open(first, "rb") as state:
        after = state.read()
    er.check_edit_alone(before, after, wram_at(before, ares.sram), expected, "ares")

    ares.keys("load", "next")
    apply_computed(expected, info["computed"])
    # Saved before the load took effect, slot 2 does not hold the edited game yet; so slot
    # 1 is loaded again (while slot 2 still holds the old level) until it does, or the
    # deadline names what differs.
    ares.save(2, lambda wram: "\n".join(differences(wram, expected)[:20]),
              again=lambda wram: ("previous", "load", "next") if wram[LEVEL] != NEW_LEVEL
              else ())

    again = er.run_cli(cli, "show", "--json", ares.slot(2))
    if again.returncode != 0 or json.loads(again.stdout) != edited:
        raise Failure("ares's new state reads otherwise: %s%s" % (again.stdout[:200],
                                                                  again.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sram-kib", type=int, default=0)
    parser.add_argument("--ares", default=shutil.which("ares"))
    parser.add_argument("--keep")
    args = parser.parse_args()

    skip = er.desktop_missing((args.ares, "ares"))
    if skip:
        print(skip)
        return SKIP

    started = time.monotonic()
    # A slow first frame on a busy machine (CI runs every test at once) can miss a key
    # whole; a run that fails is tried afresh, a few times, before the test fails.
    for attempt in range(1, TRIES + 1):
        failure = er.run_on_desktop(
            "ares", BUDGET, args.work, args.sram_kib,
            lambda desktop, clock: Ares(args.ares, desktop, args.work, args.sram_kib * 1024,
                                        clock),
            lambda ares, info: round_trip(ares, args.cli, info, args.keep))
        if failure is None:
            break
        print("FAIL (try %d of %d): %s" % (attempt, TRIES, failure))
    else:
        return 1
    print("ares, %d KiB of battery RAM: gold %d and level %d loaded, followed and saved "
          "again, in %.1f s" % (args.sram_kib, NEW_GOLD, NEW_LEVEL, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
