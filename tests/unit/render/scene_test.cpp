// The scene executor on the software renderer: hand-packed scenes are executed
// and the frame is read back from the screenshot texture, which has the
// logical size (1280x720) without HD, so every expected pixel is exact unless a
// tolerance is written beside it.
#include "render_fixture.h"

namespace
{

using SceneTest = RenderTest;

// Every probe is in bottom-left coordinates: at(x, y) counts y upward from the bottom of the
// frame. Each rectangle's edges are checked from both sides, so an off-by-one in the mapping fails
// here.
TEST_F(SceneTest, SolidsCoverTheirMappedRectangles)
{
    scene_builder s;
    // Every scene built here follows the same shape: a grid command, then a pass header whose
    // three numbers are the clear colour, then primitives, then end_pass.
    s.grid().passes(1, 1).pass(0, 0, 0);
    s.solid(0, 0, 64, 64, 255, 0, 0);
    // A negative width extends the rectangle to the left of x. So x = 200 and w = -100 fill
    // columns 100 to 199, and column 200 stays black.
    s.solid(200, 300, -100, 20, 0, 255, 0);
    // The extra arguments are alpha 255, blend 1 and anchors 0.5/0.5. Half the size comes off each
    // edge: the square spans 590..689 by 310..409, and (640, 410) lies just above it.
    s.solid(640, 360, 100, 100, 0, 0, 255, 255, 1, 0.5f, 0.5f);
    s.end_pass();
    run(s);
    struct probe {
        int x, y;
        rgba want;
    };
    const probe probes[] = {
        // 64x64 red at (0, 0): exactly the bottom-left 64x64 pixels.
        {0, 0, {255, 0, 0, 255}},
        {63, 63, {255, 0, 0, 255}},
        {64, 0, {0, 0, 0, 255}},
        {0, 64, {0, 0, 0, 255}},
        // w = -100 at x = 200 covers columns 100 ... 199.
        {100, 305, {0, 255, 0, 255}},
        {199, 305, {0, 255, 0, 255}},
        {99, 305, {0, 0, 0, 255}},
        {200, 305, {0, 0, 0, 255}},
        // Anchors 0.5/0.5 centre the 100x100 square on (640, 360).
        {590, 310, {0, 0, 255, 255}},
        {689, 409, {0, 0, 255, 255}},
        {589, 360, {0, 0, 0, 255}},
        {690, 360, {0, 0, 0, 255}},
        {640, 410, {0, 0, 0, 255}},
    };
    for (const probe &p : probes) {
        SCOPED_TRACE(testing::Message() << "at " << p.x << ", " << p.y);
        // A tolerance of 0 is allowed because the screenshot texture has no HD scaling.
        EXPECT_RGB(at(p.x, p.y), p.want.r, p.want.g, p.want.b, 0);
    }
}

TEST_F(SceneTest, WithoutAGridEverythingMapsToZero)
{
    // Clearing the shared ready flag and leaving out the grid command leaves no mapping set up.
    // The 500 x 500 solid is then expected to cover no pixels at all.
    SDL_AtomicSet(&ctx->shared.ready, 0);
    scene_builder s;
    s.passes(1, 1).pass(0, 0, 0);
    s.solid(0, 0, 500, 500, 255, 0, 0);
    s.end_pass();
    run(s);
    EXPECT_RGB(at(10, 10), 0, 0, 0, 0);
    EXPECT_RGB(at(250, 250), 0, 0, 0, 0);
}

TEST_F(SceneTest, CentredGridMovesTheOrigin)
{
    scene_builder s;
    // grid(640, 360) puts scene (0, 0) at the frame centre. The 10 x 10 solid then covers 640..649
    // by 360..369, and column 639 stays black.
    s.grid(640, 360).passes(1, 1).pass(0, 0, 0);
    s.solid(0, 0, 10, 10, 255, 255, 255);
    s.end_pass();
    run(s);
    EXPECT_EQ(SDL_AtomicGet(&ctx->shared.centered_grid), 1);
    EXPECT_RGB(at(640, 360), 255, 255, 255, 0);
    EXPECT_RGB(at(649, 369), 255, 255, 255, 0);
    EXPECT_RGB(at(639, 360), 0, 0, 0, 0);
}

// Destination (100, 150, 200) under a solid (200, 100, 50) at alpha 128.
// The software blitter works in 8-bit integer steps, so each channel may be off
// by up to 2 from the exact value computed here.
TEST_F(SceneTest, BlendModesFollowTheTable)
{
    // This is about 0.502. For the red channel under "blend": 200 * 0.502 + 100 * 0.498 ≈ 150.2.
    const double sa = 128.0 / 255.0;
    const double src[3] = {200, 100, 50}, dst[3] = {100, 150, 200};
    struct blend_case {
        int blend;
        const char *name;
    };
    // Blend 7 has no formula of its own in the expected-value switch, so it falls into the default
    // case and must match ordinary alpha blending.
    const blend_case cases[] = {{0, "none"},     {1, "blend"},    {2, "add"},
                                {3, "modulate"}, {4, "multiply"}, {7, "other"}};
    for (const blend_case &c : cases) {
        SCOPED_TRACE(c.name);
        scene_builder s;
        // The pass clear colour (100, 150, 200) is the destination that the solid blends onto.
        s.grid().passes(1, 1).pass(100, 150, 200);
        s.solid(100, 100, 50, 50, 200, 100, 50, 128, c.blend);
        s.end_pass();
        run(s);
        for (int ch = 0; ch < 3; ch++) {
            double want = 0;
            switch (c.blend) {
            case 0:
                want = src[ch];
                break;
            case 2:
                // This is additive blending, scaled by source alpha and capped at 255. Red:
                // min(255, 100.4 + 100) = 200.4.
                want = SDL_min(255.0, src[ch] * sa + dst[ch]);
                break;
            case 3:
                // Modulate ignores alpha. Red: 200 * 100 / 255 ≈ 78.4.
                want = src[ch] * dst[ch] / 255.0;
                break;
            case 4:
                // Multiply adds the destination weighted by 1 - alpha to the modulated value. Red:
                // 78.4 + 100 * 0.498 ≈ 128.2.
                want = SDL_min(255.0, src[ch] * dst[ch] / 255.0 + dst[ch] * (1 - sa));
                break;
            default:
                want = src[ch] * sa + dst[ch] * (1 - sa);
                break;
            }
            // The point (120, 120) lies inside the 50 x 50 solid at (100, 100).
            const rgba p = at(120, 120);
            const int got = ch == 0 ? p.r : ch == 1 ? p.g : p.b;
            EXPECT_NEAR(got, want, 2.0) << "channel " << ch;
        }
    }
}

// A 4 x 64 image whose row y has red = 4y: which rows a sprite samples shows
// in the red channel of its pixels (nearest scaling, one output row per
// texture row).
class SpriteTest : public RenderTest
{
  protected:
    void SetUp() override
    {
        // The base SetUp runs first, so game_dir is ready before the images are written into it.
        RenderTest::SetUp();
        std::vector<uint32_t> px;
        for (int y = 0; y < 64; y++) {
            for (int x = 0; x < 4; x++) {
                // Words are 0xRRGGBBAA: the top byte gives red = 4y (at most 252), the next byte
                // gives green = x, blue is 0 and alpha is 0xFF.
                px.push_back(((uint32_t)(4 * y) << 24) | 0x0000FFu | ((uint32_t)x << 16));
            }
        }
        write_file(game_dir / "sprites/bands.png", png_of(4, 64, px));
        // Quadrants: top-left red, top-right green, bottom-left blue,
        // bottom-right white.
        write_file(game_dir / "sprites/quad.png",
                   png_of(2, 2, {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu}));
    }
};

// source_y counts texture rows up from the image's bottom edge, while tile_y counts down from its
// top edge. Each case therefore names the texture row that lands on the sprite's top output row.
TEST_F(SpriteTest, SourceRectanglesCountFromTheBottomAndTilesFromTheTop)
{
    struct band_case {
        const char *name;
        float source_y, source_h, tile_y, tile_h;
        int first_row; // texture row drawn at the top of the sprite
    };
    // Case one: source_y 0 with height 16 takes the bottom 16 of 64 rows, so the top output row is
    // texture row 48 and has red 192. Case four: tile_y 16 starts at row 16, so red 64.
    const band_case cases[] = {
        {"source bottom 16 rows", 0, 16, 0, -1, 48},
        {"source rows 0..15 from y 48", 48, 16, 0, -1, 0},
        {"tile top 16 rows", 0, -1, 0, 16, 0},
        {"tile rows 16..31", 0, -1, 16, 16, 16},
    };
    for (const band_case &c : cases) {
        SCOPED_TRACE(c.name);
        sprite_rec sp;
        sp.path = "sprites/bands.png";
        sp.x = 100;
        sp.y = 100;
        sp.w = 4;
        sp.h = 16;
        sp.source_y = c.source_y;
        sp.source_h = c.source_h;
        sp.tile_y = c.tile_y;
        sp.tile_h = c.tile_h;
        // Only the width of the mode in use is set, either tiling or a source rectangle, so the
        // two modes never mix within one case.
        if (c.tile_h > 0) {
            sp.tile_w = 4;
        } else {
            sp.source_w = 4;
        }
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
        run(s);
        // Output rows 720-116 ... 720-101 hold the sprite, top first.
        for (int row = 0; row < 16; row++) {
            // px() reads rows top-down. The sprite spans bottom-up y 100..115, which is px rows
            // 604..619, and column 101 lies inside its 4-pixel width.
            EXPECT_EQ(px(101, 720 - 116 + row).r, 4 * (c.first_row + row)) << "row " << row;
        }
    }
}

// Both images get an 8 x 8 source on every one of three frames. Both are too small, and each path
// must log exactly one boundary warning across all three frames.
TEST_F(SpriteTest, OutOfBoundsSourceWarnsOncePerPath)
{
    for (int frame_no = 0; frame_no < 3; frame_no++) {
        sprite_rec sp;
        sp.path = "sprites/bands.png";
        sp.w = 10;
        sp.h = 10;
        sp.source_w = 8; // the image is 4 wide
        sp.source_h = 8;
        scene_builder s;
        // sp is copied into the scene here, so changing its path afterwards only affects the
        // second sprite.
        s.grid().passes(1, 1).pass(0, 0, 0).sprite(sp);
        sp.path = "sprites/quad.png";
        s.sprite(sp).end_pass();
        run(s);
    }
    // The log entries form a linked list that the caller owns; it is released after counting.
    struct log_entry *list = log_get_entries();
    int bands = 0, quad = 0;
    for (struct log_entry *e = list; e; e = e->next) {
        if (SDL_strstr(e->message, "rendering passed the boundaries of the =sprites/bands.png=")) {
            bands++;
            // The warning reports the image's real size, 4 x 64, not the requested source size.
            EXPECT_NE(SDL_strstr(e->message, "~w: 4, h: 64~"), nullptr) << e->message;
        }
        if (SDL_strstr(e->message, "rendering passed the boundaries of the =sprites/quad.png=")) {
            quad++;
        }
    }
    log_free_entries(list);
    EXPECT_EQ(bands, 1);
    EXPECT_EQ(quad, 1);
}

// Each probe sits 25 pixels inside one quadrant of the 100 x 100 sprite at (400, 200). The top
// probes use y = 275 because y grows upward.
TEST_F(SpriteTest, FlipsAndRotationTurnTheQuadrants)
{
    struct turn_case {
        const char *name;
        float angle;
        int flip_h, flip_v;
        rgba top_left, top_right, bottom_left, bottom_right;
    };
    const rgba R = {255, 0, 0, 255}, G = {0, 255, 0, 255}, B = {0, 0, 255, 255},
               W = {255, 255, 255, 255};
    const turn_case cases[] = {
        {"plain", 0, 0, 0, R, G, B, W},
        {"flip horizontally", 0, 1, 0, G, R, W, B},
        {"flip vertically", 0, 0, 1, B, W, R, G},
        {"both flips", 0, 1, 1, W, B, G, R},
        // Game angles turn counter-clockwise.
        {"90 degrees", 90, 0, 0, G, W, R, B},
        {"180 degrees", 180, 0, 0, W, B, G, R},
    };
    for (const turn_case &c : cases) {
        SCOPED_TRACE(c.name);
        sprite_rec sp;
        sp.path = "sprites/quad.png";
        sp.x = 400;
        sp.y = 200;
        sp.w = 100;
        sp.h = 100;
        sp.angle = c.angle;
        sp.flip_h = c.flip_h;
        sp.flip_v = c.flip_v;
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
        run(s);
        const rgba tl = at(425, 275), tr = at(475, 275), bl = at(425, 225), br = at(475, 225);
        EXPECT_RGB(tl, c.top_left.r, c.top_left.g, c.top_left.b, 0);
        EXPECT_RGB(tr, c.top_right.r, c.top_right.g, c.top_right.b, 0);
        EXPECT_RGB(bl, c.bottom_left.r, c.bottom_left.g, c.bottom_left.b, 0);
        EXPECT_RGB(br, c.bottom_right.r, c.bottom_right.g, c.bottom_right.b, 0);
    }
}

// The sprite has no path and is expected to draw solid white.
TEST_F(SceneTest, RotationTurnsAboutTheAngleAnchor)
{
    // A 100 x 40 white bar at (300, 300) turned 90 degrees about its
    // bottom-left corner stands up to the left of that corner.
    sprite_rec sp;
    sp.x = 300;
    sp.y = 300;
    sp.w = 100;
    sp.h = 40;
    sp.angle = 90;
    sp.angle_anchor_x = 0;
    sp.angle_anchor_y = 0;
    scene_builder s;
    s.grid().passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
    run(s);
    EXPECT_RGB(at(280, 350), 255, 255, 255, 0); // inside the turned bar
    EXPECT_RGB(at(280, 395), 255, 255, 255, 0);
    EXPECT_RGB(at(350, 320), 0, 0, 0, 0); // where the bar lay before
    EXPECT_RGB(at(320, 350), 0, 0, 0, 0);
}

// With anchors 1/1 the whole size is subtracted: the green sprite covers 420..499 by 460..499.
// (500, 480) and (450, 500) are just past its edges.
TEST_F(SceneTest, SpriteAnchorsShiftByTheirSize)
{
    sprite_rec sp;
    sp.x = 500;
    sp.y = 500;
    sp.w = 80;
    sp.h = 40;
    sp.anchor_x = 1.0f;
    sp.anchor_y = 1.0f;
    // Zeroing red and blue leaves green at 255, which the expectations show is the default channel
    // value.
    sp.r = 0;
    sp.b = 0;
    scene_builder s;
    s.grid().passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
    run(s);
    EXPECT_RGB(at(420, 460), 0, 255, 0, 0);
    EXPECT_RGB(at(499, 499), 0, 255, 0, 0);
    EXPECT_RGB(at(500, 480), 0, 0, 0, 0);
    EXPECT_RGB(at(450, 500), 0, 0, 0, 0);
}

// Vertex colours are interpolated; at the centroid the three mix equally.
// The rasteriser's fixed-point interpolation may be a few steps off: 6.
TEST_F(SceneTest, TriangleInterpolatesVertexColours)
{
    const float xy[6] = {100, 100, 400, 100, 250, 400};
    // These are RGBA per vertex: red at (100, 100), green at (400, 100) and blue at (250, 400).
    const int colours[12] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    scene_builder s;
    s.grid().passes(1, 1).pass(0, 0, 0).triangle(xy, colours).end_pass();
    run(s);
    const rgba near_a = at(110, 103), near_b = at(390, 103), near_c = at(250, 390);
    EXPECT_GT(near_a.r, 200);
    EXPECT_GT(near_b.g, 200);
    EXPECT_GT(near_c.b, 200);
    // (250, 200) is the centroid ((100 + 400 + 250) / 3, (100 + 100 + 400) / 3), where each
    // channel gets 255 / 3 ≈ 85.
    EXPECT_RGB(at(250, 200), 85, 85, 85, 6);
    // At y = 300 the left edge from (100, 100) to (250, 400) is at x = 200, so (100, 300) lies
    // outside.
    EXPECT_RGB(at(100, 300), 0, 0, 0, 0); // outside
}

TEST_F(SceneTest, RenderTargetsKeepOrClearTheirContents)
{
    // First frame: the target is cleared to red and gets a blue square; the
    // window pass draws the target by name.
    {
        scene_builder s;
        s.grid().passes(2, 1);
        // The pass arguments are clear RGBA, target name, 100 x 100 size and clear flag 1. The
        // target is cleared red and gets a blue 50 x 50 square at its corner.
        s.pass(255, 0, 0, 255, "rt", 100, 100, 1).solid(0, 0, 50, 50, 0, 0, 255).end_pass();
        sprite_rec sp;
        sp.path = "rt";
        sp.x = 10;
        sp.y = 10;
        sp.w = 100;
        sp.h = 100;
        s.pass(0, 0, 0).sprite(sp).end_pass();
        run(s);
        // Window (20, 20) shows target pixel (10, 10), which is blue; (90, 90) shows target (80,
        // 80), which is red.
        EXPECT_RGB(at(20, 20), 0, 0, 255, 0);
        EXPECT_RGB(at(90, 90), 255, 0, 0, 0);
    }
    int w = 0, h = 0;
    ASSERT_TRUE(render_cached_texture_size(ctx, "rt", &w, &h));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    struct keep_case {
        int clear;
        rgba corner;
    };
    // With clear 0 the target keeps last frame's blue corner. With clear 1 it is refilled with the
    // pass colour, green.
    const keep_case cases[] = {{0, {0, 0, 255, 255}}, {1, {0, 255, 0, 255}}};
    for (const keep_case &c : cases) {
        SCOPED_TRACE(c.clear ? "cleared" : "kept");
        scene_builder s;
        sprite_rec sp;
        sp.path = "rt";
        sp.x = 10;
        sp.y = 10;
        sp.w = 100;
        sp.h = 100;
        s.grid().passes(2, 1);
        // This pass draws nothing, so whatever the corner shows comes only from the clear flag.
        s.pass(0, 255, 0, 255, "rt", 100, 100, c.clear).end_pass();
        s.pass(0, 0, 0).sprite(sp).end_pass();
        run(s);
        EXPECT_RGB(at(20, 20), c.corner.r, c.corner.g, c.corner.b, 0);
    }
}

TEST_F(SceneTest, RenderTargetsAreSizedByTheRenderScaleAndReused)
{
    // The returned width is the requested 480, not 480 scaled by 1.5. The scale is recorded
    // separately in creation_scale.
    struct texture_entry *a = render_target_lookup(ctx, "scaled", 480, 270, 1.5f);
    ASSERT_NE(a, nullptr);
    SDL_Texture *first = a->texture;
    EXPECT_EQ(a->w, 480);
    EXPECT_EQ(a->creation_scale, 1.5f);
    // The same name, size and scale give back the same entry and the same texture object.
    struct texture_entry *b = render_target_lookup(ctx, "scaled", 480, 270, 1.5f);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->texture, first);
    // A different size and scale for the same name yields an entry that records the new width and
    // scale.
    struct texture_entry *c = render_target_lookup(ctx, "scaled", 320, 180, 1.0f);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->w, 320);
    EXPECT_EQ(c->creation_scale, 1.0f);
}

