# tsan serial
"""Pacing: sixty ticks a second whatever the renderer does."""
import re

import multiprocessing
import os
import subprocess
import sys

from orvtest import SANITIZED, EngineTest


def spam_values(lines, label):
    return [int(m.group(1)) for m in (re.search(label + r": (\d+)", l) for l in lines) if m]


class PacingTest(EngineTest):
    def test_ten_seconds_are_six_hundred_ticks(self):
        game = self.game()
        r = self.run_engine([game, "--set", "renderer.background_sleep", "0"],
                            stop_after=10.5, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        m = re.search(r"Simulation ran (\d+) ticks in (\d+) ms", r.log())
        self.assertIsNotNone(m, r.describe())
        if SANITIZED:
            return  # a clean ten-second run is what a sanitizer build checks
        ticks, ms = int(m.group(1)), int(m.group(2))
        self.assertGreaterEqual(ms, 9500)
        expected = ms * 60 / 1000.0
        self.assertLessEqual(abs(ticks - expected), 6, (ticks, ms))

    def test_slow_renderer_catches_up_and_the_simulation_keeps_sixty(self):
        # Under the dummy driver the window has no focus, so the default
        # background sleep of 50 ms slows the renderer to about 20 fps.
        game = self.game()
        r = self.run_engine([game, "--set", "log.level", "spam"], stop_after=4.5, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        if SANITIZED:
            return
        lines = r.log_lines()
        sim = spam_values(lines, "Simulation fps")[1:]
        render = spam_values(lines, "Render fps")[1:]
        self.assertTrue(sim and render, r.describe())
        self.assertTrue(all(57 <= v <= 62 for v in sim), sim)
        # About 20: never above what the sleep allows, and not stalled (a
        # loaded machine draws a little slower, which changes nothing here).
        self.assertTrue(all(v <= 22 for v in render) and max(render) >= 12, render)
        stats = [tuple(map(int, m.groups())) for m in
                 (re.search(r"Scenes: (\d+) drawn, (\d+) caught up, \d+ repeated; "
                            r"queue peak (\d+)", l) for l in lines) if m][1:]
        self.assertTrue(stats, r.describe())
        for drawn, caught_up, peak in stats:
            self.assertGreater(caught_up, drawn)  # about two of every three scenes
            # The queue does not grow: about three scenes wait per frame (a
            # loaded machine may see a few more), never the hundreds a queue
            # that falls behind would hold after seconds.
            self.assertLessEqual(peak, 10)

    def test_start_up_stages_are_timed_up_to_the_games_first_frame(self):
        game = self.game()
        r = self.run_engine([game], stop_after=2.5, timeout=60, env={"ORV_TIMING": "1"})
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        m = re.search(r"Timing: start-up ([\d.]+) ms from main \((.*)\); main entered at "
                      r"([\d.]+) ms", log)
        self.assertIsNotNone(m, r.describe())
        stages = [part.rpartition(" ") for part in m.group(2).split(", ")]
        self.assertEqual([s[0] for s in stages],
                         ["log and settings", "video and threads", "files and metadata",
                          "controllers", "window and renderer", "audio",
                          "interpreter and framework", "first scene", "render warm-up",
                          "game's first frame"])
        self.assertAlmostEqual(sum(float(s[2]) for s in stages), float(m.group(1)), delta=1.0)
        frame = re.search(r"Timing: first frame presented at ([\d.]+) ms", log)
        self.assertIsNotNone(frame, r.describe())
        # The report follows the game's first frame, which follows main.
        self.assertLessEqual(float(m.group(3)), float(frame.group(1)))
        self.assertLess(log.index("first frame presented"), log.index("Timing: start-up"))

    def test_a_held_up_renderer_keeps_at_most_sixteen_scenes_waiting(self):
        # Four large images first drawn in one tick hold the render thread up
        # while it decodes them (a blocked present or a dragged window does
        # the same): the simulation waits for it instead of queueing scenes.
        import struct
        import zlib
        side = 4096
        raw = b"".join(b"\x00" + bytes((y % 256, 40, 128, 255)) * side for y in range(side))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        png = (b"\x89PNG\r\n\x1a\n" +
               chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
        files = {"big%d.png" % i: png for i in range(4)}
        files["app/main.rb"] = (
            "def tick args\n"
            "  if args.tick_count >= 30\n"
            "    4.times { |i| args.outputs.sprites << { x: i * 10, y: 0, w: 8, h: 8, "
            "path: \"big#{i}.png\" } }\n"
            "  end\n"
            "  $zel.request_quit if args.tick_count == 150\n"
            "end\n")
        game = self.game(files)
        r = self.run_engine([game, "--set", "log.level", "spam",
                             "--set", "renderer.background_sleep", "0"], timeout=120)
        self.assertEqual(r.status, 0, r.describe())
        peaks = [int(v) for v in re.findall(r"queue peak (\d+)", r.log())]
        self.assertTrue(peaks, r.describe())
        self.assertLessEqual(max(peaks), 16, peaks)
        # The decoding did hold the renderer up for more than a few frames.
        self.assertGreaterEqual(max(peaks), 12, peaks)


COUNTING_GAME = """
def tick args
  $ticks = ($ticks || 0) + 1
end

def shutdown args
  puts "game ticks #{$ticks}"
end
"""


class BusyMachineTest(EngineTest):
    def test_the_game_sees_every_tick_on_a_busy_machine(self):
        # Five busy processes per core: the simulation's ticks then often run
        # late and back to back, and the game must still see every one.
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                for _ in range(5 * (os.cpu_count() or 2))]
        try:
            game = self.game({"app/main.rb": COUNTING_GAME})
            r = self.run_engine([game], stop_after=6, timeout=60)
        finally:
            for p in busy:
                p.kill()
                p.wait()
        self.assertEqual(r.status, 0, r.describe())
        engine = re.search(r"Simulation ran (\d+) ticks", r.log())
        game_ticks = re.search(r"game ticks (\d+)", r.log())
        self.assertIsNotNone(engine, r.describe())
        self.assertIsNotNone(game_ticks, r.describe())
        # The engine's first iteration loads the game before its first tick.
        self.assertLessEqual(abs(int(engine.group(1)) - 1 - int(game_ticks.group(1))), 1,
                             (engine.group(0), game_ticks.group(0)))
