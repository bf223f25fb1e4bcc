# The layout grid: the edge cases as one table, a generated table of options
# against a small model of the formulas in both orientations, flows, groups,
# points, offsets, the shortcuts, class-level calls, and the mended faults
# (stale caches, the size during a turn, an origin moved this tick, keywords
# through Layout., flows running off the grid).

def landscape_layout
  Zel::Layout.new(1280, 720, 16, 9, :landscape)
end

def portrait_layout
  Zel::Layout.new(720, 1280, 9, 16, :portrait)
end

def pick r, *keys
  keys.map { |k| r[k] }
end

test "the edge cases" do
  l = landscape_layout
  cases = [
    [{ row: 0, col: 0 }, [:x, :y, :w, :h, :center_x, :center_y], [18, 622, 48, 48, 42, 646]],
    [{ row: 0, col: 0, w: 24, h: 12 }, [:x, :y, :w, :h], [18, 50, 1244, 620]],
    [{ row: 0, col: 0, w: 24, h: 12, include_row_gutter: true, include_col_gutter: true },
     [:x, :y, :w, :h], [14, 46, 1252, 628]],
    [{ row: 0, col: 0, origin: :bottom_left }, [:x, :y], [18, 50]],
    [{ row: 11, col: 23 }, [:x, :y], [1214, 50]],
    [{ row: 0, col: 0, safe_area: false }, [:x, :y], [4, 668]],
    [{ col: [2, 0] }, [:x, :w], [18 + 52 * 2, 1140]],
    [{ col: [2, -1] }, [:w], [1140 - 52]],
    [{ w: 0 }, [:w], [0]],
    [{ row: 0, col: 0, dx: 3, dy: -2 }, [:x, :y], [21, 620]],
  ]
  cases.each do |opts, keys, want|
    assert_equal want, pick(l.rect(**opts), *keys), opts.inspect
    assert_equal want, pick(l.rect(opts), *keys), "as a Hash: #{opts.inspect}"
  end
  assert_equal({ x: 42, y: 646 }, l.rect(row: 0, col: 0)[:center])
  assert_equal 6.0, l.calc_col_offset(count: 4, w: 3)
  p = portrait_layout
  assert_equal [24, 12, 50, 1214], [p.row_count, p.col_count, *pick(p.rect(row: 0, col: 0), :x, :y)]
  flow = l.rects (0...30).to_a
  assert_equal 24, flow.count { |r| r[:layout][:row] == 0 }
  assert_equal [1, 0], pick(flow[24][:layout], :row, :col)
  assert_equal 29, flow[29][:item]
  # The merge wins.
  assert_equal 7, l.rect(row: 0, merge: { x: 7, path: "a.png" })[:x]
end

# The formulas again, written from the table of margins, for the generated
# cases.
def model_rect orientation, o
  portrait = orientation == :portrait
  cw, ch = portrait ? [720, 1280] : [1280, 720]
  gl, _gr, gt, _gb, rows, cols = portrait ? [50, 50, 15, 15, 24, 12] : [18, 18, 47, 52, 12, 24]
  row = o[:row] || 0
  col = o[:col] || 0
  w = o[:w] || 1
  h = o[:h] || 1
  if row.is_a? Array
    to = row[1] <= 0 ? row[1] - 1 + rows : row[1]
    h = to - row[0] + 1
    row = row[0]
  end
  if col.is_a? Array
    to = col[1] <= 0 ? col[1] - 1 + cols : col[1]
    w = to - col[0] + 1
    col = col[0]
  end
  row = rows - 1 - o[:row_from_bottom] if o[:row_from_bottom]
  col = cols - 1 - o[:col_from_right] if o[:col_from_right]
  h = [h, o[:max_height]].min if o[:max_height]
  w = [w, o[:max_width]].min if o[:max_width]
  origin = o[:origin] || :top_left
  row = rows - row - h if origin == :bottom_left || origin == :bottom_right
  col = cols - col - w if origin == :top_right || origin == :bottom_right
  x = gl + 52 * col + (o[:dx] || 0)
  y = ch - gt - 52 * (row + h) + 1 + (o[:dy] || 0)
  rw = 52 * w - 4
  rh = 52 * h - 4
  if o[:safe_area] == false
    # Offsets: the whole grid's size against the canvas.
    side_dx = (cw - (52 * cols - 4)).div(2) - 4
    bottom_dy = (ch - (52 * rows - 4)).div(2) - 4
    case origin
    when :bottom_left then x += -gl + 4; y -= bottom_dy
    when :bottom_right then x += side_dx; y -= bottom_dy
    when :top_right then x += side_dx; y += gt - 1
    else x += -gl + 4; y += gt - 1
    end
  end
  if o[:include_col_gutter]
    x -= 4
    rw += 8
  end
  if o[:include_row_gutter]
    y -= 4
    rh += 8
  end
  [x, y, [rw, 0].max, [rh, 0].max]
