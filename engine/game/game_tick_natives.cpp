// Every call the process loops make into the runtime object during a run:
// frame rates, reboots, window sizes, events, the tick, the garbage
// collector, the frame's passes, the log, the tick counts and the quit.
#include "natives/audio_natives.h"
#include "game/game.h"
#include "game/game_internal.h"

#include "config/config.h"
#include "natives/input_natives.h"
#include "natives/natives.h"
#include "net/http.h"
#include "pack/pack.h"
#include "ruby/ruby_glue.h"
#include "render/render.h"

#include <SDL.h>
#include <mruby.h>

namespace
{

// Has the exact three-argument signature the event and VR reporters take as their callback
// (call_runtime's defaults don't fit a function pointer), so they reach the runtime through it.
mrb_value call_runtime_input(mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    return call_runtime(name, argc, argv);
}

// Calls a zero-argument runtime method and reduces its result to 1 or 0 by script truth. nil and
// false give 0, and so does a raised exception, since call_runtime then returns nil. Without an
// interpreter the result is 0.
int truthy_call(mrb_sym name)
{
    if (!g_game.mrb) {
        return 0;
    }
    const int ai = mrb_gc_arena_save(g_game.mrb);
    const int result = mrb_test(call_runtime(name)) ? 1 : 0;
    mrb_gc_arena_restore(g_game.mrb, ai);
    return result;
}

} // namespace

// Returns 0 when there is no interpreter; game_arena_restore then ignores the position, so the
// pair can always be used together.
int game_arena_save(void)
{
    return g_game.mrb ? mrb_gc_arena_save(g_game.mrb) : 0;
}

void game_arena_restore(int position)
{
    if (g_game.mrb) {
        mrb_gc_arena_restore(g_game.mrb, position);
    }
}

void game_current_fps(uint32_t simulation_fps, uint32_t rendering_fps)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb) {
        return;
    }
    // The caller becomes the owner first, so cvars registered during the call reach $cvars
    // directly instead of being queued. The drain then adds those queued since the last owned
    // call.
    claim_thread();
    drain_pending_cvars();
    mrb_value args[2] = {ruby_int64_value(mrb, simulation_fps),
                         ruby_int64_value(mrb, rendering_fps)};
    call_runtime(g_game.sym.current_fps, 2, args);
}

int game_reboot_requested(void)
{
    return truthy_call(g_game.sym.reboot_requested);
}

// Does nothing without a render context. The runtime receives twelve values in a fixed order:
// logical, window and output sizes, offsets, raw scale, texture tier, render scale and pixel
// density.
void game_windowevent_size_changed(struct render_context *ctx)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb || !ctx) {
        return;
    }
    struct render_sizes s;
    render_context_get_sizes(ctx, &s);
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value args[12] = {
        mrb_int_value(mrb, s.logical_w),      mrb_int_value(mrb, s.logical_h),
        mrb_int_value(mrb, s.window_w),       mrb_int_value(mrb, s.window_h),
        mrb_int_value(mrb, s.output_w),       mrb_int_value(mrb, s.output_h),
        mrb_int_value(mrb, s.offset_x),       mrb_int_value(mrb, s.offset_y),
        mrb_float_value(mrb, s.raw_scale),    mrb_int_value(mrb, s.texture_tier),
        mrb_float_value(mrb, s.render_scale), mrb_float_value(mrb, s.pixel_density),
    };
    call_runtime(g_game.sym.windowevent_size_changed, 12, args);
    mrb_gc_arena_restore(mrb, ai);
}

void game_reboot_notify(int32_t mouse_x, int32_t mouse_y, int32_t relative_x, int32_t relative_y)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb) {
        return;
    }
    mrb_value args[4] = {mrb_int_value(mrb, mouse_x), mrb_int_value(mrb, mouse_y),
                         mrb_int_value(mrb, relative_x), mrb_int_value(mrb, relative_y)};
    call_runtime(g_game.sym.reboot, 4, args);
}

// Queued cvars are drained before the tick so the tick sees them in $cvars.
void game_tick(uint64_t time_ms)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb) {
        return;
    }
    claim_thread();
    drain_pending_cvars();
    mrb_value now = ruby_int64_value(mrb, (int64_t)time_ms);
    // The watchdog brackets only the __sdl_tick__ call; its first begin starts the watchdog's
    // thread.
    watchdog_tick_begin(mrb);
    call_runtime(g_game.sym.sdl_tick, 1, &now);
    watchdog_tick_end();
}

void game_incremental_gc(void)
{
    if (g_game.mrb) {
        mrb_incremental_gc(g_game.mrb);
    }
}

// Skipped when the runtime is nil, as it is after close_interpreter; the arena restore drops the
// script objects built for the requests.
void game_deliver_http_requests(struct httpserver_request *requests)
{
    if (requests && g_game.mrb && !mrb_nil_p(g_game.runtime)) {
        const int ai = mrb_gc_arena_save(g_game.mrb);
        httpserver_natives_deliver(g_game.mrb, g_game.runtime, requests);
        mrb_gc_arena_restore(g_game.mrb, ai);
    }
}

void game_http_tick(void)
{
    // The client's events; its listeners (natives/http_natives.cpp) call
    // into the runtime from here.
    http_tick();
}

