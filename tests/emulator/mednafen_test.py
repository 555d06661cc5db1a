#!/usr/bin/env python3
"""The editor's mednafen states proven in the real mednafen (Debian's mednafen), running
the cartridge of make_rom.py under an X server of its own (Xvfb, with openbox so that
its window takes the keyboard), driven by its own keys through xdotool.

mednafen saves the running game to slot 0 (F5); `quillmere-state set` edits the hero's
gold and level in that file; mednafen loads it (F7), runs on and saves to slot 1 (1,
F5). The second state's work RAM, read here by a reader of mednafen's format of this
test's own, must hold the edit, the cartridge's computed bytes must follow it, and no
other byte of work RAM may differ from the first state's. The edited file itself must
differ from mednafen's only in the edited bytes.

Usage: mednafen_test.py --cli QUILLMERE_STATE --work DIR --module snes_faust|snes
                        [--sram-kib KIB] [--mednafen PATH]
Exit status 0 passed, 77 mednafen, Xvfb, openbox or xdotool is not installed, 1 failed.
"""

import argparse
import glob
import gzip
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

BUDGET = 100.0
# Where the snes module keeps WRAM in its OmniCat entry, bsnes's own state.
OMNICAT_WRAM = 524


def unpacked(path):
    with open(path, "rb") as state:
        data = state.read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def wram_at(state):
    """Where WRAM lies in an unpacked mednafen state, every size checked on the way."""
    if state[:8] != b"MDFNSVST" or struct.unpack_from("<I", state, 20)[0] != len(state):
        raise Failure("not a whole mednafen state")
    width, height = struct.unpack_from("<II", state, 24)
    pos = 32 + width * height * 3
    found = None
    while pos < len(state):
        section = state[pos : pos + 32].rstrip(b"\0")
        (size,) = struct.unpack_from("<I", state, pos + 32)
        pos += 36
        end = pos + size
        while pos < end:
            length = state[pos]
            name = state[pos + 1 : pos + 1 + length]
            (entry,) = struct.unpack_from("<I", state, pos + 1 + length)
            pos += 1 + length + 4
            if (section, name) == (b"SNES", b"WRAM") and entry == WRAM_SIZE:
                found = pos
            elif (section, name) == (b"DATA", b"OmniCat"):
                found = pos + OMNICAT_WRAM
            pos += entry
        if pos != end:
            raise Failure("a section's entries overrun it")
    if pos != len(state) or found is None:
        raise Failure("no WRAM in the state")
    return found


def wram_of(path):
    state = unpacked(path)
    at = wram_at(state)
    return bytearray(state[at : at + WRAM_SIZE])


