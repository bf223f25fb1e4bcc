"""Recording real input and replaying it in the real executable: keys, typed
text, pointer moves, clicks and the wheel from xdotool under Xvfb (software
renderer) are recorded with --record --seed 7, saved at quit, and replayed
with --replay: a game printing its random numbers and input model every tick
prints the same lines. Save states written by one run are read by the next."""
import glob
import os
import re

from orvtest import EngineTest, RenderedTest

GAME = """
def tick args
  args.outputs.background_color = [40, 90, 160]
  kb = args.inputs.keyboard
  m = args.inputs.mouse
  line = [args.tick_count, rand(1_000_000), kb.key_down.truthy_keys, kb.key_held.truthy_keys,
          args.inputs.text, m.x, m.y, m.click ? 1 : 0, m.wheel ? [m.wheel.x, m.wheel.y] : nil]
  puts "T #{line.inspect}"
  puts "READY" if args.tick_count == 20 && !$ready && ($ready = true)
  exit if args.tick_count == 420
end
"""

INPUT = ("for i in $(seq 1 200); do grep -q READY %s 2>/dev/null && break; sleep 0.1; done\n"
         "w=$(xdotool search --pid $ENGINE_PID | tail -n 1)\n"
         "xdotool windowfocus $w; sleep 0.3\n"
         "xdotool key d; sleep 0.2\n"
         "xdotool type --delay 120 'x,[y]\"z'; sleep 0.2\n"
         "xdotool mousemove --window $w 300 200; sleep 0.2\n"
         "xdotool click 1; sleep 0.2\n"
         "xdotool mousemove --window $w 420 260; sleep 0.2\n"
         "xdotool click 4; sleep 0.2\n"
         "xdotool keydown shift; sleep 0.1; xdotool key a; xdotool keyup shift\n")


def sequences(log):
    """The game's printed ticks, split where the tick count starts again."""
    runs = []
    for line in log.splitlines():
        m = re.search(r"T (\[(-?\d+),.*)$", line)
        if not m:
            continue
        if not runs or int(m.group(2)) <= runs[-1][-1][0]:
            runs.append([])
        runs[-1].append((int(m.group(2)), m.group(1)))
    return runs


class RecordAndReplayTest(RenderedTest):
    def test_a_recorded_play_replays_tick_for_tick(self):
        game = self.game({"app/main.rb": GAME})
        log = os.path.join(self.install.dir, "logs", "e2egame.log")
        recorded = self.run_rendered(game, ["--record", "--seed", "7"], script=INPUT % log,
                                     timeout=90)
        self.assertEqual(recorded.status, 0, recorded.describe())
        saved = glob.glob(os.path.join(game, "replay_*.txt"))
        self.assertEqual(len(saved), 1, recorded.log())
        with open(saved[0]) as f:
            text = f.read()
        self.assertEqual(text.splitlines()[:3][0::2], ["replay_version 2.1", "seed 7"])
        self.assertRegex(text, r"\n\[:key_down_raw, 100, \d+, 2, \d+, \d+\]\n")
        self.assertIn('[:textinput, ",", nil, 1, ', text)
        self.assertIn('[:textinput, "\\"", nil, 1, ', text)
        self.assertIn("[:mouse_wheel, ", text)
        self.assertIn("[:mouse_button_pressed, 1, nil, 1, ", text)
        stopped_at = int(text.splitlines()[1].split()[1])
        self.assertGreater(stopped_at, 400)
        # The recording starts over from tick 0 after boot; so does the replay.
        rec = sequences(recorded.log())[1]
        # Input reached the game while recording.
        joined = "\n".join(line for _, line in rec)
        for seen in ['["x"]', '[","]', '["\\""]', ":d", ":a", "1, nil]", "300, "]:
            self.assertIn(seen, joined)

        os.remove(log)
        replayed = self.run_rendered(game, ["--replay", os.path.basename(saved[0]),
                                            "--speed", "3"], timeout=90)
        self.assertEqual(replayed.status, 0, replayed.describe())
        self.assertIn("Replay started =%s= speed: 3." % os.path.basename(saved[0]),
                      replayed.log())
        self.assertIn("Replay completed [%s]" % os.path.basename(saved[0]), replayed.log())
        rep = sequences(replayed.log())[1]
        n = stopped_at - 1
        self.assertGreaterEqual(len(rep), n)
        self.assertEqual([l for _, l in rec[:n]], [l for _, l in rep[:n]])


TOGGLE_INPUT = ("for i in $(seq 1 200); do grep -q READY %s 2>/dev/null && break; sleep 0.1; done\n"
                "w=$(xdotool search --pid $ENGINE_PID | tail -n 1)\n"
                "xdotool windowfocus $w; sleep 0.3\n"
                "xdotool key d; sleep 0.3\n"
                "xdotool key grave; sleep 1.5\n"
                "xdotool key Return; sleep 0.5\n"
                "xdotool key grave; sleep 0.5\n")


