# Prints the cost of the layout grid's calls (mean and best over the runs,
# per call where a loop makes many). A release build gives the figures that
# matter.
def bench label, calls, runs = 30
  times = []
  runs.times do
    t = Time.now
    yield
    times << (Time.now - t) * 1_000_000.0 / calls
  end
  mean = times.sum / times.length
  __puts__ format("%-52s mean %9.3f µs  best %9.3f µs  (per call, %d runs)", label, mean, times.min, runs)
end

OPTIONS = [
  { row: 2, col: 5 }, { row: 1, col: 3, w: 3, h: 2 }, { row: 0, col: [2, 0] },
  { row_from_bottom: 1, col_from_right: 2, origin: :bottom_right },
  { row: 3, col: 4, safe_area: false, include_row_gutter: true, include_col_gutter: true },
  { row: 5, col: 1, dx: 3, dy: -2, merge: { path: "sprites/button.png" } },
]

test "layout figures" do
  booted_runtime "def tick args\nend\n"
  l = $layout
  bench("rect: 1,000 calls, mixed options", 1000) do
    i = 0
    while i < 1000
      l.rect(OPTIONS[i % 6])
      i += 1
    end
  end
  bench("rect(row: 2, col: 5, w: 3) with keywords: 1,000 calls", 1000) do
    i = 0
    while i < 1000
      l.rect(row: 2, col: 5, w: 3)
      i += 1
    end
  end
  bench("Layout.rect (class-level): 1,000 calls", 1000) do
    i = 0
    while i < 1000
      Layout.rect(row: 2, col: 5)
      i += 1
    end
  end
  bench("to_layout_col: 1,000 calls", 1000) do
    i = 0
    while i < 1000
      (i % 24).to_layout_col
      i += 1
    end
  end
  items = (0...100).map { |i| { text: "item #{i}" } }
  bench("rects of 100 items", 1) { l.rects items }
  bench("debug_primitives rebuilt", 2, 10) do
    l.debug_primitives(invert_colors: true)
    l.debug_primitives(invert_colors: false)
  end
  bench("debug_primitives cached", 1000) do
    i = 0
    while i < 1000
      l.debug_primitives
      i += 1
    end
  end
end
