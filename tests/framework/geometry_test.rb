# Geometry: the native intersection family against a brute-force reference
# over seeded random rectangles, the quad trees and their degenerate inputs,
# the script functions, the instance forms and attribute access, and the
# vectors and matrices.

# ---------------------------------------------------------------- reference

# [left, right, bottom, top] with anchors.
def ref_edges r
  if r.is_a?(Array)
    x, y, w, h = r
    ax = ay = 0
  else
    x, y, w, h = r[:x], r[:y], r[:w], r[:h]
    ax = r[:anchor_x] || 0
    ay = r[:anchor_y] || 0
  end
  l = x - w * ax
  b = y - h * ay
  [l, l + w, b, b + h]
end

def ref_intersect? a, b, t
  t ||= 0.1
  ar, br = ref_edges(a), ref_edges(b)
  !(ar[1] - t < br[0] + t || ar[0] + t > br[1] - t || ar[3] - t < br[2] + t || ar[2] + t > br[3] - t)
end

# Touching counts; no anchors.
def ref_overlap? a, b
  ax, ay, aw, ah = a.is_a?(Array) ? a : [a[:x], a[:y], a[:w], a[:h]]
  bx, by, bw, bh = b.is_a?(Array) ? b : [b[:x], b[:y], b[:w], b[:h]]
  !(ax + aw < bx || ax > bx + bw || ay + ah < by || ay > by + bh)
end

# Rectangles on integer and 1/8 steps, zero sizes included, anchors 0, 0.5
# or 1 on some, plain arrays among them. With these steps no overlap is ever
# within rounding of twice the 0.1 tolerance, so Float arithmetic in the
# reference decides exactly as the engine's doubles do.
def random_rects rng, count
  Array.new(count) do |i|
    step = i.even? ? 1 : 0.125
    x = rng.rand(320) * step
    y = rng.rand(320) * step
    w = rng.rand(13) * step * 4
    h = rng.rand(13) * step * 4
    case i % 5
    when 0 then [x, y, w, h]
    when 1 then { x: x, y: y, w: w, h: h, anchor_x: [0, 0.5, 1][rng.rand(3)], anchor_y: [0, 0.5, 1][rng.rand(3)], id: i }
    else { x: x, y: y, w: w, h: h, id: i }
    end
  end
end

def ids list
  list.map(&:object_id).sort
end

# ---------------------------------------------------------------- properties

test "find_all and find give exactly the brute-force answers, over lists and quad trees" do
  rng = Random.new(20261213)
  [0.1, 0, -1, nil].each do |t|
    12.times do |round|
      rects = random_rects(rng, 60)
      probe = rects[round]
      want = rects.select { |r| !r.equal?(probe) && ref_intersect?(probe, r, t) }
      got = Geometry.find_all_intersect_rect(probe, rects, t)
      assert_equal ids(want), ids(got), "find_all t=#{t.inspect} round #{round}"
      assert_equal want.map(&:object_id), got.map(&:object_id), "in list order"
      first = rects.find { |r| ref_intersect?(probe, r, t) }
      assert first.equal?(Geometry.find_intersect_rect(probe, rects, t)), "find t=#{t.inspect}"
      tree = Geometry.quadtree_create(rects)
      assert_equal ids(want), ids(Geometry.find_all_intersect_rect_quad_tree(probe, tree, t)),
                   "tree t=#{t.inspect} round #{round}"
      hit = Geometry.find_intersect_rect_quad_tree(probe, tree, t)
      if first.nil?
        assert_equal nil, hit
      else
        assert rects.any? { |r| r.equal?(hit) } && ref_intersect?(probe, hit, t), "tree hit #{hit.inspect}"
      end
    end
  end
end

test "find_collisions and each_intersect_rect give exactly the overlapping pairs" do
  rng = Random.new(7)
  6.times do
    rects = random_rects(rng, 120)
    found = Geometry.find_collisions(rects)
    found.each do |k, v|
      assert !k.equal?(v) && ref_overlap?(k, v), "#{k.inspect} => #{v.inspect}"
    end
    colliding = rects.select { |a| rects.any? { |b| !a.equal?(b) && ref_overlap?(a, b) } }
    assert_equal ids(colliding), ids(found.keys.map { |k| rects.find { |r| r.equal?(k) } || k })

    a_side = rects[0, 40]
    want = []
    a_side.each { |a| rects.each { |b| want << [a.object_id, b.object_id] if !a.equal?(b) && ref_overlap?(a, b) } }
    got = []
    assert_equal nil, Geometry.each_intersect_rect(a_side, rects) { |a, b| got << [a.object_id, b.object_id] }
    assert_equal want.sort, got.sort
  end
