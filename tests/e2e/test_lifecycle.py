# tsan serial
"""A game runs headless until the platform quit event and shuts down in order."""
import os
import re
import time

from orvtest import SANITIZED, EngineTest, metadata


class LifecycleTest(EngineTest):
    def test_runs_until_sigterm_and_logs_start_identity_and_shutdown(self):
        game = self.game()
        r = self.run_engine([game, "--set", "log.level", "spam"], stop_after=3.5, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        lines = r.log_lines()
        self.assertTrue(lines, r.describe())
        self.assertRegex(lines[0], r"Log started at \d+/\d+/\d+ \d+:\d+:\d+")
        self.assertInOrder(lines, [
            "Version: ", "GIT Hash: ", "Build Date: ", "Platform: Linux",
            "Process Working Directory: " + r.install,
            "Game Dir: " + game,
            "Game ID: e2egame", "Game Title: E2E Game", "Game Version: 1.0",
            "Game Package ID: org.e2edev.e2egame", "Game Developer ID: e2edev",
            "Game Developer Title: E2E Dev", "Production Build: no", "Remote Hotload: no",
            "Janitor is using 1 threads.",
        ])
        self.assertEqual(lines[-1], "* [Engine] Logging shutting down")
        fps = [int(m.group(1)) for m in
               (re.search(r"Simulation fps: (\d+)", l) for l in lines) if m]
        if not SANITIZED:
            self.assertGreaterEqual(len(fps), 2, r.describe())
            self.assertTrue(all(57 <= v <= 62 for v in fps[1:]), fps)

    def test_portrait_metadata_gives_a_portrait_canvas(self):
        game = self.game({"metadata/game_metadata.txt": metadata(orientation="portrait")})
        r = self.run_engine([game], stop_after=1.5)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("Logical render size: 720x1280", r.log())

    def test_both_orientations_start_with_the_first(self):
        game = self.game({"metadata/game_metadata.txt":
                          metadata(orientation="landscape,portrait")})
        r = self.run_engine([game], stop_after=1.5)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("Logical render size: 1280x720", r.log())


class HungTickTest(EngineTest):
    """A tick that never returns: the engine still hears the quit, says why it
    stops and exits within the grace period."""

    def run_hung(self, main):
        game = self.game({"app/main.rb": main})
        looping = lambda install: os.path.exists(os.path.join(install, "looping"))
        start = time.monotonic()
        signalled = []

        def stop_when(install):
            if looping(install):
                signalled.append(time.monotonic())
                return True
            return False

        r = self.run_engine([game], stop_when=stop_when, timeout=60)
        self.assertTrue(signalled, "the game never reached its loop\n" + r.describe())
        return r, time.monotonic() - signalled[0]

    def assert_stopped(self, r, after):
        self.assertEqual(r.status, 1, r.describe())
        # The grace period is 2 s; a sanitizer build takes longer to exit.
        self.assertLess(after, 10.0 if SANITIZED else 3.0, "seconds from SIGTERM to exit")
        lines = r.log_lines()
        self.assertInOrder(lines, ["Log started at", "Game ID: e2egame",
                                   "looping now",
                                   "Simulation did not finish tick "], r.describe())
        self.assertIn("within 2 s; exiting.", r.log())

    def test_a_long_tick_is_reported_in_the_log_while_it_runs(self):
        # The render thread publishes the log itself while the simulation is
        # stuck, and warns once when a tick has run for 5 s (here the tick is
        # never stopped as a runaway).
        game = self.game({"app/main.rb": "def tick args\n"
                                         "  return if args.tick_count < 3\n"
                                         "  puts 'stuck from here'\n"
                                         "  loop {}\n"
                                         "end\n"})

        def warned(install):
            log = os.path.join(install, "logs", "e2egame.log")
            if not os.path.exists(log):
                return False
            with open(log, encoding="utf-8", errors="replace") as f:
                return "has been running for more than 5 s." in f.read()

        r = self.run_engine([game, "--set", "simulation.tick_limit", "0"], stop_when=warned,
                            timeout=60)
        self.assertEqual(r.status, 1, r.describe())
        self.assertInOrder(r.log_lines(), ["stuck from here",
                                           "has been running for more than 5 s.",
                                           "Simulation did not finish tick "], r.describe())
        self.assertEqual(r.log().count("has been running for more than 5 s."), 1)

    def test_a_loop_in_a_tick_is_stopped_by_sigterm(self):
        r, after = self.run_hung(
            "def tick args\n"
            "  return if args.tick_count < 30\n"
            "  puts 'looping now'\n"
            "  $zel.ffi_file.write_root 'looping', 'yes'\n"
            "  loop {}\n"
            "end\n")
        self.assert_stopped(r, after)

    def test_a_loop_at_the_top_of_main_rb_is_stopped_by_sigterm(self):
        r, after = self.run_hung(
            "puts 'looping now'\n"
            "$zel.ffi_file.write_root 'looping', 'yes'\n"
            "loop {}\n")
        self.assert_stopped(r, after)


class SilentAudioTest(EngineTest):
    def test_no_sound_device_runs_silent_with_a_warning(self):
        conf = self.game({"alsoft.conf": "[general]\ndrivers=alsa\n[alsa]\n"
                          "device=orv-no-such-device\n"}, name="conf")
        game = self.game()
        r = self.run_engine([game], stop_after=1.5,
                            env={"ALSOFT_DRIVERS": None, "ALSOFT_CONF": conf + "/alsoft.conf"})
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("Couldn't open an audio device; the game runs silent.", r.log())
