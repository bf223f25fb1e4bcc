// Sprites and triangles from Hashes, objects and instance variables: the
// defaults, the alpha rule, path resolution with the atlas, triangle colour
// inheritance, and what a raising reader leaves behind.
#include "pack_fixture.h"

#include <math.h>
#include <mruby/variable.h>

namespace
{

// One expectation: the Ruby value, then the fields the record must show, or
// no fields and drawn false for a primitive that packs nothing.
struct hash_case {
    // The Ruby source the fixture evaluates and packs; PrintTo also uses it as the case's name.
    const char *ruby;
    // False means the packer must write nothing, not even the kind word.
    bool drawn;
    // Only the listed fields are checked; fields not named here may hold anything.
    std::map<std::string, std::string> expect;
};

const hash_case g_sprite_hashes[] = {
    {"{x: 1, y: 2, w: 3, h: 4}",
     true,
     {{"path", "\"pixel\""},
      {"x", "1.0"},
      {"y", "2.0"},
      {"z", "0"},
      {"w", "3.0"},
      {"h", "4.0"},
      {"angle", "0.0"},
      {"r", "255"},
      {"g", "255"},
      {"b", "255"},
      {"a", "255"},
      {"tile_x", "0.0"},
      {"tile_w", "-1.0"},
      {"tile_h", "-1.0"},
      {"source_x", "0.0"},
      {"source_w", "-1.0"},
      {"source_h", "-1.0"},
      {"flip_horizontally", "0"},
      {"flip_vertically", "0"},
      {"angle_anchor_x", "0.5"},
      {"angle_anchor_y", "0.5"},
      {"blendmode_enum", "1"},
      {"texture_scale", "100"},
      {"anchor_x", "0.0"},
      {"anchor_y", "0.0"},
      {"scale_quality_enum", "1"}}},
    // The alpha rule: only nil and non-zero numbers draw.
    {"{w: 1, h: 1, a: 0}", false, {}},
    {"{w: 1, h: 1, a: 0.4}", false, {}},
    {"{w: 1, h: 1, a: -0.9}", false, {}},
    {"{w: 1, h: 1, a: '80'}", false, {}},
    {"{w: 1, h: 1, a: :a}", false, {}},
    {"{w: 1, h: 1, a: true}", false, {}},
    {"{w: 1, h: 1, a: false}", false, {}},
    {"{w: 1, h: 1, a: []}", false, {}},
    {"{w: 1, h: 1, a: nil}", true, {{"a", "255"}}},
    {"{w: 1, h: 1, a: 128.9}", true, {{"a", "128"}}},
    {"{w: 1, h: 1, a: 256}", true, {{"a", "256"}}},
    // Paths.
    {"{path: :player}", true, {{"path", "\"player\""}, {"texture_scale", "100"}}},
    {"{path: 'sprites/a.png'}", true, {{"path", "\"sprites/a.png\""}, {"texture_scale", "100"}}},
    {"{path: 5}", true, {{"path", "\"pixel\""}}},
    {"{path: nil}", true, {{"path", "\"pixel\""}}},
    // Keys that are not Symbols, and unknown Symbols, are ignored.
    {"{'x' => 10, 'w' => 5, nope: 1, 3 => 4}", true, {{"x", "0.0"}, {"w", "0.0"}}},
    // Numbers of either kind; others take the default.
    {"{x: 2.0**40, y: -7.25, w: '5', h: :h, angle: 90}",
     true,
     {{"x", "1.0995116e+12"}, {"y", "-7.25"}, {"w", "0.0"}, {"h", "0.0"}, {"angle", "90.0"}}},
    {"{r: 2.0**32 + 7, g: 1.9, b: -1}", true, {{"r", "2147483647"}, {"g", "1"}, {"b", "-1"}}},
    // Integers beyond 32 bits: a coordinate keeps its value, a colour its low
    // 32 bits.
    {"{x: 2**40}", true, {{"x", "1.0995116e+12"}}},
    {"{r: 2**32 + 7}", true, {{"r", "7"}}},
    // Flips are truthiness.
    {"{flip_horizontally: 0, flip_vertically: false}",
     true,
     {{"flip_horizontally", "1"}, {"flip_vertically", "0"}}},
    {"{flip_horizontally: nil, flip_vertically: :yes}",
     true,
     {{"flip_horizontally", "0"}, {"flip_vertically", "1"}}},
    {"{blendmode_enum: nil, scale_quality_enum: 2}",
     true,
     {{"blendmode_enum", "1"}, {"scale_quality_enum", "2"}}},
    {"{blendmode_enum: 4, tile_x: 1, tile_y: 2, tile_w: 3, tile_h: 4, source_x: 5, source_y: 6, "
     "source_w: 7, source_h: 8, angle_anchor_x: 0, angle_anchor_y: 1, anchor_x: 0.5, anchor_y: -1}",
     true,
     {{"blendmode_enum", "4"},
      {"tile_x", "1.0"},
      {"tile_y", "2.0"},
      {"tile_w", "3.0"},
      {"tile_h", "4.0"},
      {"source_x", "5.0"},
      {"source_y", "6.0"},
      {"source_w", "7.0"},
      {"source_h", "8.0"},
      {"angle_anchor_x", "0.0"},
      {"angle_anchor_y", "1.0"},
      {"anchor_x", "0.5"},
      {"anchor_y", "-1.0"}}},
    // x3 alone is still a sprite.
    {"{x: 1, x3: 5, y3: 6}", true, {{"x", "1.0"}}},
};

// Names each case by its Ruby source in test listings.
void PrintTo(const hash_case &c, std::ostream *os)
{
    *os << c.ruby;
}

class SpriteHash : public PackTest, public testing::WithParamInterface<hash_case>
{
};

// Packs the evaluated Hash with the sprite-hash packer, then compares the record's kind and each
// listed field.
TEST_P(SpriteHash, PacksTheRecordTheAttributesCallFor)
{
    const hash_case &c = GetParam();
    std::vector<record> r = pack(c.ruby, threadstream_pack_sprite_hash);
    if (!c.drawn) {
        EXPECT_TRUE(r.empty()) << c.ruby;
        // Nothing at all was written, not even the kind word.
        EXPECT_EQ(scene->length, 0u);
        return;
    }
    // The assertion stops the test here, so r[0] below is never read from an empty vector.
    ASSERT_EQ(r.size(), 1u) << c.ruby;
    EXPECT_EQ(r[0].kind, "prim_sprite");
    for (const auto &e : c.expect) {
        // A field the packer never wrote reads as "<missing>", so it fails here rather than
        // matching.
        EXPECT_EQ(r[0][e.first], e.second) << c.ruby << " field " << e.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpriteHash, testing::ValuesIn(g_sprite_hashes));

// Rows with a source_x3 key pack triangles. Each colour channel falls back on the vertex before:
// with r: 10 and r2: 20, r3 takes 20; with only g3: 7, g and g2 keep 255. As with sprites, an
// alpha of 0 or a non-number packs nothing.
const hash_case g_triangle_hashes[] = {
    {"{x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: 0}",
     true,
     {{"x", "1.0"},
      {"y", "2.0"},
      {"z", "0"},
      {"x2", "3.0"},
      {"y2", "4.0"},
      {"z2", "0"},
      {"x3", "5.0"},
      {"y3", "6.0"},
      {"z3", "0"},
      {"r", "255"},
      {"a", "255"},
      {"path", "\"pixel\""},
      {"source_x3", "0.0"},
      {"blendmode_enum", "1"},
      {"texture_scale", "100"},
      {"r2", "255"},
      {"a2", "255"},
      {"r3", "255"},
      {"a3", "255"}}},
    // Colours fall back on the vertex before.
    {"{source_x3: 1, r: 10}", true, {{"r", "10"}, {"r2", "10"}, {"r3", "10"}}},
    {"{source_x3: 1, r: 10, r2: 20}", true, {{"r", "10"}, {"r2", "20"}, {"r3", "20"}}},
    {"{source_x3: 1, g3: 7}", true, {{"g", "255"}, {"g2", "255"}, {"g3", "7"}}},
    {"{source_x3: 1, a: 100, b2: 3}",
     true,
     {{"a", "100"}, {"a2", "100"}, {"a3", "100"}, {"b", "255"}, {"b2", "3"}, {"b3", "3"}}},
    {"{source_x3: 1, a: 0}", false, {}},
    {"{source_x3: 1, a: 'x'}", false, {}},
    {"{source_x3: 1, path: :tri, source_x: 1, source_y: 2, source_x2: 3, source_y2: 4, "
     "source_y3: 6, blendmode_enum: 2}",
     true,
     {{"path", "\"tri\""},
      {"source_x", "1.0"},
      {"source_y", "2.0"},
      {"source_x2", "3.0"},
      {"source_y2", "4.0"},
      {"source_x3", "1.0"},
      {"source_y3", "6.0"},
      {"blendmode_enum", "2"}}},
};

class TriangleHash : public PackTest, public testing::WithParamInterface<hash_case>
{
};

// The same checks as SpriteHash, except that the record's kind must be prim_triangle.
TEST_P(TriangleHash, PacksATriangleWhenSourceX3IsSet)
{
    const hash_case &c = GetParam();
    std::vector<record> r = pack(c.ruby, threadstream_pack_sprite_hash);
    if (!c.drawn) {
        EXPECT_TRUE(r.empty()) << c.ruby;
        EXPECT_EQ(scene->length, 0u);
        return;
    }
    ASSERT_EQ(r.size(), 1u) << c.ruby;
    EXPECT_EQ(r[0].kind, "prim_triangle");
    for (const auto &e : c.expect) {
        EXPECT_EQ(r[0][e.first], e.second) << c.ruby << " field " << e.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TriangleHash, testing::ValuesIn(g_triangle_hashes));

// Tier, path, expected packed path and texture scale.
struct atlas_case {
    // Handed to pack_begin_frame; test_atlas_lookup gives sprites/hero.png one variant for each of
    // eight tiers.
    int32_t tier;
    const char *ruby;
    const char *path;
    // The expected texture_scale as printed: 1000 plus the variant's index when the lookup finds
    // the path, 100 otherwise.
    const char *scale;
};

const atlas_case g_atlas_cases[] = {
    {150, "{path: 'sprites/hero.png'}", "\"sprites/hero@150.png\"", "1002"},
    {100, "{path: 'sprites/hero.png'}", "\"sprites/hero@100.png\"", "1000"},
    {400, "{path: 'sprites/hero.png'}", "\"sprites/hero@400.png\"", "1007"},
    {110, "{path: 'sprites/hero.png'}", "\"sprites/hero.png\"", "100"},
    {150, "{path: 'sprites/other.png'}", "\"sprites/other.png\"", "100"},
    {150, "{path: :'sprites/hero.png'}", "\"sprites/hero.png\"", "100"},
    {150, "{path: 'sprites/hero.png', source_x3: 0}", "\"sprites/hero@150.png\"", "1002"},
};

void PrintTo(const atlas_case &c, std::ostream *os)
{
    *os << "tier " << c.tier << " " << c.ruby;
}

class Atlas : public PackTest, public testing::WithParamInterface<atlas_case>
{
};

// The tier is set before packing so that the lookup picks that tier's variant.
TEST_P(Atlas, ChoosesTheVariantOfTheTier)
{
    const atlas_case &c = GetParam();
    pack_begin_frame(c.tier);
    record r = pack_one(c.ruby, threadstream_pack_sprite_hash);
    EXPECT_EQ(r["path"], c.path) << c.ruby;
    EXPECT_EQ(r["texture_scale"], c.scale) << c.ruby;
}

INSTANTIATE_TEST_SUITE_P(Table, Atlas, testing::ValuesIn(g_atlas_cases));

// SetUp sets lookups to 0. A Symbol path, an Integer path and a missing path leave it at 0, and a
// single String path calls the lookup exactly once.
TEST_F(PackTest, OnlyStringPathsReachTheAtlas)
{
    pack_one("{path: :'sprites/hero.png'}", threadstream_pack_sprite_hash);
    pack_one("{path: 7}", threadstream_pack_sprite_hash);
    pack_one("{}", threadstream_pack_sprite_hash);
    EXPECT_EQ(lookups, 0);
    pack_one("{path: 'x.png'}", threadstream_pack_sprite_hash);
    EXPECT_EQ(lookups, 1);
}

TEST_F(PackTest, PathsKeepTheirByteLength)
{
    record r = pack_one("{path: \"a\\0b\"}", threadstream_pack_sprite_hash);
    // The decoder prints the embedded NUL as \x00 between a and b, so the packer used the String's
    // byte length rather than stopping at the NUL.
    EXPECT_EQ(r["path"], "\"a\\x00b\"");
}

// Object and instance-variable forms.
const char *const g_classes = R"RUBY(
class SpriteObject
  ATTRS = [:x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
           :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
           :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :anchor_x, :anchor_y,
           :scale_quality_enum, :x2, :y2, :x3, :y3, :source_x2, :source_y2, :source_x3, :source_y3,
           :r2, :g2, :b2, :a2, :r3, :g3, :b3, :a3]
  attr_accessor(*ATTRS)
  attr_reader :calls
  def initialize(h = {})
    h.each { |k, v| instance_variable_set("@#{k}", v) }
  end
  ATTRS.each do |name|
    define_method(name) do
      (@calls ||= []) << name
      instance_variable_get("@#{name}")
    end
  end
end
class Overridden
  attr_reader :drawn_with
  def draw_override ffi
    @drawn_with = [ffi]
  end
end
class Partial
  attr_accessor :x, :y, :w, :h, :path
  def initialize; @w = 10; @h = 10; end
end
)RUBY";

// SpriteObject logs each reader call in @calls. The log shows the object form reading w, h and
// path first, then 23 more sprite attributes, each exactly once and in a fixed order.
TEST_F(PackTest, ObjectFormReadsEveryAttributeMethodInListOrder)
{
    eval(g_classes);
    mrb_value obj =
        eval("$o = SpriteObject.new(x: 3, w: 4, h: 5, path: 'p', r: 9, flip_vertically: 1)");
    scene->length = 0;
    threadstream_pack_sprite_object(mrb, obj);
    std::vector<record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, "prim_sprite");
    EXPECT_EQ(r[0]["x"], "3.0");
    EXPECT_EQ(r[0]["w"], "4.0");
    EXPECT_EQ(r[0]["path"], "\"p\"");
    EXPECT_EQ(r[0]["r"], "9");
    EXPECT_EQ(r[0]["g"], "255");
    EXPECT_EQ(r[0]["flip_vertically"], "1");
    // Any reader skipped, repeated or read out of order changes this joined string.
    mrb_value calls = eval("$o.calls.map(&:to_s).join(',')");
    EXPECT_STREQ(mrb_str_to_cstr(mrb, calls),
                 "w,h,path,x,y,angle,a,r,g,b,tile_x,tile_y,tile_w,tile_h,flip_horizontally,"
                 "flip_vertically,angle_anchor_x,angle_anchor_y,source_x,source_y,source_w,"
                 "source_h,blendmode_enum,anchor_x,anchor_y,scale_quality_enum");
}

// With both w and h nil the object form packs a triangle. After w, h and path it reads 25 triangle
// attributes in their own order, and r3, which is not set, inherits r2's 20.
TEST_F(PackTest, ObjectWithoutWidthAndHeightIsATriangle)
{
    eval(g_classes);
    mrb_value obj = eval("$o = SpriteObject.new(x: 1, x2: 2, x3: 3, r: 10, r2: 20)");
    scene->length = 0;
    threadstream_pack_sprite_object(mrb, obj);
    std::vector<record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, "prim_triangle");
    EXPECT_EQ(r[0]["x3"], "3.0");
    EXPECT_EQ(r[0]["r3"], "20");
    mrb_value calls = eval("$o.calls.map(&:to_s).join(',')");
    EXPECT_STREQ(mrb_str_to_cstr(mrb, calls),
                 "w,h,path,x,y,x2,y2,x3,y3,r,g,b,a,source_x,source_y,source_x2,source_y2,"
                 "source_x3,source_y3,blendmode_enum,r2,g2,b2,a2,r3,g3,b3,a3");

