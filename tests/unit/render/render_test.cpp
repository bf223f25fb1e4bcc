// The render context's geometry and life cycle, textures and images, cursors,
// font atlases and labels, on the dummy video driver's software renderer.
#include "counting_allocator.h"
#include "render_fixture.h"

namespace
{

// ---- HD geometry -----------------------------------------------------------------

struct hd_case {
    // The inputs: output width and height, logical width and height, and a cap on the scale in
    // tier units (400 means 4x).
    int ow, oh, lw, lh, max_scale;
    // The expected raw scale is the smaller of the two output-to-logical ratios; scale is that
    // value snapped down to a step and held under the cap.
    float raw, scale;
    // The expected texture tier, and the centering offsets: half of what the scaled logical area
    // leaves free on each axis.
    int tier, offset_x, offset_y;
};

// gtest names a failing row by this text, its output size and cap, instead of dumping the struct's
// bytes.
void PrintTo(const hd_case &c, std::ostream *os)
{
    *os << c.ow << "x" << c.oh << " max " << c.max_scale;
}

class HdSizesTest : public testing::TestWithParam<hd_case>
{
};

TEST_P(HdSizesTest, OutputSizeGivesScaleTierAndOffsets)
{
    const hd_case &c = GetParam();
    struct render_sizes s;
    SDL_zero(s);
    // The same width and height go in as both window and output size, so the expected pixel
    // density is 1; SDL_zero above makes any field the call leaves unset read as 0.
    render_compute_hd_sizes(c.ow, c.oh, c.ow, c.oh, c.lw, c.lh, c.max_scale, &s);
    EXPECT_NEAR(s.raw_scale, c.raw, 1e-4);
    EXPECT_FLOAT_EQ(s.render_scale, c.scale);
    EXPECT_EQ(s.texture_tier, c.tier);
    EXPECT_EQ(s.offset_x, c.offset_x);
    EXPECT_EQ(s.offset_y, c.offset_y);
    EXPECT_EQ(s.output_w, c.ow);
    EXPECT_EQ(s.output_h, c.oh);
    EXPECT_FLOAT_EQ(s.pixel_density, 1.0f);
}

// Worked rows: 6400x3600 has raw 5, capped to 4 by 400, so the 5120x2880 area leaves (6400-5120)/2
// = 640 and (3600-2880)/2 = 360. 1000x1000 has raw min(0.78125, 1.389) = 0.78125, snapped to 0.75,
// and 960x540 leaves 20 and 230. 200x100 snaps 0.1389 to 0.1 and leaves (200-128)/2 = 36 and
// (100-72)/2 = 14. A cap of 123 still gives 3.0 and tier 300, and a cap of 0 leaves 1.5 unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, HdSizesTest,
    testing::Values(hd_case{1920, 1080, 1280, 720, 0, 1.5f, 1.5f, 150, 0, 0},
                    hd_case{5120, 2880, 1280, 720, 400, 4.0f, 4.0f, 400, 0, 0},
                    hd_case{6400, 3600, 1280, 720, 400, 5.0f, 4.0f, 400, 640, 360},
                    hd_case{2560, 1440, 1280, 720, 150, 2.0f, 1.5f, 150, 320, 180},
                    hd_case{1366, 768, 1280, 720, 400, 1.0667f, 1.0f, 100, 43, 24},
                    hd_case{1000, 1000, 1280, 720, 400, 0.78125f, 0.75f, 100, 20, 230},
                    hd_case{1280, 720, 1280, 720, 100, 1.0f, 1.0f, 100, 0, 0},
                    hd_case{3840, 2160, 1280, 720, 250, 3.0f, 2.5f, 250, 320, 180},
                    hd_case{3840, 2160, 1280, 720, 123, 3.0f, 3.0f, 300, 0, 0},
                    hd_case{200, 100, 1280, 720, 400, 0.138889f, 0.1f, 100, 36, 14},
                    hd_case{1440, 2560, 720, 1280, 400, 2.0f, 2.0f, 200, 0, 0}));

TEST(RenderScale, TiersAndSteps)
{
    // Each row pairs a scale with its expected tier. The thresholds are 1.25, 1.5, 1.75, 2, 2.5, 3
    // and 4, so 1.24 stays at 100, 2.49 at 200 and 3.99 at 300, and anything from 4 up, 5
    // included, gives 400.
    const struct {
        float k;
        int tier;
    } tiers[] = {{0.1f, 100},  {1.24f, 100}, {1.25f, 125}, {1.5f, 150},  {1.75f, 175}, {2.0f, 200},
                 {2.49f, 200}, {2.5f, 250},  {3.0f, 300},  {3.99f, 300}, {4.0f, 400},  {5.0f, 400}};
    for (const auto &t : tiers) {
        EXPECT_EQ(render_texture_tier(t.k), t.tier) << t.k;
    }
    // Snapping rounds down to a step: 2.3 to 2.25 and 3.9 to 3.5. Large values stop at 5.0, and
    // small ones go to 0.1, as 0.2 does here.
    EXPECT_FLOAT_EQ(render_snap_scale(0.2f), 0.1f);
    EXPECT_FLOAT_EQ(render_snap_scale(2.3f), 2.25f);
    EXPECT_FLOAT_EQ(render_snap_scale(3.9f), 3.5f);
    EXPECT_FLOAT_EQ(render_snap_scale(9.0f), 5.0f);
}