end

test "degenerate trees: a thousand rectangles on one point, a thousand identical ones" do
  points = Array.new(1000) { |i| { x: 5, y: 5, w: 0, h: 0, id: i } }
  same = Array.new(1000) { |i| { x: 3, y: 4, w: 2, h: 2, id: i } }
  probe = { x: 0, y: 0, w: 10, h: 10 }
  [[points, 1000, 0.1], [points, 1000, -1], [same, 1000, 0.1], [same, 0, 3]].each do |list, count, t|
    tree = Geometry.quadtree_create(list)
    assert_equal count, Geometry.find_all_intersect_rect_quad_tree(probe, tree, t).length
    assert_equal count, Geometry.find_all_intersect_rect(probe, list, t).length
  end
  [points, same].each do |list|
    assert_equal 1000, Geometry.find_collisions(list).length
    n = 0
    Geometry.each_intersect_rect([probe], list) { n += 1 }
    Geometry.each_intersect_rect(list, [probe]) { n += 1 }
    assert_equal 2000, n
  end
end

# ---------------------------------------------------------------- the native family

test "intersection edges, tolerance, anchors and what rectangles may be" do
  a = { x: 0, y: 0, w: 10, h: 10 }
  b = { x: 10, y: 0, w: 10, h: 10 }
  refute Geometry.intersect_rect?(a, b), "touching at the default tolerance"
  assert Geometry.intersect_rect?(a, b, 0), "touching at tolerance 0"
  assert Geometry.intersect_rect?(a, { x: 9.85, y: 0, w: 10, h: 10 }, 0)
  refute Geometry.intersect_rect?(a, { x: 9.85, y: 0, w: 10, h: 10 })
  assert Geometry.intersect_rect?(a, b, -1)
  assert_equal({ a => b, b => a }, Geometry.find_collisions([a, b]))
  assert a.intersect_rect?({ x: 14, y: 0, w: 2, h: 2, anchor_x: 0.5 }.merge(x: 10, w: 10), 0)
  # x 10, w 10, anchor_x 0.5 spans 5 to 15.
  anchored = { x: 10, y: 0, w: 10, h: 10, anchor_x: 0.5 }
  assert Geometry.intersect_rect?(anchored, { x: 14, y: 0, w: 0.5, h: 5 }, 0)
  refute Geometry.intersect_rect?(anchored, { x: 15, y: 0, w: 5, h: 5 })
  # Plain arrays by position, marked arrays and objects through their readers.
  assert Geometry.intersect_rect?([0, 0, 10, 10], [5, 5, 10, 10])
  assert [0, 0, 10, 10].solid!.intersect_rect?([5, 5, 10, 10].sprite!)
  entity = Zel::OpenEntity.new(x: 5, y: 5, w: 2, h: 2)
  assert Geometry.intersect_rect?(entity, a)
  assert_equal [entity], Geometry.find_all_intersect_rect(a, [nil, entity, b])
  # Above 2^24 single precision would lose the tolerance and let these two
  # touching rectangles intersect.
  refute Geometry.intersect_rect?({ x: 20_000_000, y: 0, w: 1, h: 1 }, { x: 20_000_001, y: 0, w: 1, h: 1 })
end

