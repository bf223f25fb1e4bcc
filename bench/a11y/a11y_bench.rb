# Prints the cost of the accessibility step, the HD variant table and the
# tweetcart pixel fill (mean and best over the runs). A release build gives
# the figures that matter.
def bench label, runs = 30
  times = []
  runs.times do
    t = Time.now
    yield
    times << (Time.now - t) * 1000.0
  end
  mean = times.sum / times.length
  __puts__ format("%-56s mean %8.3f ms  best %8.3f ms  (%d runs)", label, mean, times.min, runs)
end

test "accessibility, HD variants and tweetcart figures" do
  r = booted_runtime "def tick args; end"
  r.a11y_enable!
  entries = {}
  100.times { |i| entries["label_#{i}".to_sym] = { a11y_text: "Label number #{i}", a11y_trait: :label, x: i, y: 600 } }
  100.times { |i| entries["button_#{i}".to_sym] = { a11y_text: "Button #{i}", a11y_trait: :button, x: i * 10, y: 300, w: 80, h: 40 } }
  o = r.args.outputs
  bench("tick_a11y: 200 entries (100 labels measured once), handed over", 200) do
    entries.each { |k, v| o.a11y[k] = v }
    r.tick_a11y
  end
  f = FFI::File.new
  5000.times { |i| f.write "sprites/set#{(i / 2) % 50}/s#{i / 2}#{i.odd? ? '@200' : ''}.png", "x" }
  bench("get_texture_atlas over 5,000 files", 5) { r.get_texture_atlas "sprites" }
  __puts__ "  (#{r.get_texture_atlas('sprites').length} keys)"
  args = r.args
  args.state.tweetcart_state = { pallet_number: 8, render_method: :pixels }
  $tweetcart_palette ||= Zel::Tweetcart::PALETTE.map(&:dup)
  bench("tweetcart pixel fill (14,400 pixels)", 200) { Zel::Tweetcart.fill_pixels args }
end
