"""The sample games in samples/, played headless with recorded input or a
virtual pad: each run starts from a copy of the sample's folder, plays a few
seconds, and is judged by screenshots of the software renderer, the sound
OpenAL Soft wrote, the game's log and the files it left behind.

A probe file (--eval) takes the screenshots and reports the game's state; it
may also set the state up (stack the deck, move the hero near the flag), as
a developer does from the console."""
import os
import re
import shutil
import subprocess
import sys

from orvtest import EngineTest, read_png

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")

RIGHT, LEFT, UP, DOWN = 1073741903, 1073741904, 1073741906, 1073741905
SPACE, ENTER, ESCAPE = 32, 13, 27


def replay(events, seed=1, last=None):
    """A replay file from (tick, "down"|"up", keycode) and
    (tick, "click", x, y) events."""
    entries = []
    for e in sorted(events, key=lambda e: e[0]):
        tick, kind = e[0], e[1]
        if kind in ("down", "up"):
            entries.append("[:key_%s_raw, %d, 0, 2, %%d, %d]" % (kind, e[2], tick))
        else:
            entries.append("[:mouse_move, %d, %d, 2, %%d, %d]" % (e[2], e[3], tick))
            entries.append("[:mouse_button_pressed, 1, nil, 1, %%d, %d]" % (tick + 1))
            entries.append("[:mouse_button_up, 1, nil, 1, %%d, %d]" % (tick + 3))
    lines = [entry % (i + 1) for i, entry in enumerate(entries)]
    stop = last or max(e[0] for e in events) + 20
    return ("replay_version 2.1\nstopped_at %d\nseed %d\nrecorded_at now\n" % (stop, seed) +
            "\n".join(lines) + "\n")


def tap(tick, key, hold=3):
    return [(tick, "down", key), (tick + hold, "up", key)]


# The probe's own tick: the game's, then the probe's body (Ruby, with t the
# tick count and s the state), then a screenshot at each tick of `shots`.
PROBE = """
%(start)s
alias __sample_tick__ tick
def tick args
  __sample_tick__ args
  t = args.tick_count
  s = args.state
%(body)s
  if %(shots)s.include?(t)
    args.outputs.screenshots << { x: 0, y: 0, w: args.grid.w, h: args.grid.h, path: "shot_#{t}.png" }
  end
  $zel.request_quit if t == %(last)d
end
"""


class SampleTest(EngineTest):
    sample = None

    def copy(self, name=None):
        root = os.path.join(self.tmp, name or self.sample)
        if not os.path.exists(root):
            shutil.copytree(os.path.join(SAMPLES, name or self.sample), root)
        return root

    def play(self, body, shots=(), last=300, events=None, seed=1, env=None, stop_when=None,
             timeout=120):
        """Runs the sample's copy with the probe; events (see replay) start a
        replay of them, which starts the game over at tick 0."""
        root = self.copy()
        start = ""
        if events is not None:
            with open(os.path.join(root, "drive.txt"), "w") as f:
                f.write(replay(events, seed, last + 30))
            start = '$replay.start "drive.txt", speed: 1'
        with open(os.path.join(root, "probe.rb"), "w") as f:
            f.write(PROBE % {"start": start, "body": body, "shots": list(shots), "last": last})
        r = self.run_engine([root, "--eval", "probe.rb"], env=env, stop_when=stop_when,
                            timeout=timeout, gameid=self.sample)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        for bad in ("* EXCEPTION", "* ERROR", "NoMethodError"):
            self.assertNotIn(bad, log)
        self.root = root
        return r

    def shot(self, tick, picture=None):
        """The screenshot of a tick; with ORV_PICTURES set (a folder), kept
        there as picture (the pictures of samples/README.md)."""
        path = os.path.join(self.root, "shot_%d.png" % tick)
        if picture and os.environ.get("ORV_PICTURES"):
            shutil.copyfile(path, os.path.join(os.environ["ORV_PICTURES"], picture))
        return read_png(path)

    def probes(self, r, name):
        """The probe's lines "NAME k=v k=v …", as dicts of strings."""
        out = []
        for line in r.log_lines():
            m = re.search(r"\[Game\] %s (.*)" % name, line)
            if m:
                out.append(dict(kv.split("=", 1) for kv in m.group(1).split()))
        return out

    def assertNear(self, pixel, colour, tolerance=12, msg=None):
        self.assertTrue(all(abs(a - b) <= tolerance for a, b in zip(pixel, colour)),
                        msg or "%r is not near %r" % (pixel, colour))


