#!/usr/bin/env python3
"""The editor's RetroArch states proven in the real RetroArch frontend (Debian's
retroarch), run headless on a Debian bsnes-mercury core, or on bsnes v115's core, with the
cartridge of make_rom.py.

RetroArch saves a state over its network command interface (SAVE_STATE), with its
savestate compression on (RZIP around RASTATE) or off (RASTATE); `quillmere-state set`
edits the hero's gold and level in the file RetroArch wrote; RetroArch loads it again
(LOAD_STATE), and the running game's work RAM, read over the same interface
(READ_CORE_MEMORY), must hold the edit, the cartridge's computed bytes must follow it,
and no other byte of work RAM may differ from what the game held when it was saved.
RetroArch then saves the edited game again, and the editor must read back the fields
its own save reported.

A core that gives RetroArch no memory map (bsnes v115's) cannot be read over the command
interface: with --wram-in-state its work RAM is read instead from states RetroArch saves
for the purpose, at that offset of the core's state after its battery RAM, where the
records the cartridge copies from its ROM show that it lies (with --wram-fixed, at that
offset whatever the battery RAM: the snes9x cores keep WRAM before it); the state being
edited is kept aside meanwhile.

Usage: retroarch_test.py --core CORE_SO --cli QUILLMERE_STATE --work DIR
                         --compression on|off [--sram-kib KIB] [--retroarch PATH]
                         [--info-dir DIR] [--format NAME] [--wram-in-state OFFSET]
                         [--wram-fixed]
CORE_SO may be $NAME, the path in the environment variable NAME.
Exit status 0 passed, 77 RetroArch, the core or its info file is not installed, 1 failed.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulator_run as er  # noqa: E402
from emulator_run import (LEVEL, NEW_GOLD, NEW_LEVEL, SKIP, WRAM_BASE,  # noqa: E402
                          WRAM_SIZE, Failure, address, apply_computed, differences)

# The whole run's budget (a cold start, a round trip and a quit take a few seconds).
BUDGET = 200.0

# A reply spells each byte in three characters, and RetroArch answers one question a
# frame: 16 KiB keeps the answer inside one datagram (65507 bytes) and work RAM to 8 frames.
READ_CHUNK = 16384
CONTENT_NAME = "quillmere"
LOADED = "[State]: Loading state"
SAVING = "[State]: Saving state"
# Seconds after which a request that RetroArch's log does not show is sent again.
RESEND = 2.0


def core_state_in(container):
    """The core's state inside a file RetroArch wrote: its MEM block, the RZIP chunks
    inflated first. Written here from the formats' own descriptions, not by the editor."""
    data = bytes(container)
    if data.startswith(b"#RZIPv\x01#"):
        size = int.from_bytes(data[12:20], "little")
        at, inflated = 20, bytearray()
        while at < len(data):
            length = int.from_bytes(data[at : at + 4], "little")
            inflated += zlib.decompress(data[at + 4 : at + 4 + length])
            at += 4 + length
        if len(inflated) != size:
            raise Failure("the RZIP file inflates to %d bytes, not %d" % (len(inflated), size))
        data = bytes(inflated)
    if not data.startswith(b"RASTATE\x01"):
        raise Failure("the state is no RASTATE")
    at = 8
    while at + 8 <= len(data):
        tag, length = data[at : at + 4], int.from_bytes(data[at + 4 : at + 8], "little")
        if tag == b"MEM ":
            return data[at + 8 : at + 8 + length]
        at += 8 + ((length + 7) & ~7)
    raise Failure("the state has no MEM block")


