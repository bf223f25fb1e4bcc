"""Figures for the developer console through the real executable: the cost
of one log line reaching a hidden console (what every log entry costs while
nobody looks), and the framework's console tick with the console open over a
full log of 1000 lines (drawing the visible lines and the prompt).

    python3 bench/console/console_bench.py --exe build/release/engine/process/orvane
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, start_engine, stop, write_game  # noqa: E402

MAIN = """
def now
  $zel.ffi_misc.monotonic_seconds
end

def tick args
  return unless args.tick_count == 30
  c = $console
  lines = Array.new(1000) { |i| "a log line of the game, number #{i}, with some text" }
  # Hidden: the cost of each line (a log entry reaching the console).
  c.hide
  start = now
  20.times { lines.each { |l| c.add_text l, 2 } }
  hidden_us = (now - start) * 1_000_000 / 20_000
  # Open over a full log: the console's tick (input, drawing, pending work).
  c.show
  Kernel.global_tick_count += 120 # past the slide
  lines.each { |l| c.add_text l, 2 }
  c.prompt.text = "$zel.benchmark iterations: 100, a: -> { 1 }"
  start = now
  100.times do
    args.outputs.reserved.clear
    c.tick args
  end
  open_ms = (now - start) * 1000 / 100
  drawn = args.outputs.reserved.length
  puts "BENCH hidden_us_per_line=#{hidden_us.round(3)} open_tick_ms=#{open_ms.round(3)} primitives=#{drawn}"
  $zel.request_quit
end
"""


def main():
    opts = options(__doc__)
    tmp = tempfile.mkdtemp(prefix="orv-consolebench-")
    try:
        game = os.path.join(tmp, "game")
        write_game(game, "consolebench", "Console Bench", {"app/main.rb": MAIN})
        proc, log = start_engine(opts.exe, opts.data, game, tmp, opts.emulator)
        try:
            proc.wait(120)
        except subprocess.TimeoutExpired:
            stop(proc)
        with open(log, errors="replace") as f:
            found = [l.strip() for l in f if "BENCH " in l]
        print(found[0].split("BENCH ", 1)[1] if found else "no result")
        sys.stdout.flush()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
