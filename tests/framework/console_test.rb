# The developer console without a window: commands, locals, repeats, history,
# the slide, its own failures; notifications, backups, benchmarks and the
# auto-tests.

def run_command console, text
  console.prompt.text = text
  console.eval_the_set_command
end

def opened_console r
  r.console.show
  engine_ticks r, 61
  r.console
end

test "commands keep their locals, show results and exceptions, and repeat as counts" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  run_command c, "x = 5"
  run_command c, "x + 1"
  run_command c, "[args.class, zel.equal?($zel)]"
  run_command c, "nil"
  run_command c, ":console_silent_eval"
  tail = c.log.last(9)
  assert_equal ["-> x = 5", "=> 5", "-> x + 1", "=> 6", "-> [args.class, zel.equal?($zel)]",
                "=> [Zel::Args, true]", "-> nil", "=> nil", "-> :console_silent_eval"], tail
  # A typo and a runaway recursion are not StandardErrors: the console
  # reports them and keeps working.
  run_command c, "1 +"
  assert c.log.any? { |l| l.start_with? "* EXCEPTION: syntax error" }, c.log.inspect
  assert c.last_command_errored
  run_command c, "def deep n; deep n + 1; end; deep 0"
  assert c.log.last.start_with?("* EXCEPTION:"), c.log.last
  run_command c, "x * 2"
  assert_equal "=> 10", c.log.last
  refute c.last_command_errored
  # The same failing command twice: its error once, counted.
  run_command c, "raise 'boom'"
  run_command c, "raise 'boom'"
  run_command c, "raise 'boom'"
  assert_equal ["-> raise 'boom'", "* EXCEPTION: boom (3)"], c.log.last(2)
  run_command c, "orvane-publish --platform=linux"
  assert_includes c.log.join("\n"), "The orvane-publish\ncommand must be run from your terminal"
  refute r.quit_requested?
  run_command c, ":q"
  assert r.quit_requested?
end

test "commands and their answers go to the log, not twice to the console" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  run_command c, "6 * 7"
  run_command c, "raise 'nope'"
  lines = TestSupport.log_lines
  assert lines.any? { |l| l.include?("[Console] -> 6 * 7") && l.include?("=> 42") }, lines.inspect
  assert lines.any? { |l| l.include?("[Console] -> raise 'nope'") }, lines.inspect
  assert_equal 1, c.log.count { |l| l == "-> 6 * 7" }
end

test "commands run at the game's top level: a method defined there is the game's" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  run_command c, "def console_made; 42; end"
  assert_equal "=> :console_made", c.log.last
  run_command c, "console_made + 1"
  assert_equal "=> 43", c.log.last
  run_command c, "self.to_s"
  assert_equal "=> \"main\"", c.log.last
  assert_equal 42, $top_level.__send__(:console_made)
ensure
  Object.class_eval { remove_method :console_made if method_defined?(:console_made) }
end

test "the prompt edits whole characters and shows results as text" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  pr = c.prompt
  pr.clear
  pr.insert "aé€"
  pr.backspace
  assert_equal "aé", pr.current_input_str
  pr.left
  assert_equal 1, pr.cursor
  pr.insert "b"
  pr.right
  pr.insert "c"
  assert_equal "abéc", pr.current_input_str
  pr.home
  pr.right
  pr.right
  pr.delete
  assert_equal "abc", pr.current_input_str
  run_command c, "'café'"
  assert_equal "=> \"café\"", c.log.last
  run_command c, "[\"\\xff\"]"
  assert_equal "=> [\"\\xff\"]", c.log.last
end

test "a command the engine offered and nobody ran is gone when the console closes" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  c.set_command_silent "$zel.reset seed: 3"
  c.hide
  assert_equal "", c.prompt.current_input_str
  c.show
  c.set_command_silent "$zel.reset seed: 3"
  c.prompt.insert " # mine"
  c.hide
  assert_equal "$zel.reset seed: 3 # mine", c.prompt.current_input_str
end

