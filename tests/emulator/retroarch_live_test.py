#!/usr/bin/env python3
"""`quillmere-state live` proven in the real RetroArch frontend (Debian's retroarch), run
headless on a Debian bsnes-mercury core with the cartridge of make_rom.py, as
retroarch_test.py runs it.

While the game plays, `live set` edits the level, the gold, a weapon and an item over
RetroArch's network commands; the running game's work RAM, read over the same commands,
must then hold the edit and no other change, the cartridge's computed bytes must follow it,
the game must play again, and `live show` must read the fields that `live set` printed. A game paused before `live set` must stay paused, with the
edit in its work RAM and the computed bytes not yet following. A state that RetroArch saves
afterwards must hold the edit. `live show` must fail with its one line, exit status 1, when
RetroArch runs with its network commands off and when no RetroArch runs.

Usage: retroarch_live_test.py --core CORE_SO --cli QUILLMERE_STATE --work DIR
                              [--retroarch PATH] [--info-dir DIR]
Exit status 0 passed, 77 RetroArch, the core or its info file is not installed, 1 failed.
"""

import argparse
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emulator_run as er  # noqa: E402
import retroarch_test as ra  # noqa: E402
from emulator_run import GOLD, LEVEL, SKIP, Failure, differences  # noqa: E402

WEAPON = 0x18040  # the code of weapon slot 0; its count follows it
ITEM = 0x18000 + 2 * 11  # the code of item slot 11, the first scenario item
EDIT = ["level=42", "gold=54321", "cboWeapons[0]=139", "items[11]=sewer key"]
SECOND_LEVEL = 7
NOT_LISTENING = "network_cmd_enable"


def status(retroarch):
    words = retroarch.ask("GET_STATUS", lambda words: words[:1] == ["GET_STATUS"])
    return words[1] if words else None


def surely_status(retroarch, clock):
    return clock.wait_for("RetroArch to answer GET_STATUS", lambda: status(retroarch),
                          retroarch.process, retroarch.log_tail)


def live(cli, retroarch, *args):
    return er.run_cli(cli, "live", args[0], "--port", str(retroarch.port), *args[1:])


def expect_one_line(done, holds, what):
    lines = done.stderr.splitlines()
    if done.returncode != 1 or done.stdout or len(lines) != 1 or holds not in lines[0]:
        raise Failure("%s: live show gave status %d, output %r and %r, not one line with %r"
                      % (what, done.returncode, done.stdout[:200], done.stderr, holds))


def edit_while_playing(retroarch, cli, info, clock):
    """live set on the playing game: the edit and nothing else in its work RAM, the
    computed bytes following, the game playing again."""
    if surely_status(retroarch, clock) != "PLAYING":
        raise Failure("the game does not play before the edit")

    before = retroarch.settled_wram(info)
    done = live(cli, retroarch, "set", "--json", *EDIT)
    if done.returncode != 0 or done.stderr:
        raise Failure("live set failed (%d): %s" % (done.returncode, done.stderr))
    shown = json.loads(done.stdout)
    if (shown["retroarch"]["status"], shown["retroarch"]["system"], shown["txtLevel"],
            shown["txtGold"], shown["cboWeapons"][0], shown["cboItems"][11]) != \
            ("PLAYING", "super_nes", "42", "54321", "139-SlvrPike", "75-Sewer Key"):
        raise Failure("live set printed %s" % done.stdout[:400])

    expected = bytearray(before)
    expected[LEVEL] = 42
    expected[GOLD : GOLD + 4] = er.bcd_little_endian(54321, 4)
    # A slot given an entry gets its code and the count 9, as every save writes them.
    expected[WEAPON : WEAPON + 2] = bytes([139, 9])
    expected[ITEM : ITEM + 2] = bytes([75, 9])
    er.apply_computed(expected, info["computed"])
    retroarch.wait_for_wram("the running game's work RAM to hold the edit, its computed bytes "
                            "to follow and nothing else to change", expected)
    if surely_status(retroarch, clock) != "PLAYING":
        raise Failure("the game does not play again after live set")
    # live show reads the same fields back from the running game, and pauses nothing.
    done = live(cli, retroarch, "show", "--json")
    if done.returncode != 0 or done.stderr:
        raise Failure("live show failed (%d): %s" % (done.returncode, done.stderr))
    again = json.loads(done.stdout)
    if {key: again[key] for key in shown if key != "retroarch"} != \
            {key: shown[key] for key in shown if key != "retroarch"}:
        raise Failure("live show reads otherwise than live set printed: %s" % done.stdout[:400])
    return expected


