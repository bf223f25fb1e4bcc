// Labels, lines, borders, solids and accessibility lists from script values,
// and the walk of one pass: the sixteen collections in order, production
// hiding debug, primitive dispatch, one bad element among good ones, arrays
// changed by the elements' own callbacks, and the GC arena per element.
#include "pack_fixture.h"

#include <mruby/array.h>

namespace
{

// One table row: the script that evaluates to the element, the record kind expected from packing
// it, and the decoded fields to compare. Fields a row does not list are not checked.
struct record_case {
    const char *ruby;
    const char *kind; // null: nothing packed
    std::map<std::string, std::string> expect;
};

// Lets googletest name a failing parameter by its script instead of printing its bytes.
void PrintTo(const record_case &c, std::ostream *os)
{
    *os << c.ruby;
}

// Label hashes. The first row pins every default: missing x, y and z read as 0.0, colour as 0 with
// alpha 255, vertical alignment 2, blend mode 1 and size_px -1.0. Text goes through to_s, so 42
// gives "42" and :sym gives "sym". A to_s that returns no String leaves text nil. A font that is
// not a String becomes nil. Any anchor key, even true or false, marks its anchor present, with a
// non-number value read as 0.0. Alpha 0 or 'x' packs nothing, while nil alpha falls back to 255.
const record_case g_labels[] = {
    {"{x: 1, y: 2, text: 'hi'}",
     "prim_label",
     {{"x", "1.0"},
      {"y", "2.0"},
      {"z", "0.0"},
      {"text", "\"hi\""},
      {"font", "nil"},
      {"size_enum", "0.0"},
      {"alignment_enum", "0"},
      {"r", "0"},
      {"g", "0"},
      {"b", "0"},
      {"a", "255"},
      {"vertical_alignment_enum", "2"},
      {"blendmode_enum", "1"},
      {"size_px", "-1.0"},
      {"anchor_x_present", "0"},
      {"anchor_x", "0.0"},
      {"anchor_y_present", "0"},
      {"anchor_y", "0.0"}}},
    {"{text: 42}", "prim_label", {{"text", "\"42\""}}},
    {"{text: :sym}", "prim_label", {{"text", "\"sym\""}}},
    {"{}", "prim_label", {{"text", "\"\""}}},
    {"{text: Class.new { def to_s; 5; end }.new}", "prim_label", {{"text", "nil"}}},
    {"{text: 'a', font: 'fonts/x.ttf', size_enum: 2, size_px: 30, alignment_enum: 1, "
     "vertical_alignment_enum: 0, blendmode_enum: 3, z: 4, r: 1, g: 2, b: 3}",
     "prim_label",
     {{"font", "\"fonts/x.ttf\""},
      {"size_enum", "2.0"},
      {"size_px", "30.0"},
      {"alignment_enum", "1"},
      {"vertical_alignment_enum", "0"},
      {"blendmode_enum", "3"},
      {"z", "4.0"},
      {"r", "1"},
      {"b", "3"}}},
    {"{font: :f}", "prim_label", {{"font", "nil"}}},
    {"{anchor_x: 0, anchor_y: 0.5}",
     "prim_label",
     {{"anchor_x_present", "1"},
      {"anchor_x", "0.0"},
      {"anchor_y_present", "1"},
      {"anchor_y", "0.5"}}},
    {"{anchor_x: true, anchor_y: false}",
     "prim_label",
     {{"anchor_x_present", "1"},
      {"anchor_x", "0.0"},
      {"anchor_y_present", "1"},
      {"anchor_y", "0.0"}}},
    {"{text: 'x', a: 0}", nullptr, {}},
    {"{text: 'x', a: 'x'}", nullptr, {}},
    {"{text: 'x', a: nil}", "prim_label", {{"a", "255"}}},
};

class LabelHash : public PackTest, public testing::WithParamInterface<record_case>
{
};

TEST_P(LabelHash, PacksTheLabelRecord)
{
    const record_case &c = GetParam();
    std::vector<record> r = pack(c.ruby, threadstream_pack_label_hash);
    // A null kind is checked on the raw scene length, so nothing at all may have been written for
    // that row.
    if (!c.kind) {
        EXPECT_EQ(scene->length, 0u) << c.ruby;
        return;
    }
    // ASSERT stops the test before r[0] is indexed when no record, or more than one, came out.
    ASSERT_EQ(r.size(), 1u) << c.ruby;
    EXPECT_EQ(r[0].kind, c.kind);
    for (const auto &e : c.expect) {
        EXPECT_EQ(r[0][e.first], e.second) << c.ruby << " field " << e.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LabelHash, testing::ValuesIn(g_labels));

// Line hashes. With w and h given, as in the first row, the end point is x + w, y + h and x2 100
// is ignored: 10 + 5 = 15 and 20 + 0 = 20. With no w, h, x2 or y2 the end point is the start point
// (1, 2). A given x2 or y2 is used as it is, and the missing one of the pair is 0.0. Unlike
// labels, z is packed as an int, alpha 0 still packs a line, and a Symbol alpha falls back to 255.
const record_case g_lines[] = {
    {"{x: 10, y: 20, w: 5, h: 0, x2: 100}",
     "prim_line",
     {{"x", "10.0"},
      {"y", "20.0"},
      {"z", "0"},
      {"x2", "15.0"},
      {"y2", "20.0"},
      {"r", "0"},
      {"a", "255"},
      {"blendmode_enum", "1"}}},
    {"{x: 1, y: 2}", "prim_line", {{"x2", "1.0"}, {"y2", "2.0"}}},
    {"{x: 1, y: 2, x2: 30, y2: 7}", "prim_line", {{"x2", "30.0"}, {"y2", "7.0"}}},
    {"{x: 1, y: 2, y2: 7}", "prim_line", {{"x2", "0.0"}, {"y2", "7.0"}}},
    {"{a: 0}", "prim_line", {{"a", "0"}}},
    {"{a: :x, r: 3, g: 4, b: 5, blendmode_enum: 0}",
     "prim_line",
     {{"a", "255"}, {"r", "3"}, {"g", "4"}, {"b", "5"}, {"blendmode_enum", "0"}}},
};

class LineHash : public PackTest, public testing::WithParamInterface<record_case>
{
};

TEST_P(LineHash, PacksTheLineRecord)
{
    const record_case &c = GetParam();
    // pack_one is used because every row in this table is expected to pack a record.
    record r = pack_one(c.ruby, threadstream_pack_line_hash);
    EXPECT_EQ(r.kind, c.kind);
    for (const auto &e : c.expect) {
        EXPECT_EQ(r[e.first], e.second) << c.ruby << " field " << e.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LineHash, testing::ValuesIn(g_lines));

TEST_F(PackTest, BordersAndSolidsFollowTheAlphaRule)
{
    // Borders get the same colour defaults as lines (r 0, a 255, blend mode 1). Unlike lines, an
    // alpha of 0 or false packs nothing.
    record r = pack_one("{x: 1, y: 2, w: 3, h: 4, anchor_x: 1}", threadstream_pack_border_hash);
    EXPECT_EQ(r.kind, "prim_border");
    EXPECT_EQ(r["w"], "3.0");
    EXPECT_EQ(r["r"], "0");
    EXPECT_EQ(r["a"], "255");
    EXPECT_EQ(r["blendmode_enum"], "1");
    EXPECT_EQ(r["anchor_x"], "0.0"); // borders carry no anchors
    EXPECT_TRUE(pack("{w: 1, a: 0}", threadstream_pack_border_hash).empty());
    EXPECT_TRUE(pack("{w: 1, a: false}", threadstream_pack_border_hash).empty());

    scene->length = 0;
    // threadstream_pack_solid takes one mrb_value per attribute, indexed by the PACK_* constants,
    // instead of a hash. Every slot starts nil, so only the anchor and red are set. Solids, unlike
    // borders, keep the anchor, here 0.5.
    mrb_value v[PACK_ATTR_COUNT];
    for (mrb_value &x : v) {
        x = mrb_nil_value();
    }
    v[PACK_ANCHOR_X] = mrb_float_value(mrb, 0.5);
    v[PACK_R] = mrb_int_value(mrb, 9);
    threadstream_pack_solid(scene, mrb, v);
    std::vector<record> solids = records();
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0].kind, "prim_solid");
    EXPECT_EQ(solids[0]["anchor_x"], "0.5");
    EXPECT_EQ(solids[0]["r"], "9");
    // Setting alpha to 0 in the same value array makes the solid pack nothing, which the raw scene
    // length shows.
    v[PACK_A] = mrb_int_value(mrb, 0);
    scene->length = 0;
    threadstream_pack_solid(scene, mrb, v);
    EXPECT_EQ(scene->length, 0u);
}

TEST_F(PackTest, LabelAndLineObjectsAnswerThroughTheirMethods)
{
    // Lbl answers every label attribute through a plain accessor and has no z method. LblZ adds z
    // returning 3. Ln is shaped like a line.
    eval("class Lbl; attr_accessor :x, :y, :text, :font, :size_enum, :alignment_enum, :r, :g, :b, "
         ":a, :vertical_alignment_enum, :blendmode_enum, :size_px, :anchor_x, :anchor_y; end\n"
         "class LblZ < Lbl; def z; 3; end; end\n"
         "class Ln; attr_accessor :x, :y, :w, :h, :x2, :y2, :r, :g, :b, :a, :blendmode_enum; end");
    // Read through its methods, an object converts as a hash would: text 7 becomes "7" and
    // anchor_y 0 marks the anchor present. Without a z method, z reads 0.0.
    record r =
        pack_one("l = LblZ.new; l.text = 7; l.anchor_y = 0; l", threadstream_pack_label_object);
    EXPECT_EQ(r["z"], "3.0");
    EXPECT_EQ(r["text"], "\"7\"");
    EXPECT_EQ(r["anchor_y_present"], "1");
    r = pack_one("Lbl.new", threadstream_pack_label_object);
    EXPECT_EQ(r["z"], "0.0");
    EXPECT_EQ(r["text"], "\"\"");
    // x 1, w 2, h 3 and no y give the end point 1 + 2 = 3 and 0 + 3 = 3.
    r = pack_one("l = Ln.new; l.x = 1; l.w = 2; l.h = 3; l", threadstream_pack_line_object);
    EXPECT_EQ(r["x2"], "3.0");
    EXPECT_EQ(r["y2"], "3.0");
    // The border object packer reads the same Ln object and keeps its w.
    r = pack_one("l = Ln.new; l.w = 4; l", threadstream_pack_border_object);
    EXPECT_EQ(r.kind, "prim_border");
    EXPECT_EQ(r["w"], "4.0");
}

TEST_F(PackTest, AccessibilityListHasARecordForEveryElement)
{
    scene->length = 0;
    // Every element of the list gets a record, so the count is 4: the full hash, the Integer 7,
    // the hash of wrong types and nil. A non-String id or text and a non-number x decode as nil
    // and 0.0, and a non-hash element yields an all-empty record.
    threadstream_pack_a11ys(scene, mrb,
                            eval("[{a11y_id: 'b1', a11y_text: 'Play', a11y_trait: 'button', "
                                 "a11y_notification_target: nil, x: 1, y: 2, w: 3, h: 4}, "
                                 "7, {a11y_id: :sym, a11y_text: 5, x: 'x'}, nil]"));
    // scene_decode_commands hands back text the caller releases, so it is copied into a
    // std::string and freed with SDL_free before the comparison.
    char *text = scene_decode_commands(scene);
    ASSERT_NE(text, nullptr);
    const std::string decoded = text;
    SDL_free(text);
    EXPECT_EQ(decoded,
              "cmd_accessibility count=4\n"
              "  a11y id=\"b1\" text=\"Play\" trait=\"button\" notification_target=nil "
              "x=1.0 y=2.0 w=3.0 h=4.0\n"
              "  a11y id=nil text=nil trait=nil notification_target=nil x=0.0 y=0.0 w=0.0 h=0.0\n"
              "  a11y id=nil text=nil trait=nil notification_target=nil x=0.0 y=0.0 w=0.0 h=0.0\n"
              "  a11y id=nil text=nil trait=nil notification_target=nil x=0.0 y=0.0 w=0.0 h=0.0\n");
}

// ---- The walk ------------------------------------------------------------------

// A pass with the sixteen collections, and a runtime whose drawing methods
// pack a sprite whose x says which method drew which element.
const char *const g_walk_ruby = R"RUBY(
module FFI; class Draw; end; end
$draw = FFI::Draw.new
class Pass
  NAMES = [:solids, :static_solids, :sprites, :static_sprites, :primitives, :static_primitives,
           :labels, :static_labels, :lines, :static_lines, :borders, :static_borders,
           :debug, :static_debug, :reserved, :static_reserved]
  NAMES.each { |n| attr_accessor n }
  def initialize; NAMES.each { |n| send("#{n}=", []) }; end
end
class Runtime
  attr_reader :calls, :exceptions
  def initialize; @calls = []; @exceptions = []; end
  { draw_solid: 100, draw_border: 200, draw_primitive: 300, draw_label: 400, draw_line: 500,
    draw_sprite: 600 }.each do |name, base|
    define_method(name) do |e|
      @calls << name
      $draw.draw_sprite_hash({x: base + (e.is_a?(Hash) ? e[:n].to_i : 0)})
    end
  end
  def unhandled_exception e
    @exceptions << e.message
  end
end
class Hash
  def primitive_marker; self[:primitive_marker]; end
end
class Drawn
  def initialize n; @n = n; end
  def draw_override ffi; ffi.draw_sprite_hash({x: 700 + @n}); end
end
class Bad
  def w; raise "bad sprite"; end
end
$runtime = Runtime.new
$pass = Pass.new
)RUBY";