    // Only one of the two missing is a sprite of width 0.
    scene->length = 0;
    // With only h set, w falls back to 0 and the record is still a sprite.
    threadstream_pack_sprite_object(mrb, eval("SpriteObject.new(h: 5)"));
    r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, "prim_sprite");
    EXPECT_EQ(r[0]["w"], "0.0");
    EXPECT_EQ(r[0]["h"], "5.0");
}

// An object that defines draw_override is not read at all: the method is called with one argument,
// and nothing is packed.
TEST_F(PackTest, ObjectWithDrawOverrideDrawsItself)
{
    eval(g_classes);
    mrb_value obj = eval("$o = Overridden.new");
    scene->length = 0;
    threadstream_pack_sprite_object(mrb, obj);
    EXPECT_EQ(scene->length, 0u);
    // Outside a walk the draw object is nil.
    mrb_value drawn = eval("$o.drawn_with.inspect");
    EXPECT_STREQ(mrb_str_to_cstr(mrb, drawn), "[nil]");
}

// Partial has readers only for x, y, w, h and path, so the first other reader raises
// NoMethodError. The exception is left pending in mrb->exc, and no bytes are written even though
// five attributes were already read.
TEST_F(PackTest, ObjectMissingAReaderLeavesItsExceptionAndPacksNothing)
{
    eval(g_classes);
    mrb_value obj = eval("Partial.new");
    scene->length = 0;
    threadstream_pack_sprite_object(mrb, obj);
    EXPECT_EQ(scene->length, 0u);
    ASSERT_NE(mrb->exc, nullptr);
    EXPECT_TRUE(mrb_obj_is_kind_of(mrb, mrb_obj_value(mrb->exc), E_NOMETHOD_ERROR));
    // Cleared so the pending exception does not outlive the test.
    mrb->exc = nullptr;
}

