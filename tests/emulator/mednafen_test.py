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
import ctypes
import glob
import gzip
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_rom  # noqa: E402
from retroarch_test import (GOLD, LEVEL, NEW_GOLD, NEW_LEVEL, SKIP, Clock,  # noqa: E402
                            Failure, address, apply_computed, bcd_little_endian, differences)

BUDGET = 100.0
WRAM_SIZE = 0x20000
# Where the snes module keeps WRAM in its OmniCat entry, bsnes's own state.
OMNICAT_WRAM = 524
PR_SET_PDEATHSIG = 1


def die_with_the_test():
    # A test killed by CTest's timeout takes what it started with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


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


class Desktop:
    """An X server on a display that no other one uses (Xvfb picks it), with openbox."""

    def __init__(self, work, clock):
        self.work, self.clock = work, clock
        self.processes = []

    def start(self):
        """Starts both; a display that does not answer, or that openbox cannot open, is
        given up for another one (an X server of another test may be ending on it)."""
        for attempt in range(5):
            why = self._start_once(attempt)
            if why is None:
                return
            print("note: %s; another display is tried" % why)
            self.stop()
        raise Failure("no display could be had in 5 attempts: %s" % why)

    def _answers(self, *command):
        return subprocess.run(command, env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=30)

    def _start_once(self, attempt):
        read_end, write_end = os.pipe()
        with open(os.path.join(self.work, "xvfb-%d.log" % attempt), "wb") as log:
            self.processes.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                 "640x480x24"], pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=die_with_the_test))
        os.close(write_end)
        with os.fdopen(read_end) as answer:
            number = answer.readline().strip()
        if not number:
            return "Xvfb named no display"
        self.display = ":" + number
        xvfb = self.processes[-1]
        if not self.clock.wait_for("display %s to answer" % self.display, lambda: (
                xvfb.poll() is not None or self._answers("xprop", "-root").returncode == 0)) \
                or xvfb.poll() is not None:
            return "Xvfb on %s ended" % self.display
        log_path = os.path.join(self.work, "openbox-%d.log" % attempt)
        with open(log_path, "wb") as log:
            self.processes.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env(), stdin=subprocess.DEVNULL,
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=die_with_the_test))
        openbox = self.processes[-1]
        self.clock.wait_for("openbox to manage %s" % self.display, lambda: (
            openbox.poll() is not None or "window id" in self._answers(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout))
        if openbox.poll() is not None:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                return "openbox ended on %s: %s" % (self.display, log.read().strip())
        return None

    def env(self, **more):
        env = dict(os.environ, DISPLAY=self.display)
        env.update(more)
        return env

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process)
        self.processes = []


def stop_group(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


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
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                # Unbuffered, so that the log holds mednafen's messages as they come; drawn
                # by SDL in software, which needs no OpenGL of the X server.
                ["stdbuf", "-o0", "-e0", self.program, "-force_module", self.module,
                 "-sound", "0", "-video.driver", "softfb", self.content],
                env=self.desktop.env(HOME=self.home,
                                     MEDNAFEN_HOME=os.path.join(self.home, ".mednafen")),
                cwd=self.work, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=die_with_the_test)

        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.process.pid)], env=self.desktop.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            return found.stdout.split()[0] if found.stdout.split() else None

        self.window = self.clock.wait_for("mednafen's window", window, self.process,
                                          self.log_tail)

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
        last = {"stamp": None, "why": ""}
        path = self.slot(number)
        if path:
            last["stamp"] = os.stat(path).st_mtime_ns
        keys = (str(number), "F5")
        self.keys(*keys)
        pressed = {"at": time.monotonic()}

        def press(*names):
            self.keys(*names)
            pressed["at"] = time.monotonic()

        def probe():
            path = self.slot(number)
            stamp = os.stat(path).st_mtime_ns if path else None
            if stamp is None or stamp == last["stamp"]:
                if time.monotonic() - pressed["at"] > 2.0:  # keys the window did not get
                    press(*keys)
                return None
            try:
                wram = wram_of(path)
            except (OSError, EOFError, gzip.BadGzipFile, struct.error, IndexError,
                    Failure) as error:
                last["why"] = "\nthe state reads as %s" % error
                return None  # still being written
            last["stamp"] = stamp
            last["why"] = unlike(wram)
            if not last["why"]:
                return (path, wram)
            press(*again(wram), *keys)
            return None

        return self.clock.wait_for("mednafen to save slot %d" % number, probe, self.process,
                                   lambda: "\nthe last state saved: " + last["why"] +
                                   self.log_tail())

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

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
                "".join(self.log().splitlines(True)[-15:]))

    def stop(self):
        if self.process is not None:
            stop_group(self.process)
            self.process = None