// Walk holds one pack_walk that points at the script's Runtime and FFI::Draw objects. Before each
// walk of the pass, the tests empty the scene and call pack_begin_frame.
class Walk : public PackTest
{
  protected:
    pack_walk walk;

    void SetUp() override
    {
        PackTest::SetUp();
        eval(g_walk_ruby);
        pack_settings settings = {test_atlas_lookup, &scale_quality};
        // pack_init must succeed before any walk. The settings hand it the fixture's atlas lookup
        // and scale quality.
        ASSERT_TRUE(pack_init(mrb, &settings));
        walk.runtime = eval("$runtime");
        walk.draw = eval("$draw");
        // production 0 keeps the debug collections drawn; a test sets it to 1 to hide them.
        walk.production = 0;
    }

    // The x of every record packed by walking $pass, in order.
    std::string walk_xs()
    {
        // Emptying the scene and starting a frame make each call independent, so records() sees
        // only this walk.
        scene->length = 0;
        pack_begin_frame(100);
        pack_pass_collections(mrb, &walk, eval("$pass"));
        std::string xs;
        for (const record &r : records()) {
            // Values are joined by single spaces with no trailing one, e.g. "1.0 2.0".
            xs += (xs.empty() ? "" : " ") + r["x"];
        }
        return xs;
    }
};

