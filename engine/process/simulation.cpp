// The simulation thread: sixty paced ticks a second, each feeding the input
// batches to the scripts, running the game's tick and queueing one scene.
#include "process/process.h"

#include "audio/audio.h"
#include "input/input.h"
#include "log/log.h"
#include "net/httpserver.h"
#include "game/game.h"
#include "process/process_internal.h"
#include "render/render.h"
#include "stream/stream.h"

#include <string.h>
#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace
{

// Opt-in per-stage timing of the ticks (environment ORV_TIMING=1), logged
// once a second: the stages of the tick, the scene's size, and when each tick
// started against its deadline. When off, every stamp is one branch on a flag
// that never changes.
enum tick_stage { stage_input, stage_tick, stage_gc, stage_pack, stage_finish, stage_count };
constexpr uint32_t timing_ring = 256; // tick intervals kept for one log line

// Late ticks run back to back to catch up, but at most this many in a row:
// beyond it the backlog is dropped and the thread yields, so a game whose
// ticks take longer than a sixtieth of a second still lets the window present.
constexpr int simulation_max_catch_up = 4;

// Scenes that may wait for the render thread: a quarter of a second, and what
// the stream pool keeps.
constexpr int simulation_max_queued_scenes = 16;

// The wait for the next tick sleeps until this close to its deadline and
// spins the rest: sleeping wakes up to a few tens of microseconds late, and
// every microsecond spun is taken from the render thread on a small machine.
constexpr int64_t spin_window_us = 250;

// What one log line reports: the ticks of about a second.
struct tick_window {
    uint32_t ticks;
    int64_t sum[stage_count], max[stage_count], busy_sum, busy_max;
    uint64_t scene_bytes;
    uint32_t scene_max;
    uint32_t late; // ticks that started more than 2 ms after their deadline
    int64_t late_max;
    uint32_t intervals;
    uint32_t interval_us[timing_ring];
};

struct tick_timing {
    struct timing_clock clock;
    int64_t due; // when the current tick should have started
    int64_t stamp[stage_count + 1];
    int64_t previous_start;
    int first_tick_reported;
    struct tick_window w;
};

struct simulation_state {
    struct render_context *ctx; // handed to the game; the loop itself reads only shared
    struct render_shared *shared;
    struct fps_sampler sampler;
    uint32_t next_fps_log_ms;
    struct input_state input; // touches, pointer memory, focus, quit
    struct tick_timing timing;
    struct threadstream *scene; // this tick's, until it is queued
    uint64_t tick_time_ms;      // when this tick was due: 1000 / 60 ms after the last
};

struct simulation_state g_sim;

// Each log entry of the tick is shown to the scripts before it is published.
void show_log_entry(void *user, int32_t level, uint32_t ticks, const char *subsystem,
                    const char *message)
{
    (void)user;
    game_new_log_entry(level, ticks, subsystem, message);
}

// Takes every waiting event batch, oldest first. Returns 1 when the
// application was asked to quit. With deliver 0 (the application is in the
// background) the events are dropped, but a quit is still honoured.
int drain_events(int deliver)
{
    g_sim.input.quit = 0;
    struct threadstream *batch;
    while ((batch = threadstreamqueue_getitem(g_sim.shared->event_queue)) != nullptr) {
        const uint32_t count = (uint32_t)threadstream_unpack_int(batch);
        for (uint32_t i = 0; i < count && !threadstream_eos(batch); i++) {
            if (batch->length - batch->read_pos < sizeof(SDL_Event)) {
                break;
            }
            SDL_Event ev;
            memcpy(&ev, batch->data + batch->read_pos, sizeof(ev));
            batch->read_pos += sizeof(ev);
            if (deliver) {
                game_deliver_event(g_sim.ctx, &g_sim.input, &ev);
            } else if (ev.type == SDL_QUIT) {
                g_sim.input.quit = 1;
            }
            process_free_event_text(&ev); // the event's text travels with the batch
        }
        threadstream_free(batch);
    }
    return g_sim.input.quit;
}

// Returns 0 to stop the simulation: without an interpreter nothing would tick
// or publish again.
int reboot(void)
{
    // Generated sounds hold the old interpreter's objects; requests it took and
    // did not answer get a 503.
    audio_stop_all();
    httpserver_interpreter_replaced();
    if (!interpreter_bootstrap(g_sim.ctx, process_saved.binary_path, process_saved.argument_line,
                               process_saved.game_dir, process_saved.base_dir)) {
        log_error("Engine", "Couldn't restart the Ruby interpreter: %s; exiting.", SDL_GetError());
        SDL_AtomicSet(&simulation_failed, 1);
        game_set_scene(nullptr);
        threadstream_free(g_sim.scene);
        g_sim.scene = nullptr;
        return 0;
    }
    game_windowevent_size_changed(g_sim.ctx);
    game_reboot_notify(g_sim.input.mouse_x, g_sim.input.mouse_y, g_sim.input.relative_x,
                       g_sim.input.relative_y);
    game_set_scene(nullptr);
    threadstream_free(g_sim.scene);
    g_sim.scene = nullptr;
    return 1;
}

void finish_scene(void)
{
    struct threadstream *scene = g_sim.scene;
    g_sim.scene = nullptr;
    game_set_scene(nullptr);
    if (scene->error) {
        threadstream_free(scene);
        return;
    }
    renderstream_stamp_scene(scene, (int32_t)(SDL_GetTicks() - renderstream_tick_offset()));
    // A render thread held up (a blocked present, a dragged window) drains
    // every waiting scene when it comes back; until then the simulation waits
    // rather than queue without end, and its ticks fall behind and are
    // dropped like those of a slow tick.
    while (threadstreamqueue_getcount(g_sim.shared->scene_queue) >= simulation_max_queued_scenes &&
           !SDL_AtomicGet(&simulation_stopped)) {
        SDL_Delay(1);
    }
    threadstreamqueue_putitem(g_sim.shared->scene_queue, scene);
}

inline void timing_stamp(int stage)
{
    if (g_sim.timing.clock.on) {
        g_sim.timing.stamp[stage] = (int64_t)SDL_GetPerformanceCounter();
    }
}

void timing_report(const struct tick_window *w, uint32_t window_ms, double ms_per_count)
{
    const double n = w->ticks ? (double)w->ticks : 1.0;
    const double k = ms_per_count;
    log_info(
        "Engine",
        "Timing: %u ticks in %u ms; busy %.3f ms (max %.3f): input %.3f, tick %.3f (max %.3f), "
        "gc %.3f (max %.3f), pack %.3f (max %.3f), finish %.3f; scene %llu bytes (max %u); "
        "late %u (max %.3f ms)",
        w->ticks, window_ms, (double)w->busy_sum * k / n, (double)w->busy_max * k,
        (double)w->sum[stage_input] * k / n, (double)w->sum[stage_tick] * k / n,
        (double)w->max[stage_tick] * k, (double)w->sum[stage_gc] * k / n,
        (double)w->max[stage_gc] * k, (double)w->sum[stage_pack] * k / n,
        (double)w->max[stage_pack] * k, (double)w->sum[stage_finish] * k / n,
        (unsigned long long)(w->scene_bytes / (w->ticks ? w->ticks : 1)), w->scene_max, w->late,
        (double)w->late_max * k);
    char line[timing_ring * 11 + 1];
    size_t used = 0;
    line[0] = '\0';
    for (uint32_t i = 0; i < w->intervals; i++) {
        used += (size_t)SDL_snprintf(line + used, sizeof(line) - used, " %u", w->interval_us[i]);
    }
    log_info("Engine", "Timing intervals (us):%s", line);
    log_info("Engine", "Memory: interpreter heap %zu KiB", game_heap_bytes() / 1024);
}

// Adds the stamps of a finished tick; logs once a second.
void timing_finish_tick(void)
{
    struct tick_timing *t = &g_sim.timing;
    struct tick_window *w = &t->w;
    if (!t->first_tick_reported && SDL_AtomicGet(&atomic_last_completed_global_tick_count) >= 0) {
        // The game's own first tick: the ones before it only load the game.
        t->first_tick_reported = 1;
        log_info("Engine", "Timing: first game tick done at %.3f ms (monotonic clock)",
                 timing_monotonic_ms());
    }
    for (int i = 0; i < stage_count; i++) {
        const int64_t d = t->stamp[i + 1] - t->stamp[i];
        w->sum[i] += d;
        w->max[i] = d > w->max[i] ? d : w->max[i];
    }
    const int64_t busy = t->stamp[stage_count] - t->stamp[0];
    w->busy_sum += busy;
    w->busy_max = busy > w->busy_max ? busy : w->busy_max;
    const int64_t late = t->stamp[0] - t->due;
    if ((double)late * t->clock.ms_per_count > 2.0) {
        w->late++;
    }
    w->late_max = late > w->late_max ? late : w->late_max;
    if (t->previous_start != 0 && w->intervals < timing_ring) {
        const double us =
            (double)(t->stamp[0] - t->previous_start) * t->clock.ms_per_count * 1000.0;
        w->interval_us[w->intervals++] = (uint32_t)(us + 0.5);
    }
    t->previous_start = t->stamp[0];
    w->ticks++;
    uint32_t window_ms;
    if (timing_clock_window_done(&t->clock, &window_ms)) {
        timing_report(w, window_ms, t->clock.ms_per_count);
        *w = tick_window{};
    }
}

} // namespace