TEST(RenderBlend, EnumMapsToPlatformModes)
{
    // Blend values 0 to 4 map to the platform modes in this order.
    EXPECT_EQ(render_blend_mode(0), SDL_BLENDMODE_NONE);
    EXPECT_EQ(render_blend_mode(1), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(render_blend_mode(2), SDL_BLENDMODE_ADD);
    EXPECT_EQ(render_blend_mode(3), SDL_BLENDMODE_MOD);
    EXPECT_EQ(render_blend_mode(4), SDL_BLENDMODE_MUL);
    // Values outside 0 to 4, above or below, fall back to ordinary alpha blending.
    EXPECT_EQ(render_blend_mode(7), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(render_blend_mode(-1), SDL_BLENDMODE_BLEND);
    // Tier 150 gives a factor of 150/100 = 1.5. 110, which is none of the tiers, gives back the
    // scale passed in, 3.0.
    EXPECT_FLOAT_EQ(render_texture_factor(150, 3.0f), 1.5f);
    EXPECT_FLOAT_EQ(render_texture_factor(110, 3.0f), 3.0f);
}

TEST(RenderNames, HashAndPathLint)
{
    // h = 5; h = h * 33 ^ c: "a" gives 5 * 33 ^ 97 = 228.
    EXPECT_EQ(render_name_hash(""), 5u);
    EXPECT_EQ(render_name_hash("a"), (5u * 33u) ^ 97u);
    // The suggestion lowercases the whole path, extension included, and turns spaces, tabs and
    // newlines into hyphens. A path already acceptable gets no suggestion at all.
    const struct {
        const char *path, *suggestion;
    } cases[] = {{"sprites/Hero Ship.png", "sprites/hero-ship.png"},
                 {"a\tb\nc.PNG", "a-b-c.png"},
                 {"sprites/fine_name-1.png", nullptr}};
    for (const auto &c : cases) {
        char *s = nullptr;
        // Lint answers true only when it has a suggestion, which it hands back through s as an SDL
        // allocation.
        EXPECT_EQ(texture_path_lint(c.path, &s), c.suggestion != nullptr) << c.path;
        if (c.suggestion) {
            EXPECT_STREQ(s, c.suggestion);
        }
        // For an acceptable path s stays null, and SDL_free does nothing with null, so every case
        // is freed the same way.
        SDL_free(s);
    }
}

// ---- Context -----------------------------------------------------------------------

using ContextTest = RenderTest;

TEST_F(ContextTest, CreatesEverythingAndReportsNonHdSizes)
{
    // The fixture's context comes up with every built-in, a 1280x720 logical size, scale 1 and
    // tier 100.
    EXPECT_NE(ctx->white_texture, nullptr);
    EXPECT_NE(ctx->fallback_texture, nullptr);
    EXPECT_NE(ctx->default_font, nullptr);
    EXPECT_EQ(ctx->max_texture_w, 2048); // the software renderer reports 0
    struct render_sizes s;
    render_context_get_sizes(ctx, &s);
    EXPECT_EQ(s.logical_w, 1280);
    EXPECT_EQ(s.logical_h, 720);
    EXPECT_EQ(s.output_w, 1280);
    EXPECT_EQ(s.window_h, 720);
    EXPECT_EQ(s.texture_tier, 100);
    EXPECT_FLOAT_EQ(s.render_scale, 1.0f);
    // The shared counters start at -1 ticks, with sizes_changed already raised.
    EXPECT_EQ(SDL_AtomicGet(&ctx->shared.tick_count), -1);
    EXPECT_EQ(SDL_AtomicGet(&ctx->shared.sizes_changed), 1);
}

TEST_F(ContextTest, CreationLogsTheRendererAndSizes)
{
    // The fixture made its context before this test could empty the log. Deleting it, clearing the
    // log and creating a new context leaves only the creation messages to inspect.
    render_context_delete(ctx);
    log_free_entries(log_get_entries());
    ctx = render_context_new(1, 0);
    ASSERT_NE(ctx, nullptr);
    struct log_entry *list = log_get_entries();
    std::vector<std::string> lines;
    for (struct log_entry *e = list; e; e = e->next) {
        lines.push_back(e->message);
    }
    log_free_entries(list);
    // Each wanted text only has to appear inside some logged line. The window size is matched by
    // its label alone, with no value.
    const char *wanted[] = {"SDL renderer backend: software",
                            "Window size: ", "Max texture size: 2048x2048 (system reported 0x0)",
                            "Logical render size: 1280x720", "HD: no"};
    for (const char *w : wanted) {
        bool found = false;
        for (const std::string &l : lines) {
            found = found || l.find(w) != std::string::npos;
        }
        EXPECT_TRUE(found) << w;
    }
}

TEST_F(ContextTest, FailsWithoutTheDefaultFont)
{
    // The context is deleted and nulled first. Unmounting the game directory then makes font.ttf
    // impossible to find, so creation must fail.
    render_context_delete(ctx);
    ctx = nullptr;
    PHYSFS_unmount(game_dir.c_str());
    struct render_context *none = render_context_new(1, 0);
    EXPECT_EQ(none, nullptr);
    // The creation error names the missing font file.
    EXPECT_NE(SDL_strstr(SDL_GetError(), "font.ttf"), nullptr) << SDL_GetError();
    // The game directory is mounted again, appended to the search path, so the files the other
    // tests write are found again.
    ASSERT_TRUE(PHYSFS_mount(game_dir.c_str(), nullptr, 1));
}

TEST_F(ContextTest, CreateAndDeleteBalanceTheHeap)
{
    // ctx is nulled after the delete so nothing later reaches the freed context.
    render_context_delete(ctx);
    ctx = nullptr;
    // One round first, so lazily made state of the platform and of PhysicsFS
    // (its per-thread error record) exists.
    for (int round = 0; round < 2; round++) {
        // Live blocks are counted before creation; the context, its font lookups and a texture
        // miss must all be gone again after the delete.
        const counting_allocator_snapshot before = counting_allocator_read();
        struct render_context *c = render_context_new(1, 0);
        ASSERT_NE(c, nullptr);
        // A font hit, a font miss and a texture miss each fill some cache, so the delete must
        // release those too.
        lookup_font(c, "mono.ttf");
        lookup_font(c, "missing.ttf");
        struct texture_lookup t;
        lookup_texture(&t, c, "sprites/none.png");
        render_context_delete(c);
        // Log entries written during the round are heap blocks as well, and are freed before the
        // count is compared.
        log_free_entries(log_get_entries());
        // Only the second round is compared, since the first also pays for the lazily made state.
        if (round == 1) {
            EXPECT_EQ(counting_allocator_read().live_blocks, before.live_blocks);
        }
    }
}

TEST_F(ContextTest, OrientationAndRecovery)
{
    // Toggling swaps the logical size, 1280x720 to 720x1280, and records "portrait" in the
    // orientation cvar.
    render_context_toggle_orientation(ctx);
    render_context_update_sizes(ctx);
    struct render_sizes s;
    render_context_get_sizes(ctx, &s);
    EXPECT_EQ(s.logical_w, 720);
    EXPECT_EQ(s.logical_h, 1280);
    EXPECT_STREQ(cvar_game_metadata_orientation_current, "portrait");
    // The second toggle is expected to show at once, without another update_sizes call.
    render_context_toggle_orientation(ctx);
    render_context_get_sizes(ctx, &s);
    EXPECT_EQ(s.logical_w, 1280);

    // A 1x1 opaque red image, so there is a texture with a cache entry whose loss can be observed.
    write_file(game_dir / "a.png", png_of(1, 1, {0xFF0000FFu}));
    struct texture_lookup t;
    lookup_texture(&t, ctx, "a.png");
    ASSERT_NE(t.entry, nullptr);
    // A 10x10 render target at scale 1, looked up by name.
    struct texture_entry *target = render_target_lookup(ctx, "target", 10, 10, 1.0f);
    ASSERT_NE(target, nullptr);
    // Recovering render targets drops their textures only; the image loaded from a file keeps its
    // own.
    render_context_recover_render_targets(ctx);
    EXPECT_EQ(target->texture, nullptr);
    EXPECT_NE(t.entry->texture, nullptr);
    // Recovering textures drops image textures but keeps the default font and the fallback texture
    // in place.
    render_context_recover_textures(ctx);
    EXPECT_EQ(t.entry->texture, nullptr);
    EXPECT_NE(ctx->default_font, nullptr);
    EXPECT_NE(ctx->fallback_texture, nullptr);
    // The entry survives recovery, and the next lookup loads the image into it again.
    lookup_texture(&t, ctx, "a.png");
    EXPECT_NE(t.entry->texture, nullptr); // reloaded lazily
}

// A reboot runs draw_init again on the simulation thread while the render
// thread may be writing a screenshot under the directory: it must stay put.
TEST_F(ContextTest, TheScreenshotDirectoryOutlivesAReboot)
{
    // The first draw_init fixes the screenshot directory under game_dir.
    draw_init(ctx, game_dir.c_str());
    const char *kept = ctx->screenshot_directory;
    ASSERT_NE(kept, nullptr);
    const std::string text = kept;
    // ready is raised as if a run were under way. The second draw_init, given another directory,
    // must keep the same pointer and text, and must lower ready to 0.
    SDL_AtomicSet(&ctx->shared.ready, 1);
    draw_init(ctx, "/somewhere/else");
    EXPECT_EQ(ctx->screenshot_directory, kept) << "the same allocation";
    EXPECT_EQ(text, ctx->screenshot_directory) << "set once";
    EXPECT_EQ(SDL_AtomicGet(&ctx->shared.ready), 0) << "a new run waits for its grid";
}

// ---- Textures and images -------------------------------------------------------

using TextureTest = RenderTest;

TEST_F(TextureTest, LookupGivesBuiltInsCachedImagesAndTheFallback)
{
    write_file(game_dir / "img.png", png_of(3, 2, std::vector<uint32_t>(6, 0x112233FFu)));
    struct texture_lookup t;
    // The names "pixel" and "solid" both resolve to the white texture, reported 1280 wide and with
    // no cache entry.
    lookup_texture(&t, ctx, "pixel");
    EXPECT_EQ(t.texture, ctx->white_texture);
    EXPECT_EQ(t.w, 1280);
    EXPECT_EQ(t.entry, nullptr);
    lookup_texture(&t, ctx, "solid");
    EXPECT_EQ(t.texture, ctx->white_texture);
    lookup_texture(&t, ctx, "img.png");
    EXPECT_EQ(t.w, 3);
    EXPECT_EQ(t.h, 2);
    ASSERT_NE(t.entry, nullptr);
    // A second lookup of the same path returns the same SDL texture, so the image was cached
    // rather than decoded again.
    SDL_Texture *first = t.texture;
    lookup_texture(&t, ctx, "img.png");
    EXPECT_EQ(t.texture, first);
    // An unloadable path gives the 256-wide fallback texture and hands out no entry.
    lookup_texture(&t, ctx, "nothing.png");
    EXPECT_EQ(t.texture, ctx->fallback_texture);
    EXPECT_EQ(t.w, 256);
    EXPECT_EQ(t.entry, nullptr);
    int w = 0, h = 0;
    // The miss is still recorded: the cached size answers true with width -1, while a path never
    // looked up answers false.
    EXPECT_TRUE(render_cached_texture_size(ctx, "nothing.png", &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_FALSE(render_cached_texture_size(ctx, "never.png", &w, &h));
    // A failed path is not tried again at once (see
    // AMissingImageIsNotOpenedAgainEveryFrame).
    write_file(game_dir / "nothing.png", png_of(1, 1, {0xFFFFFFFFu}));
    lookup_texture(&t, ctx, "nothing.png");
    EXPECT_EQ(t.texture, ctx->fallback_texture);
}

TEST_F(TextureTest, DevelopmentBuildWarnsOnceAboutPathNames)
{
    struct texture_lookup t;
    for (int i = 0; i < 3; i++) {
        // Three lookups of a path with a space and capitals produce a single warning between them.
        lookup_texture(&t, ctx, "sprites/Hero Ship.png");
    }
    struct log_entry *list = log_get_entries();
    int n = 0;
    for (struct log_entry *e = list; e; e = e->next) {
        if (SDL_strstr(e->message, "File path contains problematic characters")) {
            n++;
            // The warning quotes the path and its suggestion between equals signs, on separate
            // indented lines.
            EXPECT_NE(SDL_strstr(e->message, "=sprites/Hero Ship.png=\n  to\n    "
                                             "=sprites/hero-ship.png="),
                      nullptr)
                << e->message;
        }
    }
    log_free_entries(list);
    EXPECT_EQ(n, 1);
}

class ProductionTextureTest : public RenderTest
{
  protected:
    // Overrides the fixture's development() hook with 0, so the context is made as a production
    // build and skips the path lint.
    int development() override
    {
        return 0;
    }
};

TEST_F(ProductionTextureTest, ProductionBuildDoesNotLintPaths)
{
    struct texture_lookup t;
    lookup_texture(&t, ctx, "sprites/Hero Ship.png");
    // count_log counts the log lines that contain the given text.
    EXPECT_EQ(count_log("problematic"), 0);
}

TEST_F(TextureTest, ImagesDecodeProbeAndEncode)
{
    // A 16-bit PNG: samples 0xABCD keep their high byte 0xAB.
    std::vector<unsigned char> raw16;
    // Two identical pixels, each of four 16-bit samples, written high byte first as PNG stores
    // them.
    for (int i = 0; i < 2; i++) {
        for (unsigned v : {0xABCDu, 0x1234u, 0xFF00u, 0xFFFFu}) {
            raw16.push_back((unsigned char)(v >> 8));
            raw16.push_back((unsigned char)v);
        }
    }
    unsigned char *png = nullptr;
    size_t size = 0;
    // Encodes the 2x1 buffer as 16-bit RGBA; 0 is success. lodepng allocates the output with
    // malloc, hence the plain free below.
    ASSERT_EQ(lodepng_encode_memory(&png, &size, raw16.data(), 2, 1, LCT_RGBA, 16), 0u);
    write_file(game_dir / "deep.png", std::string((const char *)png, size));
    free(png);
    int w = 0, h = 0;
    // load_image reduces each sample to 8 bits by its high byte: 0xABCD to 0xAB, 0x1234 to 0x12,
    // 0xFF00 to 0xFF and 0xFFFF to 0xFF.
    uint8_t *px = load_image("deep.png", &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(px[0], 0xAB);
    EXPECT_EQ(px[1], 0x12);
    EXPECT_EQ(px[2], 0xFF);
    EXPECT_EQ(px[3], 0xFF);
    free_image(px);

    write_file(game_dir / "big.png", png_of(40, 30, std::vector<uint32_t>(1200, 0x00FF00FFu)));
    // The probe reads only the dimensions. A file that is not an image and a file that is absent
    // both answer false, and a full load of the junk file gives null.
    EXPECT_TRUE(load_image_only_dimensions("big.png", &w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    write_file(game_dir / "junk.png", "not an image");
    EXPECT_FALSE(load_image_only_dimensions("junk.png", &w, &h));
    EXPECT_FALSE(load_image_only_dimensions("absent.png", &w, &h));
    EXPECT_EQ(load_image("junk.png", &w, &h), nullptr);

    // encode_png: as is, and scaled to 20 x 15.
    px = load_image("big.png", &w, &h);
    ASSERT_NE(px, nullptr);
    // out 0 asks encode_png for the source size, 40x30; out 1 asks for 20x15.
    for (int out : {0, 1}) {
        size_t bytes = 0;
        uint8_t *file = encode_png(px, w, h, out ? 20 : 0, out ? 15 : 0, &bytes);
        ASSERT_NE(file, nullptr);
        // The first 26 bytes reach the IHDR colour type: an 8-byte signature, a 4-byte length, the
        // 4-byte chunk type and 8 bytes of width and height put the bit depth at offset 24 and the
        // colour type at 25. Colour type 6 is RGBA.
        ASSERT_GT(bytes, 26u);
        EXPECT_EQ(file[24], 8); // IHDR bit depth: always 8-bit RGBA, even for
        EXPECT_EQ(file[25], 6); // pixels a palette could hold
        unsigned char *back = nullptr;
        unsigned bw = 0, bh = 0;
        ASSERT_EQ(lodepng_decode32(&back, &bw, &bh, file, bytes), 0u);
        EXPECT_EQ(bw, out ? 20u : 40u);
        EXPECT_EQ(bh, out ? 15u : 30u);
        // The green channel of the first pixel comes back at 255, scaled or not.
        EXPECT_EQ(back[1], 255);
        free(back);
        // encode_png's buffer is an SDL allocation, freed with SDL_free, while lodepng's decode is
        // freed with free.
        SDL_free(file);
    }
    free_image(px);
}

TEST_F(TextureTest, CursorsAreCachedByPath)
{
    write_file(game_dir / "cursor.png", png_of(2, 2, std::vector<uint32_t>(4, 0xFFFFFFFFu)));
    // The second call, with another hotspot, returns the first cursor: cursors are cached by path
    // alone.
    SDL_Cursor *a = lookup_cursor(ctx, "cursor.png", 0, 0);
    SDL_Cursor *b = lookup_cursor(ctx, "cursor.png", 1, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lookup_cursor(ctx, "missing.png", 0, 0), SDL_GetDefaultCursor());
    // The dummy driver has no system cursors: the default one stands in.
    EXPECT_EQ(lookup_system_cursor(ctx, SDL_SYSTEM_CURSOR_HAND), SDL_GetDefaultCursor());
    // The lookup without fallback is expected to give a cursor for this name.
    EXPECT_NE(lookup_cursor_no_fallback(ctx, "$ORVZEL$11"), nullptr);
}

// ---- Fonts -------------------------------------------------------------------------

using FontTest = RenderTest;

TEST_F(FontTest, KerningIsInTheSansFontAndNotInTheMonoFont)
{
    // A null name gives the default sans font.
    struct fontatlas *sans = lookup_font(ctx, nullptr);
    struct fontatlas *mono = lookup_font(ctx, "mono.ttf");
    ASSERT_NE(mono, sans);
    EXPECT_TRUE(fontatlas_has_kerning(sans));
    // Kerning is in font units times the scale for 100 px: A before V is -131 units. Codepoint 0
    // as the left glyph gives 0, and the mono font has no kerning.
    const float scale = fontatlas_get_scale(sans, 100);
    EXPECT_FLOAT_EQ(fontatlas_get_kerningadvance(sans, 'A', 'V', scale), -131.0f * scale);
    EXPECT_FLOAT_EQ(fontatlas_get_kerningadvance(sans, 0, 'V', scale), 0.0f);
    EXPECT_FLOAT_EQ(fontatlas_get_kerningadvance(mono, 'A', 'V', scale), 0.0f);
    for (struct fontatlas *f : {sans, mono}) {
        float av = 0, a = 0, v = 0, h = 0;
        // The uncached width of "AV" must equal the two lone widths plus the kerning, to within
        // 0.02 px.
        fontatlas_calcstringrect_uncached(f, "AV", &av, &h, 100);
        fontatlas_calcstringrect_uncached(f, "A", &a, &h, 100);
        fontatlas_calcstringrect_uncached(f, "V", &v, &h, 100);
        if (f == sans) {
            EXPECT_NEAR(av, a + v - 131.0f * scale, 0.02f);
        } else {
            EXPECT_NEAR(av, a + v, 0.02f);
        }
    }
}

TEST_F(FontTest, MeasurementOfEmptyAndMissingGlyphs)
{
    struct fontatlas *sans = lookup_font(ctx, nullptr);
    float w = -1, h = -1;
    // Empty text has zero width but the height of one line: the scale times ascent minus descent
    // plus line gap.
    fontatlas_calcstringrect(sans, "", &w, &h, 22);
    EXPECT_EQ(w, 0.0f);
    const float line = fontatlas_get_scale(sans, 22) *
                       (fontatlas_get_raw_ascent(sans) - fontatlas_get_raw_descent(sans) +
                        fontatlas_get_raw_line_gap(sans));
    EXPECT_FLOAT_EQ(h, line);
    float with = 0, without = 0;
    // The bytes are U+4E2D in UTF-8. A glyph the font lacks adds no width, so the text measures
    // the same as "AV".
    fontatlas_calcstringrect(sans, "A\xe4\xb8\xadV", &with, &h, 40); // U+4E2D is not there
    fontatlas_calcstringrect(sans, "AV", &without, &h, 40);
    EXPECT_FLOAT_EQ(with, without);
    EXPECT_EQ(fontatlas_getglyph(sans, 0x4E2D, 40), nullptr);
    // Cached and uncached agree (the uncached one counts each advance in
    // hundredths of a pixel): the width a label is placed by is the width
    // calcstringbox answers.
    float cached = 0, uncached = 0;
    fontatlas_calcstringrect(sans, "Hello, world", &cached, &h, 30);
    fontatlas_calcstringrect_uncached(sans, "Hello, world", &uncached, &h, 30);
    // "Hello, world" has 12 characters, and each uncached advance may round by 0.01 px, so the two
    // agree within 0.12.
    EXPECT_NEAR(cached, uncached, 12 * 0.01f);
}

TEST_F(FontTest, UnknownFontsFallBackToTheDefault)
{
    EXPECT_EQ(lookup_font(ctx, "nope.ttf"), ctx->default_font);
    // A repeated lookup of the same unknown name gives the same default font.
    EXPECT_EQ(lookup_font(ctx, "nope.ttf"), ctx->default_font);
    write_file(game_dir / "bogus.ttf", "this is not a font file at all");
    // A file that exists but does not parse also falls back. fontatlas_new itself returns null and
    // sets an error that tells a corrupt file from one that cannot be read.
    EXPECT_EQ(lookup_font(ctx, "bogus.ttf"), ctx->default_font);
    EXPECT_EQ(fontatlas_new(nullptr, "bogus.ttf"), nullptr);
    EXPECT_NE(SDL_strstr(SDL_GetError(), "Font 'bogus.ttf' is bogus or corrupt"), nullptr);
    EXPECT_EQ(fontatlas_new(nullptr, "absent.ttf"), nullptr);
    EXPECT_NE(SDL_strstr(SDL_GetError(), "Couldn't load 'absent.ttf'"), nullptr);
}

TEST_F(FontTest, GlyphsPackIntoPagesAndOversizedOnesHaveNone)
{
    // A private atlas, apart from the context's font cache, deleted at the end of the test.
    struct fontatlas *f = fontatlas_new(ctx->renderer, "font.ttf");
    ASSERT_NE(f, nullptr);
    // 64x64 pages cannot hold 26 glyphs at 20 px, so the letters spread over several pages.
    fontatlas_set_page_size(f, 64, 64);
    std::vector<uint32_t> cps;
    for (uint32_t c = 'A'; c <= 'Z'; c++) {
        cps.push_back(c);
    }
    fontatlas_cacheglyphs(f, cps.data(), (int)cps.size(), 20);
    EXPECT_GT(fontatlas_page_count(f), 1);
    // Every glyph sits inside its page, with a transparent pixel around it,
    // and no two glyphs of a page overlap.
    std::vector<const struct fontatlas_glyph *> glyphs;
    for (uint32_t c : cps) {
        const struct fontatlas_glyph *g = fontatlas_getglyph(f, c, 20);
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->page, nullptr);
        EXPECT_GE(g->x, 1);
        EXPECT_GE(g->y, 1);
        // Every glyph keeps a 1 px transparent margin on every side: x starts at 1 or more, and x
        // + w + 1 is at most 64.
        EXPECT_LE(g->x + g->w + 1, 64);
        EXPECT_LE(g->y + g->h + 1, 64);
        for (const struct fontatlas_glyph *o : glyphs) {
            if (o->page == g->page) {
                // The comparisons are strict, so two glyphs that merely touch count as
                // overlapping. For example, a glyph at x 1 with w 10 reaches 11, so a neighbour
                // must start at 12 or later.
                const bool apart = g->x + g->w < o->x || o->x + o->w < g->x || g->y + g->h < o->y ||
                                   o->y + o->h < g->y;
                EXPECT_TRUE(apart) << (char)c;
            }
        }
        glyphs.push_back(g);
    }
    const int pages = fontatlas_page_count(f);
    // A 2000 px glyph cannot fit a 64 px page. It gets no page, still has its advance, and adds no
    // page.
    const struct fontatlas_glyph *huge = fontatlas_getglyph(f, 'W', 2000);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->page, nullptr);
    EXPECT_GT(huge->advance, 1000.0f);
    EXPECT_EQ(fontatlas_page_count(f), pages);
    fontatlas_delete(f);
}

// A label whose size drifts every tick must not add glyph pages for good:
// sizes share glyphs by the half pixel, and the pages are bounded, the least
// recently used one emptied for new glyphs.
TEST_F(FontTest, DriftingSizesShareGlyphsAndPagesStayBounded)
{
    struct fontatlas *f = fontatlas_new(ctx->renderer, "font.ttf");
    ASSERT_NE(f, nullptr);
    // Sizes share glyphs by the half pixel: 20.1 and 19.9 land on one 20 px glyph, while 20.5 gets
    // a different glyph.
    EXPECT_EQ(fontatlas_getglyph(f, 'A', 20.1f), fontatlas_getglyph(f, 'A', 19.9f))
        << "both are 20 px glyphs";
    EXPECT_NE(fontatlas_getglyph(f, 'A', 20.5f), fontatlas_getglyph(f, 'A', 20.0f));
    fontatlas_set_page_size(f, 64, 64);
    int most = 0;
    for (int i = 0; i < 400; i++) {
        // Sizes swing slowly between about 20 and 37.5, that is 28 ± 8 plus up to 4 × 0.37 = 1.48
        // of jitter from i % 5. That covers dozens of half-pixel sizes for the five letters.
        const float size = 28.0f + 8.0f * sinf((float)i / 7.0f) + (float)(i % 5) * 0.37f;
        for (uint32_t c = 'a'; c <= 'e'; c++) {
            const struct fontatlas_glyph *g = fontatlas_getglyph(f, c, size);
            ASSERT_NE(g, nullptr);
            ASSERT_NE(g->page, nullptr) << "every glyph still gets a place";
            EXPECT_LE(g->x + g->w + 1, 64);
        }
        most = SDL_max(most, fontatlas_page_count(f));
    }
    // Over all 400 frames, at most eight pages were ever in use.
    EXPECT_LE(most, 8);
    fontatlas_delete(f);
}

// A run is what drawing glyph by glyph finds: the same glyphs, the same
// kerning, missing glyphs left out; kept, it answers the same again, and it
// never outlives the glyphs of a recycled page.
TEST_F(FontTest, RunsMatchGlyphByGlyphAndNeverOutliveTheirGlyphs)
{
    struct fontatlas *f = fontatlas_new(ctx->renderer, "font.ttf");
    ASSERT_NE(f, nullptr);
    const float scale = fontatlas_get_scale(f, 40.0f);
    // The literal is split so the hex escape cannot swallow the 'a' that follows, since 'a' is a
    // hex digit.
    const char *text = "AV\xe4\xb8\xad"
                       "a V";
    const uint32_t expected[] = {'A', 'V', 'a', ' ', 'V'}; // U+4E2D is not in the font
    // Pass 0 builds the run and pass 1 gets the kept one; both must give the same glyphs and
    // kerning.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        const struct fontatlas_run *run = fontatlas_layout(f, text, 40.0f, scale);
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(run->count, 5);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(run->glyphs[i].glyph, fontatlas_getglyph(f, expected[i], 40.0f)) << i;
            // Each glyph is kerned against the previous glyph that is present, so 'a' pairs with
            // 'V' across the missing U+4E2D. The first glyph gets 0.
            const float kern =
                i ? fontatlas_get_kerningadvance(f, expected[i - 1], expected[i], scale) : 0.0f;
            EXPECT_EQ(run->glyphs[i].kern, kern) << i;
        }
        EXPECT_LT(run->glyphs[1].kern, 0.0f) << "A and V kern in the sans font";
    }
    float w = 0, h = 0;
    fontatlas_calcstringrect(f, text, &w, &h, 40.0f);
    // Measuring twice must give the calcstringrect width both times, whether the answer is
    // computed or kept.
    EXPECT_EQ(fontatlas_measure(f, text, 40.0f), w);
    EXPECT_EQ(fontatlas_measure(f, text, 40.0f), w);
    // Empty text gives a run of zero glyphs, not null.
    EXPECT_EQ(fontatlas_layout(f, "", 40.0f, scale)->count, 0);

    fontatlas_delete(f);

    // Pages of 64 px that hold two or three large glyphs each: the eight
    // pages cannot hold 36 of them, so the run recycles a page while it is
    // built and is not kept; the runs kept before went with it.
    f = fontatlas_new(ctx->renderer, "font.ttf");
    ASSERT_NE(f, nullptr);
    fontatlas_set_page_size(f, 64, 64);
    const float big = 60.0f, big_scale = fontatlas_get_scale(f, big);
    ASSERT_NE(fontatlas_layout(f, "bcdefg", big, big_scale), nullptr);
    // 36 glyphs at 60 px need more than the eight pages, so pages are recycled during layout and
    // the run is not kept.
    EXPECT_EQ(fontatlas_layout(f, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", big, big_scale), nullptr);
    // The run for "bcdefg" is built again, and its glyphs must be the ones getglyph gives now, not
    // those of a recycled page.
    const struct fontatlas_run *again = fontatlas_layout(f, "bcdefg", big, big_scale);
    ASSERT_NE(again, nullptr);
    for (int i = 0; i < again->count; i++) {
        EXPECT_EQ(again->glyphs[i].glyph, fontatlas_getglyph(f, (uint32_t)('b' + i), big)) << i;
    }
    fontatlas_delete(f);
}

// Distinct texts never grow the kept runs past their budget.
TEST_F(FontTest, KeptRunsStayWithinTheirBudget)
{
    struct fontatlas *f = fontatlas_new(ctx->renderer, "font.ttf");
    ASSERT_NE(f, nullptr);
    const float scale = fontatlas_get_scale(f, 20.0f);
    size_t most = 0;
    // 20000 distinct texts, each laid out and measured, to push the kept runs against their
    // budget.
    for (int i = 0; i < 20000; i++) {
        char text[48];
        SDL_snprintf(text, sizeof(text), "score %d of the many labels", i);
        const struct fontatlas_run *run = fontatlas_layout(f, text, 20.0f, scale);
        ASSERT_NE(run, nullptr);
        // Every character is ASCII and present in the font, so the run holds one glyph per byte.
        ASSERT_EQ(run->count, (int)SDL_strlen(text));
        fontatlas_measure(f, text, 20.0f);
        most = SDL_max(most, fontatlas_run_bytes(f));
    }
    // The kept runs never exceed the budget, yet at their peak they fill more than half of it.
    EXPECT_LE(most, (size_t)FONTATLAS_RUN_BUDGET);
    EXPECT_GT(most, (size_t)FONTATLAS_RUN_BUDGET / 2);
    // A text too long for any run is not kept; a width is small enough.
    const std::string huge(FONTATLAS_RUN_BUDGET / 8, 'w');
    EXPECT_EQ(fontatlas_layout(f, huge.c_str(), 20.0f, scale), nullptr);
    float w = 0, h = 0;
    fontatlas_calcstringrect(f, huge.c_str(), &w, &h, 20.0f);
    EXPECT_EQ(fontatlas_measure(f, huge.c_str(), 20.0f), w);
    EXPECT_LE(fontatlas_run_bytes(f), (size_t)FONTATLAS_RUN_BUDGET);
    fontatlas_delete(f);
}

// A path that cannot be loaded is not opened again on every draw: the miss is
// remembered until unload_sprite (or a second later, for files a game writes).
TEST_F(ContextTest, AMissingImageIsNotOpenedAgainEveryFrame)
{
    struct texture_lookup t;
    // The first lookup misses, because the file does not exist yet.
    lookup_texture(&t, ctx, "later.png");
    EXPECT_EQ(t.texture, ctx->fallback_texture);
    write_file(game_dir / "later.png", png_of(2, 3,
                                              {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu,
                                               0xFF0000FFu, 0xFF0000FFu}));
    // The file now exists, but the remembered miss still gives the fallback.
    lookup_texture(&t, ctx, "later.png");
    EXPECT_EQ(t.texture, ctx->fallback_texture) << "the miss is remembered";
    struct texture_entry *e = lookup_texture_no_fallback(ctx, "later.png");
    ASSERT_NE(e, nullptr);
    // Clearing the entry to no texture and size -1 drops the remembered miss, so the next lookup
    // loads the 2x3 image.
    texture_entry_set(ctx, e, nullptr, 0, -1, -1, 0.0f); // what unload_sprite does
    lookup_texture(&t, ctx, "later.png");
    EXPECT_NE(t.texture, ctx->fallback_texture);
    EXPECT_EQ(t.w, 2);
    EXPECT_EQ(t.h, 3);
}

// ---- Labels ----------------------------------------------------------------------

using LabelTest = RenderTest;

TEST_F(LabelTest, InkMatchesTheMeasuredWidthAndAlignmentShiftsIt)
{
    // U+2588 FULL BLOCK fills its whole advance, so ink width is the measure.
    const std::string blocks = "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88";
    float W = 0, H = 0;
    ASSERT_TRUE(render_measure_text(ctx, nullptr, blocks.c_str(), 40, &W, &H));
    int first[3], last[3];
    for (int align = 0; align < 3; align++) {
        label_rec l;
        l.text = blocks;
        l.x = 600;
        l.y = 400;
        l.size_px = 40;
        l.alignment = align;
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).label(l).end_pass();
        run(s);
        // Label y 400 counts from the bottom, which is row 720 - 400 = 320 from the top; the span
        // is scanned over the next 40 rows.
        ink_span(720 - 400, 720 - 400 + 40, &first[align], &last[align]);
        ASSERT_GE(first[align], 0) << align;
        SCOPED_TRACE(align);
        // Ink is within 2 px of the measure (edge pixels are partly covered).
        EXPECT_NEAR(last[align] - first[align] + 1, W, 2.0);
    }
    // Alignment 0 starts the ink at x. Alignment 1 starts it W/2 further left, and alignment 2 a
    // full W left.
    EXPECT_NEAR(first[0], 600, 2);
    EXPECT_NEAR(first[0] - first[1], W / 2, 1.5);
    EXPECT_NEAR(first[0] - first[2], W, 1.5);
}

TEST_F(LabelTest, KerningShowsInTheInkAndMissingGlyphsChangeNothing)
{
    // Draws one 200 px label at x in the given font and returns the column of its rightmost ink.
    auto right_edge = [&](const char *text, const char *font, float x = 100) {
        label_rec l;
        l.text = text;
        l.font = font;
        l.x = x;
        l.y = 400;
        l.size_px = 200;
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).label(l).end_pass();
        run(s);
        int first = 0, last = 0;
        ink_span(0, 719, &first, &last);
        return last;
    };
    // "AV" ends where a lone "V" drawn at A's advance ends, plus the kerning:
    // -131 units at 200 px in the sans font (about -11 px), none in the mono font.
    for (const char *font : {(const char *)nullptr, "mono.ttf"}) {
        SCOPED_TRACE(font ? font : "default");
        float a_w = 0, h = 0;
        ASSERT_TRUE(render_measure_text(ctx, font, "A", 200, &a_w, &h));
        // "AV" drawn whole is compared with a lone "V" drawn at 100 + A's measured width; the
        // right edges differ by the kerning.
        const int together = right_edge("AV", font);
        const int apart = right_edge("V", font, 100 + a_w);
        // The expected difference: -131 units at the 200 px scale of the default font, and 0 in
        // the mono font.
        const float kern = font ? 0.0f : -131.0f * fontatlas_get_scale(ctx->default_font, 200);
        EXPECT_NEAR(together - apart, kern, 1.5);
    }
    // The comma operator draws "AV" first and then copies the frame it left.
    const std::vector<uint8_t> plain = (right_edge("AV", nullptr), frame);
    // With the missing glyph in the middle, the frame must match the plain one pixel for pixel.
    right_edge("A\xe4\xb8\xadV", nullptr);
    EXPECT_TRUE(frame == plain);
    // Drawn again from its kept run, the same pixels.
    right_edge("AV", nullptr);
    EXPECT_TRUE(frame == plain);
}

TEST_F(LabelTest, SizesAndVerticalAlignment)
{
    // Finds the top and bottom rows where some pixel in columns 90 to 199 has red above 128; each
    // row stops at its first hit.
    auto ink_rows = [&](float size_enum, float size_px, int valign, int *top, int *bottom) {
        label_rec l;
        l.text = "\xe2\x96\x88";
        l.x = 100;
        l.y = 400;
        l.size_enum = size_enum;
        l.size_px = size_px;
        l.valign = valign;
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).label(l).end_pass();
        run(s);
        *top = *bottom = -1;
        for (int y = 0; y < 720; y++) {
            for (int x = 90; x < 200; x++) {
                if (px(x, y).r > 128) {
                    if (*top < 0) {
                        *top = y;
                    }
                    *bottom = y;
                    break;
                }
            }
        }
    };
    int t0, b0, t1, b1, t2, b2;
    // size_px -1 leaves the size to size_enum.
    ink_rows(0, -1, 2, &t0, &b0); // size_enum 0: 22 px
    ink_rows(0, 40, 2, &t1, &b1);
    ink_rows(0, 40, 0, &t2, &b2);
    ASSERT_GE(t0, 0);
    ASSERT_GE(t1, 0);
    ASSERT_GE(t2, 0);
    // The full block spans the font's ascent to its descent, which is the
    // pixel size; its edge rows are partly covered (2 px).
    EXPECT_NEAR(b0 - t0 + 1, 22, 2);
    EXPECT_NEAR(b1 - t1 + 1, 40, 2);
    // Vertical alignment 2 hangs the text below y: its top is at y.
    EXPECT_NEAR(t1, 720 - 400, 2);
    // Alignment 0 puts the line box above y: one line height higher.
    const float line = 40 *
                       (fontatlas_get_raw_ascent(ctx->default_font) -
                        fontatlas_get_raw_descent(ctx->default_font) +
                        fontatlas_get_raw_line_gap(ctx->default_font)) /
                       (fontatlas_get_raw_ascent(ctx->default_font) -
                        fontatlas_get_raw_descent(ctx->default_font));
    EXPECT_NEAR(t1 - t2, line, 1.5);
}

TEST_F(LabelTest, HugeAndEmptyLabelsDrawNothing)
{
    // Two labels in one pass, a "W" 100000 px tall and an empty text; neither may leave any ink.
    label_rec l;
    l.text = "W";
    l.x = 0;
    l.y = 700;
    l.size_px = 100000;
    scene_builder s;
    s.grid().passes(1, 1).pass(0, 0, 0).label(l);
    l.text = "";
    l.size_px = 40;
    s.label(l).end_pass();
    run(s);
    int first = 0, last = 0;
    ink_span(0, 719, &first, &last, 0);
    // first stays -1 when no column has ink.
    EXPECT_EQ(first, -1);
}

// A label too long for a kept run is drawn glyph by glyph, as long as the
// same text in a short label starts.
TEST_F(LabelTest, ALabelTooLongToKeepStillDraws)
{
    auto left_ink = [&](const std::string &text) {
        label_rec l;
        l.text = text;
        l.x = 100;
        l.y = 400;
        l.size_px = 40;
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).label(l).end_pass();
        run(s);
        int first = 0, last = 0;
        ink_span(0, 719, &first, &last);
        return first;
    };
    std::string long_text;
    // Grows the text to at least FONTATLAS_RUN_BUDGET/8 characters, too long for a kept run, as in
    // KeptRunsStayWithinTheirBudget.
    while (long_text.size() < FONTATLAS_RUN_BUDGET / 8) {
        long_text += "Hello ";
    }
    const int short_first = left_ink("Hello");
    ASSERT_GE(short_first, 0);
    // The long label must leave its first ink at the same column as the short one.
    EXPECT_EQ(left_ink(long_text), short_first);
}

// The simulation thread measures while the render thread draws labels and
// replaces the fonts: the font lock keeps both safe (a ThreadSanitizer run
// checks it).
TEST_F(LabelTest, MeasuringOnAnotherThreadWhileDrawing)
{
    // measured is written only by the worker and read only after SDL_WaitThread, so it needs no
    // atomic. stop is atomic because both threads touch it while running.
    struct shared {
        struct render_context *ctx;
        SDL_atomic_t stop;
        int measured;
    } sh = {ctx, {0}, 0};
    // A lambda with no captures converts to the plain function pointer that SDL_CreateThread
    // takes.
    SDL_Thread *t = SDL_CreateThread(
        [](void *p) -> int {
            shared *s = (shared *)p;
            while (!SDL_AtomicGet(&s->stop)) {
                float w = 0, h = 0;
                if (render_measure_text(s->ctx, "mono.ttf", "measure me", 30, &w, &h) && w > 0) {
                    s->measured++;
                }
                int tw = 0, th = 0;
                // The worker also reads the texture cache that the drawn sprite fills.
                render_cached_texture_size(s->ctx, "pixel-ish.png", &tw, &th);
            }
            return 0;
        },
        "measure", &sh);
    ASSERT_NE(t, nullptr);
    // Twenty frames at sizes 20 to 39, so each frame asks for new glyphs. Textures are recovered
    // after frames 4, 9, 14 and 19.
    for (int n = 0; n < 20; n++) {
        label_rec l;
        l.text = "drawing";
        l.font = "mono.ttf";
        l.size_px = (float)(20 + n);
        sprite_rec sp;
        sp.path = "pixel-ish.png";
        sp.w = 5;
        sp.h = 5;
        scene_builder s;
        s.grid().passes(1, 1).pass(0, 0, 0).label(l).sprite(sp).end_pass();
        run(s);
        if (n % 5 == 4) {
            render_context_recover_textures(ctx);
        }
    }
    // Stops the worker and joins it before its count is read.
    SDL_AtomicSet(&sh.stop, 1);
    SDL_WaitThread(t, nullptr);
    EXPECT_GT(sh.measured, 0);
}

} // namespace