TEST_F(Walk, VisitsTheSixteenCollectionsInOrder)
{
    // Collection i gets a nil, which packs nothing, and {n: i, x: 1000 + i}. Runtime-drawn
    // elements show base + n and native ones show x. For example, solids (index 0) give 100 + 0,
    // borders (index 10) give 200 + 10 and debug (index 12) gives 300 + 12.
    eval("Pass::NAMES.each_with_index { |n, i| $pass.send(n) << nil << {n: i, x: 1000 + i} }");
    // Solids and borders through the runtime, sprites natively, primitive
    // Hashes without a marker through draw_primitive, labels and lines as
    // labels and lines, debug and reserved through draw_primitive.
    scene->length = 0;
    pack_begin_frame(100);
    pack_pass_collections(mrb, &walk, eval("$pass"));
    std::string kinds;
    for (const record &r : records()) {
        // substr(5) drops the five characters of "prim_" from the kind.
        kinds += r.kind.substr(5) + ":" + r["x"] + " ";
    }
    EXPECT_EQ(kinds,
              "sprite:100.0 sprite:101.0 sprite:1002.0 sprite:1003.0 sprite:304.0 sprite:305.0 "
              "label:1006.0 label:1007.0 line:1008.0 line:1009.0 sprite:210.0 sprite:211.0 "
              "sprite:312.0 sprite:313.0 sprite:314.0 sprite:315.0 ");

    // With production set, the debug pair (312, 313) disappears while the reserved pair (314, 315)
    // stays. No pack_begin_frame is called, so this walk falls in the same frame as the one
    // before.
    walk.production = 1;
    kinds.clear();
    scene->length = 0;
    pack_pass_collections(mrb, &walk, eval("$pass"));
    for (const record &r : records()) {
        kinds += r["x"] + " ";
    }
    EXPECT_EQ(kinds.find("312.0"), std::string::npos) << kinds;
    EXPECT_EQ(kinds.find("313.0"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("314.0"), std::string::npos) << kinds;
}

TEST_F(Walk, DispatchesEachFormOfElement)
{
    // Sprites {x: 1} and [2] pack natively, Drawn(3) draws through draw_override as 700 + 3, and
    // nil packs nothing. Among primitives, the markers :sprite, :label and :line choose the native
    // packer. The :solid hash gives 300 + 7 and the bare 9 gives 300 + 0, both through
    // draw_primitive. Drawn(8) uses its override, giving 708.
    eval("$pass.sprites.concat([{x: 1}, [2], Drawn.new(3), nil])\n"
         "$pass.primitives.concat([{x: 4, primitive_marker: :sprite}, "
         "{x: 5, primitive_marker: :label}, {x: 6, primitive_marker: :line}, "
         "{n: 7, primitive_marker: :solid}, Drawn.new(8), 9])\n"
         "$pass.labels.concat([{x: 10}, [11]])\n"
         "$pass.lines.concat([{x: 12}, [13]])");
    scene->length = 0;
    pack_begin_frame(100);
    pack_pass_collections(mrb, &walk, eval("$pass"));
    std::string kinds;
    for (const record &r : records()) {
        kinds += r.kind.substr(5) + ":" + r["x"] + " ";
    }
    EXPECT_EQ(kinds,
              "sprite:1.0 sprite:2.0 sprite:703.0 sprite:4.0 label:5.0 line:6.0 sprite:307.0 "
              "sprite:708.0 sprite:300.0 label:10.0 label:11.0 line:12.0 line:13.0 ");
}

// An array sprite packs the record of the same sprite written as a Hash.
TEST_F(Walk, ArraySpritesPackAsTheirHashes)
{
    // Arrays are read by position: x, y, w, h, path, angle, a, r, g, b, tile_x, tile_y, tile_w,
    // tile_h, flip_horizontally, flip_vertically. In the fourth pair, 5 values plus 17 nils put
    // blendmode_enum at position 22, followed by anchor_x, anchor_y and scale_quality_enum. An
    // empty array packs what an empty hash packs, and that is not nothing.
    const char *const pairs[][2] = {
        {"[10, 20, 30, 40, 'sprites/a.png']",
         "{x: 10, y: 20, w: 30, h: 40, path: 'sprites/a.png'}"},
        {"[1, 2, 3, 4, 'p.png', 45, 128, 255, 0, 10]",
         "{x: 1, y: 2, w: 3, h: 4, path: 'p.png', angle: 45, a: 128, r: 255, g: 0, b: 10}"},
        {"[1.5, 2, 3, 4, :solid, nil, nil, 1, 2, 3, 0, 0, 8, 8, true, false]",
         "{x: 1.5, y: 2, w: 3, h: 4, path: :solid, r: 1, g: 2, b: 3, tile_x: 0, tile_y: 0, "
         "tile_w: 8, tile_h: 8, flip_horizontally: true, flip_vertically: false}"},
        {"[0, 0, 5, 5, 'p.png'] + [nil] * 17 + [2, 0.5, 0.5, 1]",
         "{x: 0, y: 0, w: 5, h: 5, path: 'p.png', blendmode_enum: 2, anchor_x: 0.5, "
         "anchor_y: 0.5, scale_quality_enum: 1}"},
        {"[]", "{}"},
    };
    for (const auto &pair : pairs) {
        eval("$pass.sprites.clear; $pass.sprites << (" + std::string(pair[0]) + ")");
        scene->length = 0;
        pack_begin_frame(100);
        pack_pass_collections(mrb, &walk, eval("$pass"));
        // The raw scene bytes are compared, not decoded records, so both forms must agree byte for
        // byte.
        const std::string from_array((const char *)scene->data, scene->length);
        eval("$pass.sprites.clear; $pass.sprites << (" + std::string(pair[1]) + ")");
        scene->length = 0;
        pack_begin_frame(100);
        pack_pass_collections(mrb, &walk, eval("$pass"));
        const std::string from_hash((const char *)scene->data, scene->length);
        EXPECT_EQ(from_array, from_hash) << pair[0];
        EXPECT_FALSE(from_array.empty()) << pair[0];
    }
    // No drawing method of the runtime ran, so every array sprite above was packed natively.
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.calls.inspect"))), "[]");
}

// Array solids and borders with a size pack as their Hashes; triangles,
// sprite-looking arrays and nested parts still go to the runtime.
TEST_F(Walk, ArraySolidsAndBordersPackAsTheirHashes)
{
    // Positions are x, y, w, h, then r, g, b, a, blendmode_enum, anchor_x and anchor_y. The second
    // pair stops after b.
    const char *const pairs[][2] = {
        {"[10, 20, 30, 40]", "{x: 10, y: 20, w: 30, h: 40}"},
        {"[1, 2, 3, 4, 255, 0, 10]", "{x: 1, y: 2, w: 3, h: 4, r: 255, g: 0, b: 10}"},
        {"[1.5, 2, 3, 4, 1, 2, 3, 128, 2, 0.5, 1]",
         "{x: 1.5, y: 2, w: 3, h: 4, r: 1, g: 2, b: 3, a: 128, blendmode_enum: 2, anchor_x: 0.5, "
         "anchor_y: 1}"},
    };
    for (const char *collection : {"solids", "borders"}) {
        for (const auto &pair : pairs) {
            const std::string c = collection;
            eval("$pass." + c + ".clear; $pass." + c + " << (" + pair[0] + ")");
            scene->length = 0;
            pack_begin_frame(100);
            pack_pass_collections(mrb, &walk, eval("$pass"));
            const std::string from_array((const char *)scene->data, scene->length);
            eval("$pass." + c + ".clear; $pass." + c + " << (" + pair[1] + ")");
            scene->length = 0;
            pack_begin_frame(100);
            pack_pass_collections(mrb, &walk, eval("$pass"));
            const std::string from_hash((const char *)scene->data, scene->length);
            EXPECT_EQ(from_array, from_hash) << collection << " " << pair[0];
        }
        // The collection is emptied so that the next collection's walks do not draw these elements
        // as well.
        eval(std::string("$pass.") + collection + ".clear");
    }
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.calls.inspect"))), "[]");
    // These still go to the runtime's drawing method.
    eval("$pass.solids << [1, 2, 3, 4, 'a.png'] << [1, 2] << [[1, 2], [3, 4]]");
    walk_xs();
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.calls.inspect"))),
              "[:draw_solid, :draw_solid, :draw_solid]");
    eval("$pass.solids.clear");
}

