# Prints milliseconds per call (mean and best over the runs). A release build
# gives the figures that matter.
def bench label, runs = 60
  times = []
  runs.times do
    t = Time.now
    yield
    times << (Time.now - t) * 1000.0
  end
  mean = times.sum / times.length
  __puts__ format("%-62s mean %8.4f ms  best %8.4f ms  (%d runs)", label, mean, times.min, runs)
end

def rects n, seed
  rng = Random.new(seed)
  Array.new(n) { { x: rng.rand(1280), y: rng.rand(720), w: 8 + rng.rand(24), h: 8 + rng.rand(24), path: "s.png" } }
end

def ruby_find_all rect, list
  l = rect[:x]
  b = rect[:y]
  r = l + rect[:w]
  t = b + rect[:h]
  out = []
  i = 0
  n = list.length
  while i < n
    o = list[i]
    ol = o[:x] - o[:w] * (o[:anchor_x] || 0)
    ob = o[:y] - o[:h] * (o[:anchor_y] || 0)
    unless r - 0.1 < ol + 0.1 || l + 0.1 > ol + o[:w] - 0.1 || t - 0.1 < ob + 0.1 || b + 0.1 > ob + o[:h] - 0.1
      out << o unless o.equal?(rect)
    end
    i += 1
  end
  out
end

test "geometry figures" do
  big = rects(10_000, 1)
  probe = { x: 600, y: 300, w: 80, h: 80 }
  bench("find_all_intersect_rect over 10,000 Hashes (native)", 200) { Geometry.find_all_intersect_rect(probe, big) }
  bench("the same search as a Ruby loop", 60) { ruby_find_all(probe, big) }
  [1_000, 10_000].each do |n|
    list = rects(n, 2)
    bench("find_collisions over #{n}", n > 1000 ? 20 : 100) { Geometry.find_collisions(list) }
    a = list[0, n / 10]
    bench("each_intersect_rect #{n / 10} against #{n}", n > 1000 ? 20 : 100) do
      Geometry.each_intersect_rect(a, list) { |x, y| }
    end
  end
  tree = Geometry.quadtree_create(big)
  bench("quadtree_create over 10,000 (Ruby, once per level)", 5) { Geometry.quadtree_create(big) }
  bench("find_all_intersect_rect_quad_tree, 10,000 static", 200) { Geometry.find_all_intersect_rect_quad_tree(probe, tree) }
  bench("find_all_intersect_rect, 10,000 in a list", 200) { Geometry.find_all_intersect_rect(probe, big) }
  m = Matrix.mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
  bench("1,000 Matrix.mul of two Mat4", 50) { 1000.times { Matrix.mul(m, m) } }
  bench("1,000 Easing.ease(..., :quad)", 50) { 1000.times { |i| Easing.ease(0, i % 60, 60, :quad) } }
  bench("1,000 Easing.smooth_stop(perc:)", 50) { 1000.times { |i| Easing.smooth_stop(initial: 0, final: 1, perc: i / 1000.0, power: 2) } }
end