test "lists, using:, nil and the error texts" do
  r = { x: 0, y: 0, w: 10, h: 10 }
  r2 = { x: 5, y: 5, w: 10, h: 10 }
  assert r2.equal?(Geometry.find_intersect_rect(r, [nil, r2]))
  assert_equal [], Geometry.find_all_intersect_rect(r, [r])
  assert r.equal?(Geometry.find_intersect_rect(r, [r]))
  assert_equal [r2], Geometry.find_all_intersect_rect(r, r2), "a single rect is a list of one"
  assert_equal nil, Geometry.find_intersect_rect(nil, [r])
  assert_equal nil, Geometry.find_intersect_rect(r, nil)
  assert_equal [], Geometry.find_all_intersect_rect(r, nil)
  assert_equal [], Geometry.find_all_intersect_rect_quad_tree(nil, Geometry.quadtree_create([r]))
  holders = [{ box: r2 }, { box: nil }, { box: { x: 50, y: 50, w: 1, h: 1 } }]
  assert_equal [holders[0]], Geometry.find_all_intersect_rect({ box: r }, holders, using: :box)
  assert holders[0].equal?(Geometry.find_intersect_rect({ box: r }, holders, nil, using: ->(o) { o[:box] }))
  pairs = []
  Geometry.each_intersect_rect([{ box: r }], holders, using: :box) { |a, b| pairs << b }
  assert_equal [holders[0]], pairs
  assert_equal({}, Geometry.find_collisions([]))
  assert_equal({}, Geometry.find_collisions(nil))
  n = 0
  Geometry.each_intersect_rect([], []) { n += 1 }
  assert_equal 0, n

  e = assert_raises(ArgumentError) { Geometry.intersect_rect?({ x: 0, y: 0, h: 1 }, r) }
  assert_equal "* ERROR: ~Geometry::intersect_rect?~\nI was given arguments that look invalid.\n" \
               "** rect_one:\n{:x=>0, :y=>0, :h=>1}\n** rect_two:\n#{r}\n** NOTE:\n~intersect_rect?~ " \
               "must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of " \
               "which must return ~Numeric~ values.", e.message
  e = assert_raises(ArgumentError) { Geometry.find_all_intersect_rect(r, [r2, "wall"]) }
  assert e.message.start_with?("* ERROR: ~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~\n")
  e = assert_raises(ArgumentError) { Geometry.find_intersect_rect(r, [[[1, 2, 3, 4]]]) }
  assert_equal "* ERROR: ~Geometry::find_intersect_rect~\nI was given arguments that look invalid.\n" \
               "** rect:\n#{r}\n** rects at index [0] is invalid:\n[[1, 2, 3, 4]]\n** NOTE:\n" \
               "~find_intersect_rect~ must be given a rect and a list of rects. The list of rects " \
               "must be flattened/cannot be a jagged array.\n", e.message
  assert_raises(ArgumentError) { Geometry.intersect_rect?({ x: "1", y: 0, w: 1, h: 1 }, r) }
  assert_raises(TypeError) { Geometry.intersect_rect?(r, r2, "0.1") }
  e = assert_raises(ArgumentError) { Geometry.each_intersect_rect([r], [r2]) }
  assert_equal "* ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit block " \
               "to be provided (the block is invoked for each intersection found).", e.message
  cyclic = { bounding_box: { x: 0, y: 0, w: 100, h: 100 }, rects: [] }
  cyclic[:top_left] = cyclic
  assert_raises(ArgumentError) { Geometry.find_intersect_rect_quad_tree(r, cyclic) }
end

test "game code leaving a search: raise, break, and lists emptied by the block" do
  enemies = Array.new(50) { |i| { x: i * 4, y: 0, w: 5, h: 5 } }
  bullets = Array.new(50) { |i| { x: i * 4 + 2, y: 1, w: 1, h: 1 } }
  hits = 0
  Geometry.each_intersect_rect(enemies, bullets) do |e, b|
    enemies.delete e
    bullets.delete b
    GC.start
    hits += 1
  end
  assert_equal 50, hits, "every pair of the lists as they were"
  assert_raises(RuntimeError) { Geometry.each_intersect_rect([{ x: 0, y: 0, w: 5, h: 5 }], [{ x: 1, y: 1, w: 1, h: 1 }]) { raise "boom" } }
  found = [1, 2].each do |i|
    Geometry.each_intersect_rect([{ x: 0, y: 0, w: 5, h: 5 }], [{ x: 1, y: 1, w: 1, h: 1 }]) { break :left }
  end
  assert_equal [1, 2], found
  r = Geometry.find_all_intersect_rect({ x: 0, y: 0, w: 5, h: 5 }, enemies.dup, using: ->(o) { enemies.clear; GC.start; o })
  assert r.is_a?(Array)
  e = assert_raises(RuntimeError) { Geometry.find_intersect_rect({ x: 0, y: 0, w: 5, h: 5 }, [1, 2], using: ->(o) { raise "using #{o}" }) }
  assert_equal "using #{{ x: 0, y: 0, w: 5, h: 5 }}", e.message, "the rect itself goes through using: first"
end

# ---------------------------------------------------------------- script quad tree