class Mednafen:
    """mednafen with a home folder of its own, and its window found by its process."""

    def __init__(self, program, desktop, work, module, clock):
        self.program, self.desktop, self.work, self.module = program, desktop, work, module
        self.clock = clock
        self.home = os.path.join(work, "home")
        self.states = os.path.join(self.home, ".mednafen", "mcs")
        self.content = os.path.join(work, "quillmere.sfc")
        self.log_path = os.path.join(work, "mednafen.log")
        self.process = None
        self.window = None

    def start(self):
        os.makedirs(self.home)
        self.process = er.spawn(
            # Unbuffered, so that the log holds mednafen's messages as they come; drawn by
            # SDL in software, which needs no OpenGL of the X server.
            ["stdbuf", "-o0", "-e0", self.program, "-force_module", self.module,
             "-sound", "0", "-video.driver", "softfb", self.content],
            self.desktop.env(HOME=self.home, MEDNAFEN_HOME=os.path.join(self.home, ".mednafen")),
            self.work, self.log_path)
        self.window = self.clock.wait_for("mednafen's window",
                                          lambda: self.desktop.window(self.process),
                                          self.process, self.log_tail)

    def keys(self, *names):
        """Gives mednafen's window the keyboard, then types."""
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window, "key", "--delay",
                        "50", *names], env=self.desktop.env(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def slot(self, number):
        found = glob.glob(os.path.join(glob.escape(self.states), "quillmere.*.mc%d" % number))
        return found[0] if found else None

    def save(self, number, unlike=lambda wram: "", again=lambda wram: ()):
        """Selects the slot, saves to it, and waits until a whole new state is there in
        whose WRAM unlike finds nothing amiss, typing what again names for the last one and
        saving again while it does; gives that state's path and WRAM back."""
        seen = {"stamp": er.modified(self.slot(number))}

        def new_state():
            path = self.slot(number)
            stamp = er.modified(path)
            if stamp is None or stamp == seen["stamp"]:
                return None
            wram = wram_of(path)
            seen["stamp"] = stamp
            return (path, wram), wram

        # 2 s without a new state: keys the window did not get.
        return er.save_until(self, "mednafen to save slot %d" % number,
                             lambda *names: self.keys(*names, str(number), "F5"), new_state,
                             unlike, again, 2.0,
                             (OSError, EOFError, gzip.BadGzipFile, struct.error, IndexError,
                              Failure))

    def log_tail(self):
        active = subprocess.run(["xdotool", "getactivewindow", "getwindowfocus"],
                                env=self.desktop.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=30).stdout.split()
        threads = []
        for task in glob.glob("/proc/%d/task/*" % self.process.pid):
            try:
                with open(task + "/stat") as stat, open(task + "/wchan") as wchan:
                    fields = stat.read().rsplit(")", 1)[1].split()
                    threads.append("%s in %s after %s ticks" % (fields[0], wchan.read(),
                                                               int(fields[11]) + int(fields[12])))
            except OSError:
                pass
        return ("\nmednafen's window is %s; the active window and the focus %s"
                "\nmednafen's threads: %s"
                "\nmednafen's log ends:\n" % (self.window, " ".join(active), "; ".join(threads)) +
                er.log_end(self.log_path, 15))

    def stop(self):
        if self.process is not None:
            er.stop_group(self.process)
            self.process = None


def round_trip(mednafen, cli, info):
    first, saved_wram = mednafen.save(0, lambda wram: er.unsettled(wram, info))
    with open(first, "rb") as state:
        if state.read(2) != b"\x1f\x8b":
            raise Failure("mednafen's state is not gzip-compressed")
    before = unpacked(first)

    edited = er.set_gold_and_level(cli, first, "mednafen")
    expected = er.with_the_edit(saved_wram)
    er.check_edit_alone(before, unpacked(first), wram_at(before), expected, "mednafen")

    mednafen.keys("0", "F7")
    apply_computed(expected, info["computed"])
    # Saved before the load took effect, or before a frame ran after it, slot 1 does not
    # hold the edited game yet; so it is saved again (loaded again first, while it still
    # holds the old level) until it does, or the deadline names what differs.
    mednafen.save(1, lambda wram: "\n".join(differences(wram, expected)[:20]),
                  again=lambda wram: ("0", "F7") if wram[LEVEL] != NEW_LEVEL else ())

    again = er.run_cli(cli, "show", "--json", mednafen.slot(1))
    if again.returncode != 0 or json.loads(again.stdout) != edited:
        raise Failure("mednafen's new state reads otherwise: %s%s" % (again.stdout[:200],
                                                                      again.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--module", choices=("snes_faust", "snes"), required=True)
    parser.add_argument("--sram-kib", type=int, default=0)
    parser.add_argument("--mednafen", default=shutil.which("mednafen") or
                        shutil.which("mednafen", path="/usr/games"))
    args = parser.parse_args()

    skip = er.desktop_missing((args.mednafen, "mednafen"))
    if skip:
        print(skip)
        return SKIP

    started = time.monotonic()
    failure = er.run_on_desktop(
        "mednafen", BUDGET, args.work, args.sram_kib,
        lambda desktop, clock: Mednafen(args.mednafen, desktop, args.work, args.module, clock),
        lambda mednafen, info: round_trip(mednafen, args.cli, info))
    if failure is not None:
        print("FAIL: %s" % failure)
        return 1
    print("mednafen %s, %d KiB of battery RAM: gold %d and level %d loaded, followed and "
          "saved again, in %.1f s" % (args.module, args.sram_kib, NEW_GOLD, NEW_LEVEL,
                                      time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
