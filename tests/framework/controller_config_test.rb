# The controller configuration screen as the runtime drives it: the raw
# joystick calls the engine makes, keys, and engine ticks. The game counts its
# own ticks, so the tests see when the screen holds them back.

COUNTING = "$game_ticks = 0\ndef tick args\n  $game_ticks += 1\nend\n"
GUID = "ff0063a0341200007856000000007600"
ESCAPE = 27
SPACE = 32
BACKSPACE = 8

# A key pressed for one tick and released in the next.
def key runtime, code
  runtime.key_down_raw code, 0
  engine_ticks runtime, 1
  runtime.key_up_raw code, 0
  engine_ticks runtime, 1
end

# A runtime whose screen is asking for part 0 of joystick 7 (resting axes
# reported first, as SDL does when a joystick is opened).
def asking_runtime name = "Odd, Stick", rest = [0, 0, -32768]
  r = booted_runtime COUNTING
  r.rawjoystick_connected 7, name, GUID
  rest.each_with_index { |v, axis| r.rawjoystick_axis 7, axis, v }
  engine_ticks r, 95 # the fade in
  assert_equal 0, r.controller_config.fading
  r
end

def press runtime, button
  runtime.rawjoystick_button 7, button, true
  runtime.rawjoystick_button 7, button, false
end

# One push out and one back: the engine's first and last events of a flick.
def flick runtime, axis, value, rest = 0
  runtime.rawjoystick_axis 7, axis, value
  runtime.rawjoystick_axis 7, axis, rest
end

def config_of runtime
  runtime.controller_config
end

test "buttons and stick flicks build the mapping line, merging the stick halves" do
  r = asking_runtime
  c = config_of r
  4.times { |b| press r, b }                      # A, B, X, Y
  flick r, 0, -30000                              # left stick left
  flick r, 0, 30000                               # left stick right
  flick r, 1, -30000                              # left stick up
  flick r, 1, 30000                               # left stick down
  assert_equal 8, c.current_part
  assert_equal "#{GUID},Odd  Stick,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1",
               c.build_binding_string
end

test "an inverted stick half, a hat, triggers and the sign of the motion" do
  r = asking_runtime "Pad", [0, 0, -32768, 32767, 5000]
  c = config_of r
  9.times { c.next_part }                          # to the right stick's left half
  flick r, 1, 30000                                # right stick left: +a1
  flick r, 1, -30000                               # right stick right: -a1
  assert_equal 11, c.current_part
  4.times { c.next_part }                          # to the left trigger
  flick r, 2, 32767, -32768                        # rests at the bottom: the whole axis
  c.next_part                                      # (right shoulder)
  flick r, 3, -32768, 32767                        # rests at the top: inverted
  r.rawjoystick_hat 7, 0, 3                        # a diagonal is not offered
  assert_equal 18, c.current_part
  r.rawjoystick_hat 7, 0, 1
  r.rawjoystick_hat 7, 0, 0
  assert_equal 19, c.current_part
  # A stick resting off centre binds by the side it moved to, not by the
  # side of its farthest value.
  flick r, 4, -15000, 5000
  line = c.build_binding_string
  assert_includes line, "rightx:a1~"
  assert_includes line, "lefttrigger:a2,"
  assert_includes line, "righttrigger:a3~,"
  assert_includes line, "dpup:h0.1,dpright:-a4"
end

test "one control serves one part; Backspace on part 0 does nothing and later forgets" do
  r = asking_runtime
  c = config_of r
  key r, BACKSPACE
  assert_equal 0, c.current_part
  press r, 0
  press r, 0                                       # already the A button
  assert_equal 1, c.current_part
  assert_equal ["b0"], c.bindings.compact
  key r, BACKSPACE
  assert_equal 0, c.current_part
  assert_equal [], c.bindings.compact
  press r, 0
  assert_equal 1, c.current_part
end

test "Escape fades the screen out over 90 ticks, then the game ticks again" do
  r = asking_runtime
  c = config_of r
  before = $game_ticks
  key r, ESCAPE
  assert_equal(-1, c.fading)
  engine_ticks r, 85
  assert c.target, "still fading"
  assert_equal before, $game_ticks
  engine_ticks r, 10
  assert_equal nil, c.target
  assert $game_ticks > before, "the game's tick runs again"
end

test "the screen waits for the game, can be disabled, and a new joystick starts afresh" do
  r = booted_runtime COUNTING
  r.disable_controller_config
  r.rawjoystick_connected 3, "Later", GUID
  engine_ticks r, 5
  assert_equal nil, config_of(r).target
  r.enable_controller_config!
  r.rawjoystick_connected(-1, "Negative", GUID)
  r.rawjoystick_connected 4, "No guid", ""
  engine_ticks r, 2
  assert_equal 3, config_of(r).target[0]
  assert_equal [4], config_of(r).raw_joysticks.keys
end

test "an axis touched during the fade in keeps the resting value as its start" do
  r = booted_runtime COUNTING
  r.rawjoystick_connected 7, "Pad", GUID
  r.rawjoystick_axis 7, 0, 0                       # the resting value, first
  engine_ticks r, 10
  r.rawjoystick_axis 7, 0, -30000                  # pushed while fading in: ignored
  engine_ticks r, 90
  r.rawjoystick_axis 7, 0, -31000
  r.rawjoystick_axis 7, 0, 0
  assert_equal "-a0", config_of(r).bindings[0]
end

test "unplugging the joystick being configured gives the game back" do
  r = asking_runtime
  c = config_of r
  before = $game_ticks
  r.rawjoystick_disconnected 7
  engine_ticks r, 95
  assert_equal nil, c.target
  assert $game_ticks > before
end

test "a pad alone: silent parts are skipped, holding start saves, silence ignores" do
  r = asking_runtime
  c = config_of r
  press r, 0                                       # A
  engine_ticks r, 601                              # B: nobody answers for 10 s
  assert_equal 2, c.current_part
  (2...24).each { c.next_part }
  press r, 5                                       # the start button
  assert c.playing_around
  r.rawjoystick_button 7, 5, true                  # held for two seconds
  engine_ticks r, 125
  assert_equal(-1, c.fading, "saved")
  assert_equal(-1, c.target[0])
  assert_includes read_written("user_controller_mappings.txt").to_s, "a:b0,start:b5"

  r = asking_runtime
  c = config_of r
  engine_ticks r, 1801                             # 30 s without any input
  assert_equal(-1, c.fading, "ignored")
  engine_ticks r, 95
  assert_equal nil, c.target
end

test "in the try-out view holding back reconfigures and Space saves" do
  r = asking_runtime
  c = config_of r
  22.times { c.next_part }
  press r, 6                                       # back
  c.next_part
  press r, 5                                       # start
  assert c.playing_around
  r.rawjoystick_button 7, 6, true
  engine_ticks r, 125
  assert !c.playing_around, "back held for 2 s starts again"
  assert_equal 0, c.current_part
  assert_equal [], c.bindings.compact
  r.rawjoystick_button 7, 6, false
  25.times { c.next_part }
  assert c.playing_around
  key r, SPACE
  assert_equal(-1, c.fading)
end