TEST_F(SceneTest, CatchUpSkipsWindowPassesButDrawsTargets)
{
    {
        scene_builder s;
        // A plain frame first, so the catch-up frame does not run on a fresh context.
        s.grid().passes(1, 1).pass(0, 0, 0).end_pass();
        run(s);
    }
    scene_builder s;
    s.grid().passes(2, 0);
    s.pass(255, 255, 0, 255, "ct", 50, 50, 1).end_pass();
    s.pass(9, 9, 9).solid(0, 0, 1280, 720, 255, 0, 0).end_pass();
    // frame_uncleared is set by hand so that it shows whether the window pass ran.
    ctx->frame_uncleared = 1;
    // run() is bypassed here, so the stream is rewound by hand before executing from its first
    // command.
    s.s->read_pos = 0;
    execute_scene(ctx, s.s, render_scene_catch_up);
    EXPECT_EQ(ctx->frame_uncleared, 1); // the window pass did not run
    // The target was drawn: a sprite of it shows its yellow.
    scene_builder t;
    sprite_rec sp;
    sp.path = "ct";
    sp.w = 50;
    sp.h = 50;
    t.grid().passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
    run(t);
    // The sprite of "ct" shows yellow, so the target pass did run during catch-up.
    EXPECT_RGB(at(10, 10), 255, 255, 0, 0);
}

