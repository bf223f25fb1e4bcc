# Save states: the literal text of the state, read back equal; what can't be
# read back is refused when saved; reading runs nothing.

test "values and entities come back equal, with new entity ids and the tick count" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 5
  s = r.args.state
  s.ints = [0, -7, 1_000_000]
  s.floats = [0.1 + 0.2, 1.0 / 3, 2.0, 1e20, -0.5]
  s.text = "q\"uote, [x] {y} \#{z} \\ \n \t é ✓"
  s.symbols = [:plain, :"odd-name", :"with space", :a=]
  s.flags = [nil, true, false]
  s.nested = { a: [{ "b" => { 1 => [[], {}] } }] }
  s.player = s.new_entity(:player, x: 1, y: 2.5)
  s.hero = s.new_entity_strict(:hero, hp: 5, name: "h")
  saved_tick = Kernel.tick_count
  text = r.serialize_state(s)
  old_ids = [s.entity_id, s.player.entity_id, s.hero.entity_id]
  back = r.deserialize_state(text)
  assert_equal Kernel.tick_count, saved_tick
  [:ints, :floats, :text, :symbols, :flags, :nested].each do |k|
    assert_equal s[k], back[k], k
  end
  assert back.is_a?(Zel::OpenEntity)
  assert back.player.is_a?(Zel::OpenEntity)
  assert_equal [1, 2.5, :player], [back.player.x, back.player.y, back.player.entity_name]
  assert back.hero.is_a?(Zel::StrictEntity)
  assert_equal [:hero, 5, "h"], [back.hero.entity_name, back.hero.hp, back.hero.name]
  new_ids = [back.entity_id, back.player.entity_id, back.hero.entity_id]
  assert new_ids.none? { |id| old_ids.include? id }, "#{old_ids} #{new_ids}"
  # A strict entity prints as the Hash that rebuilds it.
  assert s.hero.inspect.start_with?("{:entity_id=>"), s.hero.inspect
  assert_equal back.hero.hp, r.deserialize_state(r.serialize_state([s.hero]))[0].hp
end

test "what can't be read back is refused by name and nothing is written" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 2
  s = r.args.state
  cycle = [1]
  cycle << cycle
  deep = []
  150.times { deep = [deep] }
  cases = [
    [{ speed: Float::INFINITY }, "Can't save :bad → :speed: Infinity (a Float that is not finite)"],
    [{ speed: Float::NAN }, "Can't save :bad → :speed: NaN (a Float that is not finite)"],
    [[1, 1..2], "Can't save :bad → [1]: 1..2 (Range)"],
    [{ o: Object.new }, "Can't save :bad → :o: #<Object"],
    [cycle, "Can't save :bad → [1]: a reference back to a value that contains it (a cycle)"],
    [deep, "a value nested deeper than 100 levels"],
  ]
  cases.each do |value, message|
    s.bad = value
    e = assert_raises(ArgumentError) { r.serialize_state "bad.txt", s }
    assert e.message.include?(message), e.message
    assert_equal nil, r.read_file("bad.txt")
  end
  s.bad = nil
  # Writing onto a directory raises and says no success.
  FFI::File.new.write "savedir/x.txt", "x"
  clear_log
  e = assert_raises(RuntimeError) { r.serialize_state "savedir", s }
  assert e.message.include?("(see the log for why)"), e.message
  assert !log_text.include?("saved to file"), log_text
  # ... and the log says why.
  assert log_text.include?("Can't write savedir: not a file"), log_text
end

test "a save of 100,000 items in one list and one Hash reads back equal" do
  r = booted_runtime "def tick args; end"
  list = (0...100_000).map { |i| { id: i, name: "row #{i}", x: i * 0.5, tags: [:a, nil, true] } }
  table = {}
  100_000.times { |i| table["key #{i}"] = [i, -i, "value #{i}"] }
  text = r.serialize_state "large.txt", { list: list, table: table }
  assert text.length > 5_000_000, text.length
  loaded = r.deserialize_state "large.txt"
  assert_equal list, loaded[:list]
  assert_equal table, loaded[:table]
end

test "save_state, load_state and the reading rules" do
  r = booted_runtime "def tick args; end"
  engine_ticks r, 2
  before = r.args.state
  assert_equal nil, r.load_state
  assert r.args.state.equal?(before)
  r.args.state.score = 12
  r.save_state
  r.args.state.score = 0
  loaded = r.load_state
  assert_equal 12, loaded.score
  assert r.args.state.equal?(loaded)
  assert_equal nil, r.deserialize_state("missing.txt")
  assert_equal nil, r.deserialize_state("missing.dat")
  assert_equal({ a: 1 }, r.deserialize_state("{a: 1}"))
  assert_equal 5, r.deserialize_state("5")
  e = assert_raises(RuntimeError) { r.deserialize_state "{a: 1 + 2}" }
  assert_equal "Failed to eval: {a: 1 + 2}. * EXCEPTION: ~Zel::Codegen.eval_hash~ failed.\n" \
               "Encountered disallowed node of type: NODE_CALL (26).\nSerialization data may be corrupt.", e.message
  e = assert_raises(RuntimeError) { r.deserialize_state "{a: " }
  assert e.message.include?("* EXCEPTION: Invalid hash.\nline 1:"), e.message
  assert_equal "{:a=>1}", r.serialize_state({ a: 1 })
  assert_equal nil, r.read_file("game_state.txtx")
  # Over 20,000 characters: still written, with the warning.
  $serialize_state_serialization_too_large = nil
  text = r.serialize_state "big.txt", { blob: "x" * 20_001 }
  assert $serialize_state_serialization_too_large
  assert_equal text, r.read_file("big.txt")
end

test "entities inside plain Hashes, and vectors and matrices, come back as what they were" do
  r = booted_runtime "def tick args; end"
  s = r.args.state
  s.party = { leader: s.new_entity(:hero, hp: 3), rest: [{ pet: s.new_entity_strict(:cat, lives: 9) }] }
  s.at = Matrix.vec2(1, 2.5)
  s.turn = Matrix.mat2(0, -1, 1, 0)
  back = r.deserialize_state(r.serialize_state(s))
  assert back.party[:leader].is_a?(Zel::OpenEntity), back.party.inspect
  assert_equal 3, back.party[:leader].hp
  assert back.party[:rest][0][:pet].is_a?(Zel::StrictEntity), back.party.inspect
  assert_equal 9, back.party[:rest][0][:pet].lives
  assert_equal Vec2, back.at.class
  assert_equal({ x: 1, y: 2.5 }, back.at.to_h)
  assert_equal [Mat2, Vec2, Vec2], [back.turn.class, back.turn[0].class, back.turn[1].class]
  assert_equal s.turn.to_h, back.turn.to_h
  assert_equal Vec2, (back.turn * back.at).class
end

test "entities with broken data raise the corrupt-save message" do
  r = booted_runtime "def tick args; end"
  e = assert_raises(RuntimeError) do
    r.parse_serialization_data({ entity_id: 1, entity_strict: true, entity_name: :x, entity_keys_by_ref: { a: :missing } })
  end
  assert e.message.start_with?("* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n"), e.message
  assert e.message.include?("The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n"), e.message
end