test "the script quad tree keeps every rectangle" do
  tall = [{ x: 0, y: 0, w: 10, h: 5 }, { x: 20, y: 0, w: 10, h: 40 }]
  assert_equal({ x: 0, y: 0, w: 30, h: 40 }, Geometry.quadtree_bounding_box(tall))
  assert_equal({ x: 0, y: 0, w: 0, h: 0 }, Geometry.quadtree_bounding_box([]))
  # The box comes from anchored edges: this rectangle spans 0 to 10.
  anchored = [{ x: 10, y: 10, w: 10, h: 10, anchor_x: 1, anchor_y: 1 }, { x: 30, y: 30, w: 1, h: 1 }]
  assert_equal({ x: 0, y: 0, w: 31, h: 31 }, Geometry.quadtree_bounding_box(anchored))
  tree = Geometry.quadtree_create(anchored)
  assert_equal [anchored[0]], Geometry.find_all_intersect_rect_quad_tree({ x: 1, y: 1, w: 2, h: 2 }, tree)
  # The box's right edge min + (max - min) rounds below max here; the
  # rectangle at max stays in the root and is found.
  a = -72660.52140270667
  b = -0.06465600382515353
  assert a + (b - a) < b, "this interpreter rounds the box edge below the rectangle's"
  rects = [{ x: a, y: 0, w: 1, h: 1 }, { x: b, y: 0, w: 0, h: 1 }]
  tree = Geometry.quadtree_create(rects)
  assert_equal [rects[1]], Geometry.find_all_intersect_rect_quad_tree({ x: b - 0.5, y: 0, w: 1, h: 1 }, tree, -1)
  # Outside the box given to insert: kept by that node all the same.
  Geometry.quadtree_insert_rect tree, { x: 1000, y: 1000, w: 1, h: 1 }
  assert_equal 1, Geometry.find_all_intersect_rect_quad_tree({ x: 999, y: 999, w: 5, h: 5 }, tree).length
end

# ---------------------------------------------------------------- script functions