class RetroArch:
    """A headless RetroArch of its own: its own config file, home folder and folders for
    states, saves and the system, a session bus that does not exist, and a command port
    that no other run uses."""

    def __init__(self, program, core, info_dir, work, compression, clock, wram_in_state):
        self.clock = clock
        # Where WRAM lies in the core's state, when it is read from states; None when
        # READ_CORE_MEMORY reads it.
        self.wram_in_state = wram_in_state
        self.work = work
        self.states = os.path.join(work, "states")
        self.home = os.path.join(work, "home")
        for folder in (self.states, self.home, os.path.join(work, "saves"),
                       os.path.join(work, "system")):
            os.makedirs(folder)
        self.content = os.path.join(work, CONTENT_NAME + ".sfc")
        self.state = os.path.join(self.states, CONTENT_NAME + ".state")
        self.program, self.core, self.info_dir = program, core, info_dir
        self.compression = compression
        self.process = None
        self.log_path = None
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))

    def _config(self, port):
        settings = {
            # Every driver null: no window, no sound, no input devices, no menu.
            "video_driver": "null", "audio_driver": "null", "input_driver": "null",
            "joypad_driver": "null", "camera_driver": "null", "location_driver": "null",
            "midi_driver": "null", "wifi_driver": "null", "record_driver": "null",
            "menu_driver": "null",
            # Without both, RetroArch knows nothing of the core and refuses its states.
            "libretro_directory": os.path.dirname(self.core),
            "libretro_info_path": self.info_dir,
            "core_info_cache_enable": "false",
            "network_cmd_enable": "true",
            "network_cmd_port": str(port),
            "quit_press_twice": "false",
            "savestate_directory": self.states,
            "savefile_directory": os.path.join(self.work, "saves"),
            "system_directory": os.path.join(self.work, "system"),
            "savestate_file_compression": self.compression,
            "sort_savestates_enable": "false",
            "sort_savestates_by_content_enable": "false",
            "savestate_auto_save": "false",
            "savestate_auto_load": "false",
            "savestate_auto_index": "false",
            "savestate_thumbnail_enable": "false",
            "state_slot": "0",
            "pause_nonactive": "false",
            # Paced at the game's own frame rate: with every driver null nothing else paces
            # it, and it would take a whole processor from the tests running beside it.
            "vrr_runloop_enable": "true",
            "suspend_screensaver_enable": "false",
            "history_list_enable": "false",
            "content_runtime_log": "false",
            "config_save_on_exit": "false",
        }
        path = os.path.join(self.work, "retroarch.cfg")
        with open(path, "w", encoding="utf-8") as out:
            for key, value in settings.items():
                out.write('%s = "%s"\n' % (key, value))
        return path

    def start(self):
        """Starts RetroArch and waits until the game answers. A port that another program
        took between our look and RetroArch's bind is given up for another one."""
        for attempt in range(5):
            self.port = self._free_port()
            self.log_path = os.path.join(self.work, "retroarch-%d.log" % attempt)
            self._spawn(self._config(self.port))
            def failed_bind():
                return "Failed to initialize the network command interface" in self.log()

            self.clock.wait_for(
                "RetroArch to run the game",
                lambda: failed_bind() or self.playing(), self.process, self.log_tail)
            if not failed_bind():
                return
            self.stop()
        raise Failure("RetroArch found no free command port in 5 attempts")

    @staticmethod
    def _free_port():
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind(("127.0.0.1", 0))
            return probe.getsockname()[1]
        finally:
            probe.close()

    def _spawn(self, config):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            # No session bus to reach, and RetroArch would abort on the warning that
            # says so unless warnings are not fatal.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.work, "no-bus"),
            "DBUS_FATAL_WARNINGS": "0",
        })
        self.process = er.spawn(
            [self.program, "--verbose", "--config", config, "-L", self.core, self.content],
            env, self.work, self.log_path)

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def log_tail(self):
        return "\nRetroArch's log ends:\n" + "".join(self.log().splitlines(True)[-25:])

    def send(self, command):
        self.socket.sendto(command.encode("ascii"), ("127.0.0.1", self.port))

    def playing(self):
        if self.wram_in_state is None:
            return self.read(LEVEL, 1, quiet=True) is not None
        words = self.ask("GET_STATUS", lambda words: words[:1] == ["GET_STATUS"])
        return words is not None and words[1:2] == ["PLAYING"]

    def ask(self, command, answers):
        """The words of RetroArch's answer to command, the first reply whose words answers
        says answer it, or None when it gave none within a second."""
        self.socket.setblocking(False)
        try:
            while True:  # answers to earlier questions that came too late
                self.socket.recv(65536)
        except BlockingIOError:
            pass
        self.socket.settimeout(1.0)
        self.send(command)
        try:
            while True:
                words = self.socket.recv(65536).decode("ascii").split()
                if answers(words):
                    return words
        except socket.timeout:
            return None

    def read(self, offset, length, quiet=False):
        """length bytes of work RAM from offset, or None when RetroArch gave no answer
        within a second (it is not listening yet, or the datagram was lost)."""
        def answers(words):
            return len(words) >= 2 and words[0] == "READ_CORE_MEMORY" and \
                int(words[1], 16) == WRAM_BASE + offset

        words = self.ask("READ_CORE_MEMORY %06x %d" % (WRAM_BASE + offset, length), answers)
        if words is None:
            return None
        if len(words) != 2 + length or words[2] == "-1":
            if quiet:
                return None
            raise Failure("READ_CORE_MEMORY %s %d answered %r" % (address(offset), length,
                                                                  " ".join(words)))
        return bytes(int(word, 16) for word in words[2:])

    def read_surely(self, offset, length):
        if self.wram_in_state is not None:
            return self.wram()[offset : offset + length]
        return self.clock.wait_for("RetroArch to answer READ_CORE_MEMORY",
                                   lambda: self.read(offset, length), self.process,
                                   self.log_tail)

    def wram_from_a_state(self):
        """The game's work RAM as a state that RetroArch saves now holds it. The slot's
        state, if there is one, is kept aside meanwhile and put back after."""
        aside = self.state + ".aside"
        if os.path.exists(self.state):
            os.replace(self.state, aside)
        self.save_slot_state()
        seen = {"size": None, "why": ""}

        def probe():
            if not self.kept_its_size(seen):
                return None
            try:
                with open(self.state, "rb") as saved:
                    state = core_state_in(saved.read())
            except (Failure, zlib.error) as why:  # not all written yet
                seen["why"] = "\nthe state read: %s" % why
                return None
            return state if len(state) >= self.wram_in_state + WRAM_SIZE else None

        try:
            state = self.clock.wait_for("RetroArch to save a state to read", probe,
                                        self.process, lambda: seen["why"] + self.log_tail())
        finally:
            if os.path.exists(aside):
                os.replace(aside, self.state)
            elif os.path.exists(self.state):
                os.unlink(self.state)
        return bytearray(state[self.wram_in_state : self.wram_in_state + WRAM_SIZE])

    def kept_its_size(self, seen):
        """Whether the slot's state is there and of the size it had at the last look, which
        seen keeps: RetroArch writes it in pieces."""
        try:
            size = os.stat(self.state).st_size
        except FileNotFoundError:
            return False
        kept = size == seen["size"]
        seen["size"] = size
        return kept

    def save_slot_state(self):
        """Has RetroArch save the slot's state, and waits until its log says it has begun.
        RetroArch lets a request pass unanswered while it still writes the last state, so
        one that its log does not show within a while is sent again."""
        saved = '%s "%s"' % (SAVING, self.state)
        saves = self.log().count(saved)
        sent = {"at": None}

        def begun():
            if self.log().count(saved) > saves:
                return True
            if sent["at"] is None or time.monotonic() - sent["at"] > RESEND:
                self.send("SAVE_STATE")
                sent["at"] = time.monotonic()
            return False

        self.clock.wait_for("RetroArch to begin saving %s" % self.state, begun, self.process,
                            self.log_tail)

    def load_state(self):
        """Has RetroArch load the slot's state. RetroArch reads the file as it loads it,
        so a reader of states waits until its log says it has."""
        loads = self.log().count(LOADED)
        self.send("LOAD_STATE")
        if self.wram_in_state is not None:
            self.clock.wait_for("RetroArch to load the state",
                                lambda: self.log().count(LOADED) > loads, self.process,
                                self.log_tail)

    def wram(self):
        if self.wram_in_state is not None:
            return self.wram_from_a_state()
        whole = bytearray()
        for offset in range(0, WRAM_SIZE, READ_CHUNK):
            whole += self.read_surely(offset, READ_CHUNK)
        return whole

    def copied_records(self, info):
        """Waits until the game has copied each of the cartridge's records (info of
        make_rom.py) to work RAM."""
        for pattern in info["patterns"]:
            stretch = bytes.fromhex(pattern["bytes"])
            self.clock.wait_for("the game to copy its record to %s" % address(pattern["wram"]),
                                lambda: self.read_surely(pattern["wram"], len(stretch)) == stretch,
                                self.process)

    def settled_wram(self, info):
        """The game's work RAM once the cartridge's computed bytes follow the rest of it."""
        def settled():
            wram = self.wram()
            return wram if not differences(wram, apply_computed(bytearray(wram),
                                                                 info["computed"])) else None

        return self.clock.wait_for("the game's computed bytes", settled, self.process)

    def wait_for_wram(self, what, expected):
        """Waits until the game's work RAM is expected; the deadline names what differs."""
        last = {"wram": None}

        def holds():
            last["wram"] = self.wram()
            return not differences(last["wram"], expected)

        self.clock.wait_for(what, holds, self.process,
                            lambda: "\n" + "\n".join(differences(last["wram"], expected)[:20]))

    def stop(self):
        """Asks RetroArch to quit and kills its process group in any case: whatever it
        started goes with it."""
        if self.process is None:
            return
        try:
            if self.process.poll() is None:
                self.send("QUIT")
                self.process.wait(timeout=min(30.0, max(1.0, self.clock.end - time.monotonic())))
        except subprocess.TimeoutExpired:
            print("note: RetroArch did not quit when asked; killed")
        finally:
            er.kill_group(self.process)
            self.process = None