class ConsoleDuringRecordingTest(RenderedTest):
    def test_the_console_key_stays_out_and_a_changed_game_is_named(self):
        # Recording, then the console's key and Enter on the offered
        # "$recording.stop 'replay.txt'": the file holds nothing of the
        # console key (key, scan code or text) and ends at its tick.
        game = self.game({"app/main.rb": GAME})
        log = os.path.join(self.install.dir, "logs", "e2egame.log")
        recorded = self.run_rendered(game, ["--record", "--seed", "7"], script=TOGGLE_INPUT % log,
                                     timeout=90)
        self.assertEqual(recorded.status, 0, recorded.describe())
        with open(os.path.join(game, "replay.txt")) as f:
            text = f.read()
        self.assertRegex(text, r"\n\[:key_down_raw, 100, \d+, 2, \d+, \d+\]\n")
        self.assertNotIn("[:scancode_down_raw, 53,", text)
        self.assertNotIn("[:scancode_up_raw, 53,", text)
        self.assertNotIn('[:textinput, "`"', text)
        self.assertRegex(text, r"\nscripts [0-9a-f]{8}\n")
        stopped_at = int(text.splitlines()[1].split()[1])
        lines = recorded.log_lines()
        saved = next(i for i, l in enumerate(lines) if "The recording has been saved" in l)
        enter_tick = max(int(m.group(1)) for m in
                         (re.search(r"T \[(\d+),", l) for l in lines[:saved]) if m)
        # The console stayed open about 1.5 s (90 ticks) before Enter.
        self.assertLess(stopped_at, enter_tick - 45, "stopped_at %d, Enter at %d" % (stopped_at, enter_tick))
        last_key = max(int(m.group(1)) for m in (re.search(r", (\d+)\]$", l) for l in text.splitlines()) if m)
        self.assertGreaterEqual(stopped_at, last_key)

        warning = "have changed since replay.txt was recorded"
        same = self.run_engine([game, "--replay", "replay.txt", "--speed", "4"], timeout=60)
        self.assertIn("Replay started =replay.txt=", same.log())
        self.assertNotIn(warning, same.log())
        with open(os.path.join(game, "app", "main.rb"), "a") as f:
            f.write("# an edit after the recording\n")
        changed = self.run_engine([game, "--replay", "replay.txt", "--speed", "4"], timeout=60)
        self.assertEqual(changed.log().count(warning), 1, changed.log())


SAVE_GAME = """
def tick args
  if args.tick_count == 0 && !$zel.read_file("game_state.txt")
    s = args.state
    s.ints = [0, -7, 1_000_000]
    s.floats = [0.1 + 0.2, 1.0 / 3, 2.0, 1e20, -0.5]
    s.text = "q\\"uote, [x] \\#{z} \\n é ✓"
    s.symbols = [:plain, :"odd-name", :"with space"]
    s.flags = [nil, true, false]
    s.nested = { a: [{ "b" => { 1 => [[], {}] } }] }
    s.player = s.new_entity(:player, x: 1, y: 2.5)
    s.hero = s.new_entity_strict(:hero, hp: 5, name: "h")
  end
  if args.tick_count == 30 && !$loaded
    if $zel.read_file("game_state.txt")
      $loaded = true
      before = Zel::Entity.id!
      state = $zel.load_state
      s = args.state
      puts "LOADED #{[s.ints, s.floats, s.text, s.symbols, s.flags, s.nested].inspect}"
      puts "ENTITIES #{[s.player.class, s.player.x, s.player.y, s.hero.class, s.hero.entity_name, s.hero.hp, s.hero.name].inspect}"
      puts "IDS #{[s.player.entity_id > before, s.hero.entity_id > before].inspect}"
      puts "TICK #{args.tick_count} #{Kernel.tick_count}"
      [{ speed: Float::INFINITY }, [1..2], Object.new].each do |bad|
        begin
          $zel.serialize_state "bad.txt", { bad: bad }
        rescue => e
          puts "REFUSED #{e.message}"
        end
      end
      exit
    else
      s = args.state
      puts "SAVED #{[s.ints, s.floats, s.text, s.symbols, s.flags, s.nested].inspect}"
      args.state.tick_count = 1000
      $zel.save_state
      exit
    end
  end
end
"""


class SaveStateTest(EngineTest):
    def test_a_state_saved_in_one_run_is_read_by_the_next(self):
        game = self.game({"app/main.rb": SAVE_GAME})
        first = self.run_engine([game], timeout=30)
        self.assertEqual(first.status, 0, first.describe())
        first_log = first.log()
        self.assertTrue(os.path.exists(os.path.join(game, "game_state.txt")), first.log())
        self.assertEqual(len(glob.glob(os.path.join(game, "game_state_*.txt"))), 1)
        second = self.run_engine([game], timeout=30)
        self.assertEqual(second.status, 0, second.describe())
        saved = re.search(r"SAVED (.*)", first_log).group(1)
        self.assertEqual(re.search(r"LOADED (.*)", second.log()).group(1), saved)
        self.assertIn('ENTITIES [Zel::OpenEntity, 1, 2.5, Zel::StrictEntity, :hero, 5, "h"]',
                      second.log())
        self.assertIn("IDS [true, true]", second.log())
        # The tick count goes on from the save.
        self.assertIn("TICK 1000 1000", second.log())
        refused = re.findall(r"REFUSED (.*)", second.log())
        self.assertEqual(len(refused), 3, second.log())
        self.assertIn(":bad → :speed: Infinity", refused[0])
        self.assertIn(":bad → [0]: 1..2 (Range)", refused[1])
        self.assertIn(":bad: #<Object", refused[2])
        self.assertFalse(os.path.exists(os.path.join(game, "bad.txt")))