TEST_F(SceneTest, MissingImageDrawsTheCheckerboardWithoutWarning)
{
    sprite_rec sp;
    sp.path = "sprites/missing.png";
    sp.w = 256;
    sp.h = 256;
    scene_builder s;
    // The blue clear colour makes the sprite's own black cells distinguishable from the
    // background.
    s.grid().passes(1, 1).pass(0, 0, 255).sprite(sp).end_pass();
    run(s);
    // Output row 720 - 256 + y holds texture row y.
    auto tex = [&](int x, int y) { return px(x, 720 - 256 + y); };
    // The checkerboard has a red border: texture row 0, column 255 and row 255 are red.
    EXPECT_RGB(tex(0, 0), 255, 0, 0, 0);
    EXPECT_RGB(tex(255, 100), 255, 0, 0, 0);
    EXPECT_RGB(tex(100, 255), 255, 0, 0, 0);
    for (int y : {1, 15, 16, 40, 200}) {
        for (int x : {1, 16, 17, 33, 128}) {
            // Cells are 16 pixels. Bit 4 of y picks the row's phase, and the phase flips where (x
            // + 15) / 16 is odd. For x = 17, y = 16: light = 1 with no flip, so white. For x = 1,
            // y = 1: light = 0, flipped, so white.
            int light = (y >> 4) & 1;
            if (((x + 15) / 16) % 2 == 1) {
                light = !light;
            }
            const int v = light ? 255 : 0;
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            EXPECT_RGB(tex(x, y), v, v, v, 0);
        }
    }
    // The missing file is expected to log no warning.
    EXPECT_EQ(count_log("WARNING"), 0);
}