test "history is newest first without duplicates, saved after each command, and read back" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  ["a = 1", "b = 2", "a = 1", "   ", "puts 'two\nlines'"].each { |t| run_command c, t }
  assert_equal ["puts 'two\nlines'", "a = 1", "b = 2"], c.history.first(3)
  # One line appended per command, oldest first after the marker line.
  assert_equal "# console history, oldest first\na = 1\nb = 2\na = 1\nputs 'two\\nlines'\n",
               read_written("logs/console_history.txt")
  c2 = Zel::Console.new
  c2.load_history
  assert_equal c.history, c2.history
  # Up walks back, Down returns to the unfinished input.
  c2.prompt.text = "unfinished"
  c2.prompt.older c2.history
  c2.prompt.older c2.history
  assert_equal "a = 1", c2.prompt_text
  c2.prompt.newer c2.history
  c2.prompt.newer c2.history
  assert_equal "unfinished", c2.prompt_text
end

test "a full history trims itself and the console keeps working" do
  r = booted_runtime "def tick args; end"
  c = opened_console r
  c.max_history = 3
  (1..7).each { |i| run_command c, "v#{i} = #{i}" }
  assert c.enabled?
  assert_equal ["v7 = 7", "v6 = 6", "v5 = 5"], c.history
  # Six lines are twice what it keeps: the seventh command wrote it anew.
  assert_equal "# console history, oldest first\nv5 = 5\nv6 = 6\nv7 = 7\n",
               read_written("logs/console_history.txt")
  run_command c, "v8 = 8"
  assert_equal "=> 8", c.log.last
  # A history written newest first, as it once was, still reads.
  r.ffi_file.write_root "logs/console_history.txt", "newest = 1\nolder = 2\nnewest = 1\n"
  c2 = Zel::Console.new
  c2.load_history
  assert_equal ["newest = 1", "older = 2"], c2.history
end

test "the slide counts engine ticks, so it opens while the game is paused" do
  r = booted_runtime <<~RUBY
    def tick args
      raise "stop" if args.tick_count == 3
    end
  RUBY
  engine_ticks r, 5
  assert r.paused?
  c = r.console
  assert c.visible?
  assert c.slide < 0.5
  engine_ticks r, 60
  assert_close 1.0, c.slide
  assert r.args.outputs.reserved.any? { |p| p.is_a?(Hash) && p[:text] == "> $zel.reset seed: #{r.rng_seed}" }
end

test "the console's own failure disables it and the game goes on" do
  r = booted_runtime <<~RUBY
    $ticks = 0
    def tick args
      $ticks += 1
    end
  RUBY
  c = opened_console r
  def c.render args, position
    raise "drawing failed"
  end
  before = $ticks
  engine_ticks r, 3
  assert_includes log_text, Zel::Console::FATAL_TEXT
  refute c.enabled?
  refute c.visible?
  assert $ticks > before
end

test "log lines: levels clamped, lines split, the oldest dropped beyond the cap" do
  c = Zel::Console.new
  c.max_log_lines = 5
  c.add_text "a\nb", 9
  c.add_text "c", nil
  c.add_text "d", -7
  assert_equal ["Console ready.", "a", "b", "c", "d"], c.log
  assert_equal [2, 5, 5, 2, -1], c.log_levels
  c.add_text "e"
  assert_equal ["a", "b", "c", "d", "e"], c.log
  c.add_text "e"
  assert_equal "e (2)", c.log.last
end

test "notifications draw a bar and fade; none in production" do
  r = booted_runtime "def tick args; end"
  r.notify! "hello there", 100
  engine_ticks r, 40
  bar = r.args.outputs.reserved.find { |p| p.is_a?(Hash) && p[:primitive_marker] == :solid }
  label = r.args.outputs.reserved.find { |p| p.is_a?(Hash) && p[:text] == "hello there" }
  assert bar && label, r.args.outputs.reserved.inspect
  assert_equal [0, 0, 0, 255], [bar[:r], bar[:g], bar[:b], bar[:a]]
  assert_equal [255, 255, 255], [label[:r], label[:g], label[:b]]
  engine_ticks r, 70
  assert_equal nil, r.notification_message
  assert r.args.outputs.reserved.empty?
  p = booted_runtime "def tick args; end", production: true
  p.notify! "hidden", 100
  engine_ticks p, 5
  assert p.args.outputs.reserved.empty?
end

test "a production build keeps the console closed unless the game enables it" do
  r = booted_runtime "def tick args; end", production: true
  r.console.show
  refute r.console.visible?
  r.enable_console!
  r.console.show
  assert r.console.visible?