def save_state(retroarch, cli, expected_format, clock):
    """Has RetroArch save the slot's state and waits until the whole file is there: it
    has kept its size from one poll to the next and the editor decodes it."""
    if os.path.exists(retroarch.state):
        os.unlink(retroarch.state)
    retroarch.save_slot_state()
    seen = {"size": None, "why": ""}

    def probe():
        if not retroarch.kept_its_size(seen):
            return None
        shown = er.run_cli(cli, "show", "--json", retroarch.state)
        if shown.returncode != 0:
            seen["why"] = "\nquillmere-state show: " + shown.stderr.strip()
            return None
        return json.loads(shown.stdout)

    fields = clock.wait_for("RetroArch to save %s" % retroarch.state, probe, retroarch.process,
                            lambda: seen["why"] + retroarch.log_tail())
    if fields["format"] != expected_format:
        raise Failure("RetroArch's state reads as %s, not %s" % (fields["format"],
                                                                expected_format))
    return fields


def check_container(path, magic):
    with open(path, "rb") as state:
        start = state.read(len(magic))
    if start != magic:
        raise Failure("%s starts with %r, not %r" % (path, start, magic))


def round_trip(retroarch, cli, compression, info, clock, format_name):
    compressed = compression == "true"
    expected_format = format_name + ("-rzip" if compressed else "")
    magic = b"#RZIPv" if compressed else b"RASTATE"

    # The game runs: its work RAM holds the cartridge's records and the computed bytes.
    retroarch.copied_records(info)
    saved_wram = retroarch.settled_wram(info)

    save_state(retroarch, cli, expected_format, clock)
    check_container(retroarch.state, magic)

    edited = er.set_gold_and_level(cli, retroarch.state, expected_format)
    check_container(retroarch.state, magic)

    # The edit is in the file, not yet in the game.
    if retroarch.read_surely(LEVEL, 1)[0] != saved_wram[LEVEL]:
        raise Failure("the running game's level changed before the state was loaded")

    retroarch.load_state()
    clock.wait_for("the loaded state's level %d at %s" % (NEW_LEVEL, address(LEVEL)),
                   lambda: retroarch.read_surely(LEVEL, 1)[0] == NEW_LEVEL, retroarch.process,
                   retroarch.log_tail)

    expected = apply_computed(er.with_the_edit(saved_wram), info["computed"])
    retroarch.wait_for_wram("the game's work RAM to hold the edit and nothing else", expected)

    # RetroArch saves the edited game again, and the fields are those the editor saved.
    again = save_state(retroarch, cli, expected_format, clock)
    if again != edited:
        changed = [key for key in edited if again.get(key) != edited[key]]
        raise Failure("RetroArch's new state reads otherwise in %s" % ", ".join(changed))
    check_container(retroarch.state, magic)


