"""Game controllers and raw joysticks through the real executable, with the
test device (tests/support/test_pads.cpp) preloaded: SDL virtual pads, attached,
pressed and unplugged from a script while the engine runs under the dummy video
driver. A "gamepad" gets SDL's automatic mapping (a:b0, b:b1, x:b2, y:b3,
back:b4, guide:b5, start:b6, leftstick:b7, rightstick:b8, leftshoulder:b9,
rightshoulder:b10, dpup:b11, dpdown:b12, dpleft:b13, dpright:b14; leftx:a0,
lefty:a1, rightx:a2, righty:a3, lefttrigger:a4, righttrigger:a5)."""
import os
import re

from orvtest import EngineTest, RenderedTest, read_png

# Logs, for every tick in which something is pressed, held or released (and
# whenever the pads' connection or stick changes), what the game sees.
OBSERVER = """
def tick args
  args.inputs.controllers.each_with_index do |c, i|
    keys = [c.key_down.truthy_keys, c.key_held.truthy_keys, c.key_up.truthy_keys].map { |k| k.sort }
    state = [c.connected, c.name, c.left_analog_x_raw, c.left_analog_x_perc]
    $last ||= {}
    changed = state != $last[i]
    $last[i] = state
    next if keys.all?(&:empty?) && !changed
    puts "P#{i + 1} T#{args.tick_count} down=#{keys[0]} held=#{keys[1]} up=#{keys[2]} " \\
         "conn=#{c.connected} name=#{c.name} lx=#{c.left_analog_x_raw} lxp=#{c.left_analog_x_perc}"
  end
end
"""


class PadRun(EngineTest):
    def run_pads(self, script, main=OBSERVER, args=(), timeout=60):
        game = self.game({"app/main.rb": main})
        env = self.pads_env(script)
        # The script's last line leaves a second for the game to see it.
        r = self.run_engine([game] + list(args), env=env, timeout=timeout,
                            stop_when=lambda d: os.path.exists(self.pads_done))
        self.assertNotIn("test-pads:", r.stderr, r.describe())
        self.assertEqual(r.status, 0, r.describe())
        return r

    def player_lines(self, r, player=1):
        return [l.split("[Game] ", 1)[1] for l in r.log_lines()
                if "[Game] P%d " % player in l]

    def count(self, lines, field, key):
        return sum(1 for l in lines if re.search(r"%s=\[[^\]]*:%s[,\]]" % (field, key), l))


