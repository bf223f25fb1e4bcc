# Input recording and replay inside the interpreter: what a recording
# writes, that a replay reproduces every tick, hand-written files, refused
# files, and the replay's rules.

RECORDED_GAME = <<~RUBY
  $lines = []
  def tick args
    kb = args.inputs.keyboard
    m = args.inputs.mouse
    $lines << [args.tick_count, rand(1_000_000), kb.key_down.truthy_keys, kb.key_held.truthy_keys,
               args.inputs.text.dup, m.x, m.y, m.click ? 1 : 0, m.wheel ? [m.wheel.x, m.wheel.y] : nil].inspect
  end
RUBY

def replay_file r, name
  r.read_file name
end

def play_inputs r
  r.key_down_raw 100, 0
  engine_ticks r, 1
  r.key_up_raw 100, 0
  r.textinput "x"
  r.textinput ","
  r.textinput "[y]\""
  engine_ticks r, 2
  r.mouse_move 40, 50
  r.mouse_button_pressed 1
  engine_ticks r, 1
  r.mouse_button_up 1
  r.mouse_wheel 0, 1.5, false
  engine_ticks r, 3
end

test "a recording writes literal entries and its replay reproduces every tick" do
  r = booted_runtime RECORDED_GAME
  engine_ticks r, 2
  assert r.start_recording(7)
  $lines = []
  engine_ticks r, 2
  play_inputs r
  engine_ticks r, 1
  assert_equal "bug.txt", r.stop_recording("bug.txt")
  recorded = $lines
  text = replay_file r, "bug.txt"
  assert_equal text, replay_file(r, "last_replay.txt")
  lines = text.split("\n")
  # The last game tick before the save.
  assert_equal ["replay_version 2.1", "stopped_at #{recorded.length - 1}", "seed 7"], lines[0, 3]
  assert lines[3].start_with?("recorded_at "), lines[3]
  assert_equal "scripts #{$recording.scripts_fingerprint}", lines[4]
  entries = lines[5..-1]
  assert entries[0].start_with?("[:key_down_raw, 100, 0, 2, 1, "), entries[0]
  assert entries.include?(entries.find { |l| l.start_with? "[:textinput, \",\", nil, 1, " }), entries.inspect
  assert entries.any? { |l| l.start_with? "[:textinput, \"[y]\\\"\", nil, 1, " }, entries.inspect
  assert entries.any? { |l| l.start_with? "[:mouse_wheel, 0, 1.5, false, 3, " }, entries.inspect
  # The replay: same seed, same inputs in the same ticks. Live input is
  # ignored meanwhile.
  $lines = []
  assert r.start_replay("bug.txt")
  r.key_down_raw 120, 0
  r.textinput "live"
  engine_ticks_until(r, 200) { !r.recording.is_replaying? }
  replayed = $lines
  stopped_at = lines[1].split(" ").last.to_i
  assert replayed.length >= stopped_at - 1, "#{replayed.length} ticks replayed"
  assert_equal recorded[0, stopped_at - 1], replayed[0, stopped_at - 1]
  assert r.recording.replay_completed_successfully?
  assert_equal nil, $replay_data
end

def hand_written_replay r, name, version, entries, stopped_at: 30, seed: 3
  text = "replay_version #{version}\nstopped_at #{stopped_at}\nseed #{seed}\nrecorded_at today\n" +
         entries.join("\n") + "\n"
  write_game_file name, text
end

