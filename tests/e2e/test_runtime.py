"""The runtime's tick cycle through the real executable: loading the main file,
load errors and their reports, exceptions in a tick, quit, require and
hot-loading, reset, speed control, scheduled callbacks, --eval with --no-tick,
and a reboot of the interpreter. Each game in games/runtime_* does one thing."""
import os
import re
import shutil
import time
import unittest

from orvtest import GAMES, SANITIZED, EngineTest


class RuntimeTest(EngineTest):
    def template(self, name, extra=None):
        """The game folder games/<name> as it is (no default main file)."""
        root = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(GAMES, name), root)
        for rel, text in (extra or {}).items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return root

    def log_of(self, install):
        path = os.path.join(install, "logs", "e2egame.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def exported(self, r, name):
        return r.file(os.path.join("logs", "exceptions", name))

    def test_missing_main_file_waits_and_boots_when_it_appears(self):
        game = self.template("runtime_missing_main")
        main = os.path.join(game, "app", "main.rb")

        def step(install):
            log = self.log_of(install)
            if "app/main.rb not found." in log and not os.path.exists(main):
                os.makedirs(os.path.dirname(main), exist_ok=True)
                with open(main, "w") as f:
                    f.write("def tick args\n  puts \"first tick #{args.tick_count}\" "
                            "if args.tick_count < 2\nend\n")
            return "first tick 1" in log

        r = self.run_engine([game], stop_when=step, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), [
            "app/main.rb not found.",
            "* INFO: =app/main.rb= queued to load via ~require~.",
            "* INFO: =app/main.rb= reloaded.",
            "[Game] first tick 0",
            "[Game] first tick 1",
        ])
        self.assertIn("# app/main.rb not found.", self.exported(r, "current.txt"))

    def test_syntax_error_is_reported_with_line_and_column_until_fixed(self):
        game = self.template("runtime_syntax_error")
        main = os.path.join(game, "app", "main.rb")
        state = {"fixed": False}

        def step(install):
            current = os.path.join(install, "logs", "exceptions", "current.txt")
            if os.path.exists(current) and not state["fixed"]:
                with open(main, "w") as f:
                    f.write("def tick args\n  puts \"game running\" if args.tick_count == 0\nend\n")
                state["fixed"] = True
            return "game running" in self.log_of(install)

        r = self.run_engine([game], stop_when=step, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        report = self.exported(r, "current.txt")
        self.assertIn("# * ERROR: Exception while requiring app/main.rb.", report)
        self.assertIn("# ** Failed to load app/main.rb.", report)
        # The parser's place leads, as file:line:column, with the line shown.
        self.assertRegex(report, r"# app/main\.rb:[45]:\d+: syntax error")
        self.assertRegex(report, r"#   [45] \| ")
        self.assertInOrder(r.log_lines(), ["* INFO: =app/main.rb= reloaded.", "game running"])

    def test_exception_in_a_tick_is_exported_and_pauses_the_game(self):
        game = self.template("runtime_tick_exception")
        exported = os.path.join("logs", "exceptions", "game_state_30.txt")
        seen = {}

        def step(install):
            # Once exported, run on for a second to see the game stay paused.
            if os.path.exists(os.path.join(install, exported)):
                seen.setdefault("at", time.monotonic())
            return "at" in seen and time.monotonic() - seen["at"] > 1.0

        r = self.run_engine([game], timeout=60, stop_when=step)
        self.assertEqual(r.status, 0, r.describe())
        current = self.exported(r, "current.txt")
        self.assertEqual(current, r.file(exported))
        head, sep, state = current.partition("\n\nGame State:\n")
        self.assertTrue(sep, current)
        self.assertTrue(all(line.startswith("# ") for line in head.splitlines()), head)
        self.assertIn("# app/main.rb:6: boom in tick 30", head)
        self.assertIn(":score=>31", state)
        log = r.log()
        self.assertIn("* INFO - Game state and exception will be written to "
                      "logs/exceptions/game_state_30.txt and logs/exceptions/current.txt.", log)
        self.assertIn("ticked 30", log)
        self.assertNotIn("ticked 31", log, "the game stays paused")

    def test_the_report_of_a_game_whose_state_links_to_itself_is_bounded(self):
        # Tiles linked to their neighbours, Hashes linking each other and a
        # long String: the report names the exception first, writes every
        # object once, cuts the String and stays small and quick.
        main = (
            "def tick args\n"
            "  s = args.state\n"
            "  if args.tick_count == 0\n"
            "    grid = (0...5).map { |x| (0...5).map { |y| { x: x, y: y } } }\n"
            "    grid.each_with_index do |col, x|\n"
            "      col.each_with_index do |t, y|\n"
            "        t[:left] = grid[x - 1][y] if x > 0\n"
            "        t[:right] = grid[x + 1][y] if x < 4\n"
            "        t[:down] = grid[x][y - 1] if y > 0\n"
            "        t[:up] = grid[x][y + 1] if y < 4\n"
            "      end\n"
            "    end\n"
            "    s.tiles = grid\n"
            "    a, b, c, d = {}, {}, {}, {}\n"
            "    [a, b, c, d].each { |h| h[:a] = a; h[:b] = b; h[:c] = c; h[:d] = d }\n"
            "    s.ring = a\n"
            "    s.story = 'x' * 10_000_000\n"
            "  end\n"
            "  if args.tick_count == 3\n"
            "    $zel.ffi_file.write_root 'raising', 'yes'\n"
            "    raise 'boom with links'\n"
            "  end\n"
            "end\n")
        game = self.game({"app/main.rb": main})
        times = {}

        def written(install):
            now = time.monotonic()
            if "raising" not in times and os.path.exists(os.path.join(install, "raising")):
                times["raising"] = now
            done = os.path.exists(os.path.join(install, "logs", "exceptions", "current.txt"))
            if done and "written" not in times:
                times["written"] = now
            return done

        r = self.run_engine([game], timeout=60, stop_when=written)
        self.assertEqual(r.status, 0, r.describe())
        report = self.exported(r, "current.txt")
        self.assertIsNotNone(report, r.describe())
        self.assertLess(len(report.encode("utf-8")), 2 * 1024 * 1024)
        self.assertRegex(report[:200], r"^# \* EXCEPTION: RuntimeError\n# app/main\.rb:\d+: boom with links")
        self.assertIn("#<see above>", report)
        self.assertIn("… (10000000 characters)", report)
        if not SANITIZED:
            self.assertLess(times["written"] - times.get("raising", times["written"]), 1.0)

    def test_a_game_handling_its_exceptions_keeps_running(self):
        game = self.template("runtime_exception_hook")
        r = self.run_engine([game], timeout=60,
                            stop_when=lambda d: "still ticking" in self.log_of(d))
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("handled ArgumentError: hooked 10 (Zel::Args)", r.log())
        self.assertIsNone(self.exported(r, "current.txt"))

    def test_request_quit_runs_shutdown_and_exits_zero(self):
        game = self.template("runtime_request_quit")
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), [
            "[Game] boot at -1", "[Game] first tick 0", "* INFO: Quit requested (10).",
            "[Game] shutdown at 10", "Logging shutting down",
        ])

    def test_a_changed_required_file_changes_the_game_within_two_seconds(self):
        game = self.template("runtime_require")
        second = os.path.join(game, "app", "second.rb")
        state = {"changed": False}

        def step(install):
            log = self.log_of(install)
            if "value 1" in log and not state["changed"]:
                with open(second, "w") as f:
                    f.write("def second_value\n  2\nend\n")
                state["changed"] = True
            return "value 2" in log

        r = self.run_engine([game], stop_when=step, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        lines = r.log_lines()
        self.assertIn("[Game] require failed: app/nope.rb does not exist.", "\n".join(lines))
        self.assertInOrder(lines, ["[Game] value 1", "* INFO: =app/second.rb= reloaded.",
                                   "[Game] value 2"])
        # The file changed right after tick 0; the poll runs once a second.
        ticks = [int(m.group(1)) for m in (re.search(r"=app/second.rb= reloaded. \((\d+), ", l)
                                           for l in lines) if m]
        self.assertTrue(ticks, r.describe())
        self.assertLessEqual(ticks[-1], 180, "reloaded within about two seconds")

    def test_reset_with_a_seed_restarts_at_tick_zero(self):
        game = self.template("runtime_reset_seed")
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("after reset tick=0 marker=nil rand_matches=true", r.log())
        self.assertIn("RNG seed has been set to 42.", r.log())

    def test_speedup_slowmo_and_scheduled_callbacks(self):
        game = self.template("runtime_speed")
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn("callback at 5 with Zel::Args", log)
        self.assertIn("second callback at 5", log)
        self.assertIn("on_tick_count at 8", log)
        self.assertIn("* INFO - ~on_tick_count~ has been ignored.", log)
        self.assertNotIn("must not run", log)
        self.assertIn("speedup runs [3]", log)
        self.assertIn("slowmo gaps [2]", log)
        self.assertIn("Simulation loop slowed down to 30 fps. ~args.zel.slowmo! 2~", log)

    def test_eval_with_no_tick_runs_the_file_and_exits(self):
        game = self.template("runtime_eval")
        r = self.run_engine([game, "--eval", "script.rb", "--no-tick"], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), [
            "[Game] script loaded at -1", "--no-tick switch found. Exiting.",
            "[Game] script callback at 2", "* INFO: Quit requested",
        ])
        self.assertNotIn("game tick ran", r.log())

    def test_eval_with_no_tick_of_a_raising_file_exits_non_zero(self):
        game = self.template("runtime_eval")
        r = self.run_engine([game, "--eval", "failing.rb", "--no-tick"], timeout=60)
        self.assertNotEqual(r.status, 0, r.describe())
        self.assertIn("the script failed", self.exported(r, "current.txt") or "", r.describe())

    def test_exit_while_loading_ends_the_run_with_its_status(self):
        cases = [
            ("main.rb", {"app/main.rb": "exit 3\n"}, []),
            ("a required file", {"app/main.rb": "require 'app/other.rb'\ndef tick args\nend\n",
                                 "app/other.rb": "exit 4\n"}, []),
            ("an --eval script", {"script.rb": "exit 5\n"}, ["--eval", "script.rb", "--no-tick"]),
        ]
        for status, (where, files, args) in enumerate(cases, start=3):
            with self.subTest(where):
                game = self.game(files, name="exit%d" % status)
                r = self.run_engine([game] + args, timeout=60)
                self.assertEqual(r.status, status, r.describe())
                self.assertIn("exit(%d) was called" % status, r.log(), r.describe())
                self.assertNotIn("LoadError", r.log())

    def test_reboot_rebuilds_the_interpreter_and_refills_cvars(self):
        game = self.template("runtime_reboot")
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), [
            "[Game] first boot", "* INFO: =app/main.rb= reloaded.",
            "[Game] rebooted: cvar=5 old_state=nil",
        ])