end

test "generated options in both orientations agree with the model" do
  r = Random.new(11)
  [[:landscape, landscape_layout], [:portrait, portrait_layout]].each do |orientation, l|
    rows = l.row_count
    cols = l.col_count
    300.times do |i|
      o = {}
      o[:row] = r.rand(2) == 0 ? r.rand(rows) : [r.rand(rows / 2), r.rand(rows) - rows / 2 + 1] if r.rand(3) > 0
      o[:col] = r.rand(2) == 0 ? r.rand(cols) : [r.rand(cols / 2), r.rand(cols) - cols / 2 + 1] if r.rand(3) > 0
      o[:w] = r.rand(4) if r.rand(2) == 0
      o[:h] = r.rand(4) if r.rand(2) == 0
      o[:row_from_bottom] = r.rand(rows) if r.rand(6) == 0
      o[:col_from_right] = r.rand(cols) if r.rand(6) == 0
      o[:max_width] = r.rand(3) + 1 if r.rand(5) == 0
      o[:max_height] = r.rand(3) + 1 if r.rand(5) == 0
      o[:origin] = [:top_left, :bottom_left, :top_right, :bottom_right][r.rand(4)] if r.rand(2) == 0
      o[:safe_area] = false if r.rand(3) == 0
      o[:include_row_gutter] = true if r.rand(4) == 0
      o[:include_col_gutter] = true if r.rand(4) == 0
      o[:dx] = r.rand(9) - 4 if r.rand(4) == 0
      o[:dy] = r.rand(9) - 4 if r.rand(4) == 0
      assert_equal model_rect(orientation, o), pick(l.rect(o), :x, :y, :w, :h), "#{orientation} #{o.inspect}"
    end
  end
end

test "safe-area offsets, fixed rectangles and the shortcuts" do
  l = landscape_layout
  assert_equal [-14, 46, -14, 46, 14, 46, 14, 46],
               [l.safe_area_top_left_dx, l.safe_area_top_left_dy, l.safe_area_bottom_left_dx,
                l.safe_area_bottom_left_dy, l.safe_area_top_right_dx, l.safe_area_top_right_dy,
                l.safe_area_bottom_right_dx, l.safe_area_bottom_right_dy]
  p = portrait_layout
  assert_equal [-46, 14, -46, 14, 46, 14, 46, 14],
               [p.safe_area_top_left_dx, p.safe_area_top_left_dy, p.safe_area_bottom_left_dx,
                p.safe_area_bottom_left_dy, p.safe_area_top_right_dx, p.safe_area_top_right_dy,
                p.safe_area_bottom_right_dx, p.safe_area_bottom_right_dy]
  assert_equal({ x: 18, y: 52, w: 1244, h: 621 }, l.control_rect)
  assert_equal({ x: 50, y: 15, w: 620, h: 1250 }, p.control_rect)
  assert_equal({ x: 0, y: 0, w: 720, h: 1280 }, p.logical_rect)
  assert_equal [4, 1228], pick(p.rect(row: 0, col: 0, safe_area: false), :x, :y)
  assert_equal [4, 4], pick(p.rect(origin: :bottom_left, safe_area: false), :x, :y)
  r = booted_runtime "def tick args; end"
  assert_equal 278, 5.to_layout_col
  assert_equal 518, 3.to_layout_row
  assert_equal 102, 0.to_layout_row_from_bottom
  assert_equal 152, 3.to_layout_w
  assert_equal 100, 2.to_layout_h
  assert_equal 1214, 0.to_layout_col_from_right
  assert_equal [518, 102, 278, 1214], [$layout.row(3), $layout.row_from_bottom(0), $layout.col(5), $layout.col_from_right(0)]
  assert_equal [100, 152], [$layout.w(2), $layout.h(3)]
  assert_equal({ x: -8.5, y: 620.5, w: 101, h: 51 },
               $layout.rect_center({ w: 101, h: 51 }, $layout.rect(row: 0, col: 0)))
  assert_equal 36, $layout.font_px_to_pt(48)
  assert_equal 3, $layout.font_px_to_pt(4)
  assert_equal 48.0, $layout.font_pt_to_px(36)
  # Whole sizes from a 48-pixel cell: 4 px to 3 pt exactly.
  assert_equal [36.0, 28.8, 25.2, 21.6, 18.0],
               [$layout.font_size_xl, $layout.font_size_lg, $layout.font_size_med, $layout.font_size_sm,
                $layout.font_size_xs].map { |v| v.round(12) }
  assert_equal 36.0, $layout.font_size_xl
  assert_close 0.7 * 36 / 22 * 2, $layout.font_relative_size_enum(2)
  assert_equal({ w: 1280, h: 720, aspect_ratio_w: 16, aspect_ratio_h: 9, orientation: :landscape,
                 gutter_left: 18, gutter_right: 18, gutter_top: 47, gutter_bottom: 52, cell_size: 48,
                 gutter: 4 }, $layout.serialize)
  assert_equal $layout.serialize.to_s, $layout.inspect
  # Class-level calls keep their keywords, from the first on.
  assert_equal $layout.rect(row: 1, col: 2), Layout.rect(row: 1, col: 2)
  assert_equal 23, Layout.col_max_index
  assert_raises(NoMethodError) { Layout.no_such_layout_method }
  r
