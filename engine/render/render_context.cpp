// Creation, deletion and geometry of the render context.
#include "render/render.h"
#include "render/render_internal.h"

#include "config/config.h"
#include "log/log.h"

#include <math.h>
#include <string.h>

namespace
{

// Builds the checkerboard texture drawn in place of images that cannot be loaded: a 1-pixel red
// frame around 16-pixel black and white cells, uploaded once from a temporary buffer. It returns
// null, with nothing left allocated, if the texture, the buffer or the upload fails.
SDL_Texture *create_fallback_texture(SDL_Renderer *renderer)
{
    SDL_Texture *tex =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                          RENDER_FALLBACK_SIZE, RENDER_FALLBACK_SIZE);
    if (!tex) {
        return nullptr;
    }
    // The buffer holds 4 bytes a pixel and lives only until the upload. The texture is static, so
    // its contents come from this one SDL_UpdateTexture call.
    uint32_t *pixels = (uint32_t *)SDL_malloc(RENDER_FALLBACK_SIZE * RENDER_FALLBACK_SIZE * 4);
    if (!pixels) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    // ABGR8888 packs as R in the low byte on every endianness SDL supports.
    const uint32_t red = 0xFF0000FFu, black = 0xFF000000u, white = 0xFFFFFFFFu;
    for (int y = 0; y < RENDER_FALLBACK_SIZE; y++) {
        for (int x = 0; x < RENDER_FALLBACK_SIZE; x++) {
            uint32_t px;
            if (x == 0 || y == 0 || x == RENDER_FALLBACK_SIZE - 1 ||
                y == RENDER_FALLBACK_SIZE - 1) {
                px = red;
            } else {
                // Rows alternate every 16 pixels (y 0-15, 16-31, ...). Columns flip the shade
                // through (x + 15) / 16, so x 1 to 16 is one column and x 17 to 32 the next. At
                // (1,1) light starts at 0 and 16/16 is odd, so the pixel flips to white; at
                // (17,1), 32/16 = 2, so it stays black.
                int light = (y >> 4) & 1;
                if (((x + 15) / 16) % 2 == 1) {
                    light = !light;
                }
                px = light ? white : black;
            }
            pixels[y * RENDER_FALLBACK_SIZE + x] = px;
        }
    }
    // SDL_UpdateTexture returns 0 on success. The buffer is freed either way, and a failed upload
    // also destroys the texture, so the caller sees only null.
    const int updated = SDL_UpdateTexture(tex, nullptr, pixels, RENDER_FALLBACK_SIZE * 4) == 0;
    SDL_free(pixels);
    if (!updated) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    return tex;
}

// Builds the RENDER_WHITE_SIZE square of opaque white that solids, lines and "pixel" sprites are
// cut from. Failures are handled as for the checkerboard: null, with nothing leaked.
SDL_Texture *create_white_texture(SDL_Renderer *renderer)
{
    SDL_Texture *tex =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                          RENDER_WHITE_SIZE, RENDER_WHITE_SIZE);
    if (!tex) {
        return nullptr;
    }
    // One row repeated: the upload walks rows with a zero pitch would be
    // invalid, so fill a full buffer once.
    uint32_t *pixels = (uint32_t *)SDL_malloc((size_t)RENDER_WHITE_SIZE * RENDER_WHITE_SIZE * 4);
    if (!pixels) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    // Fills all 1,638,400 pixels at a side of 1280; the pitch passed below is one row, 5120 bytes.
    for (int i = 0; i < RENDER_WHITE_SIZE * RENDER_WHITE_SIZE; i++) {
        pixels[i] = 0xFFFFFFFFu;
    }
    const int updated = SDL_UpdateTexture(tex, nullptr, pixels, RENDER_WHITE_SIZE * 4) == 0;
    SDL_free(pixels);
    if (!updated) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    return tex;
}