def wav_tone(seconds, freq):
    """A mono 16-bit 44100 Hz WAV of a sine tone."""
    import io
    import math
    import struct
    import wave
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / 44100)))
                               for i in range(int(44100 * seconds))))
    return out.getvalue()


class OneShotSoundTest(RuntimeTest):
    def test_a_sound_every_tick_keeps_the_game_at_sixty_and_the_audio_small(self):
        main = (
            "def tick args\n"
            "  args.outputs.sounds << 'sounds/jump.wav'\n"
            "  $most = [$most || 0, args.audio.length].max\n"
            "end\n"
            "def shutdown args\n"
            "  puts \"audio entries at most #{$most}\"\n"
            "end\n")
        # A 50 ms sound: each entry lives about three ticks.
        game = self.game({"app/main.rb": main, "sounds/jump.wav": wav_tone(0.05, 440)})
        r = self.run_engine([game], stop_after=5, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        most = int(re.search(r"audio entries at most (\d+)", log).group(1))
        # Entries must not pile up (a leak would reach hundreds); a sanitized
        # build's catch-up ticks add a few sounds before the mixer moves on.
        self.assertTrue(2 <= most <= (20 if SANITIZED else 6), log)
        self.assertNotIn("Couldn't play", log)
        m = re.search(r"Simulation ran (\d+) ticks in (\d+) ms", log)
        self.assertIsNotNone(m, r.describe())
        if not SANITIZED:
            self.assertGreater(int(m.group(1)) * 1000.0 / int(m.group(2)), 55)


class NulByteExceptionTest(RuntimeTest):
    def test_exception_texts_with_a_nul_byte_are_logged_and_the_run_ends_cleanly(self):
        main = (
            "def tick args\n"
            "  raise \"tick\\0failed\" if args.tick_count == 3\n"
            "  $zel.request_quit if args.tick_count == 10\n"
            "end\n"
            "def unhandled_exception args, e\n"
            "  raise \"hook\\0failed too\"\n"
            "end\n"
            "def shutdown args\n"
            "  raise \"shutdown\\0failed\"\n"
            "end\n")
        game = self.game({"app/main.rb": main})
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        lines = r.log_lines()
        self.assertEqual(lines[-1], "* [Engine] Logging shutting down", r.describe())
        self.assertIn("shutdown\\0failed", r.log())


class BacktraceTest(RuntimeTest):
    def test_an_exception_leads_with_the_games_line_and_folds_the_engine(self):
        game = self.game({"app/main.rb": "def helper x\n  x.fetch(:nope)\nend\n\n"
                                          "def tick args\n  helper({}) if args.tick_count == 3\nend\n"})

        def reported(install):
            return "** Global tick:" in self.log_of(install)
        r = self.run_engine([game], timeout=60, stop_when=reported)
        log = r.log()
        self.assertIn("* EXCEPTION: KeyError\napp/main.rb:2: Key not found: :nope\n** Backtrace:\n"
                      "*** app/main.rb:2:in fetch\n*** app/main.rb:2:in helper\n"
                      "*** app/main.rb:6:in tick\n*** (engine)\n** Global tick:", log)
        self.assertNotIn("tick_core", log)
        # Asked for, the engine's frames are listed.
        os.remove(os.path.join(self.install.dir, "logs", "e2egame.log"))
        r = self.run_engine([game, "--set", "backtrace.engine_frames", "true"], timeout=60,
                            stop_when=reported)
        self.assertIn("*** app/main.rb:6:in tick\n*** (unknown):0:in tick_core", r.log())