// Array labels and lines pack as their Hashes, by position (a label of six
// or seven elements is x, y, text, r, g, b, a); what the runtime's drawing
// methods would convert or report still goes there.
TEST_F(Walk, ArrayLabelsAndLinesPackAsTheirHashes)
{
    struct pair_case {
        const char *collection, *array, *hash;
    };
    // The fourteen-element label is x, y, text, size_enum, alignment_enum, r, g, b, a, font,
    // vertical_alignment_enum, blendmode_enum, anchor_x, anchor_y. Non-String text is converted:
    // 42 gives '42', :word gives 'word' and nil gives ''. Lines are x, y, x2, y2, r, g, b, a,
    // blendmode_enum, and [1.5, 2] packs as a hash with only x and y.
    const pair_case pairs[] = {
        {"labels", "[10, 20, 'hi', 255, 0, 10]", "{x: 10, y: 20, text: 'hi', r: 255, g: 0, b: 10}"},
        {"labels", "[10, 20, 'hi', 1, 2, 3, 128]",
         "{x: 10, y: 20, text: 'hi', r: 1, g: 2, b: 3, a: 128}"},
        {"labels", "[1.5, 2, 'x', 4, 1, 5, 6, 7, 200, 'f.ttf', 0, 2, 0.5, 1]",
         "{x: 1.5, y: 2, text: 'x', size_enum: 4, alignment_enum: 1, r: 5, g: 6, b: 7, a: 200, "
         "font: 'f.ttf', vertical_alignment_enum: 0, blendmode_enum: 2, anchor_x: 0.5, "
         "anchor_y: 1}"},
        {"labels", "[1, 2, 42]", "{x: 1, y: 2, text: '42'}"},
        {"labels", "[1, 2, :word, 3]", "{x: 1, y: 2, text: 'word', size_enum: 3}"},
        {"labels", "[1, 2, nil]", "{x: 1, y: 2, text: ''}"},
        {"lines", "[1, 2, 30, 40]", "{x: 1, y: 2, x2: 30, y2: 40}"},
        {"lines", "[1, 2, 30, 40, 9, 8, 7, 6, 0]",
         "{x: 1, y: 2, x2: 30, y2: 40, r: 9, g: 8, b: 7, a: 6, blendmode_enum: 0}"},
        {"lines", "[1.5, 2]", "{x: 1.5, y: 2}"},
    };
    for (const pair_case &c : pairs) {
        const std::string col = c.collection;
        eval("$pass." + col + ".clear; $pass." + col + " << (" + c.array + ")");
        scene->length = 0;
        pack_begin_frame(100);
        pack_pass_collections(mrb, &walk, eval("$pass"));
        const std::string from_array((const char *)scene->data, scene->length);
        eval("$pass." + col + ".clear; $pass." + col + " << (" + c.hash + ")");
        scene->length = 0;
        pack_begin_frame(100);
        pack_pass_collections(mrb, &walk, eval("$pass"));
        const std::string from_hash((const char *)scene->data, scene->length);
        EXPECT_EQ(from_array, from_hash) << c.array;
        EXPECT_FALSE(from_array.empty()) << c.array;
        // Rows switch between collections, so each row empties its own collection before the next
        // runs.
        eval("$pass." + col + ".clear");
    }
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.calls.inspect"))), "[]");
    // A transparent array line is left out, as the runtime's line drawing
    // leaves it (a Hash line keeps it).
    eval("$pass.lines << [1, 2, 3, 4, 0, 0, 0, 0]");
    scene->length = 0;
    pack_begin_frame(100);
    pack_pass_collections(mrb, &walk, eval("$pass"));
    const std::string transparent((const char *)scene->data, scene->length);
    eval("$pass.lines.clear");
    scene->length = 0;
    pack_begin_frame(100);
    pack_pass_collections(mrb, &walk, eval("$pass"));
    EXPECT_EQ(transparent, std::string((const char *)scene->data, scene->length));
    // These still go to the runtime's drawing methods.
    eval("$pass.labels << [1, 'y', 'text'] << [1, 2, 'a', 3, 4, 5, 6, 7, 8, :font]");
    eval("$pass.lines << [1, 2, '3', 4] << [[1, 2], [3, 4]]");
    walk_xs();
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.calls.inspect"))),
              "[:draw_label, :draw_label, :draw_line, :draw_line]");
    eval("$pass.labels.clear; $pass.lines.clear");
}

