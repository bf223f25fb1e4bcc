// The opt-in timing harness shared by the render loop and the simulation.
#include "process/process_internal.h"

#include <time.h>

void timing_clock_start(struct timing_clock *clock)
{
    const char *timing = SDL_getenv("ORV_TIMING");
    clock->on = timing && SDL_atoi(timing) != 0;
    clock->ms_per_count = 1000.0 / (double)SDL_GetPerformanceFrequency();
    clock->window_start_ms = SDL_GetTicks();
    clock->next_log_ms = clock->window_start_ms + 1000;
}

int timing_clock_window_done(struct timing_clock *clock, uint32_t *window_ms)
{
    const uint32_t now = SDL_GetTicks();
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
