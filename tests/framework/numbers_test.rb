# The numbers and the call depth a game gets from the interpreter: the same on
# the desktop and on the Pi (this file runs on both builds).

test "Integers are 64-bit and compare correctly at every size" do
  [[1073741824, 1073741823], [2147483648, 2147483647], [2**62, 2**62 - 1],
   [9223372036854775807, 9223372036854775806], [-1073741823, -1073741825],
   [-9223372036854775807, -9223372036854775807 - 1]].each do |big, small|
    assert_equal [true, false, true, false, true, false, 1, -1, [small, big], big],
                 [big > small, big < small, big >= small, small >= big, big != small,
                  big == small, big <=> small, small.send(:<=>, big), [big, small].sort,
                  [small, big].max], "#{big} against #{small}"
    assert_equal [true, true, false], [big.send(:>, small), small.send(:<, big), big.send(:<=, small)]
  end
  assert_equal true, 2**62 == 4611686018427387904
  assert_equal 6_000_000_000, 2_000_000_000 * 3
  assert_equal 1_765_432_100_123, 1_765_432_100 * 1000 + 123
  assert_equal 9223372036854775807, 2**62 + (2**62 - 1)
  assert_raises(RangeError) { 2**63 }
  assert_raises(RangeError) { 9223372036854775807 + 1 }
end

test "Floats keep every bit and read and print exactly" do
  assert_equal 1.0, (2.0**52 + 1) - 2.0**52
  assert_equal true, 0.75 == 0.5 + 0.25
  assert_equal "3fd3333333333333", [0.3].pack("G").unpack1("H*")
  assert_equal 0.3, "0.3".to_f
  assert_equal 0.30000000000000004, 0.1 + 0.2
  assert_equal ["1.0e+28", "1.0e+28", "1.00e+28", "0.3"],
               [1.0e28.to_s, 1.0e28.inspect, format("%.2e", 1.0e28), (0.1 + 0.2).to_s]
  assert_equal true, 5e-324 > 0
  assert_equal 0.0, "0x1A".to_f
  assert_equal 1.5, "1.5e".to_f
end

test "a Float past the Integers does not become one" do
  assert_equal 9200000000000000000, 9.2e18.to_i
  [1e30, -1e30, 9.3e18].each do |f|
    assert_raises(RangeError) { f.to_i }
    assert_raises(RangeError) { f.floor }
  end
  assert_raises(FloatDomainError) { Float::INFINITY.to_i }
end

test "recursion through blocks goes a thousand levels deep" do
  walk = nil
  walk = ->(n) { n == 0 ? 0 : [n].map { |x| walk.(x - 1) + 1 }.first }
  assert_equal 1000, walk.(1000)
  # A grid's flood fill, each cell a level deeper.
  grid = Array.new(30) { Array.new(30, 0) }
  fill = nil
  fill = lambda do |x, y|
    next 0 if x < 0 || y < 0 || x >= 30 || y >= 30 || grid[y][x] == 1
    grid[y][x] = 1
    1 + [[1, 0], [0, 1], [-1, 0], [0, -1]].map { |dx, dy| fill.(x + dx, y + dy) }.sum
  end
  assert_equal 900, fill.(0, 0)
  raised = begin
    runaway = nil
    runaway = ->(n) { runaway.(n + 1) }
    runaway.(0)
  rescue SystemStackError => e
    e.message
  end
  assert_equal "stack level too deep", raised
end