test "hand-written files: exact values, whole texts, the tick after the one recorded" do
  r = booted_runtime <<~RUBY
    $seen = []
    def tick args
      kb = args.inputs.keyboard
      $seen << [args.tick_count, :down, kb.key_down.raw_key] if kb.key_down.raw_key
      $seen << [args.tick_count, :text, args.inputs.text.dup] unless args.inputs.text.empty?
      $seen << [args.tick_count, :scan, kb.key_down.truthy_keys] if kb.key_down.truthy_keys.include?(:w)
    end
  RUBY
  engine_ticks r, 2
  hand_written_replay r, "hand.txt", "2.1",
                      ['[:key_down_raw, 100, 0, 2, 1, 10]', '[:textinput, "a,b", nil, 1, 2, 12]',
                       '[:textinput, "[x]", nil, 1, 3, 12]', '[:textinput, "say \\"hi\\"", nil, 1, 4, 13]']
  assert r.start_replay("hand.txt")
  engine_ticks_until(r, 100) { !r.recording.is_replaying? }
  down = $seen.find { |s| s[1] == :down }
  assert_equal [11, :down, 100], down
  assert down[2].is_a?(Integer)
  assert_equal [13, :text, ["a,b", "[x]"]], $seen.find { |s| s[1] == :text }
  assert_equal [14, :text, ["say \"hi\""]], $seen.select { |s| s[1] == :text }[1]
  # Version 2.0: key 119 also sends scan code 26.
  $seen = []
  hand_written_replay r, "old.txt", "2.0", ['[:key_down_raw, 119, 0, 2, 1, 5]']
  engine_ticks r, 10
  assert r.start_replay("old.txt")
  engine_ticks_until(r, 100) { !r.recording.is_replaying? }
  data_entries = $seen.select { |s| s[1] == :down }
  assert_equal [[6, :down, 119]], data_entries
  parsed = r.recording.parse_replay("old.txt", r.read_file("old.txt"))[:input_history][5]
  assert_equal [[:key_down_raw, 119], [:scancode_down_raw, 26]], parsed.map { |e| [e[:name], e[:value_1]] }
end

test "refused files start nothing and say why" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 2
  hand_written_replay r, "v1.txt", "1.0", []
  e = assert_raises(RuntimeError) { r.start_replay "v1.txt" }
  assert_equal "The replay file v1.txt is not compatible with this version of Orvane Zel. " \
               "Please recreate the replay (sorry).", e.message
  hand_written_replay r, "five.txt", "2.1", ['[:key_down_raw, 100, 0, 1, 10]']
  e = assert_raises(RuntimeError) { r.start_replay "five.txt" }
  assert_equal "Unable able to parse replay entry [:key_down_raw, 100, 0, 1, 10]. Expected 6 or 7 values.",
               e.message
  hand_written_replay r, "wheel.txt", "2.1", ['[:mouse_wheel, 0, 1, 1, 10]']
  e = assert_raises(RuntimeError) { r.start_replay "wheel.txt" }
  assert_equal "Unable to parse replay entry [:mouse_wheel, 0, 1, 1, 10]. Expected 6 or 7 values for mouse_wheel.",
               e.message
  hand_written_replay r, "junk.txt", "2.1", ['whatever']
  e = assert_raises(RuntimeError) { r.start_replay "junk.txt" }
  assert_equal "Replay data seems corrupt. I don't know how to parse whatever.", e.message
  assert_equal nil, $replay_data
  assert_equal nil, r.recording.replay_started_at
  assert !r.recording.is_replaying?
  assert_equal false, r.start_replay("missing.txt")
end

test "a replay file from someone else can only replay inputs" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 2
  main = r.read_file("app/main.rb")
  header = "replay_version 2.1\nstopped_at 30\nseed 3\n"
  [[header + "[:write_file, \"app/main.rb\", nil, 1, 1, 3]\n",
    "line 4: :write_file is not an input a recording holds"],
   [header + "[:serialize_state, \"victim.txt\", nil, 1, 1, 3]\n",
    "line 4: :serialize_state is not an input a recording holds"],
   [header + "[:key_down_raw, 100, 0, 1, 1, 3]\n", "line 4: key_down_raw takes 2 value(s), not 1"],
   [header + "[:key_down_raw, \"a\", 0, 2, 1, 3]\n", "line 4: value 1 of key_down_raw must be an Integer"],
   [header + "[:textinput, 5, nil, 1, 1, 3]\n", "line 4: value 1 of textinput must be a String"],
   [header + "[:mouse_move, 1, nil, 2, 1, 3]\n", "line 4: value 2 of mouse_move must be a number"],
   [header + "[:window_mouse_focus_changed, 1, nil, 1, 1, 3]\n",
    "line 4: value 1 of window_mouse_focus_changed must be true or false"],
   [header + "[:key_up_raw, 100, 0, 2, 1, -3]\n", "line 4: the order and the tick must not be negative"],
   ["replay_version 2.1\nstopped_at 30\n[:key_down_raw, 100, 0, 2, 1, 3]\n", "it has no seed line"],
   ["replay_version 2.1\nseed 3\n", "it has no stopped_at line"],
   ["replay_version 2.1\nstopped_at soon\nseed 3\n", "line 2: stopped_at must be a whole number of at most 18 digits"],
   [header + "seed 4\n", "line 4: a second seed line"]].each do |text, why|
    write_game_file "bad.txt", text
    e = assert_raises(RuntimeError) { r.start_replay "bad.txt" }
    assert_equal "The replay file bad.txt cannot be replayed: #{why}.", e.message
  end
  assert_equal nil, $replay_data
  assert !r.recording.is_replaying?
  assert_equal main, r.read_file("app/main.rb")
  assert_equal nil, r.read_file("victim.txt")
