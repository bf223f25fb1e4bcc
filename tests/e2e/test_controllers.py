"""Game controllers and raw joysticks through the real executable, with the
test device (tests/support/test_pads.cpp) preloaded: SDL virtual pads, attached,
pressed and unplugged from a script while the engine runs under the dummy video
driver. A "gamepad" gets SDL's automatic mapping (a:b0, b:b1, x:b2, y:b3,
back:b4, guide:b5, start:b6, leftstick:b7, rightstick:b8, leftshoulder:b9,
rightshoulder:b10, dpup:b11, dpdown:b12, dpleft:b13, dpright:b14; leftx:a0,
lefty:a1, rightx:a2, righty:a3, lefttrigger:a4, righttrigger:a5)."""
import os
import re

from orvtest import EngineTest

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


class ControllerTest(EngineTest):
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

    def test_five_pads_fill_four_slots_and_unplugging_releases(self):
        r = self.run_pads("""
attach p1 gamepad 1234 0001 Pad One
attach p2 gamepad 1234 0002 Pad Two
attach p3 gamepad 1234 0003 Pad Three
attach p4 gamepad 1234 0004 Pad Four
attach p5 gamepad 1234 0005 Pad Five
wait_log No available controller slots, ignoring.
detach p2
wait_log P2 T
attach p6 gamepad 1234 0006 Pad Six
wait_log name=Pad Six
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
                                           "Assigned to: player 2"])
        self.assertEqual(log.count("No available controller slots, ignoring."), 1)
        self.assertIn("conn=true name=Pad Six", "\n".join(self.player_lines(r, 2)))
        one = self.player_lines(r, 1)
        self.assertEqual(log.count("This was player one's controller."), 1)
        self.assertEqual(self.count(one, "up", "a"), 1, "\n".join(one))
        self.assertIn("conn=false name= lx=0 lxp=0.0", one[-1])