def edit_while_paused(retroarch, cli, info, clock, before):
    """live set on the paused game: the edit in its work RAM, the game still paused, and
    the computed bytes following only once it plays again."""
    retroarch.send("PAUSE_TOGGLE")
    clock.wait_for("RetroArch to pause the game", lambda: status(retroarch) == "PAUSED",
                   retroarch.process, retroarch.log_tail)
    done = live(cli, retroarch, "set", "level=%d" % SECOND_LEVEL)
    if done.returncode != 0 or done.stderr:
        raise Failure("live set on the paused game failed (%d): %s"
                      % (done.returncode, done.stderr))
    if surely_status(retroarch, clock) != "PAUSED":
        raise Failure("live set let a paused game play")
    wram = retroarch.wram()
    expected = bytearray(before)
    expected[LEVEL] = SECOND_LEVEL
    # Paused, the game has not computed from the new level yet.
    if differences(wram, expected):
        raise Failure("the paused game's work RAM is not the edit alone:\n"
                      + "\n".join(differences(wram, expected)[:20]))
    retroarch.send("PAUSE_TOGGLE")
    clock.wait_for("RetroArch to let the game play", lambda: status(retroarch) == "PLAYING",
                   retroarch.process, retroarch.log_tail)
    er.apply_computed(expected, info["computed"])
    retroarch.wait_for_wram("the computed level to follow the edit once the game plays",
                            expected)


def state_holds_the_edit(retroarch, cli, clock):
    fields = ra.save_state(retroarch, cli, "retroarch-bsnes-mercury", clock)
    if (fields["txtLevel"], fields["txtGold"], fields["cboWeapons"][0]) != \
            (str(SECOND_LEVEL), "54321", "139-SlvrPike"):
        raise Failure("the state RetroArch saved afterwards reads level %s, gold %s, weapon %s"
                      % (fields["txtLevel"], fields["txtGold"], fields["cboWeapons"][0]))


class QuietRetroArch(ra.RetroArch):
    """A RetroArch like the others but with its network commands off."""

    def _config(self, port):
        path = super()._config(port)
        with open(path, encoding="utf-8") as config:
            text = config.read().replace('network_cmd_enable = "true"',
                                         'network_cmd_enable = "false"')
        with open(path, "w", encoding="utf-8") as config:
            config.write(text)
        return path

    def start(self):
        self.port = self._free_port()
        self.log_path = os.path.join(self.work, "retroarch-quiet.log")
        self._spawn(self._config(self.port))
        self.clock.wait_for("RetroArch to load the game",
                            lambda: "[Core]: Version of libretro API" in self.log(),
                            self.process, self.log_tail)
        # Many frames on, so that it would answer by now if its commands were on.
        time.sleep(1.5)
        if self.process.poll() is not None:
            raise Failure("RetroArch with its network commands off ended%s" % self.log_tail())

    def stop(self):
        """It takes no QUIT: SIGTERM ends it, and its process group is killed in any case."""
        if self.process is not None:
            er.stop_group(self.process, patience=10)
            self.process = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--retroarch", default=shutil.which("retroarch"))
    parser.add_argument("--info-dir", default="/usr/share/libretro/info")
    args = parser.parse_args()
    skip = ra.not_installed(args.retroarch, args.core, args.info_dir)
    if skip:
        print(skip)
        return SKIP

    started = time.monotonic()
    clock = er.Clock("RetroArch", ra.BUDGET)
    shutil.rmtree(args.work, ignore_errors=True)
    retroarch = None
    try:
        # Network commands off: RetroArch runs the game, and nothing answers.
        quiet_work = os.path.join(args.work, "commands-off")
        os.makedirs(quiet_work)
        retroarch = QuietRetroArch(args.retroarch, args.core, args.info_dir, quiet_work, "false",
                                   clock, None)
        er.write_cartridge(retroarch.content, 0)
        retroarch.start()
        expect_one_line(live(args.cli, retroarch, "show"), NOT_LISTENING,
                        "RetroArch with its network commands off")
        retroarch.stop()

        work = os.path.join(args.work, "commands-on")
        os.makedirs(work)
        retroarch = ra.RetroArch(args.retroarch, args.core, args.info_dir, work, "false", clock,
                                 None)
        info = er.write_cartridge(retroarch.content, 0)
        retroarch.start()
        retroarch.copied_records(info)
        edited = edit_while_playing(retroarch, args.cli, info, clock)
        edit_while_paused(retroarch, args.cli, info, clock, edited)
        state_holds_the_edit(retroarch, args.cli, clock)
        port = retroarch.port
        retroarch.stop()
        retroarch = None
        # No RetroArch at all.
        done = er.run_cli(args.cli, "live", "show", "--port", str(port))
        expect_one_line(done, NOT_LISTENING, "no RetroArch running")
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        if retroarch is not None:
            retroarch.stop()
    print("%s: live set of level, gold, a weapon and an item while the game played and while "
          "it was paused, held by the game and by a state saved after; commands off and no "
          "RetroArch each one line; in %.1f s" % (os.path.basename(args.core),
                                                  time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
