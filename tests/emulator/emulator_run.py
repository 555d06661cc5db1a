"""What the emulator tests share: the game's fields that they edit and how the cartridge of
make_rom.py follows them, the companion's run, the clock that bounds every wait, the
processes of the emulators and of an X server of the test's own (Xvfb, with openbox), and
the frame of a round trip in an emulator's window: a fresh folder, the desktop, the
emulator on the cartridge, saves waited for, the edit checked, everything stopped.

Each test's own checks stay in its own file (ares_test.py, bsnes_bsz_test.py,
mednafen_test.py, retroarch_test.py, retroarch_live_test.py).
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import time

import make_rom

SKIP = 77
# Seconds for any one thing to happen, far beyond what a loaded machine needs; each test's
# budget for its whole run, within its CTest timeout, is its Clock's, so that a wait that
# can never end fails with its reason.
DEADLINE = 60.0

WRAM_BASE = 0x7E0000
WRAM_SIZE = 0x20000
LEVEL = 0x0656
GOLD = 0x0694
NEW_LEVEL = 42
NEW_GOLD = 54321
PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


class Clock:
    def __init__(self, program, budget):
        self.end = time.monotonic() + budget
        self.program = program

    def wait_for(self, what, probe, process=None, why=lambda: ""):
        """Polls probe until it gives something other than None or False; returns that.
        Gives up at once when process, if given, has ended, since then it never will."""
        end = min(time.monotonic() + DEADLINE, self.end)
        pause = 0.02
        while True:
            result = probe()
            if result is not None and result is not False:
                return result
            if process is not None and process.poll() is not None:
                raise Failure("%s: %s ended first, with status %d%s"
                              % (what, self.program, process.returncode, why()))
            if time.monotonic() > end:
                raise Failure("gave up waiting for %s%s" % (what, why()))
            time.sleep(pause)
            # A long wait polls less often, so as not to add to the load that slows it.
            pause = min(pause * 1.5, 0.25)


def bcd_little_endian(value, width):
    """The game keeps gold as packed BCD, the lowest two digits first."""
    digits = "%0*d" % (2 * width, value)
    return bytes(int(digits[i : i + 2], 16) for i in range(2 * width - 2, -2, -2))


def apply_computed(wram, computed):
    """What the cartridge's loop makes of wram, one frame on (make_rom.py)."""
    for row in computed:
        source = wram[row["from"]]
        if row["op"] == "inc":
            source = (source + 1) & 0xFF
        elif row["op"] == "xor_ff":
            source ^= 0xFF
        wram[row["wram"]] = source
    return wram


def address(offset):
    return "$%02X:%04X" % ((WRAM_BASE + offset) >> 16, (WRAM_BASE + offset) & 0xFFFF)


def differences(now, expected):
    return ["%s is %02X, not %02X" % (address(i), now[i], expected[i])
            for i in range(len(expected)) if now[i] != expected[i]]