// The ivars form reads @x and the rest directly, so Partial's missing readers raise nothing, and
// ivars set without accessors (@a, @flip_horizontally) still count. Unset ivars such as @tile_w
// take their defaults.
TEST_F(PackTest, InstanceVariablesFormReadsTheAttributesAsIvars)
{
    eval(g_classes);
    record r = pack_one(
        "Partial.new.tap { |o| o.x = 4; o.path = :hero; "
        "o.instance_variable_set(:@a, 7); o.instance_variable_set(:@flip_horizontally, 1) }",
        threadstream_pack_sprite_ivars);
    EXPECT_EQ(r.kind, "prim_sprite");
    EXPECT_EQ(r["x"], "4.0");
    EXPECT_EQ(r["w"], "10.0");
    EXPECT_EQ(r["path"], "\"hero\"");
    EXPECT_EQ(r["a"], "7");
    EXPECT_EQ(r["flip_horizontally"], "1");
    EXPECT_EQ(r["tile_w"], "-1.0");

    // No @w or @h, and source_x3 is set, so this packs a triangle, with r3 inheriting r's 1
    // through r2.
    r = pack_one("SpriteObject.new(source_x3: 2, x2: 3, r: 1)", threadstream_pack_sprite_ivars);
    EXPECT_EQ(r.kind, "prim_triangle");
    EXPECT_EQ(r["x2"], "3.0");
    EXPECT_EQ(r["source_x3"], "2.0");
    EXPECT_EQ(r["r3"], "1");

    // An alpha of 0 packs no record here either.
    EXPECT_TRUE(pack("SpriteObject.new(a: 0)", threadstream_pack_sprite_ivars).empty());
}