class ControllerTest(PadRun):
    def test_pad_input_reaches_player_one(self):
        r = self.run_pads("""
attach p1 gamepad 1234 5678 Test Pad
wait_log name=Test Pad
button p1 0 1
wait_ms 400
button p1 0 0
wait_ms 300
axis p1 0 25000
wait_ms 300
button p1 14 1
wait_ms 300
button p1 14 0
axis p1 0 0
wait_ms 300
axis p1 4 7234
wait_ms 300
axis p1 4 7235
wait_ms 300
axis p1 4 -32768
wait_ms 500
""")
        lines = self.player_lines(r)
        text = "\n".join(lines)
        self.assertIn("conn=true name=Test Pad", text)
        # A: one down, then held on every tick, then one up.
        self.assertEqual(self.count(lines, "down", "a"), 1, text)
        self.assertEqual(self.count(lines, "up", "a"), 1, text)
        held = self.count(lines, "held", "a")
        self.assertGreater(held, 10, text)
        a_lines = [i for i, l in enumerate(lines) if ":a" in l]
        self.assertEqual(len(a_lines), held + 2, "a leaves no tick out between down and up")
        # The stick at 25000 presses right once (the D-pad adds no second
        # press); directional_right comes only with the D-pad.
        self.assertEqual(self.count(lines, "down", "right"), 1, text)
        self.assertEqual(self.count(lines, "down", "directional_right"), 1, text)
        first_right = next(l for l in lines if re.search(r"down=\[[^\]]*:right[,\]]", l))
        self.assertNotIn("directional_right", first_right)
        self.assertIn("lx=25000 lxp=0.76", text)
        # Triggers: raw 7234 reads 20000 (not pressed), 7235 reads 20001.
        self.assertEqual(self.count(lines, "down", "l2"), 1, text)
        l2_at = next(i for i, l in enumerate(lines) if "down=[:l2]" in l or
                     re.search(r"down=\[[^\]]*:l2[,\]]", l))
        self.assertTrue(any("lx=0 " in l for l in lines[:l2_at]), text)

    def test_five_pads_fill_four_slots_and_the_fifth_takes_a_freed_one(self):
        r = self.run_pads("""
attach p1 gamepad 1234 0001 Pad One
attach p2 gamepad 1234 0002 Pad Two
attach p3 gamepad 1234 0003 Pad Three
attach p4 gamepad 1234 0004 Pad Four
attach p5 gamepad 1234 0005 Pad Five
wait_log No available controller slots, ignoring.
detach p2
wait_log name=Pad Five
attach p6 gamepad 1234 0006 Pad Six
wait_log Device name: Pad Six
button p1 0 1
axis p1 0 30000
wait_ms 300
detach p1
wait_ms 500
""")
        log = r.log()
        self.assertInOrder(r.log_lines(), ["Assigned to: player 1", "Assigned to: player 2",
                                           "Assigned to: player 3", "Assigned to: player 4",
                                           "No available controller slots, ignoring.",
                                           "This was player two's controller.",
                                           "Device name: Pad Five", "Assigned to: player 2",
                                           "Device name: Pad Six",
                                           "No available controller slots, ignoring."])
        # The fifth pad waited for the free slot; the sixth waits in its turn.
        self.assertEqual(log.count("No available controller slots, ignoring."), 2)
        self.assertIn("conn=true name=Pad Five", "\n".join(self.player_lines(r, 2)))
        one = self.player_lines(r, 1)
        self.assertEqual(log.count("This was player one's controller."), 1)
        self.assertEqual(self.count(one, "up", "a"), 1, "\n".join(one))
        # Player one's buttons are released (counted above), and the waiting
        # sixth pad takes the slot (in the same tick or the next).
        self.assertIn("conn=true name=Pad Six", one[-1])

    def test_pads_replugged_between_two_ticks_end_in_one_slot_each(self):
        # Each cycle plugs a pad, unplugs the one in use and plugs another
        # before the engine has seen any of it: the first pad's event then
        # names, by index, a device whose own event follows. 30 cycles; the
        # last pad is the only one left.
        lines = ["attach p0 gamepad 1234 0100 Pad 0", "wait_log name=Pad 0"]
        current = "p0"
        for k in range(1, 61):
            lines += ["attach a%d gamepad 1234 %04d Pad %dA" % (k, 2 * k, k),
                      "wait_ms %d" % (k % 20),
                      "detach %s" % current,
                      "attach b%d gamepad 1234 %04d Pad %dB" % (k, 2 * k + 1, k),
                      "wait_ms 60",
                      "detach a%d" % k,
                      "wait_ms 60"]
            current = "b%d" % k
        lines.append("wait_ms 600")
        r = self.run_pads("\n".join(lines) + "\n", timeout=120)
        last = {p: (self.player_lines(r, p) or ["never connected"])[-1] for p in (1, 2, 3, 4)}
        connected = [p for p, l in last.items() if "conn=true" in l]
        self.assertEqual(len(connected), 1, last)
        self.assertIn("name=Pad 60B", last[connected[0]], last)

    def test_a_rebooted_runtime_hears_of_the_pads_already_there(self):
        main = """
def tick args
  pad = args.inputs.controller_one
  if !$cvars.key?("game.rebooted") && pad.connected && args.tick_count > 5
    $zel.ffi_misc.cvar_register "game.rebooted", "after the reboot", "int", "1"
    $zel.reboot
  end
  if $cvars.key?("game.rebooted") && args.tick_count == 3
    puts "after reboot: #{pad.connected} #{pad.name} #{$zel.controller_config.raw_joysticks.values.map { |j| j[:name] }.inspect}"
  end
end
"""
        r = self.run_pads("""
attach p1 gamepad 1234 5678 Test Pad
attach j joystick 1234 5678 Odd, Stick
wait_log after reboot:
""", main=main + "$zel.disable_controller_config\n")
        self.assertIn('after reboot: true Test Pad ["Odd, Stick"]', r.log())

    def test_the_config_ui_policy(self):
        # 1: a known pad is reported raw, never as a player's controller.
        r = self.run_pads("""
attach p1 gamepad 1234 5678 Test Pad
wait_log Opened joystick 'Test Pad'
wait_ms 300
""", args=["--set", "controller.config_ui", "1"])
        log = r.log()
        self.assertIn("Game controller connect: idx=0 (Test Pad)", log)
        self.assertNotIn("Assigned to: player", log)
        self.assertNotIn("conn=true", log)
        # -1: a joystick without a mapping is ignored, with its line.
        r = self.run_pads("""
attach j joystick 1234 5678 Odd, Stick
wait_log Ignoring.
""", args=["--set", "controller.config_ui", "-1"])
        self.assertIn("New non-controller joystick connected, but cvar_controller_config_ui is "
                      "set to not configure them. Ignoring.", r.log())
        self.assertNotIn("Opened joystick", r.log())
        # The one device that is never opened.
        r = self.run_pads("""
attach j joystick 046D C626 Mouse Thing
wait_log ignore=true
wait_ms 300
""")
        self.assertIn("vendor=0x46D, product=0xC626, ignore=true", r.log())
        self.assertNotIn("Opened joystick", r.log())