void game_reconcile_audio(void)
{
    if (g_game.mrb && !mrb_nil_p(g_game.runtime)) {
        const int ai = mrb_gc_arena_save(g_game.mrb);
        audio_natives_reconcile(g_game.mrb, g_game.runtime);
        mrb_gc_arena_restore(g_game.mrb, ai);
    }
}

void game_set_scene(struct threadstream *scene)
{
    // Drawing commands packed from now on go into this scene.
    pack_set_scene(scene);
}

void game_pack_render_passes(struct render_context *ctx)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb) {
        return;
    }
    // Used as-is without a context: texture tier 100, a 1280 by 720 logical size, and neither
    // letterbox nor centred grid.
    struct pack_frame frame = {g_game.runtime, g_game.draw, g_game.production, 100, 0, 0,
                               1280,           720};
    if (ctx) {
        struct render_sizes sizes;
        render_context_get_sizes(ctx, &sizes);
        frame.texture_tier = sizes.texture_tier;
        frame.logical_w = sizes.logical_w;
        frame.logical_h = sizes.logical_h;
        struct render_shared *shared = render_shared_of(ctx);
        // Letterboxing needs the cvar to be exactly 1 and a global tick count other than 0.
        frame.letterbox =
            cvar_game_metadata_hd_letterbox == 1 && SDL_AtomicGet(&shared->global_tick_count) != 0;
        // A set_grid of this tick has not reached the render thread's flag yet.
        frame.centred_grid = SDL_AtomicGet(&shared->centered_grid) ? 1 : 0;
        // Worked case: the render flag reads 0 while grid_moved_at_tick and global_tick_count both
        // read 57, so the frame is packed with centred_grid 1.
        if (SDL_AtomicGet(&shared->grid_moved_at_tick) ==
            SDL_AtomicGet(&shared->global_tick_count)) {
            frame.centred_grid = !frame.centred_grid;
        }
    }
    pack_render_passes(mrb, &frame);
}

int game_quit_requested(void)
{
    return truthy_call(g_game.sym.quit_requested_p);
}

void game_new_log_entry(int32_t level, uint32_t ticks, const char *subsystem, const char *message)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb) {
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value args[4] = {mrb_int_value(mrb, level), ruby_int64_value(mrb, (int64_t)ticks),
                         mrb_str_new_cstr(mrb, subsystem ? subsystem : "???"),
                         mrb_str_new_cstr(mrb, message ? message : "(null)")};
    call_runtime(g_game.sym.new_log_entry, 4, args);
    mrb_gc_arena_restore(mrb, ai);
}

// Returns -1 without an interpreter. A count that raises or isn't an integer reads as 0. Both
// counts go into the shared record so the render thread can read them, and the global one is
// returned.
int32_t game_publish_tick_counts(struct render_context *ctx)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb) {
        return -1;
    }
    const int ai = mrb_gc_arena_save(mrb);
    const int32_t tick = value_to_int(call_runtime(g_game.sym.tick_count));
    const int32_t global = value_to_int(call_runtime(g_game.sym.global_tick_count));
    mrb_gc_arena_restore(mrb, ai);
    if (ctx) {
        SDL_AtomicSet(&render_shared_of(ctx)->tick_count, tick);
        SDL_AtomicSet(&render_shared_of(ctx)->global_tick_count, global);
    }
    return global;
}

void game_quit(void)
{
    if (!g_game.mrb) {
        return;
    }
    claim_thread();
    const int ai = mrb_gc_arena_save(g_game.mrb);
    call_runtime(g_game.sym.quit);
    mrb_gc_arena_restore(g_game.mrb, ai);
}

void game_quit_bang(void)
{
    if (!g_game.mrb) {
        return;
    }
    claim_thread();
    const int ai = mrb_gc_arena_save(g_game.mrb);
    call_runtime(g_game.sym.quit_bang);
    // The status is read right after quit! so that game_exit_status reports it. close_interpreter
    // leaves this field as it is.
    g_game.exit_status = value_to_int(call_runtime(g_game.sym.exit_status));
    mrb_gc_arena_restore(g_game.mrb, ai);
}

int game_exit_status(void)
{
    return g_game.exit_status;
}

void game_deliver_event(struct render_context *ctx, struct input_state *input, const SDL_Event *ev)
{
    // With no interpreter, only SDL_QUIT has an effect, through input->quit; every other event is
    // dropped. ev must not be null.
    if (!g_game.mrb) {
        if (ev->type == SDL_QUIT) {
            input->quit = 1;
        }
        return;
    }
    // Each event's record and call results are garbage once delivered.
    const int arena = mrb_gc_arena_save(g_game.mrb);
    // Raw processing runs before dispatch for each event.
    events_process_raw(g_game.mrb, render_shared_of(ctx), input, ev, call_runtime_input);
    events_dispatch(g_game.mrb, render_shared_of(ctx), input, ev, call_runtime_input);
    mrb_gc_arena_restore(g_game.mrb, arena);
}

void game_report_controller_keys(void)
{
    controllers_report_key_calls();
}

void game_sample_controllers(void)
{
    // Analog values are reported only after a fresh sample.
    controllers_sample();
    controllers_report_analog_calls();
}

void game_report_vr_positions(void)
{
    if (g_game.mrb) {
        const int arena = mrb_gc_arena_save(g_game.mrb);
        events_report_vr_positions(g_game.mrb, call_runtime_input);
        mrb_gc_arena_restore(g_game.mrb, arena);
    }
}