TEST_F(SceneTest, ChangedImageAppearsOnlyAfterUnload)
{
    write_file(game_dir / "sprites/c.png", png_of(1, 1, {0xFF0000FFu}));
    sprite_rec sp;
    sp.path = "sprites/c.png";
    sp.w = 10;
    sp.h = 10;
    auto draw = [&](bool unload) {
        scene_builder s;
        s.grid();
        if (unload) {
            s.i(cmd_unload_texture).str("sprites/c.png");
        }
        s.passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
        run(s);
        return at(5, 5);
    };
    // The first draw loads and caches the red image.
    EXPECT_RGB(draw(false), 255, 0, 0, 0);
    write_file(game_dir / "sprites/c.png", png_of(1, 1, {0x00FF00FFu}));
    // The file on disk is now green, but the cached texture is still used, so the sprite stays
    // red.
    EXPECT_RGB(draw(false), 255, 0, 0, 0);
    // The unload command in this scene drops the cache entry, so the following sprite reloads the
    // file and shows green.
    EXPECT_RGB(draw(true), 0, 255, 0, 0);
}

TEST_F(SceneTest, UploadedPixelsBecomeATexture)
{
    // These words are 0xAABBGGRR, unlike png_of: the low byte is red. Texture row 0 is red and
    // green, and row 1 is blue and white.
    const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    struct upload_case {
        const char *name;
        int w, h;
        size_t bytes;
        bool accepted;
    };
    // A 2 x 2 upload needs 16 bytes. Each rejected case breaks one rule: too few bytes, a zero or
    // negative size, a width beyond any texture, or an unnamed upload.
    const upload_case cases[] = {
        {"up", 2, 2, 16, true},
        {"short", 2, 2, 12, false},
        {"zero", 0, 2, 0, false},
        {"negative", -2, -2, 16, false},
        {"wider than any texture", 100000, 1, 16, false},
        {"", 2, 2, 16, false},
    };
    for (const upload_case &c : cases) {
        SCOPED_TRACE(c.name);
        scene_builder s;
        // The upload command carries the name, width and height, followed by the raw pixel buffer.
        s.grid().i(cmd_upload_pixels).str(c.name).i(c.w).i(c.h);
        threadstream_pack_buffer(s.s, pixels, c.bytes);
        sprite_rec sp;
        sp.path = c.name;
        sp.w = 20;
        sp.h = 20;
        s.passes(1, 1).pass(0, 0, 0).sprite(sp).end_pass();
        run(s);
        int w = 0, h = 0;
        const int known = render_cached_texture_size(ctx, c.name, &w, &h);
        if (c.accepted) {
            EXPECT_EQ(w, 2);
            // 0xAABBGGRR words: top-left red, top-right green.
            EXPECT_RGB(at(5, 15), 255, 0, 0, 0);
            EXPECT_RGB(at(15, 15), 0, 255, 0, 0);
            EXPECT_RGB(at(5, 5), 0, 0, 255, 0);
        } else {
            // A rejected upload either leaves the name unknown to the cache or records it with
            // width -1.
            EXPECT_TRUE(!known || w == -1);
        }
    }
}

