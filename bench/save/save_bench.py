"""Figures for save states and replays through the real executable: saving
and loading a state of about 20,000 characters and one of 1,000 entities,
loading two saves of about 5 MB (one list of 100,000 Hashes; one Hash of
100,000 keys), reading a replay file of 10,000 entries, and the simulations a second a
replay runs at speed 60 (an empty game). One engine; the game measures each
case around the calls.

    python3 bench/save/save_bench.py --exe build/release/engine/process/orvane
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, start_engine, stop, write_game  # noqa: E402

MAIN = r"""
def ms
  t = Time.now
  yield
  ((Time.now - t) * 1000.0).round(2)
end

def tick args
  if args.tick_count == 5 && !$measured
    $measured = true
    s = args.state
    s.rows = (0...320).map { |i| { id: i, name: "row #{i}", x: i * 1.5, flags: [true, nil, :a] } }
    text = nil
    save = ms { text = $zel.serialize_state("small.txt", s) }
    load = ms { $zel.deserialize_state("small.txt") }
    puts "BENCH state of #{text.length} characters: save #{save} ms, load #{load} ms"
    s.rows = nil
    s.list = (0...1000).map { |i| s.new_entity(:thing, x: i, y: i * 2, hp: 3, name: "thing #{i}") }
    save = ms { text = $zel.serialize_state("entities.txt", s) }
    load = ms { $zel.deserialize_state("entities.txt") }
    puts "BENCH 1000 entities (#{text.length} characters): save #{save} ms, load #{load} ms"
    s.list = nil
    s.rows = (0...100_000).map { |i| { id: i, name: "row #{i}", x: i * 0.5, tags: [:a, nil] } }
    save = ms { text = $zel.serialize_state("list.txt", s) }
    load = ms { $zel.deserialize_state("list.txt") }
    puts "BENCH a list of 100000 Hashes (#{text.length} characters): save #{save} ms, load #{load} ms"
    s.rows = nil
    s.table = {}
    100_000.times { |i| s.table["key number #{i}"] = [i, i * 0.25, "value #{i}"] }
    save = ms { text = $zel.serialize_state("table.txt", s) }
    load = ms { $zel.deserialize_state("table.txt") }
    puts "BENCH a Hash of 100000 keys (#{text.length} characters): save #{save} ms, load #{load} ms"
    s.table = nil
    lines = ["replay_version 2.1", "stopped_at 100000", "seed 1", "recorded_at now"]
    10_000.times { |i| lines << "[:key_down_raw, #{97 + i % 26}, 0, 2, #{i + 1}, #{i * 10}]" }
    replay = lines.join("\n") + "\n"
    $zel.write_file "long.txt", replay
    parse = ms { $recording.parse_replay "long.txt", replay }
    puts "BENCH a replay of 10000 entries (#{replay.length} bytes): read #{parse} ms"
    $replay.start "long.txt", speed: 60
    $t0 = Time.now
    $g0 = Kernel.global_tick_count
  end
  if $t0 && Time.now - $t0 >= 3
    rate = (Kernel.global_tick_count - $g0) / (Time.now - $t0)
    puts "BENCH replay at speed 60: #{rate.round} simulations a second"
    $t0 = nil
    $zel.request_quit
  end
end
"""


def main():
    opts = options(__doc__)
    game = tempfile.mkdtemp(prefix="orv-savebench-game-")
    tmp = tempfile.mkdtemp(prefix="orv-savebench-")
    try:
        write_game(game, "savebench", "Save Bench", {"app/main.rb": MAIN})
        # The loads run inside one tick; the watchdog must not end it.
        proc, log = start_engine(opts.exe, opts.data, game, tmp, opts.emulator,
                                 args=("--set", "simulation.tick_limit", "0"))
        deadline = time.monotonic() + 900
        while time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.2)
        stop(proc)
        with open(log, errors="replace") as f:
            for line in f:
                if "BENCH " in line:
                    print(line.split("BENCH ", 1)[1].rstrip())
    finally:
        shutil.rmtree(game, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