TEST_F(Walk, OneBadElementLeavesTheRestOfTheFrame)
{
    // Bad raises from w while the sprite is read, and the first label's to_s raises. Each such
    // element packs nothing and the walk goes on, giving 1, 2, 703 (Drawn 3) and 5.
    eval(
        "$pass.sprites.concat([{x: 1}, Bad.new, {x: 2}, Bad.new, Drawn.new(3)])\n"
        "$pass.labels << {x: 4, text: Class.new { def to_s; raise 'no text'; end }.new} << {x: 5}");
    EXPECT_EQ(walk_xs(), "1.0 2.0 703.0 5.0");
    // No exception is left pending in the interpreter once the walk returns.
    EXPECT_EQ(mrb->exc, nullptr);
    // The first exception of the frame reaches the runtime; the others are
    // cleared and counted.
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.exceptions.inspect"))),
              "[\"bad sprite\"]");
    // Three were raised: the two Bad sprites and the label text.
    EXPECT_EQ(pack_exception_count(), 3u);
    walk_xs();
    // walk_xs starts a new frame, whose first exception is reported again, so the runtime's list
    // grows to two.
    EXPECT_EQ(std::string(mrb_str_to_cstr(mrb, eval("$runtime.exceptions.size.to_s"))), "2");
}

TEST_F(Walk, ElementsThatChangeTheirArrayAreNotReadPastItsEnd)
{
    // Clearing empties sprites from inside its own draw_override and then packs 9, so {x: 2} and
    // {x: 3} are never read. Growing appends {x: 8} to static_sprites while that array is walked
    // (size 2, under 4) and packs nothing itself.
    eval("class Clearing; def draw_override ffi; $pass.sprites.clear; "
         "ffi.draw_sprite_hash({x: 9}); end; end\n"
         "class Growing; def draw_override ffi; $pass.static_sprites << {x: 8} "
         "if $pass.static_sprites.size < 4; end; end\n"
         "$pass.sprites.concat([{x: 1}, Clearing.new, {x: 2}, {x: 3}])\n"
         "$pass.static_sprites.concat([Growing.new, {x: 7}])");
    // Items appended during the walk are drawn too, at their place.
    EXPECT_EQ(walk_xs(), "1.0 9.0 7.0 8.0");
}