TEST_F(SceneTest, ScreenshotWritesThePassWithTheColourKey)
{
    fs::create_directories(game_dir / "shots");
    // The decode below succeeds, which shows that the screenshot replaced these old file contents.
    write_file(game_dir / "shots/deep/a.png", "old contents");
    scene_builder s;
    s.grid().passes(1, 1).pass(10, 20, 30);
    s.solid(0, 0, 4, 4, 200, 0, 0).end_pass();
    // 8 x 4 from the bottom-left: left half red, right half background. The
    // key turns every pixel within 5 of (12, 18, 30) transparent.
    s.screenshot("shots/deep/a.png", 0, 0, 8, 4, 5, 12, 18, 30, 0);
    // A relative path that climbs out of the game directory and an absolute path are both expected
    // to produce no file.
    s.screenshot("../escape.png", 0, 0, 8, 4);
    s.screenshot("/tmp/orv-absolute.png", 0, 0, 8, 4);
    s.screenshot("shots/huge.png", -1e30f, -1e30f, 3e30f, 3e30f);
    run(s);
    const std::string png = read_file(game_dir / "shots/deep/a.png");
    unsigned char *img = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32(&img, &w, &h, (const unsigned char *)png.data(), png.size()), 0u);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 4u);
    for (unsigned x = 0; x < 8; x++) {
        // Any row will do here, because the 4 x 4 solid fills every row of the 8 x 4 capture. Row
        // 1 is checked.
        const unsigned char *p = img + (size_t)(1 * w + x) * 4;
        if (x < 4) {
            EXPECT_EQ(p[0], 200);
            EXPECT_EQ(p[3], 255);
        } else {
            // The background (10, 20, 30) differs from the key (12, 18, 30) by at most 2 per
            // channel, so it becomes transparent. Red 200 is far outside the range and stays
            // opaque.
            EXPECT_EQ(p[0], 10);
            EXPECT_EQ(p[1], 20);
            EXPECT_EQ(p[3], 0);
        }
    }
    free(img);
    EXPECT_FALSE(fs::exists(root / "escape.png"));
    EXPECT_FALSE(fs::exists("/tmp/orv-absolute.png"));
    // The huge rectangle is clipped to the frame.
    const std::string huge = read_file(game_dir / "shots/huge.png");
    ASSERT_EQ(lodepng_decode32(&img, &w, &h, (const unsigned char *)huge.data(), huge.size()), 0u);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    free(img);
}