test "points, angles, lines and circles" do
  o = { x: 0, y: 0 }
  assert_equal 0.0, Geometry.angle(o, { x: 1, y: 0 })
  [[{ x: 0, y: 1 }, 90.0], [{ x: -1, y: 0 }, 180.0], [{ x: 0, y: -1 }, 270.0], [{ x: 1, y: 1 }, 45.0]].each do |p, want|
    assert_close want, Geometry.angle(o, p), p.inspect
  end
  assert_close 180.0, Geometry.angle_from(o, { x: 1, y: 0 })
  [[350, 10, 1], [10, 350, -1], [0, 90, 1], [90, 0, -1], [45, 45, 0], [-170, 170, -1]].each do |a, t, want|
    assert_equal want, Geometry.angle_turn_direction(a, t), [a, t].inspect
  end
  assert_equal 20, Geometry.angle_delta(350, 10)
  assert Geometry.angle_within_range?(355, 5, 10)
  assert_close 5.0, Geometry.distance([0, 0], { x: 3, y: 4 })
  assert_equal 25, Geometry.distance_squared(o, { x: 3, y: 4 })
  rotated = Geometry.rotate_point({ x: 1, y: 0, tag: :p }, 90)
  assert_close [0.0, 1.0, 1], [rotated[:x].round(12) + 0.0, rotated[:y], rotated[:tag] == :p ? 1 : 0]
  assert_close [1.0, 0.0], Geometry.rotate_point({ x: 1, y: 1 }, 90, { x: 1.5, y: 0.5 }).values_at(:x, :y).map { |v| v.round(12) }
  assert Geometry.point_inside_circle?({ x: 1, y: 1 }, { x: 0, y: 0, radius: 2 })
  refute Geometry.point_inside_circle?({ x: 2, y: 0 }, { x: 0, y: 0 }, 2)
  assert Geometry.intersect_circle?({ x: 0, y: 0, radius: 2 }, { x: 3, y: 0, radius: 2 })
  assert Geometry.circle_intersect_line?({ x: 5, y: 1, radius: 2 }, { x: 0, y: 0, x2: 10, y2: 0 })
  refute Geometry.circle_intersect_line?({ x: 15, y: 0, radius: 2 }, { x: 0, y: 0, x2: 10, y2: 0 })

  diagonal = { x: 0, y: 0, x2: 10, y2: 10 }
  assert_equal 1.0, Geometry.line_slope(diagonal)
  assert_equal 0, Geometry.line_slope({ x: 0, y: 3, x2: 10, y2: 3 })
  assert_equal Float::INFINITY, Geometry.line_slope({ x: 1, y: 0, x2: 1, y2: 5 })
  assert_equal(-99, Geometry.line_slope({ x: 1, y: 5, x2: 1, y2: 0 }, replace_infinity: 99))
  assert_equal(-7, Geometry.line_slope({ x: 1, y: 5, x2: 1, y2: 0, replace_infinity: 7 }))
  assert_close 45.0, Geometry.line_angle(diagonal)
  assert_close 90.0, Geometry.angle_between_lines({ x: 0, y: 0, x2: 0, y2: 5 }, { x: 0, y: 0, x2: 5, y2: 0 }).abs
  assert_close(-45.0, Geometry.angle_between_lines({ x: 0, y: 0, x2: 5, y2: 0 }, diagonal))
  assert_equal 2.0, Geometry.line_y_intercept({ x: 1, y: 3, x2: 2, y2: 4 })
  assert_equal nil, Geometry.line_y_intercept({ x: 1, y: 3, x2: 1, y2: 4 })
  assert_equal({ x: 5.0, y: 5.0 }, Geometry.line_center_point(diagonal))
  assert_equal({ x: 5.0, y: 5.0 }, Geometry.center(diagonal))
  assert Geometry.line_horizontal?({ x: 0, y: 1, x2: 4, y2: 1 })
  assert Geometry.line_vertical?({ x: 2, y: 1, x2: 2, y2: 9 })
  assert_equal({ x: 10, y: 10 }, Geometry.line_vec2(diagonal))
  assert_close [0.0, 1.0], Geometry.line_normal({ x: 0, y: 0, x2: 3, y2: 0 }).values_at(:x, :y).map { |v| v + 0.0 }
  assert_equal({ x: 0.0, y: 0.0 }, Geometry.line_rise_run({ x: 1, y: 1, x2: 1, y2: 1 }))
  # Left is the side of smaller x (above a rising line, below a falling one).
  assert_equal [:left, :right, :on, :left, :left],
               [[{ x: 0, y: 5 }, diagonal], [{ x: 5, y: 0 }, diagonal], [{ x: 3, y: 3 }, diagonal],
                [{ x: 0, y: 0 }, { x: 0, y: 10, x2: 10, y2: 0 }], [{ x: -1, y: 5 }, { x: 0, y: 10, x2: 0, y2: 0 }]]
                 .map { |p, l| Geometry.ray_test(p, l) }
  cross = { x: 0, y: 10, x2: 10, y2: 0 }
  assert_equal({ x: 5.0, y: 5.0 }, Geometry.ray_intersect(diagonal, cross))
  assert_equal nil, Geometry.ray_intersect(diagonal, { x: 1, y: 0, x2: 11, y2: 10 })
  assert_equal nil, Geometry.line_intersect(diagonal, { x: 20, y: 0, x2: 30, y2: -10 })
  assert_equal({ x: 5.0, y: 5.0 }, Geometry.line_intersect(diagonal, cross))
  assert Geometry.point_on_line?({ x: 2, y: 2 }, diagonal)
  refute Geometry.point_on_line?({ x: 12, y: 12 }, diagonal)
  assert_close 0.5, Geometry.cubic_bezier(0.5, 0, 0.25, 0.75, 1.0)
end

test "coordinates in the billions: Integers as large as a game may send do not overflow" do
  big = 4_000_000_000
  far = { x: big, y: 0 }
  o = { x: 0, y: 0 }
  assert_close 4.0e9, Geometry.distance(o, far)
  assert_close 1.6e19, Geometry.distance_squared(o, far)
  assert_close 4.0e9, Geometry.vec2_magnitude(far)
  assert_close 1.6e19, Geometry.vec2_dot_product(far, far)
  assert Geometry.point_inside_circle?(far, o, 5_000_000_000)
  assert Geometry.intersect_circle?({ x: 0, y: 0, radius: big }, { x: 2 * big, y: 0, radius: big + 1 })
  assert Geometry.circle_intersect_line?({ x: big, y: 1, radius: 2 }, { x: 0, y: 0, x2: 2 * big, y2: 0 })
  assert_close 4.0e9, Geometry.line_length({ x: 0, y: 0, x2: big, y2: 0 })
  assert_equal :left, Geometry.ray_test({ x: 0, y: big }, { x: 0, y: 0, x2: big, y2: big })
  assert_equal({ x: 2.0e9, y: 2.0e9 },
               Geometry.ray_intersect({ x: 0, y: 0, x2: big, y2: big }, { x: 0, y: big, x2: big, y2: 0 }))
  assert Geometry.point_on_line?({ x: big / 2, y: big / 2 }, { x: 0, y: 0, x2: big, y2: big })
  # Ordinary coordinates keep their Integer answers.
  assert_equal 25, Geometry.distance_squared(o, { x: 3, y: 4 })