TEST_F(Walk, EachElementGetsItsOwnArena)
{
    // Obj answers every sprite attribute through a method, and x, y and path allocate (to_f, a new
    // Array, string concatenation), so each element leaves call results in the GC arena.
    eval("class Obj; def initialize(x); @x = x; end; def x; @x.to_f; end; "
         "def y; [1].first.to_f; end; def w; 2.0; end; def h; 2.0; end; def path; 'p' + 'q'; end; "
         "[:angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h, :flip_horizontally, "
         ":flip_vertically, :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w, "
         ":source_h, :blendmode_enum, :anchor_x, :anchor_y, :scale_quality_enum].each "
         "{ |m| define_method(m) { nil } }; end\n"
         "2000.times { |i| $pass.sprites << Obj.new(i) }");
    const mrb_value pass = eval("$pass");
    // The arena index and capacity are taken before the walk. The walk must restore the index and
    // must not grow the capacity past double.
    const int before = mrb_gc_arena_save(mrb);
    const int capacity = mrb->gc.arena_capa;
    scene->length = 0;
    pack_begin_frame(100);
    pack_pass_collections(mrb, &walk, pass);
    EXPECT_EQ(mrb_gc_arena_save(mrb), before);
    // About thirty call results per element: kept for the whole collection
    // they would have grown the arena to tens of thousands of slots.
    EXPECT_LE(mrb->gc.arena_capa, capacity * 2);
    // Each of the 2000 objects still packs its record.
    EXPECT_EQ(records().size(), 2000u);
}

} // namespace