TEST_F(SceneTest, ScenesStopAtTheEndOfTheirDataAndAtForeignOpcodes)
{
    // A scene cut inside a record draws what came before and stops.
    scene_builder s;
    s.grid().passes(1, 1).pass(0, 0, 0).solid(0, 0, 10, 10, 255, 0, 0);
    // This solid record stops after two of its floats, so the stream ends partway through it.
    s.i(prim_solid).f(20).f(20);
    run(s);
    EXPECT_RGB(at(5, 5), 255, 0, 0, 0);
    // After stopping partway through the pass, no render target is left current.
    EXPECT_EQ(ctx->current_target, nullptr);

    // A primitive kind at top level ends the scene: the grid after it is not run.
    scene_builder t;
    // prim_sprite is a primitive kind outside any pass. Reading it ends the scene, so grid(640,
    // 360) never runs and the grid origin x stays 0.
    t.grid().passes(1, 1).pass(0, 0, 0).end_pass().i(prim_sprite).grid(640, 360);
    run(t);
    EXPECT_EQ(SDL_AtomicGet(&ctx->grid_origin_x), 0);
}

TEST_F(SceneTest, RepeatModeIgnoresCommandsButDrawsPasses)
{
    scene_builder s;
    s.grid(640, 360).i(cmd_set_window_title).str("Repeated");
    s.passes(1, 1).pass(0, 0, 0).solid(0, 0, 10, 10, 0, 255, 0).end_pass();
    // The grid state that the skipped grid command would otherwise set is supplied here directly:
    // bottom-left origin, marked ready.
    SDL_AtomicSet(&ctx->grid_origin_x, 0);
    SDL_AtomicSet(&ctx->grid_origin_y, 720);
    SDL_AtomicSet(&ctx->shared.ready, 1);
    // The third argument selects repeat mode.
    run(s, 0, 1);
    // In repeat mode the grid command is skipped, yet the test expects the title command to take
    // effect and the pass to be drawn.
    EXPECT_EQ(SDL_AtomicGet(&ctx->grid_origin_x), 0); // the grid command was skipped
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "Repeated");
    EXPECT_RGB(at(5, 5), 0, 255, 0, 0);
}