end

test "replay speed, restarts within five ticks, and the recorder's refusals" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 2
  hand_written_replay r, "long.txt", "2.1", [], stopped_at: 600
  assert $replay.start("long.txt", speed: 100)
  before = Kernel.global_tick_count
  engine_ticks r, 1
  assert_equal 60, Kernel.global_tick_count - before
  assert_equal 60, r.simulation_speed
  $replay.stop
  assert_equal 1, r.simulation_speed
  assert_equal nil, r.recording.start_replay("long.txt")
  assert !r.recording.is_replaying?
  engine_ticks r, 6
  assert r.recording.start_replay("long.txt")
  r.recording.stop_replay
  # Recording needs a seed and no replay; stopping needs a name.
  clear_log
  assert_equal nil, r.recording.start_recording
  assert_equal "$recording.start rng_seed: 100", r.console.prompt_text
  assert r.recording.start_recording(5)
  assert_equal nil, r.recording.start_recording(5)
  assert_equal nil, r.recording.stop_recording
  assert log_text.include?("To please specify a file name when calling:"), log_text
  r.recording.cancel
  assert !r.recording.is_recording?
  # A directory is no file to save to: the recording goes on.
  assert r.recording.start_recording(5)
  FFI::File.new.write "adir/x.txt", "x"
  assert_raises(RuntimeError) { r.recording.stop_recording "adir" }
  assert r.recording.is_recording?
end

test "reset_and_replay waits for the first second and refuses to run inside tick" do
  r = booted_runtime "def tick args; $zel.reset_and_replay 'x.txt' if args.tick_count == 3; end"
  assert_equal nil, r.reset_and_replay("x.txt")
  engine_ticks r, 5
  assert log_text.include?("* ERROR: Can't call reset_and_replay inside tick."), log_text
end

test "the console's toggle key and its text stay out of a recording, and stopped_at is its tick" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 2
  assert r.start_recording(9)
  engine_ticks r, 3
  r.key_down_raw 100, 0
  engine_ticks r, 2
  pressed_at = Kernel.tick_count
  # As the engine sends a key: its code, its scan code, the text it types.
  r.key_down_raw 96, 0 # backtick
  r.scancode_down_raw 53, 0
  r.textinput "`"
  r.key_up_raw 96, 0
  r.scancode_up_raw 53, 0
  engine_ticks r, 4
  assert r.stop_recording("toggle.txt")
  lines = r.read_file("toggle.txt").split("\n")
  assert_equal "stopped_at #{pressed_at}", lines[1]
  assert_equal 1, lines[5..-1].length, lines.inspect
  assert lines[5].start_with?("[:key_down_raw, 100, 0, 2, 1, "), lines[5]
  # Enter as the very first input is left out too.
  assert r.start_recording(9)
  engine_ticks r, 1
  r.key_down_raw 13, 0
  r.key_down_raw 100, 0
  engine_ticks r, 1
  assert r.stop_recording("enter.txt")
  entries = r.read_file("enter.txt").split("\n")[5..-1]
  assert_equal 1, entries.length, entries.inspect
  assert entries[0].start_with?("[:key_down_raw, 100, "), entries[0]
end
