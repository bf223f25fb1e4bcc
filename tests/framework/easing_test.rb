# Easing: the definition chain, the named curves, splines and the keyword
# forms, with the mended edges (zero-length windows, exact ends, flip, only
# Easing's own functions as Symbols).

test "the definition chain over the named curves" do
  make_runtime
  Kernel.tick_count = 0
  cases = [
    [[0, 30, 60, :identity], 0.5],
    [[0, 90, 60, :identity], 1.0],
    [[0, -10, 60, :identity], 0.0],
    [[0, 30, 60], 0.5],
    [[0, 30, 60, :flip, :quad], 0.25],
    [[0, 30, 60, [:quad, [:flip]]], 0.75],
    [[0, 30, 60, :smooth_stop_quad], 0.75],
    [[0, 30, 60, :cube], 0.125],
    [[0, 30, 60, ->(x, s, d) { x * 2 }], 1.0],
  ]
  cases.each { |args, want| assert_close want, Easing.ease(*args), args.inspect }
  assert_close 0.03125, Easing.quint(0.5)
  assert_close 0.9375, Easing.smooth_stop_quart(0.5)
  # Zero-length windows: the start value before, the end value from the end on.
  assert_equal 0.0, Easing.ease(10, 9, 0, :identity)
  assert_equal 1.0, Easing.ease(10, 10, 0, :identity)
  e = assert_raises(RuntimeError) { Easing.ease(0, 30, 60, 5) }
  assert_equal "* ERROR:\nI don't know how to execute easing function with definition 5.\n\n", e.message
  # Only Easing's own functions: a Symbol never runs another method.
  assert_raises(RuntimeError) { Easing.ease(0, 30, 60, :exit) }
  assert_raises(RuntimeError) { Easing.ease(0, 30, 60, :ease) }
  def Easing.halfway x
    0.5
  end
  assert_close 0.5, Easing.ease(0, 1, 60, :halfway)
  assert_equal 1, log_text.split("\n").count { |l| l.include? "consider using Easing.smooth_" }
end

test "splines: segments in turn, the first value before, the last after" do
  spline = [[0, 0.25, 0.75, 1.0], [1.0, 0.75, 0.25, 0]]
  assert_close 1.0, Easing.ease_spline(0, 30, 60, spline), "the second segment at local 0"
  assert_close 0.5, Easing.ease_spline(0, 15, 60, spline)
  assert_equal 0, Easing.ease_spline(0, -5, 60, spline)
  assert_equal 0, Easing.spline(0, 60, 60, spline)
  assert_raises(ArgumentError) { Easing.ease_spline(0, 5, 60, []) }
  assert_close 0.5, Geometry.cubic_bezier(0.5, 0, 0.25, 0.75, 1.0)
end

test "keyword forms: exact ends, flips that stay in range, time windows" do
  Kernel.tick_count = 0
  assert_close 25.0, Easing.smooth_start(initial: 0, final: 100, perc: 0.5, power: 2)
  assert_close 75.0, Easing.smooth_stop(initial: 0, final: 100, perc: 0.5, power: 2)
  assert_close 50.0, Easing.smooth_step(initial: 0, final: 100, perc: 0.5, power: 2)
  assert_close 75.0, Easing.smooth_start(initial: 0, final: 100, perc: 0.5, power: 2, flip: true)
  assert_equal 0.7, Easing.smooth_start(initial: 0.1, final: 0.7, perc: 1)
  assert_close 0.5, Easing.smooth_start(start_at: 10, duration: 20, tick_count: 20)
  assert_equal 0, Easing.smooth_start(start_at: 10, duration: 20, tick_count: 5)
  assert_equal 1, Easing.smooth_start(start_at: 10, duration: 20, tick_count: 40)
  assert_equal 1, Easing.smooth_stop(start_at: 10, end_at: 10, tick_count: 10)
  assert_equal 0, Easing.smooth_stop(start_at: 10, end_at: 10, tick_count: 9)
  assert_close 150.0, Easing.smooth_start(initial: 100, final: 200, start_at: 0, duration: 10,
                                          tick_count: 5)
end

test "numbers as start ticks: ease, ease_extended, global_ease and ease_spline" do
  Kernel.tick_count = 30
  Kernel.global_tick_count = 45
  spline = [[0, 0.25, 0.75, 1.0], [1.0, 0.75, 0.25, 0]]
  assert_close 0.25, 0.ease(60, :flip, :quad)
  assert_close 0.5, 0.ease(60)
  assert_close 0.5, 10.ease_extended(50, 0, 1, :identity)
  assert_close 0.75, 0.global_ease(60, :identity)
  assert_close 1.0, 0.ease_spline(60, spline)
  assert_close 0.5, 15.ease_spline(60, spline)
ensure
  Kernel.tick_count = -1
  Kernel.global_tick_count = -1
end
