// The render loop on the main thread: event capture, the frame (drawn by the
// render module) and its timing, while the simulation thread ticks on its own.
#include "process/process.h"

#include "config/config.h"
#include "janitor/janitor.h"
#include "log/log.h"
#include "process/process_internal.h"
#include "render/render.h"
#include "stream/stream.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>
#include <time.h>

SDL_atomic_t simulation_stopped;
SDL_atomic_t simulation_iterations_done;
SDL_atomic_t simulation_failed;

namespace
{

// One event record in a batch: the platform event as it is.
constexpr size_t event_record_size = 56;
static_assert(sizeof(SDL_Event) == event_record_size, "event records are 56 bytes");

struct render_loop_state {
    int last_drawn_tick; // -2: a value no tick reports
    struct fps_sampler sampler;
};

struct render_loop_state g_loop = {-2, {}};

// The render thread's watch over the simulation: a tick that never returns
// must not leave the engine deaf to a quit, nor its log unwritten.
constexpr uint32_t stall_publish_ms = 1000; // then the log is published from here
constexpr uint32_t stall_warning_ms = 5000; // one warning for the tick
constexpr uint32_t quit_grace_ms = 2000;    // a quit the simulation does not act on

struct simulation_watch {
    int tick;              // simulation iterations done when last seen
    uint32_t since_ms;     // when it was first seen
    uint32_t quit_at_ms;   // SDL_GetTicks() + 1 when the platform asked to quit; 0: never
    int warned_tick;       // the tick the long-tick warning was given for
    uint32_t published_ms; // when this thread last published the log
};

struct simulation_watch g_watch = {-2, 0, 0, -2, 0};

// Publishes the pending log entries here, as the simulation would at the end
// of its tick.
void publish_log_here(void)
{
    struct log_entry *entries = log_get_entries();
    if (entries) {
        log_publish(entries);
        log_free_entries(entries);
    }
}

void watch_simulation(void)
{
    const int tick = SDL_AtomicGet(&simulation_iterations_done);
    const uint32_t now = SDL_GetTicks();
    if (tick != g_watch.tick || SDL_AtomicGet(&simulation_stopped)) {
        g_watch.tick = tick;
        g_watch.since_ms = now;
        return;
    }
    const uint32_t stalled = now - g_watch.since_ms;
    if (stalled >= stall_warning_ms && g_watch.warned_tick != tick) {
        g_watch.warned_tick = tick;
        log_warn("Engine", "Tick %d has been running for more than %u s.", tick,
                 stall_warning_ms / 1000);
    }
    if (stalled >= stall_publish_ms && now - g_watch.published_ms >= stall_publish_ms) {
        g_watch.published_ms = now;
        publish_log_here();
    }
    if (g_watch.quit_at_ms != 0 && now + 1 - g_watch.quit_at_ms >= quit_grace_ms &&
        (int32_t)(g_watch.since_ms + 1 - g_watch.quit_at_ms) <= 0) {
        // No tick has finished since the quit: the simulation thread is stuck
        // in script code and cannot be stopped; end the process without it.
        log_error("Engine", "Simulation did not finish tick %d within %u s; exiting.", tick,
                  quit_grace_ms / 1000);
        log_emergency_quit();
        fflush(stdout);
        fflush(stderr);
        _exit(1);
    }
}

// Opt-in timing of the frames (environment ORV_TIMING=1), logged once a
// second: event capture, scene execution (catch-up scenes included) and
// present. When off, each stamp is one branch on a flag that never changes.
struct frame_timing {
    struct timing_clock clock;
    int first_frame_reported;
    uint32_t frames;
    int64_t events_sum, scenes_sum, scenes_max, present_sum, present_max;
};

struct frame_timing g_frame_timing;

// What the engine itself holds, as opposed to the driver and the libraries:
// one line a second beside the frame timing.
void log_memory(void)
{
    struct render_memory m;
    render_get_memory(process_render_context, &m);
    struct threadstream_memory streams;
    threadstream_get_memory(&streams);
    log_info("Render",
             "Memory: scene streams %zu KiB in %u (%u pooled, %d queued), textures %zu KiB in %u, "
             "glyph pages %zu KiB in %u, text runs %zu KiB",
             streams.bytes / 1024, streams.streams, streams.pooled, m.queued_scenes,
             m.texture_bytes / 1024, m.textures, m.glyph_page_bytes / 1024, m.glyph_pages,
             m.text_run_bytes / 1024);
}

void frame_timing_add(int64_t start, int64_t events_done, int64_t scenes_done, int tick)
{
    struct frame_timing *t = &g_frame_timing;
    const int64_t end = (int64_t)SDL_GetPerformanceCounter();
    if (!t->first_frame_reported && tick >= 0) {
        // The first frame that shows a scene of the game.
        t->first_frame_reported = 1;
        log_info("Render", "Timing: first frame presented at %.3f ms (monotonic clock)",
                 timing_monotonic_ms());
    }
    const int64_t scenes = scenes_done - events_done;
    const int64_t present = end - scenes_done;
    t->events_sum += events_done - start;
    t->scenes_sum += scenes;
    t->scenes_max = scenes > t->scenes_max ? scenes : t->scenes_max;
    t->present_sum += present;
    t->present_max = present > t->present_max ? present : t->present_max;
    t->frames++;
    uint32_t window_ms;
    if (timing_clock_window_done(&t->clock, &window_ms)) {
        const double n = (double)t->frames, k = t->clock.ms_per_count;
        log_info("Render",
                 "Timing: %u frames in %u ms; events %.3f ms, scenes %.3f ms (max %.3f), "
                 "present %.3f ms (max %.3f)",
                 t->frames, window_ms, (double)t->events_sum * k / n, (double)t->scenes_sum * k / n,
                 (double)t->scenes_max * k, (double)t->present_sum * k / n,
                 (double)t->present_max * k);
        log_memory();
        t->frames = 0;
        t->events_sum = t->scenes_sum = t->scenes_max = t->present_sum = t->present_max = 0;
    }
}

void handle_window_resize(struct render_context *ctx, const SDL_Event *ev)
{
    SDL_AtomicSet(&atomic_resize_occurred, 1);
    if (cvar_game_metadata_orientation_both && ev->window.data2 > 0) {
        struct render_sizes sizes;
        render_context_get_sizes(ctx, &sizes);
        const double r = (double)ev->window.data1 / (double)ev->window.data2;
        const char *next = nullptr;
        if (sizes.landscape && r < 0.8) {
            next = "portrait";
        } else if (!sizes.landscape && r > 0.8) {
            next = "landscape";
        }
        if (next) {
            cvar_set_forced("game_metadata.orientation_current", next);
            render_context_update_orientation(ctx);
        }
    }
    render_context_update_sizes(ctx);
}

// Polls every pending platform event into one batch for the simulation thread.
void capture_events(struct render_context *ctx)
{
    struct threadstream *batch = threadstream_allocate();
    if (!batch) {
        return;
    }
    // FIXME: a pending accessibility activation is pushed as the first event
    // once screen-reader support exists.
    threadstream_pack_int(batch, 0); // count, written below
    uint32_t count = 0;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
        case SDL_QUIT:
            if (g_watch.quit_at_ms == 0) {
                g_watch.quit_at_ms = SDL_GetTicks() + 1; // 0 is "no quit"
            }
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            SDL_AtomicSet(&sleep_occurred_flag, 1);
            SDL_AtomicSet(&wake_occurred_flag, 0);
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            SDL_AtomicSet(&sleep_occurred_flag, 0);
            SDL_AtomicSet(&wake_occurred_flag, 1);
            break;
        case SDL_RENDER_TARGETS_RESET:
            // Target contents are gone; the passes recreate them next time.
            render_context_recover_render_targets(ctx);
            break;
        case SDL_RENDER_DEVICE_RESET:
            // Every texture is gone; images reload lazily, fonts now.
            render_context_recover_textures(ctx);
            render_context_recover_render_targets(ctx);
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
                ev.window.windowID == render_shared_of(ctx)->window_id) {
                handle_window_resize(ctx, &ev);
            }
            break;
        default:
            break;
        }
        if (!threadstream_claim_space(batch, event_record_size)) {
            process_free_event_text(&ev); // the event is dropped with its text
            continue;                     // error is set; the batch is dropped below
        }
        memcpy(batch->data + batch->length, &ev, event_record_size);
        batch->length += event_record_size;
        count++;
    }
    memcpy(batch->data, &count, sizeof(count));
    if (count == 0 || batch->error) {
        process_free_event_batch(batch);
    } else {
        threadstreamqueue_putitem(render_shared_of(ctx)->event_queue, batch);
    }
}

} // namespace