int simulation_iteration(void)
{
    if (SDL_AtomicGet(&sleep_occurred_flag)) {
        // In the background no tick runs, but a quit must not be missed.
        return drain_events(0) ? 0 : 1;
    }
    timing_stamp(stage_input);
    g_sim.scene = threadstream_allocate();
    if (!g_sim.scene) {
        return 0;
    }
    renderstream_pack_scene_header(g_sim.scene);
    game_set_scene(g_sim.scene);

    const uint32_t simulation_fps = fps_iteration(&g_sim.sampler);
    const uint32_t render_fps = (uint32_t)SDL_AtomicGet(&g_sim.shared->render_fps);
    if ((int32_t)(g_sim.next_fps_log_ms - SDL_GetTicks()) <= 0) {
        g_sim.next_fps_log_ms += 1000;
        log_spam("Engine", "Simulation fps: %u", simulation_fps);
        log_spam("Render", "Render fps: %u", render_fps);
    }

    const int arena = game_arena_save();
    game_current_fps(simulation_fps, render_fps);
    if (game_reboot_requested()) {
        return reboot();
    }

    game_report_controller_keys();
    const int quit_event = drain_events(1);
    game_sample_controllers();
    game_report_vr_positions();
    // The web server's sockets, then its complete requests to the game.
    game_deliver_http_requests(httpserver_tick());

    SDL_AtomicSet(&atomic_resize_occurred, 0);
    if (SDL_AtomicGet(&g_sim.shared->ready) && SDL_AtomicGet(&g_sim.shared->sizes_changed)) {
        game_windowevent_size_changed(g_sim.ctx);
        SDL_AtomicSet(&g_sim.shared->sizes_changed, 0);
    }

    timing_stamp(stage_tick);
    game_tick(g_sim.tick_time_ms);
    timing_stamp(stage_gc);
    game_incremental_gc();
    game_reconcile_audio();
    audio_tick();
    timing_stamp(stage_pack);
    game_pack_render_passes(g_sim.ctx);
    timing_stamp(stage_finish);
    if (g_sim.timing.clock.on) {
        const uint32_t bytes = (uint32_t)g_sim.scene->length;
        struct tick_window *w = &g_sim.timing.w;
        w->scene_bytes += bytes;
        w->scene_max = bytes > w->scene_max ? bytes : w->scene_max;
    }
    finish_scene();
    game_http_tick();

    const int quit_requested = game_quit_requested();
    log_hand_off_pending(show_log_entry, nullptr);
    game_arena_restore(arena);
    const int32_t global_tick = game_publish_tick_counts(g_sim.ctx);
    if (game_has_interpreter()) {
        SDL_AtomicSet(&atomic_last_completed_global_tick_count, global_tick);
    }
    if (g_sim.timing.clock.on) {
        timing_stamp(stage_count);
        timing_finish_tick();
    }

    return !(quit_requested || quit_event);
}