TEST_F(SceneTest, InvalidMouseGrabLogsAtMostThirtyTimes)
{
    for (int n = 0; n < 40; n++) {
        scene_builder s;
        s.i(cmd_set_mouse_grab).i(7);
        execute_scene(ctx, s.s, render_scene_normal);
    }
    // Forty invalid values are sent, and the log is capped at exactly 30 messages.
    EXPECT_EQ(count_log("App tried to set an invalid mouse grab value of 7, ignoring"), 30);
}

TEST_F(SceneTest, WindowCommandsChangeTheWindow)
{
    scene_builder s;
    s.i(cmd_set_window_title).str("Titled").i(cmd_set_window_size).i(640).i(360);
    execute_scene(ctx, s.s, render_scene_normal);
    EXPECT_STREQ(SDL_GetWindowTitle(ctx->window), "Titled");
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(SDL_AtomicGet(&ctx->resize_requested), 1);

    scene_builder t;
    t.i(cmd_set_window_scale).f(0.6f).i(16).i(9);
    execute_scene(ctx, t.s, render_scene_normal);
    SDL_GetWindowSize(ctx->window, &w, &h);
    // The scale snaps down to 0.5, so the width is 0.5 * 1280.
    EXPECT_EQ(w, 640); // 0.6 snaps down to 0.5
    EXPECT_EQ(h, 360); // 0.5 * 9 * (1280 / 16)

    scene_builder u;
    // A 0:0 aspect ratio must still leave a window at least 1 x 1.
    u.i(cmd_set_window_scale).f(1.0f).i(0).i(0); // never divides by zero
    execute_scene(ctx, u.s, render_scene_normal);
    SDL_GetWindowSize(ctx->window, &w, &h);
    EXPECT_GE(w, 1);
    EXPECT_GE(h, 1);

    scene_builder v;
    v.i(cmd_toggle_orientation_no_resize);
    execute_scene(ctx, v.s, render_scene_normal);
    struct render_sizes sizes;
    render_context_get_sizes(ctx, &sizes);
    // Toggling orientation swaps the logical size to 720 x 1280 and clears landscape, without
    // resizing the window.
    EXPECT_EQ(sizes.landscape, 0);
    EXPECT_EQ(sizes.logical_w, 720);
    EXPECT_EQ(sizes.logical_h, 1280);
}

} // namespace