void process_free_event_batch(struct threadstream *batch)
{
    if (!batch) {
        return;
    }
    uint32_t count = 0;
    if (batch->length >= sizeof(count)) {
        memcpy(&count, batch->data, sizeof(count));
    }
    // Only the records written so far, whatever the count says.
    const uint32_t whole =
        batch->length >= sizeof(count) ? (batch->length - sizeof(count)) / event_record_size : 0;
    for (uint32_t i = 0; i < whole && i < count; i++) {
        SDL_Event ev;
        memcpy(&ev, batch->data + sizeof(count) + i * event_record_size, sizeof(ev));
        process_free_event_text(&ev);
    }
    threadstream_free(batch);
}

void process_free_event_text(const SDL_Event *ev)
{
    if (ev->type == SDL_DROPFILE || ev->type == SDL_DROPTEXT) {
        SDL_free(ev->drop.file);
    }
}

uint32_t fps_iteration(struct fps_sampler *s)
{
    const uint32_t now = SDL_GetTicks();
    s->frames_since_sample++;
    uint32_t elapsed = now - s->last_sample_ms;
    if (elapsed >= 125) {
        s->total_ms = s->total_ms - s->ring_ms[s->index] + elapsed;
        s->total_frames = s->total_frames - s->ring_frames[s->index] + s->frames_since_sample;
        s->ring_ms[s->index] = elapsed;
        s->ring_frames[s->index] = s->frames_since_sample;
        s->last_sample_ms = now;
        s->index = (s->index + 1) & 7;
        s->frames_since_sample = 0;
        elapsed = 0;
    }
    const uint32_t ms = s->total_ms + elapsed;
    if (ms == 0) {
        return 0;
    }
    const double frames = (double)s->total_frames + (double)s->frames_since_sample;
    return (uint32_t)(frames / ((double)ms / 1000.0) + 0.5);
}