namespace
{

// Sleeps until spin_window_us before the deadline (a performance-counter
// value), then spins to it.
void wait_until(int64_t deadline, int64_t frequency)
{
    const int64_t window = frequency * spin_window_us / 1000000;
    for (;;) {
        const int64_t left = deadline - (int64_t)SDL_GetPerformanceCounter() - window;
        if (left <= 0) {
            break;
        }
        const int64_t ns = (int64_t)((double)left * 1e9 / (double)frequency);
        struct timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
        nanosleep(&ts, nullptr); // a signal only cuts it short: the loop goes on
    }
    while (deadline - (int64_t)SDL_GetPerformanceCounter() >= 1) {
    }
}

} // namespace

int simulation_thread_main(void *render_context)
{
    input_state_reset(&g_sim.input);
    g_sim = simulation_state{};
    g_sim.ctx = (struct render_context *)render_context;
    g_sim.shared = render_shared_of(g_sim.ctx);
    g_sim.input.a11y_activation_at = &atomic_a11y_activation_occurred_at;
    g_sim.input.mouse_focus = g_sim.input.keyboard_focus = 1;
    g_sim.next_fps_log_ms = 1000;
    timing_clock_start(&g_sim.timing.clock);
    process_install_signal_stack();
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
#ifdef __linux__
    // Sleeps end when asked, not up to the default 50 microseconds later.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif

    const int64_t frequency = (int64_t)SDL_GetPerformanceFrequency();
    const int64_t interval = (frequency / 4) / 15;
    const int64_t one_ms = frequency / 1000;
    int64_t deadline = (int64_t)SDL_GetPerformanceCounter();
    const uint32_t started_ms = SDL_GetTicks();
    const uint64_t started_ms64 = SDL_GetTicks64();
    uint32_t ticks = 0;
    int late_in_a_row = 0;
    uint64_t dropped_ms = 0;        // backlog dropped since the start
    uint64_t dropped_logged_ms = 0; // of which the log has been told
    uint32_t next_behind_log_ms = SDL_GetTicks() + 1000;

    while (!SDL_AtomicGet(&simulation_stopped)) {
        deadline += interval;
        if (SDL_AtomicCAS(&atomic_is_first_simulation_iteration, 1, 0)) {
            SDL_Delay(1);
        }
        // The game sees every tick at its scheduled time, so ticks run back
        // to back after a late one still count as sixtieths of a second.
        g_sim.tick_time_ms = started_ms64 + (uint64_t)ticks * 1000u / 60u;
        ticks++;
        if (g_sim.timing.clock.on) {
            g_sim.timing.due = deadline - interval;
        }
        const int go_on = simulation_iteration();
        SDL_AtomicIncRef(&simulation_iterations_done);
        if (!go_on) {
            break;
        }
        int64_t now = (int64_t)SDL_GetPerformanceCounter();
        if (SDL_AtomicCAS(&wake_occurred_flag, 1, 0)) {
            // Back from the background: missed ticks are not caught up.
            deadline = now - one_ms;
        }
        if (deadline - now >= 1) {
            late_in_a_row = 0;
            wait_until(deadline, frequency);
        } else if (++late_in_a_row >= simulation_max_catch_up) {
            // Still behind after catching up this many ticks: the rest of
            // the backlog is dropped, and the render thread gets the core.
            dropped_ms += (uint64_t)((now - deadline) / one_ms);
            deadline = now;
            late_in_a_row = 0;
            SDL_Delay(1);
        }
        if (SDL_TICKS_PASSED(SDL_GetTicks(), next_behind_log_ms)) {
            next_behind_log_ms = SDL_GetTicks() + 1000;
            if (dropped_ms > dropped_logged_ms) {
                log_debug("Engine",
                          "The simulation is falling behind: %llu ms of ticks dropped in the "
                          "last second.",
                          (unsigned long long)(dropped_ms - dropped_logged_ms));
                dropped_logged_ms = dropped_ms;
            }
        }
    }
    input_state_reset(&g_sim.input);
    log_debug("Engine", "Simulation ran %u ticks in %u ms (%llu ms of ticks dropped)", ticks,
              SDL_GetTicks() - started_ms, (unsigned long long)dropped_ms);
    SDL_AtomicSet(&simulation_stopped, 1);
    return 0;
}