end

test "rectangles: inside, scale, centre, conversions, navigation" do
  make_runtime
  outer = { x: 0, y: 0, w: 100, h: 100 }
  assert Geometry.inside_rect?({ x: 10, y: 10, w: 5, h: 5 }, outer)
  refute Geometry.inside_rect?({ x: 98, y: 10, w: 5, h: 5 }, outer)
  assert Geometry.inside_rect?({ x: 98, y: 10, w: 5, h: 5 }, outer, 2)
  assert Geometry.inside_rect?({ x: 100, y: 100, w: 10, h: 10, anchor_x: 1, anchor_y: 1 }, outer)
  assert_equal nil, Geometry.inside_rect?(nil, outer)
  e = assert_raises(ArgumentError) { Geometry.inside_rect?({ x: 1 }, outer) }
  assert e.message.start_with?(":inside_rect? failed for inner_rect: {:x=>1} outer_rect: #{outer}.\n"), e.message
  assert_equal({ x: 25.0, y: 25.0, w: 50.0, h: 50.0 }, Geometry.scale_rect(outer, 0.5, 0.5))
  assert_equal({ x: 0, y: 0, w: 50.0, h: 50.0 }, Geometry.scale_rect(outer, 0.5))
  assert_equal({ x: 0, y: -50.0, w: 100, h: 200 },
               Geometry.scale_rect_extended(outer, percentage_y: 2, anchor_y: 0.5))
  assert_equal({ x: 45.0, y: 40.0, w: 10, h: 20 }, Geometry.center_inside_rect({ x: 0, y: 0, w: 10, h: 20 }, outer))
  assert_equal({ x: 45.0, y: 0, w: 10, h: 20 }, Geometry.center_inside_rect_x({ x: 0, y: 0, w: 10, h: 20 }, outer))
  assert_equal({ x: 0, y: 40.0, w: 10, h: 20 }, Geometry.center_inside_rect_y({ x: 0, y: 0, w: 10, h: 20 }, outer))
  assert_equal({ x: 1, y: 2, x2: 3, y2: 6 }, Geometry.rect_to_line({ x: 1, y: 2, w: 3, h: 4 }))
  assert_equal({ x: 1, y: 2, w: 5, h: 4 }, Geometry.line_to_rect({ x: 6, y: 6, x2: 1, y2: 2 }))
  assert_equal({ x: 1, y: 2, w: 5, h: 3 }, Geometry.line_rect({ x: 1, y: 2, x2: 6, y2: 2 }, min_h: 3))
  assert_equal({ x: 2, y: 4, x2: 7, y2: 9 }, Geometry.shift_line({ x: 1, y: 2, x2: 6, y2: 7 }, 1, 2))
  assert_equal({ x: 5.0, y: 10.0 }, Geometry.rect_center_point({ x: 10, y: 10, w: 10, h: 20, anchor_x: 1, anchor_y: 0.5 }))
  assert_equal({ x: 0, y: -5.0, w: 10, h: 10 }, Geometry.rect_props({ x: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }))
  assert_equal({ x: 5.0, y: 5.0, radius: 10.0 }, Geometry.rect_to_circle({ x: 0, y: 0, w: 10, h: 20 }.merge(y: -5)))
  assert Geometry.rect?(outer) && !Geometry.rect?({ x: 1, y: 1 }) && Geometry.circle?({ x: 1, y: 1, radius: 1 })
  e = assert_raises(ArgumentError) { Geometry.intersects_rect?(outer, outer) }
  assert e.message.include?("~intersect_rect?~")
  Geometry.to_square(10, 5, 5)
  assert_equal({ x: 0.0, y: 0.0, w: 10, h: 10 }, Geometry.to_square(10, 5, 5))
  assert_equal 1, log_text.split("\n").count { |l| l.include?("~Geometry.to_square~ is deprecated") }

  menu = [{ x: 0, y: 0, w: 10, h: 10, id: :a }, { x: 20, y: 0, w: 10, h: 10, id: :b },
          { x: 40, y: 0, w: 10, h: 10, id: :c }, { x: 20, y: 20, w: 10, h: 10, id: :d }]
  nav = ->(from, **kw) { (r = Geometry.rect_navigate(rect: menu[from], rects: menu, **kw)) && r[:id] }
  assert_equal :b, nav.call(0, left_right: 1)
  assert_equal nil, nav.call(2, left_right: 1)
  assert_equal :a, nav.call(2, left_right: 1, wrap_x: true), "the farthest on the other side"
  assert_equal :d, nav.call(1, up_down: 1)
  assert_equal :d, nav.call(0, directional_vector: { x: 1, y: 1 })
  assert_equal :b, Geometry.rect_navigate_left_right(rect: menu[0], rects: menu, left_right: 5)[:id]
  assert_equal :b, Geometry.rect_navigate_up_down(rect: menu[3], rects: menu, up_down: -1)[:id]
  wrapped = menu.map { |m| { box: m } }
  assert wrapped[1].equal?(Geometry.rect_navigate(rect: wrapped[0], rects: wrapped, left_right: 1, using: :box))
  assert_equal :b, menu[0].rect_navigate(rects: menu, left_right: 1)[:id]