# The game ticks visibly, so the tests see when the screen holds it back.
# It also says when the configuration screen has faded in and asks for its
# first control ("screen asking"), and for each later one ("screen asking
# part N"), so that scripts press nothing too early (presses while fading are
# ignored) and wait for a skip by its effect rather than by the clock.
TICKER = OBSERVER.replace("def tick args\n", "def tick args\n  puts \"ticking\" if args.tick_count % 30 == 0\n") + """
class Zel::Controller::Config
  alias __tick_before_test__ tick
  def tick args
    shown = __tick_before_test__ args
    asking = shown && @fading == 0 && @target && !@playing_around ? @current_part : nil
    puts "screen asking#{asking == 0 ? '' : " part #{asking}"}" if asking && asking != @told
    @told = asking
    shown
  end
end
"""

# Keys need a tick between a release and the next press, or the two read as
# one long press: 150 ms leaves several.
SKIP_REST = "".join("key Space down\nwait_ms 150\nkey Space up\nwait_ms 150\n" for _ in range(17))
LEARN = """
attach j joystick 1234 5678 Odd, Stick
wait_log Opened joystick 'Odd, Stick'
wait_log screen asking
button j 0 1
button j 0 0
button j 1 1
button j 1 0
button j 2 1
button j 2 0
button j 3 1
button j 3 0
axis j 0 -30000
axis j 0 0
axis j 0 30000
axis j 0 0
axis j 1 -30000
axis j 1 0
axis j 1 30000
axis j 1 0
"""
LINE = "ff0063a0341200007856000000007600,Odd  Stick,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1"


