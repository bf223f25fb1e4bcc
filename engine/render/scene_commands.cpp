// The scene executor's top-level commands: the grid, window size, position,
// title, scale and orientation, cursors, textures from pixels, URLs and the
// accessibility list; render passes and screenshots go back to scene.cpp.
#include "render/scene_exec.h"

#include "config/config.h"
#include "log/log.h"
#include "util/util.h"

#include <math.h>
#include <string.h>

namespace
{

// ---- Window commands -----------------------------------------------------------

void centre_window(SDL_Window *window)
{
    // When SDL cannot report which display holds the window, the index is negative, so the window
    // is centred on display 0 instead.
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) {
        display = 0;
    }
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

float snap_window_scale(float s)
{
    static const float steps[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f,
                                  1.75f, 2.0f, 2.5f,  3.0f, 4.0f};
    float snapped = 0.1f;
    for (float step : steps) {
        if (s >= step) {
            snapped = step;
        }
    }
    return snapped;
}

// Every window command that changes the window's size or placement calls this after its SDL call.
// It re-reads the render sizes so that later commands in the same scene draw with the new scale
// and offsets.
void resized(struct exec_state *e)
{
    e->resized = 1;
    render_context_update_sizes(e->ctx);
    render_context_get_sizes(e->ctx, &e->sizes);
    e->k = e->sizes.render_scale;
    e->dx = e->sizes.offset_x;
    e->dy = e->sizes.offset_y;
}

void set_int_cvar_forced(const char *name, int value)
{
    // Sixteen bytes hold any int32 as text: "-2147483648" is 11 characters plus the terminator.
    char text[16];
    SDL_snprintf(text, sizeof(text), "%d", value);
    cvar_set_forced(name, text);
}

void do_upload(struct exec_state *e)
{
    // The name, the sizes and the buffer are all read before any check, so the stream stays
    // aligned for the next command even when the upload is rejected.
    const char *name = rd_string(e);
    const int32_t w = rd_int(e), h = rd_int(e);
    uint32_t length = 0;
    const void *pixels = threadstream_unpack_buffer(e->s, &length);
    struct render_context *ctx = e->ctx;
    // Uploads are dropped during a repeat, after a stream error, for an empty name or missing
    // buffer, and for sizes outside the renderer's texture limits.
    if (e->repeat || e->s->error || !name || !*name || !pixels || w <= 0 || h <= 0 ||
        w > ctx->max_texture_w || h > ctx->max_texture_h) {
        return;
    }
    // The buffer must hold exactly 4 bytes per pixel; for example, 100x50 needs 20000 bytes. The
    // 64-bit product cannot overflow for int32 sizes.
    if ((uint64_t)w * (uint64_t)h * 4u != (uint64_t)length) {
        return;
    }
    struct texture_entry *entry = lookup_texture_no_fallback(ctx, name);
    if (!entry) {
        return;
    }
    // An existing non-target texture of the same size is refreshed in place rather than destroyed
    // and recreated.
    if (entry->texture && !entry->target && entry->w == w && entry->h == h) {
        if (SDL_UpdateTexture(entry->texture, nullptr, pixels, w * 4) != 0) {
            static int failures = 0;
            log_limited(&failures, "Render", LOG_ERROR, "Couldn't update the pixels of '%s': %s",
                        name, SDL_GetError());
        }
        return;
    }
    // The entry is emptied first, which destroys the old texture. If creation or the pixel copy
    // then fails, the entry is left without a texture and with sizes of -1.
    texture_entry_set(ctx, entry, nullptr, 0, -1, -1, 0.0f);
    SDL_Texture *tex =
        SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!tex) {
        return;
    }
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(tex, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(tex);
        return;
    }
    // The new texture is recorded as a non-target with its size, and the entry's warned flag is
    // cleared.
    texture_entry_set(ctx, entry, tex, 0, w, h, 0.0f);
    entry->warned = 0;
}

// Returns 0 when the opcode ends the scene.
} // namespace