end

test "flows, groups and points" do
  l = landscape_layout
  down = l.rects (0...14).to_a, direction: :col, col: 1
  assert_equal [[11, 1], [0, 2], [1, 2]], down[11..13].map { |x| pick(x[:layout], :row, :col) }
  # Items wrap at their own size: three cells at column 22 would run off.
  items = [{ rect_args: { w: 22 } }, { rect_args: { w: 3 } }]
  flow = l.rects items
  assert_equal [[0, 0], [1, 0]], flow.map { |x| pick(x[:layout], :row, :col) }
  assert_equal 152, flow[1][:w]
  g = l.rect_group row: 1, col: 2, dcol: 2, w: 1, h: 1, merge: { a: 1 },
                   group: [{ text: "a", primitive_marker: :label, alignment_enum: 1 }, { text: "b" },
                           { text: "c", alignment_enum: 2 }, { path: "p.png", alignment_enum: 2 }]
  # A label is aligned in its cell whether it says it is one or only has text.
  assert_equal [18 + 52 * 2 + 24, 18 + 52 * 4, 18 + 52 * 6 + 48, 18 + 52 * 8], g.map { |x| x[:x] }
  assert_equal ["a", "b", 1], [g[0][:text], g[1][:text], g[1][:a]]
  opts = { row: 2, col_anchor: 0.5 }
  pt = l.point opts
  assert_equal [1, 1, 0], pick(opts, :w, :h, :col)
  assert_equal [18 + 24, 622 - 104], pick(pt, :x, :y)
  assert_equal 4.5, l.calc_row_offset(count: 3)
end

test "a turned window, a moved origin and the overlay" do
  r = booted_runtime "def tick args; end"
  g = r.args.grid
  landscape_control = $layout.control_rect
  # The engine's turn: the runtime swaps its size, then the grid takes it.
  g.windowevent_size_changed 720, 1280, 720, 1280, 720, 1280, 0, 0, 1.0, 100, 1.0, 1.0
  assert_equal :portrait, $layout.orientation
  assert_equal [50, 1214], pick($layout.rect(row: 0, col: 0), :x, :y)
  assert_equal [50, 18], pick($layout.rect(row: 0, col: 0, origin: :bottom_left), :x, :y)
  assert_equal 14, $layout.safe_area_bottom_left_dy
  assert_equal [4, 4], pick($layout.rect(origin: :bottom_left, safe_area: false), :x, :y)
  assert_equal({ x: 50, y: 15, w: 620, h: 1250 }, $layout.control_rect)
  assert_equal({ x: 0, y: 0, w: 720, h: 1280 }, $layout.logical_rect)
  assert landscape_control != $layout.control_rect
  engine_ticks r, 2
  assert_equal [50, 1214], pick($layout.rect(row: 0, col: 0), :x, :y)
  g.windowevent_size_changed 1280, 720, 1280, 720, 1280, 720, 0, 0, 1.0, 100, 1.0, 1.0
  assert_equal [18, 622], pick($layout.rect(row: 0, col: 0), :x, :y)
  # The origin moved in this tick: rectangles follow at once.
  overlay = $layout.debug_primitives
  assert overlay.equal?($layout.debug_primitives)
  g.origin_center!
  assert_equal [18 - 640, 622 - 360], pick($layout.rect(row: 0, col: 0), :x, :y)
  moved = $layout.debug_primitives
  assert !moved.equal?(overlay)
  cell = moved.find { |p| p[:id] == :row_0_col_0_border }
  assert_equal [18 - 640, 622 - 360], pick(cell, :x, :y)
  assert_equal "border for cell at row 0, col 0", cell[:docs]
  assert moved.any? { |p| p[:text] == "To invert colors use Layout.debug_primitives(invert_colors: true)" }
  inverted = $layout.debug_primitives(invert_colors: true)
  assert_equal 0, inverted.find { |p| p[:id] == :row_0_col_0_border }[:r]
  g.origin_bottom_left!
end