def run_cli(cli, *args):
    return subprocess.run([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=60)


def round_trip(mednafen, cli, info):
    def unsettled(wram):
        """What of the cartridge's work does not show yet."""
        wrong = differences(wram, apply_computed(bytearray(wram), info["computed"]))
        wrong += ["no record at %s" % address(p["wram"]) for p in info["patterns"]
                  if wram[p["wram"] : p["wram"] + len(p["bytes"]) // 2] !=
                  bytes.fromhex(p["bytes"])]
        return "\n".join(wrong[:20])

    first, saved_wram = mednafen.save(0, unsettled)
    with open(first, "rb") as state:
        if state.read(2) != b"\x1f\x8b":
            raise Failure("mednafen's state is not gzip-compressed")
    before = unpacked(first)

    edit = run_cli(cli, "set", "--json", first, "txtGold=%d" % NEW_GOLD,
                   "txtLevel=%d" % NEW_LEVEL)
    if edit.returncode != 0:
        raise Failure("quillmere-state set failed (%d): %s" % (edit.returncode, edit.stderr))
    edited = json.loads(edit.stdout)
    if (edited["format"], edited["txtGold"], edited["txtLevel"]) != \
            ("mednafen", str(NEW_GOLD), str(NEW_LEVEL)):
        raise Failure("quillmere-state set reloaded %s gold %s level %s" % (
            edited["format"], edited["txtGold"], edited["txtLevel"]))

    expected = bytearray(saved_wram)
    expected[LEVEL] = NEW_LEVEL
    expected[GOLD : GOLD + 4] = bcd_little_endian(NEW_GOLD, 4)
    after = unpacked(first)
    at = wram_at(before)
    outside = [i for i in range(len(before)) if before[i] != after[i]
               and not at <= i < at + WRAM_SIZE]
    if len(after) != len(before) or outside or after[at : at + WRAM_SIZE] != expected:
        raise Failure("the edited state differs from mednafen's in more than the edit "
                      "(outside WRAM at %s)" % outside[:10])

    mednafen.keys("0", "F7")
    apply_computed(expected, info["computed"])
    # Saved before the load took effect, or before a frame ran after it, slot 1 does not
    # hold the edited game yet; so it is saved again (loaded again first, while it still
    # holds the old level) until it does, or the deadline names what differs.
    mednafen.save(1, lambda wram: "\n".join(differences(wram, expected)[:20]),
                  again=lambda wram: ("0", "F7") if wram[LEVEL] != NEW_LEVEL else ())

    again = run_cli(cli, "show", "--json", mednafen.slot(1))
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

    for needed, what in ((args.mednafen, "mednafen"), (shutil.which("Xvfb"), "xvfb"),
                         (shutil.which("openbox"), "openbox"), (shutil.which("xdotool"),
                                                                "xdotool"),
                         (shutil.which("xprop"), "x11-utils")):
        if not needed or not os.path.exists(needed):
            print("SKIP: %s is not installed (apt-get install %s)" % (what, what))
            return SKIP

    started = time.monotonic()
    clock = Clock("mednafen", BUDGET)
    # A fresh folder every run, kept afterwards with mednafen's log for a look.
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    desktop = Desktop(args.work, clock)
    mednafen = Mednafen(args.mednafen, desktop, args.work, args.module, clock)
    rom, info = make_rom.build(args.sram_kib)
    with open(mednafen.content, "wb") as out:
        out.write(rom)
    try:
        desktop.start()
        mednafen.start()
        round_trip(mednafen, args.cli, info)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        mednafen.stop()
        desktop.stop()
    print("mednafen %s, %d KiB of battery RAM: gold %d and level %d loaded, followed and "
          "saved again, in %.1f s" % (args.module, args.sram_kib, NEW_GOLD, NEW_LEVEL,
                                      time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