// Each case reads all of its operands before it tests skip. This way a repeated scene consumes the
// same bytes without acting. An opcode not listed falls to the default case, which returns 0.
int scene_run_command(struct exec_state *e, int32_t op)
{
    struct render_context *ctx = e->ctx;
    SDL_Window *window = ctx->window;
    const int skip = e->repeat;
    switch (op) {
    case cmd_nop:
        return 1;
    case cmd_screenshot:
        scene_do_screenshot(e);
        return 1;
    case cmd_set_grid: {
        const float ox = rd_float(e), oy = rd_float(e);
        // The third operand is read only to keep the stream aligned; its value is not used.
        rd_int(e);
        if (skip || e->s->error) {
            return 1;
        }
        // The cast truncates toward zero, so 359.9 becomes 359.
        const int gx = (int)ox, gy = (int)oy;
        SDL_AtomicSet(&ctx->grid_origin_x, gx);
        SDL_AtomicSet(&ctx->grid_origin_y, gy);
        SDL_AtomicSet(&ctx->shared.ready, 1);
        // The flag is set only when the y origin equals 360 in landscape or 640 in portrait.
        SDL_AtomicSet(&ctx->shared.centered_grid, gy == (e->sizes.landscape ? 360 : 640));
        SDL_AtomicSet(&ctx->shared.sizes_changed, 1);
        e->ready = 1;
        return 1;
    }
    case cmd_render_passes:
        scene_do_passes(e);
        return 1;
    case cmd_unload_texture: {
        const char *path = rd_string(e);
        if (!skip && path && *path) {
            struct texture_entry *entry = lookup_texture_no_fallback(ctx, path);
            if (entry) {
                // The entry and its target flag are kept; only the texture is dropped, and the
                // sizes go back to -1.
                texture_entry_set(ctx, entry, nullptr, entry->target, -1, -1, 0.0f);
            }
        }
        return 1;
    }
    case cmd_show_cursor: {
        const int32_t on = rd_int(e);
        if (!skip) {
            SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
        }
        return 1;
    }
    case cmd_set_fullscreen: {
        const int32_t on = rd_int(e);
        if (!skip && window) {
            SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            resized(e);
        }
        return 1;
    }
    case cmd_set_window_scale: {
        const float scale = rd_float(e);
        int32_t aw = rd_int(e), ah = rd_int(e);
        if (skip || !window || e->s->error) {
            return 1;
        }
        // A width or height that is zero or negative falls back to a 16:9 aspect.
        if (aw <= 0 || ah <= 0) {
            aw = 16;
            ah = 9;
        }
        const float snapped = snap_window_scale(scale);
        int w = (int)(snapped * 1280.0f);
        // 1280 / aw is integer division. For example, a scale of 1.6 snaps to 1.5, giving w = 1920
        // and h = 1.5 * 9 * 80 = 1080 for 16:9. For aw = 3 the factor is 426, not 426.67.
        int h = (int)(snapped * (float)ah * (float)(1280 / aw));
        SDL_SetWindowSize(window, w < 1 ? 1 : w, h < 1 ? 1 : h);
        centre_window(window);
        resized(e);
        return 1;
    }
    case cmd_upload_pixels:
        do_upload(e);
        return 1;
    case cmd_open_url: {
        const char *url = rd_string(e);
        if (!skip && url && *url) {
            SDL_OpenURL(url);
        }
        return 1;
    }
    case cmd_set_cursor: {
        const char *path = rd_string(e);
        const int32_t hx = rd_int(e), hy = rd_int(e);
        if (!skip && !e->s->error) {
            // A null path restores the default cursor. lookup_cursor also returns the default when
            // the image cannot be made into a cursor.
            SDL_SetCursor(path ? lookup_cursor(ctx, path, hx, hy) : SDL_GetDefaultCursor());
        }
        return 1;
    }
    case cmd_set_system_cursor: {
        const char *name = rd_string(e);
        if (skip || !name) {
            return 1;
        }
        int id = -1;
        if (SDL_strcmp(name, "arrow") == 0) {
            id = SDL_SYSTEM_CURSOR_ARROW;
        } else if (SDL_strcmp(name, "ibeam") == 0) {
            id = SDL_SYSTEM_CURSOR_IBEAM;
        } else if (SDL_strcmp(name, "wait") == 0) {
            id = SDL_SYSTEM_CURSOR_WAIT;
        } else if (SDL_strcmp(name, "hand") == 0) {
            id = SDL_SYSTEM_CURSOR_HAND;
        }
        // Names other than the four above leave the current cursor unchanged.
        if (id >= 0) {
            SDL_SetCursor(lookup_system_cursor(ctx, id));
        }
        return 1;
    }
    case cmd_set_mouse_grab: {
        const int32_t mode = rd_int(e);
        if (skip || !window) {
            return 1;
        }
        // Modes 0 and 1 leave relative mode and then release or grab the window. Mode 2 releases
        // the grab and turns relative mode on. Any other value is only logged, through a
        // rate-limited counter.
        if (mode == 0 || mode == 1) {
            SDL_SetRelativeMouseMode(SDL_FALSE);
            SDL_SetWindowGrab(window, mode == 1 ? SDL_TRUE : SDL_FALSE);
        } else if (mode == 2) {
            SDL_SetWindowGrab(window, SDL_FALSE);
            SDL_SetRelativeMouseMode(SDL_TRUE);
        } else {
            log_limited(&ctx->mouse_grab_log_counter, "Engine", LOG_ERROR,
                        "App tried to set an invalid mouse grab value of %d, ignoring", mode);
        }
        return 1;
    }
    case cmd_set_window_title: {
        const char *title = rd_string(e);
        if (window && !e->s->error) {
            SDL_SetWindowTitle(window, title ? title : "");
        }
        return 1;
    }
    case cmd_accessibility: {
        // The entries are read and discarded, 4 strings and 4 floats each, only to keep the stream
        // aligned. A count of zero or less reads nothing, and the loop stops at the first stream
        // error.
        const int32_t count = rd_int(e);
        for (int32_t i = 0; i < count && !e->s->error; i++) {
            for (int j = 0; j < 4; j++) {
                rd_string(e);
            }
            for (int j = 0; j < 4; j++) {
                rd_float(e);
            }
        }
        return 1;
    }
    case cmd_move_to_next_display: {
        if (skip || !window) {
            return 1;
        }
        const int count = SDL_GetNumVideoDisplays();
        int display = SDL_GetWindowDisplayIndex(window);
        // With 3 displays, a window on display 2 moves to 0. C++ % keeps the sign of its left
        // operand, so an index below -1 can still come out negative; the check below catches that.
        display = count > 0 ? (display + 1) % count : 0;
        if (display < 0) {
            display = 0;
        }
        SDL_DisplayMode mode;
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // The window is shrunk to the target display's current mode only when it would not fit
        // there.
        if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && (w > mode.w || h > mode.h)) {
            SDL_SetWindowSize(window, mode.w, mode.h);
        }
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                              SDL_WINDOWPOS_CENTERED_DISPLAY(display));
        resized(e);
        return 1;
    }
    case cmd_maximize_window:
        if (!skip && window) {
            SDL_MaximizeWindow(window);
            resized(e);
        }
        return 1;
    case cmd_toggle_orientation:
    case cmd_toggle_orientation_no_resize:
        if (!skip && window) {
            render_context_toggle_orientation(ctx);
            // The no-resize variant only toggles the orientation and refreshes the sizes; the
            // window keeps its current size.
            if (op == cmd_toggle_orientation) {
                SDL_SetWindowSize(window, ctx->base_w, ctx->base_h);
                centre_window(window);
            }
            resized(e);
        }
        return 1;
    case cmd_set_scale_quality: {
        const int32_t q = rd_int(e);
        if (!skip && window) {
            set_int_cvar_forced("game_metadata.scale_quality", q);
            // This command only marks the window changed; the sizes are not re-read. Any value
            // other than 1 or 2 becomes hint "0".
            e->resized = 1;
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, q == 2 ? "2" : q == 1 ? "1" : "0");
        }
        return 1;
    }
    case cmd_set_hd_max_scale: {
        const int32_t v = rd_int(e);
        if (!skip && window) {
            set_int_cvar_forced("game_metadata.hd_max_scale", v);
            resized(e);
        }
        return 1;
    }
    case cmd_toggle_hd_letterbox:
        if (!skip && window) {
            cvar_set_forced("game_metadata.hd_letterbox",
                            cvar_game_metadata_hd_letterbox ? "false" : "true");
            resized(e);
        }
        return 1;
    case cmd_set_window_size: {
        const int32_t w = rd_int(e), h = rd_int(e);
        if (!skip && window && !e->s->error) {
            SDL_SetWindowSize(window, w < 1 ? 1 : w, h < 1 ? 1 : h);
            centre_window(window);
            resized(e);
        }
        return 1;
    }
    case cmd_set_window_position: {
        const int32_t x = rd_int(e), y = rd_int(e);
        if (!skip && window && !e->s->error) {
            // Moving the window also re-reads the sizes, as the other window commands do.
            SDL_SetWindowPosition(window, x, y);
            resized(e);
        }
        return 1;
    }
    case cmd_raise_window:
        if (!skip && window) {
            SDL_RaiseWindow(window);
        }
        return 1;
    default:
        // Returning 0 ends the scene for an opcode this function does not handle.
        return 0;
    }
}