class ConfigScreenTest(PadRun):
    def test_an_unknown_joystick_is_learned_saved_and_a_controller_next_run(self):
        r = self.run_pads(LEARN + SKIP_REST + """
key Space down
wait_ms 150
key Space up
wait_log conn=true name=Odd  Stick
wait_ms 300
""", main=TICKER)
        log = r.log()
        self.assertIn("Saved controller mapping: " + LINE, log)
        with open(os.path.join(r.install, "user_controller_mappings.txt")) as f:
            self.assertEqual(f.read(), LINE + "\n")
        lines = r.log_lines()
        # The game's tick stopped while the screen was up (after the game's
        # first tick, which runs before the screen starts), and came back.
        opened = next(i for i, l in enumerate(lines) if "Opened joystick 'Odd, Stick'" in l)
        saved = next(i for i, l in enumerate(lines) if "Saved controller mapping" in l)
        self.assertLessEqual(sum("ticking" in l for l in lines[opened + 1:saved]), 1)
        self.assertIn("conn=true name=Odd  Stick", "\n".join(self.player_lines(r)))
        self.assertTrue(any("[Game] P1 T" in l for l in lines[saved:]))

        # The next run finds the mapping and opens the joystick as a controller.
        r = self.run_pads("""
attach j joystick 1234 5678 Odd, Stick
wait_log conn=true name=Odd  Stick
""", main=TICKER)
        self.assertIn("Loaded 1 controller mappings from user_controller_mappings.txt", r.log())
        self.assertNotIn("Opened joystick", r.log())

    def test_unplugging_during_configuration_gives_the_game_back(self):
        r = self.run_pads("""
attach j joystick 1234 5678 Odd, Stick
wait_log Opened joystick 'Odd, Stick'
wait_log screen asking
button j 0 1
button j 0 0
detach j
wait_log Joystick jid 0 disconnected.
wait_ms 2000
""", main=TICKER)
        lines = r.log_lines()
        gone = next(i for i, l in enumerate(lines) if "Joystick jid 0 disconnected." in l)
        self.assertTrue(any("ticking" in l for l in lines[gone:]), r.describe())

    def test_a_pad_alone_finishes_the_screen(self):
        # Every part from the pad; the left stick button is left alone and
        # skipped after 10 s; start held for 2 s saves.
        r = self.run_pads(LEARN + """
wait_log screen asking part 9
axis j 2 -30000
axis j 2 0
axis j 2 30000
axis j 2 0
axis j 3 -30000
axis j 3 0
axis j 3 30000
axis j 3 0
button j 5 1
button j 5 0
button j 6 1
button j 6 0
button j 7 1
button j 7 0
button j 8 1
button j 8 0
button j 9 1
button j 9 0
hat j 0 1
hat j 0 0
hat j 0 2
hat j 0 0
hat j 0 4
hat j 0 0
hat j 0 8
hat j 0 0
button j 10 1
button j 10 0
button j 11 1
button j 11 0
button j 12 1
button j 12 0
wait_ms 300
button j 12 1
wait_ms 2500
button j 12 0
wait_log Saved controller mapping
wait_ms 300
""", main=TICKER, timeout=90)
        log = r.log()
        self.assertIn("a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
                      "rightstick:b5,leftshoulder:b6,lefttrigger:b7,rightshoulder:b8,"
                      "righttrigger:b9,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b10,"
                      "guide:b11,start:b12", log)
        self.assertNotIn("leftstick:", log)

    def test_natives_on_a_players_pad_and_a_duplicate_unplugged_while_fading(self):
        # A game that tries to close and convert its own player's pad: the
        # natives leave it alone, and it keeps working.
        main = OBSERVER.replace("def tick args\n", """def tick args
  if args.inputs.controller_one.connected && !$tried
    $tried = true
    $zel.ffi_misc.close_raw_joystick 0
    $zel.ffi_misc.convert_rawjoystick_to_controller 0
    puts "natives called"
  end
""")
        r = self.run_pads("""
attach p1 gamepad 1234 5678 Test Pad
wait_log natives called
button p1 0 1
wait_ms 300
button p1 0 0
wait_ms 300
""", main=main)
        one = self.player_lines(r)
        self.assertEqual(self.count(one, "down", "a"), 1, "\n".join(one))
        self.assertEqual(self.count(one, "up", "a"), 1, "\n".join(one))

        # Two joysticks of one kind: saving the first converts the second too,
        # which is unplugged while the screen fades out.
        r = self.run_pads(LEARN.replace("wait_log", "attach k joystick 1234 5678 Odd, Stick\nwait_log", 1)
                          + SKIP_REST + """
key Space down
wait_ms 150
key Space up
wait_log Saved controller mapping
detach k
wait_ms 2000
""", main=TICKER)
        log = r.log()
        self.assertEqual(log.count("Assigned to: player"), 2, log)
        self.assertIn("This was player two's controller.", log)


class ConfigScreenPictureTest(RenderedTest):
    def test_an_unknown_joystick_stops_the_game_and_shows_the_screen(self):
        game = self.game({"app/main.rb": "def tick args\n"
                                         "  args.outputs.background_color = [0, 0, 255]\n"
                                         "end\n"})
        env = self.pads_env("attach j joystick 1234 5678 Odd, Stick\n")
        shot = os.path.join(self.tmp, "root.png")
        capture = ("sleep 6\n"
                   "w=$(xdotool search --name 'E2E Game' | head -n 1)\n"
                   "xdotool getwindowgeometry $w > %s.txt\n"
                   "import -window root PNG32:%s\n"
                   "kill -TERM $ENGINE_PID" % (shot, shot))
        r = self.run_rendered(game, script=capture, env=env, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("Opened joystick 'Odd, Stick'", r.log())
        with open(shot + ".txt") as f:
            m = re.search(r"Position: (\d+),(\d+).*Geometry: (\d+)x(\d+)", f.read(), re.S)
        ox, oy, w, h = (int(g) for g in m.groups())
        img = read_png(shot)

        def at(fx, fy):
            """The pixel at a fraction of the window, from its top-left corner."""
            return img.px(ox + int(fx * (w - 1)), oy + int(fy * (h - 1)))[:3]

        # White around the picture, the picture's body in the middle, never
        # the game's blue: its tick does not run while the screen is up.
        self.assertEqual(at(0.01, 0.01), (255, 255, 255))
        self.assertEqual(at(0.5, 0.5), (61, 61, 71))
        blue = [at(x / 20.0, y / 20.0) for x in range(21) for y in range(21)]
        self.assertNotIn((0, 0, 255), blue)
        # The prompt, in black above the picture.
        prompt = [at(0.4 + x / 500.0, 0.18 + y / 200.0) for x in range(100) for y in range(10)]
        self.assertTrue(any(max(p) < 90 for p in prompt), "no prompt text")