end

test "instance forms, and attribute access that wins over them" do
  r = { x: 0, y: 0, w: 10, h: 10 }
  assert r.intersect_rect?({ x: 5, y: 5, w: 10, h: 10 })
  assert_equal({ x: 5.0, y: 5.0 }, r.center)
  assert_equal :c, { center: :c }.center
  assert_equal nil, {}.center
  assert_close 5.0, { x: 0, y: 0 }.distance({ x: 3, y: 4 })
  assert r.inside_rect?({ x: -1, y: -1, w: 20, h: 20 })
  ship = Zel::OpenEntity.new
  assert_equal nil, ship.angle
  ship.angle = 30
  assert_equal 30, ship.angle
  assert_close 90.0, Zel::OpenEntity.new(x: 0, y: 0).angle({ x: 0, y: 5 })
  box = Zel::OpenEntity.new(x: 0, y: 0, w: 4, h: 4)
  assert_equal({ x: 2.0, y: 2.0 }, box.center)
  assert Zel::OpenEntity.new(x: 0, y: 0, w: 4, h: 4).intersect_rect?(r)
  strict = Zel::StrictEntity.new(:s, x: 1, y: 1, w: 2, h: 2, angle: 15)
  assert_equal 15, strict.angle
  assert_close 0.0, strict.angle({ x: 9, y: 1 })
  assert_equal({ x: 2.0, y: 2.0 }, Zel::StrictEntity.new(:t, x: 1, y: 1, w: 2, h: 2).center)
  sprite = [0, 0, 10, 10, "hero.png", 45].sprite!
  assert_equal 45, sprite.angle, "a sprite's own angle"
  assert_equal({ x: 5.0, y: 5.0 }, sprite.rect_center_point)
  assert sprite.intersect_rect?(r)
  point = Zel::MousePoint.new(5, 5)
  assert point.inside_rect?(r)
  assert point.intersect_rect?(r), "a mouse point tests as a point"
  assert_close 5.0, point.distance({ x: 5, y: 0 })
end

# ---------------------------------------------------------------- vectors and matrices

def components v
  v.is_a?(Hash) && v.keys.all? { |k| k.is_a?(Integer) } ? v.values.map { |row| components row } : v.values
end