# ---- The platformer -------------------------------------------------------------

PLATFORMER_PROBE = """
  h = s.hero
  puts "HERO t=#{t} x=#{h.x.round} y=#{h.y.round} coins=#{s.coin_count - s.coins.size} best=#{s.best}" if t %% 10 == 0
  if t == %d
    col, row = s.flag
    h.x = (col - 4) * TILE
    h.y = row * TILE
    h.dy = 0.0
  end
"""


def play_platformer_to_the_flag(test, teleport_at=120):
    """Runs right with two jumps, then from a few tiles before the flag into
    it; answers the run's result and the time the game reported."""
    events = [(10, "down", RIGHT)] + tap(30, UP, 20) + tap(75, UP, 20)
    r = test.play(PLATFORMER_PROBE % teleport_at, shots=(100, 260), last=280, events=events,
                  env=test.wave_env())
    m = re.search(r"\[Game\] Finished in ([0-9.]+) s with (\d+) of 20 coins \(best ([0-9.]+) s\)",
                  r.log())
    test.assertIsNotNone(m, r.log())
    return r, float(m.group(1)), float(m.group(3))


class PlatformerTest(SampleTest):
    sample = "platformer"

    def test_a_run_to_the_flag_keeps_the_best_time(self):
        r, seconds, best = play_platformer_to_the_flag(self)
        self.assertEqual(seconds, best)
        hero = self.probes(r, "HERO")
        at100 = next(h for h in hero if h["t"] == "100")
        self.assertGreater(int(at100["x"]), 400, "the hero did not run right")
        self.assertTrue(any(int(h["y"]) > 200 for h in hero if int(h["t"]) <= 100), "no jump")
        self.assertGreaterEqual(int(at100["coins"]), 1)
        with open(os.path.join(self.root, "best_time.txt")) as f:
            self.assertEqual(float(f.read()), seconds)

        shot = self.shot(100, "platformer.png")
        self.assertEqual(shot.at(640, 450)[:3], (108, 170, 255))     # sky
        ground = shot.at(300, 60)[:3]                                 # soil under the start
        self.assertTrue(ground[0] > ground[1] > ground[2], ground)
        minimap = shot.at(790, 640)[:3]                               # the minimap's corner
        self.assertLess(minimap[0], 90, minimap)
        panel = self.shot(260).at(360, 270)[:3]                       # the finish panel
        self.assertLess(max(panel), 80, panel)
        # The music (and the jumps) reached the sound library.
        self.assertTrue(self.played().segments(), "nothing was heard")

        # A second, quicker run finds the saved time and beats it.
        r = self.play(PLATFORMER_PROBE % 40, last=200,
                      events=[(10, "down", RIGHT)])
        self.assertIn("best=%s" % best, r.log())
        m = re.search(r"Finished in ([0-9.]+) s .*\(best ([0-9.]+) s\)", r.log())
        self.assertIsNotNone(m, r.log())
        self.assertLess(float(m.group(1)), seconds)
        self.assertEqual(float(m.group(2)), float(m.group(1)))
        with open(os.path.join(self.root, "best_time.txt")) as f:
            self.assertEqual(float(f.read()), float(m.group(1)))

    def test_a_pad_runs_and_jumps(self):
        env = self.pads_env("attach p1 gamepad 1234 5678 Test Pad\n"
                            "wait_log Assigned to: player 1\n"
                            "button p1 14 1\nwait_ms 600\n"
                            "button p1 0 1\nwait_ms 300\nbutton p1 0 0\nwait_ms 600\n"
                            "button p1 14 0\nwait_ms 200\n", gameid=self.sample)
        r = self.play(PLATFORMER_PROBE % -1, last=100000, env=env,
                      stop_when=lambda d: os.path.exists(self.pads_done))
        hero = self.probes(r, "HERO")
        self.assertGreater(max(int(h["x"]) for h in hero), 200, "the D-pad did not run")
        self.assertGreater(max(int(h["y"]) for h in hero), 200, "A did not jump")

    def test_the_art_is_what_the_script_makes(self):
        out = os.path.join(self.tmp, "made")
        subprocess.run([sys.executable, os.path.join(SAMPLES, "platformer", "tools", "make_assets.py"),
                        "--out", out], check=True, stdout=subprocess.DEVNULL)
        for name in ("sprites/atlas.png", "sounds/jump.wav", "sounds/coin.wav", "sounds/win.wav",
                     "sounds/music.wav"):
            with open(os.path.join(out, name), "rb") as a, \
                    open(os.path.join(SAMPLES, "platformer", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)


# ---- The shooter ----------------------------------------------------------------

SHOOTER_PROBE = """
  world = args.outputs.sprites.find { |p| p.is_a?(Hash) && p[:path] == :world }
  if t %% 30 == 0 || s.shake > 0
    puts "STATE t=#{t} score=#{s.score} lives=#{s.lives} sprites=#{args.outputs[:world].sprites.size} " \\
         "particles=#{s.particles.size} dx=#{world[:x]} dy=#{world[:y]}"
  end
  if t == %d
    s.lives = 1
    s.enemies << { x: s.ship.x, y: s.ship.y, w: 40, h: 40, speed: 0, phase: 0, hp: 1 }
  end
"""


class ShooterTest(SampleTest):
    sample = "shooter"

    def test_shooting_exploding_shaking_and_a_new_game(self):
        events = [(10, "down", SPACE)]
        for t in range(20, 560, 120):
            events += [(t, "down", RIGHT), (t + 40, "up", RIGHT), (t + 60, "down", LEFT),
                       (t + 100, "up", LEFT)]
        events += [(560, "up", SPACE)] + tap(660, SPACE)
        r = self.play(SHOOTER_PROBE % 580, shots=(300,), last=700, events=events, seed=3,
                      env=self.wave_env())
        states = self.probes(r, "STATE")
        before = [s for s in states if int(s["t"]) < 580]
        self.assertGreater(int(before[-1]["score"]), 0, "nothing was shot")
        self.assertGreaterEqual(max(int(s["sprites"]) for s in states), 1600,
                                "the stars and particles are not thousands of sprites")
        self.assertTrue(any(s["dx"] != "0" or s["dy"] != "0" for s in states), "no shake")
        m = re.search(r"\[Game\] Game over: score (\d+), best (\d+)", r.log())
        self.assertIsNotNone(m, r.log())
        self.assertEqual(m.group(1), before[-1]["score"])
        last = states[-1]
        self.assertEqual((last["score"], last["lives"]), ("0", "3"), "fire did not start again")

        shot = self.shot(300, "shooter.png")
        bright = sum(1 for y in range(0, 720, 2) for x in range(0, 1280, 2)
                     if min(shot.at(x, y)[:3]) > 150)
        self.assertGreater(bright, 100, "no stars")
        self.assertNear(shot.at(5, 360)[:3], (8, 10, 24), 60)
        self.assertTrue(self.played().segments(), "no shots or explosions heard")


# ---- Pairs: menus and cards -----------------------------------------------------

CARDS_PROBE = """
  if t == %d
    # A stacked deck: cards 0 and 1 are a pair, 2 and 3 …
    s.cards.each_with_index { |c, i| c.face = i / 2 }
  end
  if t %% 10 == 0
    cards = s.cards ? s.cards.map { |c| c.found ? "m" : c.up ? "u" : "d" }.join : "-"
    puts "CARDS t=#{t} screen=#{s.screen} focus=#{s.focus} moves=#{s.moves} grid=#{args.grid.w}x#{args.grid.h} cards=#{cards}"
    card = args.outputs.a11y["card_0"]
    puts "A11Y t=#{t} card_0=#{card[:a11y_text].to_s.tr(' ', '_')} w=#{card[:w]}" if card
  end
"""


class CardsTest(SampleTest):
    sample = "cards"

    def test_a_whole_game_with_keys_and_a_click(self):
        # Play from the menu; then the pairs with the keys, in the order of
        # the stacked deck, the last card clicked with the mouse.
        keys = [ENTER, ENTER, RIGHT, ENTER, RIGHT, ENTER, RIGHT, ENTER, DOWN, ENTER, LEFT, ENTER,
                LEFT, ENTER, LEFT, ENTER, DOWN, ENTER, RIGHT, ENTER, RIGHT, ENTER, RIGHT, ENTER,
                DOWN, ENTER, LEFT, ENTER, LEFT, ENTER]
        events = []
        for i, key in enumerate(keys):
            events += tap(30 + i * 8, key)
        # The last card (row 4, column 1 of the landscape grid) at its centre,
        # 139 points up; a recorded pointer counts from the top of the canvas.
        events.append((30 + len(keys) * 8, "click", 445, 720 - 139))
        r = self.play(CARDS_PROBE % 35, shots=(330,), last=340, events=events, seed=5)
        self.assertIn("[Game] Won in 8 moves", r.log())
        cards = self.probes(r, "CARDS")
        self.assertEqual(cards[-1]["cards"], "m" * 16)
        self.assertIn("card_0=Card_1,_apple,_matched", r.log())
        self.assertTrue(all(a["w"] == "100" for a in self.probes(r, "A11Y")))
        shot = self.shot(330, "cards.png")
        self.assertNear(shot.at(640, 360)[:3], (18, 60, 40), 4)          # the table
        self.assertNotEqual(shot.at(445, 529)[:3], (60, 80, 160))         # card 0 face up

    def test_portrait_and_a_pad(self):
        env = self.pads_env("attach p1 gamepad 1234 5678 Test Pad\n"
                            "wait_log Assigned to: player 1\n"
                            # Down to "Turn the screen", A; up to "Play", A.
                            "button p1 12 1\nwait_ms 100\nbutton p1 12 0\nwait_ms 200\n"
                            "button p1 0 1\nwait_ms 100\nbutton p1 0 0\nwait_ms 600\n"
                            "button p1 11 1\nwait_ms 100\nbutton p1 11 0\nwait_ms 200\n"
                            "button p1 0 1\nwait_ms 100\nbutton p1 0 0\nwait_ms 300\n"
                            # The second card, turned.
                            "button p1 14 1\nwait_ms 100\nbutton p1 14 0\nwait_ms 200\n"
                            "button p1 0 1\nwait_ms 100\nbutton p1 0 0\nwait_ms 400\n",
                            gameid=self.sample)
        r = self.play(CARDS_PROBE % -1, last=100000, env=env,
                      stop_when=lambda d: os.path.exists(self.pads_done))
        cards = self.probes(r, "CARDS")
        last = cards[-1]
        self.assertEqual((last["screen"], last["grid"], last["focus"]), ("game", "720x1280", "1"))
        self.assertEqual(last["cards"][:2], "du")


# ---- The tweetcart --------------------------------------------------------------

class TweetcartTest(SampleTest):
    sample = "tweetcart"

    def test_it_fits_a_post_and_draws(self):
        with open(os.path.join(SAMPLES, "tweetcart", "app", "main.rb")) as f:
            self.assertLessEqual(len(f.read().strip()), 280)
        root = self.copy()
        with open(os.path.join(root, "probe.rb"), "w") as f:
            f.write("$zel.schedule_callback(120) { |args| args.outputs.screenshots << "
                    "{ x: 0, y: 0, w: 1280, h: 720, path: 'shot.png' } }\n"
                    "$zel.schedule_callback(130) { $zel.request_quit }\n")
        r = self.run_engine([root, "--eval", "probe.rb"], timeout=120, gameid=self.sample)
        self.assertEqual(r.status, 0, r.describe())
        self.assertNotIn("* EXCEPTION", r.log())
        if os.environ.get("ORV_PICTURES"):
            shutil.copyfile(os.path.join(root, "shot.png"),
                            os.path.join(os.environ["ORV_PICTURES"], "tweetcart.png"))
        shot = read_png(os.path.join(root, "shot.png"))
        colours = {shot.at(x, y)[:3] for y in range(0, 720, 4) for x in range(0, 1280, 4)}
        self.assertGreater(len(colours), 12, "not the palette's colours")
        self.assertEqual(shot.at(2, 2)[:3], (0, 0, 0))
