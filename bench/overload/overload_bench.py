"""Frames a second of a game whose ticks take longer than a sixtieth of a
second: a tick that busy-waits 10, 25 and 50 ms, with 1,000 sprites drawn.
The simulation catches up at most a few ticks back to back and then drops the
backlog, so the window keeps presenting; the log says how much was dropped.
Dummy video driver, no background sleep, median of the per-second counts.

    python3 bench/overload/overload_bench.py --exe build/release/engine/process/orvane
"""
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, start_engine, stop, write_game  # noqa: E402

MAIN = """
SPRITES = (0...1000).map { |i| { x: i %% 1280, y: i %% 720, w: 32, h: 32, path: :pixel } }
def tick args
  t = Time.now
  nil while (Time.now - t) * 1000 < %d
  args.outputs.sprites << SPRITES
end
"""


def run(opts, busy_ms, seconds=6):
    game = tempfile.mkdtemp(prefix="orv-overload-game-")
    tmp = tempfile.mkdtemp(prefix="orv-overload-")
    try:
        write_game(game, "overload", "Overload", {"app/main.rb": MAIN % busy_ms})
        proc, log = start_engine(opts.exe, opts.data, game, tmp, opts.emulator,
                                 args=["--set", "log.level", "spam",
                                       "--set", "renderer.background_sleep", "0"])
        time.sleep(seconds)
        stop(proc)
        with open(log, errors="replace") as f:
            text = f.read()
        sim = [int(v) for v in re.findall(r"Simulation fps: (\d+)", text)][1:]
        render = [int(v) for v in re.findall(r"Render fps: (\d+)", text)][1:]
        dropped = re.search(r"\((\d+) ms of ticks dropped\)", text)
        median = lambda xs: statistics.median(xs) if xs else float("nan")
        return median(sim), median(render), int(dropped.group(1)) if dropped else None
    finally:
        shutil.rmtree(game, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    opts = options(__doc__)
    print("%-14s %12s %12s %18s" % ("tick takes", "ticks/s", "frames/s", "ms dropped (6 s)"))
    for busy in (0, 10, 25, 50):
        sim, render, dropped = run(opts, busy)
        print("%-14s %12s %12s %18s" % ("%d ms" % busy, sim, render, dropped))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