end

test "backups: a latest copy, a dated archive copy per save, and the changes list" do
  r = booted_runtime "def tick args; end"
  # Each game's own folder: games run from one engine folder share its
  # write directory.
  dir = Zel::Backup.dir
  assert_equal "tmp/src_backup/#{r.ffi_misc.cvar_get('game_metadata.gameid')}", dir
  write_game_file "app/a_b.rb", "A_B = 1\n"
  write_game_file "app/a/b.rb", "A_SLASH_B = 1\n"
  2.times { Zel::Backup.backup_create "app/a_b.rb", ffi_file: r.ffi_file, production: false }
  Zel::Backup.backup_create "app/a/b.rb", ffi_file: r.ffi_file, production: false
  assert_equal "A_B = 1\n", read_written("#{dir}/src_backup_app_sa_ub.rb")
  assert_equal "A_SLASH_B = 1\n", read_written("#{dir}/src_backup_app_sa_sb.rb")
  changes = read_written("#{dir}/src_backup_changes.txt").split("\n")
  assert_equal 2, changes.length
  assert changes[0].start_with?("#{dir}/src_backup_app_sa_ub.rb, "), changes[0]
  assert changes[0].end_with?(", app/a_b.rb"), changes[0]
  t = Time.now
  day = format("%04d-%02d-%02d", t.year, t.month, t.day)
  archived = r.ffi_file.list("#{dir}/archived/#{day}")
  assert_equal 3, archived.length, archived.inspect
  assert_equal "x_3C_3E", Zel::Backup.mangle("x<>")
  Zel::Backup.backup_create "app/other.rb", ffi_file: r.ffi_file, production: true
  assert_equal nil, read_written("#{dir}/src_backup_app_sother.rb")
end

test "benchmarks name the winner, or say what is missing" do
  r = booted_runtime "def tick args; end"
  text = r.benchmark iterations: 300, fast: -> { 1 }, slow: -> { 300.times { |i| i * i } }
  assert_includes text, "* BENCHMARK WINNER: fast"
  assert_includes text, "** Iterations: 300"
  assert_includes text, "*** slow: total: "
  assert_includes log_text, "* BENCHMARK WINNER: fast"
  single = r.benchmark iterations: 2, only: -> { 1 }
  assert single.start_with?("\n* BENCHMARK WINNER: only completed in "), single
  timed = r.benchmark seconds: 0.05, fast: -> { 1 }, slow: -> { 300.times { |i| i * i } }
  assert_includes timed, "** Most Completed: fast"
  assert_includes log_text, "the game waits"
  e = assert_raises(RuntimeError) { r.benchmark fast: -> { 1 } }
  assert e.message.start_with?("* ERROR:\nRuntime#benchmark must be given either ~iterations~ or ~seconds~\n")
end

test "smooth_stop resolves a percentage or a time window, and says what it needs" do
  assert_close 75.0, Easing.smooth_stop(initial: 0, final: 100, perc: 0.5, power: 2)
  assert_close 25.0, Easing.smooth_start(initial: 0, final: 100, perc: 0.5, power: 2)
  assert_close 50.0, Easing.smooth_step(initial: 0, final: 100, perc: 0.5, power: 2)
  assert_close 0.5, Easing.smooth_start(start_at: 10, duration: 20, tick_count: 20)
  assert_equal 0, Easing.smooth_start(start_at: 10, duration: 20, tick_count: 5)
  assert_equal 1, Easing.smooth_start(start_at: 10, duration: 20, tick_count: 40)
  e = assert_raises(RuntimeError) { Easing.smooth_start(initial: 0, final: 1) }
  assert e.message.start_with?("* ERROR: Easing::smooth_start failed to resolve parameters.\n")
  assert_includes e.message, "perc: REQUIRED"
end

test "a toggle key on a disabled console says so once, as a notification" do
  r = booted_runtime "def tick args; end"
  r.disable_console!
  kb = r.args.inputs.keyboard
  2.times do
    kb.key_down.set :backtick
    r.console.tick r.args
    kb.clear
  end
  refute r.console.visible?
  assert_equal Zel::Console::DISABLED_TEXT, r.notification_message
  assert_equal 1, log_text.split("\n").count { |l| l.include? Zel::Console::DISABLED_TEXT }
end
