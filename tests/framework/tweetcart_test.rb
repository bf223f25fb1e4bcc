# Tweetcarts: one TICK block, the scene canvas, the palette and the helpers.

TWEET_GAME = <<~RUBY
  TICK do |args|
    bg! 10
    sld! 10, 20
    sld! 0, 0, [255, 0]
    sld! 1, 2, 3, 4, 5, 6, 7, 100
    $errors = []
    begin
      sld! 1, 2, 3
    rescue => e
      $errors << e.message
    end
    $color_attr = { color: 7 }.color
  end
RUBY

test "the helpers draw on the scene with their defaults" do
  r = booted_runtime TWEET_GAME
  engine_ticks r, 2
  o = r.args.outputs
  scene = o[:scene]
  assert_equal [160, 90], [scene.width, scene.height]
  assert_equal [10, 10, 10], o.background_color[0, 3]
  s = scene.sprites
  assert_equal({ x: 10, y: 20, w: 1, h: 1, r: 255, g: 255, b: 255, a: 255, path: :pixel }, s[0])
  assert_equal [255, 0, 0, 255], s[1].values_at(:r, :g, :b, :a)
  assert_equal [3, 4, 5, 6, 7, 100], s[2].values_at(:w, :h, :r, :g, :b, :a)
  assert_equal ["I don't know how to render [1, 2, 3] with reasonable defaults."], $errors
  assert_equal 7, $color_attr
  assert_equal [91, 110, 225], $tweetcart_palette[17]
  assert o.sprites.any? { |x| x[:path] == :scene && x[:w] == 1280 }
  assert_equal 0.5, $top_level.sin(30).round(12)
  assert_equal 0.5, $top_level.cos(60).round(12)
end

test "scene! scales by whole steps and centres; pixels fill before the block" do
  r = booted_runtime "TICK { |args| $s = scene!(100, 100) }"
  engine_ticks r, 2
  assert_equal [290, 10, 700, 700], $s.values_at(:x, :y, :w, :h)
  write_game_file "app/main.rb", "TICK { |args| $s = scene!(2000, 100) }"
  r2 = booted_runtime "TICK { |args| $s = scene!(2000, 100) }"
  engine_ticks r2, 2
  assert_equal 2000, $s[:w]
  r3 = booted_runtime <<~RUBY
    TICK do |args|
      pixels!
      color 40
      args.pixel_array(:pixels).pixels[0] = 12345 if tc > 1
    end
  RUBY
  engine_ticks r3, 3
  pa = r3.args.pixel_array(:pixels)
  assert_equal [160, 90, 14_400], [pa.width, pa.height, pa.pixels.length]
  assert_equal 12345, pa.pixels[0]
  # 40 wraps to colour 8: (251, 242, 54), opaque.
  assert_equal (54 << 16 | 242 << 8 | 251) - 16_777_216, pa.pixels[1]
  assert r3.args.outputs.primitives.any? { |x| x[:path] == :pixels }
end