TEST_F(PackTest, AStreamInErrorGetsNothing)
{
    scene->length = 0;
    scene->error = 1;
    threadstream_pack_sprite_hash(mrb, eval("{x: 1}"));
    EXPECT_EQ(scene->length, 0u);
    // Cleared so that later packing into the shared scene is not refused.
    scene->error = 0;
}

// Running pack_init again, after FFI::Draw already exists, gives that class a working
// draw_sprite_hash. Of the three calls only the first packs: 7 packs nothing, and so does the Hash
// with an alpha of 0.
TEST_F(PackTest, DrawSpriteHashPacksIntoTheCurrentScene)
{
    // FFI::Draw exists before the packers are set up, as at boot.
    eval("module FFI; class Draw; end; end");
    pack_settings settings = {test_atlas_lookup, &scale_quality};
    ASSERT_TRUE(pack_init(mrb, &settings));
    scene->length = 0;
    mrb_value result = eval("d = FFI::Draw.new; d.draw_sprite_hash({x: 5, path: :s}); "
                            "d.draw_sprite_hash(7); d.draw_sprite_hash({a: 0})");
    // The script's value is that of its last call, which answers nil; eval would have failed the
    // test if any call had raised.
    EXPECT_TRUE(mrb_nil_p(result));
    std::vector<record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["x"], "5.0");
    EXPECT_EQ(r[0]["path"], "\"s\"");

    // With no scene (outside a tick) nothing happens.
    pack_set_scene(nullptr);
    // With no scene the call packs nothing and raises nothing, so once the scene is restored it
    // still holds exactly one record.
    eval("FFI::Draw.new.draw_sprite_hash({x: 1})");
    pack_set_scene(scene);
    EXPECT_EQ(records().size(), 1u);
}

} // namespace