// Tries renderers from most to least demanding: accelerated with vsync (only when the vsync cvar
// is on), then accelerated alone, then flags 0, which lets SDL pick any driver, a software one
// included. It returns null only when all attempts fail.
SDL_Renderer *create_renderer(SDL_Window *window)
{
    SDL_Renderer *renderer = nullptr;
    if (cvar_renderer_vsync) {
        renderer =
            SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    return renderer;
}

// Publishes a whole sizes record to other threads. The copy is made under the spin lock, so
// readers of render_shared_get_sizes never see half a record. The changed flag is raised only
// after the unlock, so anyone who sees it finds the new values already in place. Nothing here
// clears the flag.
void set_sizes(struct render_context *ctx, const struct render_sizes *sizes)
{
    SDL_AtomicLock(&ctx->shared.size_lock);
    ctx->shared.sizes = *sizes;
    SDL_AtomicUnlock(&ctx->shared.size_lock);
    SDL_AtomicSet(&ctx->shared.sizes_changed, 1);
}

// The one controller mapping the engine carries itself.
const char builtin_controller_mapping[] =
    "05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,"
    "leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,"
    "lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,"
    "dpleft:h0.8,back:b8,guide:b9,start:h0.6";

// Sets the window icon from the image named by the game metadata icon cvar. A null or empty name,
// or an image that fails to load, leaves the window without a new icon.
void set_window_icon(SDL_Window *window)
{
    const char *icon = cvar_game_metadata_icon;
    if (!icon || !*icon) {
        return;
    }
    int w = 0, h = 0;
    uint8_t *pixels = load_image(icon, &w, &h);
    if (!pixels) {
        return; // an icon that cannot be loaded is ignored
    }
    // The surface wraps the decoded pixels without owning them (4 bytes a pixel, rows w * 4
    // apart), so it is freed first and the pixels are released afterwards with free_image. A
    // surface that cannot be made just skips the icon.
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    free_image(pixels);
}

} // namespace

// Maps the scale quality cvar onto SDL's scale quality hint: 1 and 2 pass through, and every other
// value, negatives and anything above 2 included, becomes "0". SDL reads this hint when a texture
// is created, so it affects only textures made after the call.
void render_context_update_scale_quality(void)
{
    const char *quality = "0";
    if (cvar_game_metadata_scale_quality == 1) {
        quality = "1";
    } else if (cvar_game_metadata_scale_quality == 2) {
        quality = "2";
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, quality);
}

// Derives the logical canvas from the current orientation cvar. Only the exact string "portrait"
// gives 720 x 1280; anything else, a missing value included, is landscape at 1280 x 720. It sets
// the platform's allowed orientations and publishes the landscape flag and logical size, leaving
// the other size fields as they were.
void render_context_update_orientation(struct render_context *ctx)
{
    char *current = cvar_get_string_copy("game_metadata.orientation_current");
    char *on_startup = cvar_get_string_copy("game_metadata.orientation_on_startup");
    const int landscape = !(current && SDL_strcmp(current, "portrait") == 0);
    ctx->base_w = landscape ? 1280 : 720;
    ctx->base_h = landscape ? 720 : 1280;

    const char *hint = landscape ? "LandscapeRight,LandscapeLeft" : "Portrait";
    // With both orientations allowed, the startup orientation is listed first and the others
    // follow; otherwise only the current orientation's variants are offered.
    if (cvar_game_metadata_orientation_both) {
        hint = (on_startup && SDL_strcmp(on_startup, "portrait") == 0)
                   ? "Portrait,LandscapeRight,LandscapeLeft"
                   : "LandscapeRight,LandscapeLeft,Portrait";
    }
    SDL_SetHint(SDL_HINT_ORIENTATIONS, hint);
    // Both cvar copies may be null, which SDL_free accepts.
    SDL_free(current);
    SDL_free(on_startup);

    // Starts from the published record so that the window, output and scale fields survive
    // unchanged.
    struct render_sizes sizes;
    render_context_get_sizes(ctx, &sizes);
    sizes.landscape = landscape;
    sizes.logical_w = ctx->base_w;
    sizes.logical_h = ctx->base_h;
    set_sizes(ctx, &sizes);
}

