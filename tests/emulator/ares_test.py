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
import make_rom  # noqa: E402
from mednafen_test import Desktop, die_with_the_test, run_cli, stop_group  # noqa: E402
from retroarch_test import (GOLD, LEVEL, NEW_GOLD, NEW_LEVEL, SKIP, Clock,  # noqa: E402
                            Failure, address, apply_computed, bcd_little_endian, differences)

# The time one round trip may take; a run takes three at most.
BUDGET = 70.0
WRAM_SIZE = 0x20000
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
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [self.program, self.content],
                env=self.desktop.env(XDG_DATA_HOME=self.data,
                                     XDG_CONFIG_HOME=os.path.join(self.work, "config")),
                cwd=self.work, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=die_with_the_test)

        def window():
            # The presentation window takes the game's name once the game is loaded.
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.process.pid), "--name", "quillmere"],
                                   env=self.desktop.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
            return found.stdout.split()[0] if found.stdout.split() else None

        self.window = self.clock.wait_for("ares's window", window, self.process, self.log_tail)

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
        last = {"stamp": os.stat(path).st_mtime_ns if os.path.exists(path) else None,
                "why": ""}
        self.keys("save")
        pressed = {"at": time.monotonic()}

        def press(*names):
            self.keys(*names)
            pressed["at"] = time.monotonic()

        def probe():
            stamp = os.stat(path).st_mtime_ns if os.path.exists(path) else None
            if stamp is None or stamp == last["stamp"]:
                if time.monotonic() - pressed["at"] > RESEND:  # a key the poll missed
                    press("save")
                return None
            try:
                with open(path, "rb") as state:
                    data = state.read()
                at = wram_at(data, self.sram)
            except (OSError, struct.error, Failure) as error:
                last["why"] = "\nthe state reads as %s" % error
                return None  # still being written
            last["stamp"] = stamp
            wram = bytearray(data[at : at + WRAM_SIZE])
            last["why"] = unlike(wram)
            if not last["why"]:
                return (path, data, wram)
            press(*again(wram), "save")
            return None

        return self.clock.wait_for("ares to save slot %d" % number, probe, self.process,
                                   lambda: "\nthe last state saved: " + last["why"] +
                                   self.log_tail())

    def log_tail(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return ("\nares's window is %s; its log ends:\n" % self.window +
                    "".join(log.read().splitlines(True)[-15:]))

    def stop(self):
        if self.process is not None:
            stop_group(self.process)
            self.process = None


def round_trip(ares, cli, info, keep):
    def unsettled(wram):
        """What of the cartridge's work does not show yet."""
        wrong = differences(wram, apply_computed(bytearray(wram), info["computed"]))
        wrong += ["no record at %s" % address(p["wram"]) for p in info["patterns"]
                  if wram[p["wram"] : p["wram"] + len(p["bytes"]) // 2] !=
                  bytes.fromhex(p["bytes"])]
        return "\n".join(wrong[:20])

    first, before, saved_wram = ares.save(1, unsettled)
    if keep:
        shutil.copyfile(first, keep)

    edit = run_cli(cli, "set", "--json", first, "txtGold=%d" % NEW_GOLD,
                   "txtLevel=%d" % NEW_LEVEL)
    if edit.returncode != 0:
        raise Failure("quillmere-state set failed (%d): %s" % (edit.returncode, edit.stderr))
    edited = json.loads(edit.stdout)
    if (edited["format"], edited["txtGold"], edited["txtLevel"]) != \
            ("ares", str(NEW_GOLD), str(NEW_LEVEL)):
        raise Failure("quillmere-state set reloaded %s gold %s level %s" % (
            edited["format"], edited["txtGold"], edited["txtLevel"]))

    expected = bytearray(saved_wram)
    expected[LEVEL] = NEW_LEVEL
    expected[GOLD : GOLD + 4] = bcd_little_endian(NEW_GOLD, 4)
    with open(first, "rb") as state:
        after = state.read()
    at = wram_at(before, ares.sram)
    outside = [i for i in range(len(before)) if before[i] != after[i]
               and not at <= i < at + WRAM_SIZE]
    if len(after) != len(before) or outside or after[at : at + WRAM_SIZE] != expected:
        raise Failure("the edited state differs from ares's in more than the edit "
                      "(outside WRAM at %s)" % outside[:10])

    ares.keys("load", "next")
    apply_computed(expected, info["computed"])
    # Saved before the load took effect, slot 2 does not hold the edited game yet; so slot
    # 1 is loaded again (while slot 2 still holds the old level) until it does, or the
    # deadline names what differs.
    ares.save(2, lambda wram: "\n".join(differences(wram, expected)[:20]),
              again=lambda wram: ("previous", "load", "next") if wram[LEVEL] != NEW_LEVEL
              else ())

    again = run_cli(cli, "show", "--json", ares.slot(2))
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

    for needed, what in ((args.ares, "ares"), (shutil.which("Xvfb"), "xvfb"),
                         (shutil.which("openbox"), "openbox"),
                         (shutil.which("xdotool"), "xdotool"),
                         (shutil.which("xprop"), "x11-utils")):
        if not needed or not os.path.exists(needed):
            print("SKIP: %s is not installed (apt-get install %s)" % (what, what))
            return SKIP

    started = time.monotonic()
    # A slow first frame on a busy machine (CI runs every test at once) can miss a key
    # whole; a run that fails is tried afresh, a few times, before the test fails.
    for attempt in range(1, TRIES + 1):
        failure = run_once(args)
        if failure is None:
            break
        print("FAIL (try %d of %d): %s" % (attempt, TRIES, failure))
    else:
        return 1
    print("ares, %d KiB of battery RAM: gold %d and level %d loaded, followed and saved "
          "again, in %.1f s" % (args.sram_kib, NEW_GOLD, NEW_LEVEL, time.monotonic() - started))
    return 0


def run_once(args):
    """One round trip in a fresh folder; the failure, or None."""
    clock = Clock("ares", BUDGET)
    # A fresh folder every run, kept afterwards with ares's log for a look.
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    desktop = Desktop(args.work, clock)
    ares = Ares(args.ares, desktop, args.work, args.sram_kib * 1024, clock)
    rom, info = make_rom.build(args.sram_kib)
    with open(ares.content, "wb") as out:
        out.write(rom)
    try:
        desktop.start()
        ares.start()
        round_trip(ares, args.cli, info, args.keep)
    except Failure as failure:
        return failure
    finally:
        ares.stop()
        desktop.stop()
    return None


if __name__ == "__main__":
    sys.exit(main())
