// The frame: which waiting scenes run in catch-up mode, which one is drawn,
// the clear of a frame no pass cleared, and the present.
#include "render/render_internal.h"

#include "config/config.h"
#include "log/log.h"

namespace
{

// Frame statistics, logged at spam level once a second.
struct frame_stats {
    uint32_t next_log_ms;
    uint32_t drawn, caught_up, repeated;
    int queue_peak;
};

struct frame_stats g_frames = {1000, 0, 0, 0, 0};

void count_scenes(int waiting, enum render_scene_mode mode)
{
    if (waiting > g_frames.queue_peak) {
        g_frames.queue_peak = waiting;
    }
    if (waiting > 1) {
        g_frames.caught_up += (uint32_t)(waiting - 1);
    }
    (mode == render_scene_repeat ? g_frames.repeated : g_frames.drawn)++;
    const uint32_t now = SDL_GetTicks();
    if ((int32_t)(g_frames.next_log_ms - now) <= 0) {
        g_frames.next_log_ms = now + 1000;
        log_spam("Render", "Scenes: %u drawn, %u caught up, %u repeated; queue peak %d",
                 g_frames.drawn, g_frames.caught_up, g_frames.repeated, g_frames.queue_peak);
        g_frames.drawn = g_frames.caught_up = g_frames.repeated = 0;
        g_frames.queue_peak = 0;
    }
}

} // namespace

int render_draw_scenes(struct render_context *ctx)
{
    threadstreamqueue *queue = ctx->shared.scene_queue;
    const int waiting = threadstreamqueue_getcount(queue);
    enum render_scene_mode mode = render_scene_repeat;
    if (waiting >= 1) {
        renderstream_queue_scene(ctx->current_scene);
        ctx->current_scene = threadstreamqueue_getitem(queue);
        for (int i = 1; i < waiting && ctx->current_scene; i++) {
            execute_scene(ctx, ctx->current_scene, render_scene_catch_up);
            renderstream_queue_scene(ctx->current_scene);
            ctx->current_scene = threadstreamqueue_getitem(queue);
        }
        mode = render_scene_normal;
    }
    count_scenes(waiting, mode);

    if (!ctx->current_scene) {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
    } else {
        // A scene whose passes never clear the window (no screen pass, or
        // every pass keeps its contents) still gets a clean frame.
        ctx->frame_uncleared = 1;
        execute_scene(ctx, ctx->current_scene, mode);
        if (ctx->frame_uncleared) {
            SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_r, ctx->clear_g, ctx->clear_b, 255);
            SDL_RenderClear(ctx->renderer);
        }
        ctx->current_scene->read_pos = 0;
    }
    // Catch-up scenes resize too: their window commands apply.
    return SDL_AtomicSet(&ctx->resize_requested, 0) != 0;
}

void render_present(struct render_context *ctx)
{
    // Screenshots were read back inside the executor, before presenting.
    SDL_RenderPresent(ctx->renderer);
    ctx->keyboard_focus = (SDL_GetWindowFlags(ctx->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    if (!ctx->keyboard_focus && cvar_renderer_background_sleep != 0) {
        SDL_Delay(cvar_renderer_background_sleep);
    }
}

void render_warm_up(struct render_context *ctx)
{
    if (!ctx || !ctx->renderer || !ctx->white_texture) {
        return;
    }
    const SDL_Rect dst = {0, 0, 1, 1};
    SDL_SetTextureColorMod(ctx->white_texture, 0, 0, 0);
    SDL_SetTextureBlendMode(ctx->white_texture, SDL_BLENDMODE_BLEND);
    SDL_RenderCopy(ctx->renderer, ctx->white_texture, nullptr, &dst);
    SDL_RenderCopyEx(ctx->renderer, ctx->white_texture, nullptr, &dst, 45.0, nullptr,
                     SDL_FLIP_NONE);
    SDL_SetTextureColorMod(ctx->white_texture, 255, 255, 255);
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderFillRect(ctx->renderer, &dst);
    SDL_RenderFlush(ctx->renderer);
}

void render_release_scene(struct render_context *ctx)
{
    renderstream_queue_scene(ctx->current_scene);
    ctx->current_scene = nullptr;
}