// Flips between portrait and landscape. It reads the published landscape flag, force-writes the
// opposite name into the current-orientation cvar, then reapplies it through
// render_context_update_orientation.
void render_context_toggle_orientation(struct render_context *ctx)
{
    struct render_sizes sizes;
    render_context_get_sizes(ctx, &sizes);
    cvar_set_forced("game_metadata.orientation_current",
                    sizes.landscape ? "portrait" : "landscape");
    render_context_update_orientation(ctx);
}

// Rounds a scale down to the largest step it reaches; the steps ascend, so the last match wins.
// For s = 1.6 the result is 1.5, and for 3.2 it is 3.0 (there is no 2.75 or 3.25 step). Anything
// below 0.25, NaN included, gives 0.1.
float render_snap_scale(float s)
{
    static const float steps[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f,
                                  2.5f,  3.0f, 3.5f,  4.0f, 4.25f, 4.5f, 4.75f, 5.0f};
    float snapped = 0.1f;
    for (float step : steps) {
        if (s >= step) {
            snapped = step;
        }
    }
    return snapped;
}

// Starts from entry 0 and walks entries 1 onward, keeping the last one whose percentage k reaches;
// for example, a tier of 150 is reached at k >= 1.5. Entry 0 is returned when none is reached.
int render_texture_tier(float k)
{
    // The highest tier whose scale k reaches; 100 below 1.25.
    int tier = renderstream_texture_tiers[0];
    for (int i = 1; i < RENDERSTREAM_TIER_COUNT; i++) {
        if (k >= (float)renderstream_texture_tiers[i] / 100.0f) {
            tier = renderstream_texture_tiers[i];
        }
    }
    return tier;
}

// Fits the logical canvas into the output at the largest uniform scale and centres it. Example:
// output 2560 x 1600 and logical 1280 x 720 give sx 2.0, sy 2.22 and s 2.0. Snapped, k stays 2.0,
// so offset_x is (2560 - 2560) / 2 = 0 and offset_y is (1600 - 1440) / 2 = 80, a band above and
// below. lw and lh must be nonzero.
void render_compute_hd_sizes(int ww, int wh, int ow, int oh, int lw, int lh, int hd_max_scale,
                             struct render_sizes *out)
{
    const float sx = (float)ow / (float)lw;
    const float sy = (float)oh / (float)lh;
    const float s = sx < sy ? sx : sy;
    float k = s;
    // Only a max scale of 1 or more snaps the scale to render_snap_scale's steps; 0 or below keeps
    // the exact fitted scale.
    if (hd_max_scale >= 1) {
        k = render_snap_scale(s);
        // A tier caps the scale; any other value leaves it as snapped.
        const float cap = render_texture_factor(hd_max_scale, 0.0f);
        // render_texture_factor returns its fallback, 0 here, for values outside the tier range,
        // so a cap of 0 means no cap.
        if (cap > 0.0f && k > cap) {
            k = cap;
        }
    }
    out->logical_w = lw;
    out->logical_h = lh;
    out->window_w = ww;
    out->window_h = wh;
    out->output_w = ow;
    out->output_h = oh;
    out->raw_scale = s;
    out->render_scale = k;
    // The ratio of output pixels to window units, e.g. 2.0 for a 1280-wide window with a 2560-wide
    // output. A zero window width gives 1.
    out->pixel_density = ww > 0 ? (float)ow / (float)ww : 1.0f;
    out->texture_tier = render_texture_tier(k);
    // Offsets truncate toward zero. Snapping and capping only lower k, except below 0.25 where the
    // 0.1 floor can exceed s and make the offsets negative.
    out->offset_x = (int32_t)(((float)ow - k * (float)lw) * 0.5f);
    out->offset_y = (int32_t)(((float)oh - k * (float)lh) * 0.5f);
}