def unsettled(wram, info):
    """What of the cartridge's work (its records and computed bytes, info of make_rom.py)
    does not show yet in wram, at most 20 lines; empty when all of it does."""
    wrong = differences(wram, apply_computed(bytearray(wram), info["computed"]))
    wrong += ["no record at %s" % address(p["wram"]) for p in info["patterns"]
              if wram[p["wram"] : p["wram"] + len(p["bytes"]) // 2] != bytes.fromhex(p["bytes"])]
    return "\n".join(wrong[:20])


def with_the_edit(wram):
    """wram as the edit of set_gold_and_level leaves it, before the game computes from it."""
    expected = bytearray(wram)
    expected[LEVEL] = NEW_LEVEL
    expected[GOLD : GOLD + 4] = bcd_little_endian(NEW_GOLD, 4)
    return expected


def run_cli(cli, *args):
    return subprocess.run([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=DEADLINE)


def set_gold_and_level(cli, path, format_name):
    """`quillmere-state set` of the hero's gold and level in the state at path, which must
    succeed and read back in format_name with the new values; the fields it printed."""
    edit = run_cli(cli, "set", "--json", path, "txtGold=%d" % NEW_GOLD, "txtLevel=%d" % NEW_LEVEL)
    if edit.returncode != 0:
        raise Failure("quillmere-state set failed (%d): %s" % (edit.returncode, edit.stderr))
    edited = json.loads(edit.stdout)
    if (edited["format"], edited["txtGold"], edited["txtLevel"]) != \
            (format_name, str(NEW_GOLD), str(NEW_LEVEL)):
        raise Failure("quillmere-state set reloaded %s gold %s level %s" % (
            edited["format"], edited["txtGold"], edited["txtLevel"]))
    return edited


def check_edit_alone(before, after, at, expected, emulator):
    """The edited state, after, must be the emulator's, before, with its work RAM (at at)
    replaced by expected and every other byte kept."""
    outside = [i for i in range(min(len(before), len(after)))
               if before[i] != after[i] and not at <= i < at + WRAM_SIZE]
    if len(after) != len(before) or outside or after[at : at + WRAM_SIZE] != expected:
        raise Failure("the edited state differs from %s's in more than the edit "
                      "(outside WRAM at %s)" % (emulator, outside[:10]))


def die_with_the_test():
    # A test killed by CTest's timeout takes what it started with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(command, env, work, log_path):
    """command run in work with env, in a process group of its own that dies with the test,
    its output in the file log_path."""
    with open(log_path, "wb") as log:
        return subprocess.Popen(command, env=env, cwd=work, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=die_with_the_test)


def stop_group(process, patience=5):
    """Ends process, patience seconds at most after SIGTERM, and what it started with it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            pass
    kill_group(process)


def kill_group(process):
    """Kills process's group, whatever it started with it, and waits for process."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def log_end(path, lines):
    """The last lines of the log file at path."""
    with open(path, encoding="utf-8", errors="replace") as log:
        return "".join(log.read().splitlines(True)[-lines:])


def fresh_folder(work):
    """A fresh folder every run, kept afterwards with the emulator's log for a look."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)


def write_cartridge(path, sram_kib):
    """The cartridge of make_rom.py, with sram_kib KiB of battery RAM, written to path; what
    make_rom.py says its program does."""
    rom, info = make_rom.build(sram_kib)
    with open(path, "wb") as out:
        out.write(rom)
    return info


def desktop_missing(*needed):
    """The line of a test that skips for the first of needed, (path, Debian package) pairs of
    what it runs, and of the programs that Desktop runs, that is not installed; None when
    every one is."""
    for path, package in needed + tuple((shutil.which(program), package) for program, package
                                        in (("Xvfb", "xvfb"), ("openbox", "openbox"),
                                            ("xdotool", "xdotool"), ("xprop", "x11-utils"))):
        if not path or not os.path.exists(path):
            return "SKIP: %s is not installed (apt-get install %s)" % (package, package)
    return None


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
        self.processes.append(spawn(["openbox", "--sm-disable"], self.env(), None, log_path))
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

    def window(self, process, *search):
        """The first visible window of process that xdotool finds with the further search
        options given, or None while there is none."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid),
                                *search], env=self.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        return found.stdout.split()[0] if found.stdout.split() else None

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process)
        self.processes = []


def modified(path):
    """When the file at path was last written, or None while there is none."""
    return os.stat(path).st_mtime_ns if path and os.path.exists(path) else None


def save_until(emulator, what, press, new_state, unlike, again, resend, unreadable=()):
    """Has emulator save its state and waits until a new state's work RAM passes unlike;
    gives back what new_state gave with that work RAM.

    press(*keys) types keys, then the emulator's save keys. new_state() gives (what to give
    back, work RAM) for a state that it has not given before, or None while none has come;
    it raises one of unreadable while the state is still being written. A save that no new
    state follows within resend seconds is taken for a key the emulator missed and pressed
    again. unlike(work RAM) tells what is amiss (empty when nothing is); a state in which it
    finds something is saved anew, after the keys that again(work RAM) names."""
    last = {"why": "", "at": None}

    def save(*keys):
        press(*keys)
        last["at"] = time.monotonic()

    def probe():
        try:
            found = new_state()
        except unreadable as error:
            last["why"] = "\nthe state reads as %s" % error
            return None  # still being written
        if found is None:
            if time.monotonic() - last["at"] > resend:
                save()
            return None
        result, wram = found
        last["why"] = unlike(wram)
        if not last["why"]:
            return result
        save(*again(wram))
        return None

    save()
    return emulator.clock.wait_for(what, probe, emulator.process,
                                   lambda: "\nthe last state saved: " + last["why"] +
                                   emulator.log_tail())


def run_on_desktop(program, budget, work, sram_kib, emulator, round_trip):
    """One round trip in a fresh folder: the desktop started, then the emulator that
    emulator(desktop, clock) makes, on the cartridge with sram_kib KiB of battery RAM at its
    content path, then round_trip(emulator, info of the cartridge); both stopped at the
    end. The failure, or None."""
    clock = Clock(program, budget)
    fresh_folder(work)
    desktop = Desktop(work, clock)
    running = emulator(desktop, clock)
    info = write_cartridge(running.content, sram_kib)
    try:
        desktop.start()
        running.start()
        round_trip(running, info)
    except Failure as failure:
        return failure
    finally:
        running.stop()
        desktop.stop()
    return None