def not_installed(retroarch, core, info_dir):
    """The line of a test that skips when RetroArch, the core or the core's info file in
    info_dir is not installed; None when all three are."""
    info_file = os.path.join(info_dir, os.path.splitext(os.path.basename(core))[0] + ".info")
    for needed, what in ((retroarch, "retroarch (apt-get install retroarch)"),
                         (core, "the core %s" % core),
                         (info_file, "the core's info file %s" % info_file)):
        if not needed or not os.path.exists(needed):
            return "SKIP: %s is not installed" % what
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--compression", choices=("on", "off"), required=True)
    # Battery RAM moves work RAM within a bsnes state by its size.
    parser.add_argument("--sram-kib", type=int, default=0)
    parser.add_argument("--format", default="retroarch-bsnes-mercury")
    parser.add_argument("--wram-in-state", type=int)
    parser.add_argument("--wram-fixed", action="store_true")
    parser.add_argument("--retroarch", default=shutil.which("retroarch"))
    parser.add_argument("--info-dir", default="/usr/share/libretro/info")
    args = parser.parse_args()
    if args.core.startswith("$"):
        core = os.environ.get(args.core[1:])
        if not core:
            print("SKIP: %s is not set (the path of the core to run this test on)"
                  % args.core[1:])
            return SKIP
        args.core = core

    skip = not_installed(args.retroarch, args.core, args.info_dir)
    if skip:
        print(skip)
        return SKIP

    started = time.monotonic()
    clock = er.Clock("RetroArch", BUDGET)
    er.fresh_folder(args.work)
    compression = "true" if args.compression == "on" else "false"
    wram_in_state = None
    if args.wram_in_state is not None:
        wram_in_state = args.wram_in_state + (0 if args.wram_fixed else 1024 * args.sram_kib)
    retroarch = RetroArch(args.retroarch, args.core, args.info_dir, args.work, compression,
                          clock, wram_in_state)
    info = er.write_cartridge(retroarch.content, args.sram_kib)
    try:
        retroarch.start()
        round_trip(retroarch, args.cli, compression, info, clock, args.format)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        retroarch.stop()
    print("%s, %d KiB of battery RAM, compression %s: gold %d and level %d loaded, followed "
          "and saved again, in %.1f s" % (os.path.basename(args.core), args.sram_kib,
                                          args.compression, NEW_GOLD, NEW_LEVEL,
                                          time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