// Recomputes and publishes the window, output and scale sizes. In HD mode with a live window and
// renderer, the canvas is fitted into real output pixels. Otherwise every size is the base size at
// scale 1, and SDL's logical size does the fitting.
void render_context_update_sizes(struct render_context *ctx)
{
    struct render_sizes sizes;
    render_context_get_sizes(ctx, &sizes);
    if (cvar_game_metadata_hd && ctx->window && ctx->renderer) {
        int ww = 0, wh = 0, ow = 0, oh = 0;
        SDL_GetWindowSize(ctx->window, &ww, &wh);
        // The output size falls back to the window size when the renderer cannot report one or
        // reports zero, and to the base size when the window has none either. This keeps the
        // fitted scale from being zero or negative.
        if (SDL_GetRendererOutputSize(ctx->renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) {
            ow = ww;
            oh = wh;
        }
        if (ow <= 0 || oh <= 0) {
            ow = ctx->base_w;
            oh = ctx->base_h;
        }
        // The landscape flag set by render_context_update_orientation is carried across the
        // recomputation explicitly.
        const int32_t landscape = sizes.landscape;
        render_compute_hd_sizes(ww, wh, ow, oh, ctx->base_w, ctx->base_h,
                                cvar_game_metadata_hd_max_scale, &sizes);
        sizes.landscape = landscape;
        // In HD mode the renderer's logical size equals its output, so coordinates are real pixels
        // and the scale and offsets above do the fitting.
        SDL_RenderSetLogicalSize(ctx->renderer, ow, oh);
    } else {
        sizes.logical_w = ctx->base_w;
        sizes.logical_h = ctx->base_h;
        sizes.output_w = sizes.window_w = ctx->base_w;
        sizes.output_h = sizes.window_h = ctx->base_h;
        sizes.offset_x = sizes.offset_y = 0;
        // Tier 100 and scale 1.0 describe drawing at the base size exactly.
        sizes.texture_tier = 100;
        sizes.pixel_density = sizes.render_scale = sizes.raw_scale = 1.0f;
        // Without a renderer, only the record is published.
        if (ctx->renderer) {
            SDL_RenderSetLogicalSize(ctx->renderer, ctx->base_w, ctx->base_h);
        }
    }
    set_sizes(ctx, &sizes);
}

struct render_shared *render_shared_of(struct render_context *ctx)
{
    return ctx ? &ctx->shared : nullptr;
}

// Reports the limits stored at creation, where a reported 0 became 2048. ctx must not be null.
void render_max_texture_size(struct render_context *ctx, int32_t *out_w, int32_t *out_h)
{
    *out_w = ctx->max_texture_w;
    *out_h = ctx->max_texture_h;
}

// Copies the record under the same spin lock set_sizes takes, so the copy never mixes two
// publications.
void render_shared_get_sizes(struct render_shared *shared, struct render_sizes *out)
{
    SDL_AtomicLock(&shared->size_lock);
    *out = shared->sizes;
    SDL_AtomicUnlock(&shared->size_lock);
}

void render_context_get_sizes(struct render_context *ctx, struct render_sizes *out)
{
    render_shared_get_sizes(&ctx->shared, out);
}

// Drops every render target's texture. Rendering returns to the window first, and the screenshot
// target is destroyed and marked as holding no frame. Each target entry keeps its name, target
// flag and creation scale but loses its texture, and its size becomes -1 x -1. Image entries are
// left alone.
void render_context_recover_render_targets(struct render_context *ctx)
{
    if (!ctx) {
        return;
    }
    // Resetting the target before any texture goes keeps the renderer from pointing at a destroyed
    // texture.
    if (ctx->current_target) {
        SDL_SetRenderTarget(ctx->renderer, nullptr);
        ctx->current_target = nullptr;
    }
    if (ctx->screenshot_texture) {
        SDL_DestroyTexture(ctx->screenshot_texture);
        ctx->screenshot_texture = nullptr;
        ctx->screenshot_pass_ran = 0;
    }
    if (!ctx->textures) {
        return;
    }
    // Walks each bucket's chain; texture_entry_set takes texture_lock for each change, so readers
    // see either the old entry or the cleared one.
    for (struct texture_entry *head : ctx->textures->buckets) {
        for (struct texture_entry *e = head; e; e = e->next) {
            if (e->target && e->texture) {
                texture_entry_set(ctx, e, nullptr, 1, -1, -1, e->creation_scale);
            }
        }
    }
}

// Remakes the file-less built-ins and drops every loaded image's texture. The checkerboard, the
// white texture and the default font are recreated, and the font cache is emptied. Image entries
// keep their names but lose their texture and size. A failure is logged and leaves that member
// null rather than stopping the rest.
void render_context_recover_textures(struct render_context *ctx)
{
    if (!ctx) {
        return;
    }
    if (ctx->fallback_texture) {
        SDL_DestroyTexture(ctx->fallback_texture);
    }
    ctx->fallback_texture = create_fallback_texture(ctx->renderer);
    if (!ctx->fallback_texture) {
        log_error("Render", "Failed to recreate the checkerboard fallback texture!");
    }
    // The white texture is a file-less built-in like the checkerboard: a
    // device reset loses it too.
    if (ctx->white_texture) {
        SDL_DestroyTexture(ctx->white_texture);
    }
    ctx->white_texture = create_white_texture(ctx->renderer);
    if (!ctx->white_texture) {
        log_error("Render", "Failed to recreate the white texture!");
    }

    // The font map and default atlas are replaced in one step under font_lock, so a thread
    // measuring text never meets a deleted atlas.
    SDL_LockMutex(ctx->font_lock);
    font_map_delete(ctx->fonts);
    fontatlas_delete(ctx->default_font);
    ctx->default_font = fontatlas_new(ctx->renderer, "font.ttf");
    if (!ctx->default_font) {
        log_error("Render", "Failed to recreate the fallback font!");
    }
    ctx->fonts = font_map_allocate();
    if (!ctx->fonts) {
        log_error("Render", "Failed to recreate the font cache!");
    }
    SDL_UnlockMutex(ctx->font_lock);

    if (ctx->textures) {
        for (struct texture_entry *head : ctx->textures->buckets) {
            for (struct texture_entry *e = head; e; e = e->next) {
                // Only images are touched here. Target flag 0 and creation scale 0 keep them
                // marked as images.
                if (!e->target && e->texture) {
                    texture_entry_set(ctx, e, nullptr, 0, -1, -1, 0.0f);
                }
            }
        }
    }
}

// Creates the whole context, from the hidden window to the default font, and returns it ready to
// draw. Any failure tears down what was made and returns null, with SDL's error text giving the
// cause. development and a11y are only stored.
struct render_context *render_context_new(int development, int a11y)
{
    // The allocation is zeroed, so every pointer starts null and render_context_delete can run on
    // a context that failed partway.
    struct render_context *ctx = (struct render_context *)SDL_calloc(1, sizeof(*ctx));
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    SDL_AtomicSet(&ctx->shared.tick_count, -1);
    SDL_AtomicSet(&ctx->shared.global_tick_count, -1);
    SDL_AtomicSet(&ctx->shared.grid_moved_at_tick, -1);
    // The queues and both mutexes are all attempted before any is checked; the failure path frees
    // whichever exist. A mutex failure keeps the error text SDL_CreateMutex set.
    ctx->shared.scene_queue = threadstreamqueue_create();
    ctx->shared.event_queue = threadstreamqueue_create();
    ctx->texture_lock = SDL_CreateMutex();
    ctx->font_lock = SDL_CreateMutex();
    if (!ctx->shared.scene_queue || !ctx->shared.event_queue) {
        SDL_SetError("Couldn't create the scene and event queues");
        goto fail;
    }
    if (!ctx->texture_lock || !ctx->font_lock) {
        goto fail;
    }

    SDL_SetHint("SDL_ANDROID_TRAP_BACK_BUTTON", "1");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "1");
    SDL_SetHint("SDL_IOS_HIDE_HOME_INDICATOR", "1");

    // Orientation comes first because base_w and base_h must exist before the window size is
    // chosen from them.
    render_context_update_orientation(ctx);
    {
        struct render_sizes sizes;
        render_context_get_sizes(ctx, &sizes);
        sizes.texture_tier = 100;
        set_sizes(ctx, &sizes);
    }
    // Applied before any texture is created, so the fallback and white textures follow the cvar
    // too.
    render_context_update_scale_quality();

    {
        // High-DPI is requested only when HD mode is also on.
        const int hd_highdpi = cvar_game_metadata_hd && cvar_game_metadata_highdpi;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        flags |= cvar_renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
        if (cvar_renderer_borderless) {
            flags |= SDL_WINDOW_BORDERLESS;
        }
        if (hd_highdpi) {
            flags |= SDL_WINDOW_ALLOW_HIGHDPI;
        }

        // Shrinks the base size to fit display 0 while keeping its aspect. Example: 1280 x 720 on
        // a 1024 x 768 display becomes 1024 x 576. Portrait 720 x 1280 on a 1920 x 1080 display
        // hits the height test and becomes 607 x 1080, since 1080 * 0.5625 is truncated. If the
        // bounds cannot be read, the base size is used as is.
        int w = ctx->base_w, h = ctx->base_h;
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(0, &bounds) == 0) {
            const double aspect = (double)ctx->base_w / (double)ctx->base_h;
            if (w > bounds.w) {
                w = bounds.w;
                h = (int)(w / aspect);
            }
            if (h >= bounds.h) {
                h = bounds.h;
                w = (int)(h * aspect);
            }
        }

        SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");
        // The software renderer draws into the window's surface; presented
        // through OpenGL that loads the GL driver (about 100 MiB here) for
        // nothing. A hint or variable of the user's own still wins.
        const char *driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        if (driver && SDL_strcasecmp(driver, "software") == 0) {
            SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        }
        char *title = cvar_get_string_copy("game_metadata.gametitle");
        // A missing title cvar gives an empty title.
        ctx->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                       SDL_WINDOWPOS_CENTERED_DISPLAY(0), w, h, flags);
        SDL_free(title);
        if (!ctx->window) {
            goto fail;
        }
        ctx->shared.window_id = SDL_GetWindowID(ctx->window);
        int actual_w = 0, actual_h = 0;
        SDL_GetWindowSize(ctx->window, &actual_w, &actual_h);
        set_window_icon(ctx->window);

        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        ctx->renderer = create_renderer(ctx->window);
        if (!ctx->renderer) {
            goto fail;
        }
        // The window was created hidden. A headless start keeps it hidden, but the renderer and
        // first frame are still made.
        if (!cvar_renderer_start_headless) {
            SDL_ShowWindow(ctx->window);
        }
        // A black frame is presented at once, so the first visible contents are black.
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
        SDL_RenderPresent(ctx->renderer);

        SDL_RendererInfo info;
        SDL_zero(info);
        SDL_GetRendererInfo(ctx->renderer, &info);
        // A reported limit of 0 is replaced by 2048 per side; the log below prints both values.
        ctx->max_texture_w = info.max_texture_width ? info.max_texture_width : 2048;
        ctx->max_texture_h = info.max_texture_height ? info.max_texture_height : 2048;

        // Unlike in render_context_recover_textures, a missing checkerboard or white texture here
        // fails creation.
        ctx->fallback_texture = create_fallback_texture(ctx->renderer);
        if (!ctx->fallback_texture) {
            goto fail;
        }
        // Without the white texture every solid and "pixel" sprite would be
        // silently invisible: that is a creation failure too.
        ctx->white_texture = create_white_texture(ctx->renderer);
        if (!ctx->white_texture) {
            goto fail;
        }
        // All three maps are checked together, and the failure path deletes whichever were made.
        ctx->textures = texture_map_allocate();
        ctx->cursors = cursor_map_allocate();
        ctx->fonts = font_map_allocate();
        if (!ctx->textures || !ctx->cursors || !ctx->fonts) {
            SDL_OutOfMemory();
            goto fail;
        }
        ctx->default_font = fontatlas_new(ctx->renderer, "font.ttf");
        if (!ctx->default_font) {
            goto fail;
        }

        SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
        ctx->keyboard_focus = 1;
        ctx->mouse_focus = 1;
        // Runs only now, once the window and renderer exist, so HD mode gets real output sizes.
        render_context_update_sizes(ctx);

        SDL_GameControllerAddMapping(builtin_controller_mapping);

        ctx->development = development;
        ctx->a11y = a11y;
        // Registers three consecutive custom event types. If SDL cannot register them it returns
        // (Uint32)-1, and all three are stored as 0.
        const Uint32 first_event = SDL_RegisterEvents(3);
        for (int i = 0; i < 3; i++) {
            ctx->shared.event_types[i] = first_event == (Uint32)-1 ? 0 : first_event + i;
        }

        log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
        log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "(unknown)");
        log_info("Render", "Window size: %dx%d (requested %dx%d)", actual_w, actual_h, w, h);
        log_info("Render", "Fullscreen Desktop mode: %s", cvar_renderer_fullscreen ? "yes" : "no");
        log_info("Render", "HD: %s", cvar_game_metadata_hd ? "yes" : "no");
        log_info("Render", "HighDPI: %s", hd_highdpi ? "yes" : "no");
        log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", ctx->max_texture_w,
                 ctx->max_texture_h, info.max_texture_width, info.max_texture_height);
        struct render_sizes sizes;
        render_context_get_sizes(ctx, &sizes);
        log_info("Render", "Logical render size: %dx%d", sizes.logical_w, sizes.logical_h);
        log_info("Render", "Native render size: %dx%d", sizes.output_w, sizes.output_h);
    }
    return ctx;

