# Accessibility entries: checking, sizing, the notification pace, activations,
# the hand-over in window points, and the emulation's keys.

A11Y_GAME = <<~RUBY
  $clicks = []
  def tick args
    a = args.outputs.a11y
    a[:title] = { a11y_text: "Main menu", a11y_trait: :label, x: 100, y: 600 }
    a[:start] = { a11y_text: "Start", a11y_trait: :button, x: 600, y: 300, w: 80, h: 40 }
    a[:quit] = { a11y_text: "Quit", a11y_trait: :button, x: 800, y: 300, w: 80, h: 40 }
    m = args.inputs.mouse
    $clicks << [:down, args.tick_count, m.x, m.y] if m.click
    $clicks << [:up, args.tick_count, m.x, m.y] if m.up
    $extra.each { |k, v| a[k] = v } if $extra
  end
RUBY

def drawn_a11ys r
  $drawn_a11ys = []
  draw = r.ffi_draw
  unless draw.respond_to?(:__a11y_spy__)
    class << draw
      def __a11y_spy__; end

      def draw_a11ys list
        $drawn_a11ys << list
      end
    end
  end
  $drawn_a11ys
end

test "inactive: entries are dropped and an empty list goes out every 30th tick" do
  r = booted_runtime A11Y_GAME
  drawn = drawn_a11ys r
  engine_ticks r, 61
  assert_equal [[], []], drawn.first(2)
  assert r.args.outputs.a11y.empty?
  assert r.args.outputs.a11y_processed.empty?
end

test "labels are measured, buttons kept, the list in window points" do
  r = booted_runtime A11Y_GAME
  r.a11y_enable!
  drawn = drawn_a11ys r
  engine_ticks_until(r, 40) { !drawn.empty? }
  p = r.args.outputs.a11y_processed
  w, h = r.calcstringbox("Main menu")
  assert_equal [100, 600 - h, w, h], [p["title"][:x], p["title"][:y], p["title"][:w], p["title"][:h]]
  assert_equal [600, 300, 80, 40], p["start"].values_at(:x, :y, :w, :h)
  list = drawn.last
  start = list.find { |e| e[:a11y_id] == "start" }
  assert_equal [600.0, 720 - 300 - 40.0, 80.0, 40.0], start.values_at(:x, :y, :w, :h)
  assert_equal "Start . Button.", start[:a11y_text]
  assert_equal ["title", "quit", "start"].sort, list.map { |e| e[:a11y_id] }.sort
  assert_equal list.sort { |a, b| a[:y] == b[:y] ? a[:x] <=> b[:x] : a[:y] <=> b[:y] }, list
  # A 1920 x 1080 HD window: points are 1.5 logical points.
  g = r.args.grid
  g.allscreen_w = 1280
  g.allscreen_h = 720
  g.allscreen_w_pt = 1920
  g.allscreen_offset_x = 0
  g.allscreen_offset_y = 0
  r.__a11y_hand_over__ r.args.outputs
  hd = drawn.last.find { |e| e[:a11y_id] == "start" }
  assert_equal [900.0, 570.0, 120.0, 60.0], hd.values_at(:x, :y, :w, :h)
end

test "invalid entries raise their message in development and are dropped" do
  r = booted_runtime A11Y_GAME
  r.a11y_enable!
  $extra = { bad: { a11y_text: "No height", a11y_trait: :button, x: 1, y: 1, w: 10 } }
  engine_ticks r, 2
  assert log_text.include?("* ERROR: A11y invalid for bad. ~:w~ and ~:h~ must be set for a ~:a11y_trait~ " \
                           "with value of ~:button~.\n"), log_text
  assert !r.args.outputs.a11y_processed.key?("bad")
  $extra = nil
end

test "notifications keep a reading pace, once per appearance" do
  r = booted_runtime A11Y_GAME
  r.a11y_enable!
  engine_ticks r, 2
  o = r.args.outputs
  $extra = { n1: { a11y_text: "one two three four", a11y_trait: :notification },
             n2: { a11y_text: "next", a11y_trait: :notification } }
  released = {}
  150.times do
    engine_ticks r, 1
    o.a11y_processed.each do |k, e|
      released[k] ||= Kernel.global_tick_count if e[:a11y_trait] == "notification"
    end
  end
  $extra = nil
  assert released["n1"] && released["n2"], released.inspect
  assert_equal 120, released["n2"] - released["n1"]
  # Kept in the outputs for many ticks, each was queued once.
  assert o.a11y_notification_queue.empty?
  assert !o.a11y_pending_notifications? || o.a11y_processed.any?
end

test "an activation clicks the button's centre 5 ticks later and releases 5 after; the emulation's keys" do
  r = booted_runtime A11Y_GAME
  r.a11y_enable!
  engine_ticks r, 3
  $clicks = []
  # A screen reader's activation.
  r.raw_event({ type: :a11y_activation_event, activated_id: "start",
                activated_global_at: Kernel.global_tick_count })
  at = Kernel.tick_count
  engine_ticks r, 14
  assert_equal [[:down, at + 5, 640.0, 320.0], [:up, at + 10, 640.0, 320.0]], $clicks
  # The emulation: I speaks the first in reading order, Right moves on.
  clear_log
  r.key_down_raw 105, 0 # i
  engine_ticks r, 2
  assert log_text.include?("\nMain menu"), log_text
  r.key_down_raw 1073741903, 0 # right
  engine_ticks r, 2
  assert log_text.include?("Start . Button."), log_text
  r.key_down_raw 8, 0 # backspace: no behaviour, no failure
  r.key_down_raw 109, 0 # m
  engine_ticks r, 2
  $clicks = []
  r.key_down_raw 13, 0 # enter
  at = Kernel.tick_count
  engine_ticks r, 14
  assert_equal [:down, :up], $clicks.map(&:first)
  assert_equal [640.0, 320.0], $clicks[0][2, 2]
  assert_equal 5, $clicks[1][1] - $clicks[0][1]
  outline = r.args.outputs.reserved.find { |p| p[:a] == 255 && p[:primitive_marker] == :border }
  r.a11y_disable!
  assert !r.a11y_enabled?
  # The focus outline around the activated button, 2 points outside it.
  assert outline, r.args.outputs.reserved.inspect
  assert_equal 598, outline[:x]
end

test "an activation holds the notification queue for 60 ticks; production drops bad entries quietly" do
  r = booted_runtime A11Y_GAME
  r.a11y_enable!
  engine_ticks r, 2
  o = r.args.outputs
  r.raw_event({ type: :a11y_activation_event, activated_id: "quit", activated_global_at: Kernel.global_tick_count })
  $extra = { said: { a11y_text: "Saved", a11y_trait: :notification } }
  engine_ticks r, 1
  activated_at = Kernel.global_tick_count
  released = nil
  80.times do
    engine_ticks r, 1
    released ||= Kernel.global_tick_count if o.a11y_processed.key?("said")
  end
  $extra = nil
  assert_equal 60, released - activated_at
  p = booted_runtime A11Y_GAME, production: true
  p.a11y_enable!
  $extra = { bad: { a11y_text: "No height", a11y_trait: :button, x: 1, y: 1, w: 10 } }
  engine_ticks p, 3
  $extra = nil
  assert !p.args.outputs.a11y_processed.key?("bad")
  assert p.args.outputs.a11y_processed.key?("start")
  assert !p.paused?
end
