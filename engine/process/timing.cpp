// The opt-in timing harness shared by the render loop and the simulation.
#include "process/process_internal.h"

#include "log/log.h"

#include <time.h>

void timing_clock_start(struct timing_clock *clock)
{
    // Timing is on only when ORV_TIMING parses as a non-zero integer. Unset, "0" or non-numeric
    // text leaves it off.
    const char *timing = SDL_getenv("ORV_TIMING");
    clock->on = timing && SDL_atoi(timing) != 0;
    // Multiplying a performance-counter difference by this gives milliseconds; at 1,000,000 counts
    // a second it is 0.001.
    clock->ms_per_count = 1000.0 / (double)SDL_GetPerformanceFrequency();
    clock->window_start_ms = SDL_GetTicks();
    clock->next_log_ms = clock->window_start_ms + 1000;
}

int timing_clock_window_done(struct timing_clock *clock, uint32_t *window_ms)
{
    const uint32_t now = SDL_GetTicks();
    // The signed difference keeps the test right across the wrap of the 32-bit tick count.
    // next_log_ms 10 and now 4294967290 give 16, which is greater than 0, so the window is not
    // over yet.
    if ((int32_t)(clock->next_log_ms - now) > 0) {
        return 0;
    }
    *window_ms = now - clock->window_start_ms;
    clock->window_start_ms = now;
    clock->next_log_ms = now + 1000;
    return 1;
}

double timing_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

namespace
{

constexpr int startup_stage_slots = 16;

struct startup_stages {
    double begin_ms;
    int count;
    const char *name[startup_stage_slots];
    double end_ms[startup_stage_slots];
};

struct startup_stages g_stages;

} // namespace

void startup_timing_begin(void)
{
    g_stages.count = 0;
    g_stages.begin_ms = timing_monotonic_ms();
}

// Only the first 16 marks are kept, and later ones are dropped.
void startup_timing_mark(const char *stage)
{
    if (g_stages.count < startup_stage_slots) {
        g_stages.name[g_stages.count] = stage;
        g_stages.end_ms[g_stages.count] = timing_monotonic_ms();
        g_stages.count++;
    }
}

void startup_timing_report(void)
{
    if (g_stages.count == 0) {
        return;
    }
    char line[startup_stage_slots * 48];
    size_t used = 0;
    double previous = g_stages.begin_ms;
    line[0] = '\0';
    // Each entry is its stage's own length: begin 0 with marks at 12.0 and 30.5 gives "log and
    // settings 12.0, video and threads 18.5". SDL_snprintf returns the length it wanted, so after
    // truncation used passes the buffer size and the loop stops.
    for (int i = 0; i < g_stages.count && used < sizeof(line); i++) {
        used += (size_t)SDL_snprintf(line + used, sizeof(line) - used, "%s%s %.1f", i ? ", " : "",
                                     g_stages.name[i], g_stages.end_ms[i] - previous);
        previous = g_stages.end_ms[i];
    }
    const char *timing = SDL_getenv("ORV_TIMING");
    const int on = timing && SDL_atoi(timing) != 0;
    const double total = previous - g_stages.begin_ms;
    if (on) {
        log_info("Engine",
                 "Timing: start-up %.1f ms from main (%s); main entered at %.3f ms (monotonic "
                 "clock)",
                 total, line, g_stages.begin_ms);
    } else {
        log_debug("Engine", "Timing: start-up %.1f ms from main (%s)", total, line);
    }
    // count is cleared, so a second report without new marks prints nothing.
    g_stages.count = 0;
}