void draw_iteration(struct render_context *ctx)
{
    if (!ctx) {
        return;
    }
    const int t = SDL_AtomicGet(&atomic_last_completed_global_tick_count);
    watch_simulation();
    const int background = SDL_AtomicGet(&sleep_occurred_flag);
    if (!background && t >= 0 && t == g_loop.last_drawn_tick) {
        // Nothing new to draw, but the platform's events (a quit among them)
        // are still taken, whether or not the simulation is reading them.
        capture_events(ctx);
        SDL_Delay(1);
        return;
    }

    int64_t stamps[3] = {0, 0, 0};
    if (g_frame_timing.clock.on) {
        stamps[0] = (int64_t)SDL_GetPerformanceCounter();
    }
    capture_events(ctx);
    if (g_frame_timing.clock.on) {
        stamps[1] = (int64_t)SDL_GetPerformanceCounter();
    }
    if (render_draw_scenes(ctx)) {
        // Window commands of the scenes resized the window: tell the simulation.
        SDL_AtomicSet(&atomic_resize_occurred, 1);
    }
    if (g_frame_timing.clock.on) {
        stamps[2] = (int64_t)SDL_GetPerformanceCounter();
    }
    render_present(ctx);
    if (g_frame_timing.clock.on) {
        frame_timing_add(stamps[0], stamps[1], stamps[2], t);
    }
    SDL_AtomicSet(&render_shared_of(ctx)->render_fps, (int)fps_iteration(&g_loop.sampler));
    g_loop.last_drawn_tick = t;
}

void process_run(void)
{
    struct render_context *ctx = process_render_context;
    SDL_AtomicSet(&wake_occurred_flag, 0);
    SDL_AtomicSet(&sleep_occurred_flag, 0);
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    SDL_AtomicSet(&atomic_a11y_activation_occurred_at, 0);
    SDL_AtomicSet(&simulation_stopped, 0);
    SDL_AtomicSet(&simulation_iterations_done, 0);
    timing_clock_start(&g_frame_timing.clock);

    draw_iteration(ctx);
    startup_timing_mark("first scene");
    SDL_Thread *simulation =
        SDL_CreateThreadWithStackSize(simulation_thread_main, "simulation", 8 * 1024 * 1024, ctx);
    if (!simulation) {
        startup_failure("Couldn't create simulation thread: %s", SDL_GetError());
    }
    render_warm_up(ctx);
    startup_timing_mark("render warm-up");
    int startup_reported = 0;
    while (!SDL_AtomicGet(&simulation_stopped)) {
        draw_iteration(ctx);
        if (!startup_reported && g_loop.last_drawn_tick >= 0) {
            // The game's first frame is on screen: the rest of start-up was
            // the game's loading and first tick.
            startup_reported = 1;
            startup_timing_mark("game's first frame");
            startup_timing_report();
        }
        janitor_tick();
    }
    SDL_WaitThread(simulation, nullptr);
    draw_iteration(ctx);
    render_release_scene(ctx);
    exit(process_shutdown());
}