// Copies the error before deletion and restores it afterwards; the reason is cut to 255
// characters.
fail : {
    // Deletion may reset SDL's error text; keep the reason for the caller.
    char reason[256];
    SDL_strlcpy(reason, SDL_GetError(), sizeof(reason));
    render_context_delete(ctx);
    SDL_SetError("%s", reason);
}
    return nullptr;
}

// Frees a whole or partly built context, and null is ignored. The render target is reset before
// textures go. Caches and built-in textures are destroyed before the renderer that made them, and
// the renderer before the window. The mutexes go last, after everything that might take them.
void render_context_delete(struct render_context *ctx)
{
    if (!ctx) {
        return;
    }
    if (ctx->renderer && ctx->current_target) {
        SDL_SetRenderTarget(ctx->renderer, nullptr);
    }
    font_map_delete(ctx->fonts);
    texture_map_delete(ctx->textures);
    cursor_map_delete(ctx->cursors);
    fontatlas_delete(ctx->default_font);
    if (ctx->fallback_texture) {
        SDL_DestroyTexture(ctx->fallback_texture);
    }
    if (ctx->screenshot_texture) {
        SDL_DestroyTexture(ctx->screenshot_texture);
    }
    if (ctx->white_texture) {
        SDL_DestroyTexture(ctx->white_texture);
    }
    if (ctx->renderer) {
        SDL_DestroyRenderer(ctx->renderer);
    }
    if (ctx->window) {
        SDL_DestroyWindow(ctx->window);
    }
    renderstream_queue_scene(ctx->current_scene);
    threadstreamqueue_unref(ctx->shared.scene_queue);
    threadstreamqueue_unref(ctx->shared.event_queue);
    if (ctx->texture_lock) {
        SDL_DestroyMutex(ctx->texture_lock);
    }
    if (ctx->font_lock) {
        SDL_DestroyMutex(ctx->font_lock);
    }
    // screenshot_directory stays null until draw_init sets it, and SDL_free accepts null.
    SDL_free(ctx->screenshot_directory);
    SDL_free(ctx);
}