test "vectors and matrices: construction, products, sums and the rest" do
  m = Matrix
  assert_equal Vec2, m.vec2(1, 2).class
  assert_equal({ x: 1.0, y: 2.0 }, m.vec2(1, 2))
  assert_equal Mat3, m.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9).class
  assert_equal Vec3, m.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)[0].class
  assert_equal [[1.0, 2.0], [3.0, 4.0]], components(MatrixFunctions.mat2(1, 2, 3, 4))
  [[:vec2, 1, "~vec2~ must be given 2 arguments."], [:vec4, 3, "~vec4~ must be given 4 arguments."],
   [:mat2, 3, "~mat2~ must be given 4 arguments."], [:mat4, 15, "~mat4~ must be given 16 arguments."]].each do |f, n, msg|
    assert_equal msg, assert_raises(ArgumentError) { m.send(f, *Array.new(n, 1)) }.message
  end
  assert_raises(TypeError) { m.vec2(1, "2") }

  v = m.vec2(1, 0)
  rot = m.mat2(0, -1, 1, 0)
  assert_equal [0.0, 1.0], components(m.mul(v, rot))
  assert_equal [0.0, 1.0], components(rot * v), "a matrix with a vector of its size applies it"
  assert_equal [1.0, 0.0], components(v), "arguments unchanged"
  assert_equal [[19.0, 22.0], [43.0, 50.0]], components(m.mul(m.mat2(1, 2, 3, 4), m.mat2(5, 6, 7, 8)))
  assert_equal [3.0, 8.0], components(m.vec2(1, 2) * m.vec2(3, 4))
  assert_equal [2.0, 4.0], components(m.vec2(1, 2) * 2)
  assert_equal [[3.0, 6.0], [9.0, 12.0]], components(m.mul(3, m.mat2(1, 2, 3, 4)))
  assert_equal 6.0, m.mul(2, 3)
  assert_equal [0.0, 2.0], components(m.mul(v, rot, 2)), "folded left to right"
  assert_equal [4.0, 6.0], components(m.vec2(1, 2) + m.vec2(3, 4))
  assert_equal [[2.0, 2.0], [3.0, 5.0]], components(m.add(m.mat2(1, 0, 0, 1), m.mat2(1, 2, 3, 4)))
  a = m.mat2(1, 2, 3, 4)
  copy = m.add(a, m.mat2(0, 0, 0, 0))
  copy[0][:x] = 99
  assert_equal 1.0, a[0][:x], "rows are copied too"
  [[-> { m.add(m.vec2(1, 2), m.vec3(1, 2, 3)) }, "~add~ can't combine Vec2 and Vec3."],
   [-> { m.mul(m.vec2(1, 2), m.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)) }, "~mul~ can't combine Vec2 and Mat3."],
   [-> { m.mul(m.vec2(1, 2), "x") }, "~mul~ can't combine Vec2 and String."],
   [-> { m.add(m.vec2(1, 2), 1) }, "~add~ can't combine Vec2 and Integer."]].each do |f, msg|
    assert_equal msg, assert_raises(ArgumentError) { f.call }.message
  end

  assert_close [0.6, 0.8], components(m.normalize(m.vec2(3, 4)))
  assert_equal [0.0, 0.0], components(m.normalize(m.vec2(0, 0)))
  n = m.vec2(3, 4)
  assert n.equal?(m.normalize!(n))
  assert_close [0.6, 0.8], components(n)
  assert_equal 11.0, m.dot(m.vec2(1, 2), m.vec2(3, 4))
  assert_equal nil, m.dot(m.vec2(1, 2), m.vec3(3, 4, 5))
  assert_equal [0.0, 0.0, 1.0], components(m.cross(m.vec3(1, 0, 0), m.vec3(0, 1, 0)))
  assert_equal nil, m.cross(m.vec2(1, 0), m.vec2(0, 1))
  assert_close 5.0, m.distance(m.vec2(0, 0), m.vec2(3, 4))
  assert_equal(-2.0, m.determinant(m.mat2(1, 2, 3, 4)))
  assert_equal 0.0, m.determinant(m.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9))
  assert_equal 24.0, m.determinant(m.mat4(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4))
  assert_close [[0.6, -0.7], [-0.2, 0.4]], components(m.inverse(m.mat2(4, 7, 2, 6)))
  assert_equal nil, m.inverse(m.mat2(1, 2, 2, 4)), "singular"
  assert_equal nil, m.inverse(m.vec2(1, 2))
  assert_equal "~inverse~ for ~mat3~ not implemented yet.",
               assert_raises(ArgumentError) { m.inverse(m.mat3(1, 0, 0, 0, 1, 0, 0, 0, 1)) }.message
  assert_equal [[1.0, 3.0], [2.0, 4.0]], components(m.transpose(m.mat2(1, 2, 3, 4)))

  broken = m.vec2(1, 2)
  broken.delete(:y)
  assert_equal "Vec2 component :y must be a number, not nil", assert_raises(TypeError) { m.normalize(broken) }.message
  stringy = m.mat2(1, 2, 3, 4)
  stringy[1][:x] = "3"
  assert_equal "Mat2 component :x must be a number, not \"3\"", assert_raises(TypeError) { m.determinant(stringy) }.message
  assert_raises(ArgumentError) { m.determinant(m.vec2(1, 2)) }
end
