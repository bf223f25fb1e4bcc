// Shared inside engine/process only.
#pragma once

#include <SDL.h>
#include <stddef.h>
#include <stdint.h>

struct render_context;
struct threadstream;

// Frame-rate sampler: a ring of eight samples of at least 125 ms each.
struct fps_sampler {
    uint32_t total_ms;
    uint32_t total_frames;
    uint32_t last_sample_ms;
    uint32_t frames_since_sample;
    uint32_t ring_ms[8];
    uint32_t ring_frames[8];
    uint32_t index;
};

// Counts one frame and returns the current rate in frames per second.
uint32_t fps_iteration(struct fps_sampler *sampler);

// The opt-in timing both loops log (environment ORV_TIMING=1): whether it is
// on, the performance counter's milliseconds per count, and the one-second
// windows the figures are logged for.
struct timing_clock {
    int on;
    double ms_per_count;
    uint32_t window_start_ms, next_log_ms;
};

// Reads ORV_TIMING and starts the first window now.
void timing_clock_start(struct timing_clock *clock);

// 1 when the current window has lasted a second: *window_ms is its length and
// the next window starts now. 0 otherwise.
int timing_clock_window_done(struct timing_clock *clock, uint32_t *window_ms);

// Milliseconds on CLOCK_MONOTONIC, comparable with the clocks of other
// processes (the benchmarks' start-up figures).
double timing_monotonic_ms(void);

// Start-up stages (main thread only, until the first frame): each mark ends
// the stage named, timed from the previous mark (the first from main's
// entry). The report is one "Timing: start-up" line when ORV_TIMING is on,
// at debug level otherwise; marks past the last slot are dropped.
void startup_timing_begin(void);
void startup_timing_mark(const char *stage);
void startup_timing_report(void);

// The four strings saved at start-up; they live for the whole process so that
// a reboot of the interpreter can pass them again.
struct process_strings {
    char *game_dir;
    char *base_dir;
    char *binary_path;
    char *argument_line;
};
extern struct process_strings process_saved;

// Set to 1 by the simulation thread when it ends.
extern SDL_atomic_t simulation_stopped;

// Set to 1 when the simulation ended because the interpreter could not be
// restarted: the process exits with status 1 after its shutdown.
extern SDL_atomic_t simulation_failed;

// Iterations the simulation thread has finished (ticks, and the iterations
// that only drain events in the background); the render loop watches it.
extern SDL_atomic_t simulation_iterations_done;

// Frees the text a drop event owns (SDL allocates it for the receiver);
// nothing for other events.
void process_free_event_text(const SDL_Event *ev);

// Frees an event batch (a u32 count and that many 56-byte events) with the
// texts its drop events own; null is ignored. For batches that are discarded
// rather than delivered.
void process_free_event_batch(struct threadstream *batch);

// Body of the thread named "simulation".
int simulation_thread_main(void *render_context);

// One tick; returns non-zero to go on, 0 to stop.
int simulation_iteration(void);

// One pass of the render loop.
void draw_iteration(struct render_context *ctx);

// Gives the calling thread an alternate signal stack so a stack overflow
// still reaches the crash handler.
void process_install_signal_stack(void);

// Builds the argument line from argv into out (at most out_size - 1 chars;
// out_size is 1024 in the engine), warning for every argument dropped.
void process_build_argument_line(int argc, char **argv, char *out, size_t out_size);