namespace
{

// A primitive's Hash form and its float attributes.
struct float_fields_case {
    const char *name;
    // Deleted again by the test, since some bases (x, y and others) set the very attribute under
    // test.
    const char *base;  // the Hash without the attribute under test
    // Split on whitespace; each name is tried against the base Hash.
    const char *attrs; // its float attributes, space-separated
    void (*reader)(mrb_state *, mrb_value);
};

// Each row's base Hash packs one record of its primitive. line_by_size uses w and h where the line
// row uses x2 and y2.
const float_fields_case g_float_fields[] = {
    {"sprite", "x: 1, y: 2, w: 3, h: 4, path: 'sprites/a.png'",
     "x y w h angle tile_x tile_y tile_w tile_h source_x source_y source_w source_h "
     "angle_anchor_x angle_anchor_y anchor_x anchor_y",
     threadstream_pack_sprite_hash},
    {"triangle", "x: 1, y: 2, x2: 3, y2: 4, x3: 5, y3: 6, source_x3: 1, path: 'sprites/a.png'",
     "x y x2 y2 x3 y3 source_x source_y source_x2 source_y2 source_y3",
     threadstream_pack_sprite_hash},
    {"label", "x: 1, y: 2, text: 'hi'", "x y z size_enum size_px anchor_x anchor_y",
     threadstream_pack_label_hash},
    {"line", "x: 1, y: 2, x2: 3, y2: 4", "x y x2", threadstream_pack_line_hash},
    {"line_by_size", "x: 1, y: 2, w: 3, h: 4", "x y w h", threadstream_pack_line_hash},
    {"border", "x: 1, y: 2, w: 3, h: 4", "x y w h", threadstream_pack_border_hash},
};

void PrintTo(const float_fields_case &c, std::ostream *os)
{
    *os << c.name;
}

class FloatFields : public PackTest, public testing::WithParamInterface<float_fields_case>
{
};

// A NaN from normalising a zero vector, an infinity or a Float beyond single
// precision packs the field's default: the record equals the one packed
// without the attribute, so the renderer never sees a non-finite value.
TEST_P(FloatFields, NonFiniteValuesPackTheDefault)
{
    // For each attribute, the record packed without it is the reference. It is then set to NaN
    // (0.0 / 0), +infinity, -infinity, or 1e300, which is finite as a double but overflows a
    // float, and each of these records must match the reference in kind and in every field.
    const float_fields_case &c = GetParam();
    std::istringstream attrs(c.attrs);
    std::string attr;
    while (attrs >> attr) {
        const record plain =
            pack_one(std::string("h = {") + c.base + "}; h.delete(:" + attr + "); h", c.reader);
        for (const char *bad : {"0.0 / 0", "1.0 / 0", "-1.0 / 0", "1e300"}) {
            const std::string code =
                std::string("h = {") + c.base + "}; h[:" + attr + "] = " + bad + "; h";
            const record r = pack_one(code, c.reader);
            EXPECT_EQ(r.kind, plain.kind) << code;
            EXPECT_EQ(r.field, plain.field) << code;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FloatFields, testing::ValuesIn(g_float_fields));

// Solids and the positional forms share the rectangle writer.
TEST_F(PackTest, NonFiniteRectangleValuesPackTheDefault)
{
    // The rectangle slots that take floats; each is set to NaN on its own in turn.
    static const int slots[] = {PACK_X, PACK_Y, PACK_W, PACK_H, PACK_ANCHOR_X, PACK_ANCHOR_Y};
    // All values start as nil, so every slot packs its default and the first record is the
    // reference.
    mrb_value v[PACK_ATTR_COUNT];
    for (mrb_value &e : v) {
        e = mrb_nil_value();
    }
    scene->length = 0;
    // Packs a prim_solid record straight from the value array, without any Hash or object.
    threadstream_pack_rect_values(scene, prim_solid, v);
    const std::vector<record> plain = records();
    ASSERT_EQ(plain.size(), 1u);
    for (int slot : slots) {
        v[slot] = mrb_float_value(mrb, NAN);
        scene->length = 0;
        threadstream_pack_rect_values(scene, prim_solid, v);
        const std::vector<record> r = records();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].field, plain[0].field) << "slot " << slot;
        // Set back to nil so each pass tests a single NaN slot.
        v[slot] = mrb_nil_value();
    }
}

} // namespace
