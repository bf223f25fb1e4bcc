# HD sprite variants: grouping companions by folder, base name and extension.

test "companions group by folder, name and extension; tiers fall back" do
  f = FFI::File.new
  ["sprites/hero.png", "sprites/hero@200.png", "sprites/hero@big.png", "sprites/lone.png",
   "sprites/ui/sprites_sheet.png", "sprites/ui/sprites_sheet@200.png", "sprites/.hidden/x.png",
   "sprites/.hidden/x@200.png", "sprites/hero.jpg", "sprites/other@400.png", "sprites/other.png"].each do |p|
    assert f.write(p, "x")
  end
  r = booted_runtime "def tick args; end"
  table = r.get_texture_atlas "sprites"
  assert_equal ["sprites/hero.png", "sprites/hero@big.png", "sprites/other.png", "sprites/ui/sprites_sheet.png"],
               table.keys.sort
  hero = table["sprites/hero.png"]
  assert_equal ["sprites/hero.png", 100], hero.values_at(:texture_100, :texture_100_scale_enum)
  [125, 150, 175, 250, 300].each { |t| assert_equal "sprites/hero.png", hero["texture_#{t}".to_sym], t }
  [200, 400].each do |t|
    assert_equal ["sprites/hero@200.png", 200], hero.values_at("texture_#{t}".to_sym, "texture_#{t}_scale_enum".to_sym)
  end
  assert_equal "sprites/hero@big.png", table["sprites/hero@big.png"][:texture_100]
  other = table["sprites/other.png"]
  assert_equal ["sprites/other.png", "sprites/other@400.png"], other.values_at(:texture_200, :texture_400)
  assert_equal "sprites/ui/sprites_sheet@200.png", table["sprites/ui/sprites_sheet.png"][:texture_200]
  # Directory names are normalised.
  assert_equal table, r.get_texture_atlas("/sprites/")
  assert_equal table, r.get_texture_atlas("../x")
  assert_equal "sprites", Zel::TextureAtlas.normalise_directory(nil)
end