// HD on the dummy driver's 1024 x 576 window: scale 0.8 snaps to 0.75, so the
// 960 x 540 canvas sits at (32, 18) with black letterbox bars around it.
class HdSceneTest : public RenderTest
{
  protected:
    void set_cvars() override
    {
        RenderTest::set_cvars();
        // The cvars are forced before the fixture builds its context, so the sizes read in the
        // test already reflect HD.
        cvar_set_forced("game_metadata.hd", "true");
        cvar_set_forced("game_metadata.hd_max_scale", "400");
        cvar_set_forced("game_metadata.hd_letterbox", "true");
    }
};

TEST_F(HdSceneTest, CanvasIsScaledCentredAndLetterboxed)
{
    struct render_sizes sz;
    render_context_get_sizes(ctx, &sz);
    ASSERT_EQ(sz.output_w, 1024);
    ASSERT_EQ(sz.output_h, 576);
    EXPECT_FLOAT_EQ(sz.render_scale, 0.75f);
    EXPECT_NEAR(sz.raw_scale, 0.8f, 1e-6);
    // The canvas is 1280 x 720 * 0.75 = 960 x 540, centred in 1024 x 576: (1024 - 960) / 2 = 32
    // and (576 - 540) / 2 = 18.
    EXPECT_EQ(sz.offset_x, 32);
    EXPECT_EQ(sz.offset_y, 18);
    EXPECT_EQ(sz.texture_tier, 100);
    scene_builder s;
    s.grid().passes(1, 0).pass(40, 80, 120);
    s.solid(0, 0, 100, 100, 255, 0, 0).end_pass();
    // The scene runs directly on the window rather than through run(), so the letterbox can be
    // read back from the output. The stream is rewound first.
    s.s->read_pos = 0;
    execute_scene(ctx, s.s, render_scene_normal);
    std::vector<uint8_t> win((size_t)1024 * 576 * 4);
    ASSERT_EQ(SDL_RenderReadPixels(ctx->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, win.data(),
                                   1024 * 4),
              0)
        << SDL_GetError();
    // The bytes are read in r, g, b, a order, with rows top-down across the whole 1024-wide
    // window.
    auto at = [&](int x, int y) {
        const uint8_t *p = &win[((size_t)y * 1024 + x) * 4];
        return rgba{p[0], p[1], p[2], p[3]};
    };
    EXPECT_RGB(at(512, 288), 40, 80, 120, 0);
    EXPECT_RGB(at(32, 18), 40, 80, 120, 0);
    // The canvas spans columns 32..991 and rows 18..557; these three probes are its centre and two
    // opposite corners.
    EXPECT_RGB(at(991, 557), 40, 80, 120, 0);
    // The 100 x 100 red square at (0, 0) is 75 x 75 output pixels at the
    // canvas's bottom-left corner (32, 558).
    EXPECT_RGB(at(32, 557), 255, 0, 0, 0);
    // 100 * 0.75 = 75 pixels, so the square covers columns 32..106 and rows 483..557. Column 107
    // is background.
    EXPECT_RGB(at(106, 483), 255, 0, 0, 0);
    EXPECT_RGB(at(107, 483), 40, 80, 120, 0);
    // These probes lie one pixel outside each canvas edge and at the window corners, all inside
    // the black bars.
    for (auto p : {std::make_pair(31, 288), std::make_pair(992, 288), std::make_pair(512, 17),
                   std::make_pair(512, 558), std::make_pair(0, 0), std::make_pair(1023, 575)}) {
        SCOPED_TRACE(testing::Message() << p.first << ", " << p.second);
        EXPECT_RGB(at(p.first, p.second), 0, 0, 0, 0);
    }
}
