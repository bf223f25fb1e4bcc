// The engine's side of the interpreter: bootstrapping mruby with the framework
// image, the game record, and every call the process loops make into the runtime
// object ($zel). None of these functions exposes mruby types.
// Thread: the thread that owns the interpreter, i.e. the main thread during
// start-up and shutdown, the simulation thread in between.
// Every call into script code checks for an exception left in the interpreter,
// logs it and clears it. With no interpreter every call does nothing and the
// predicates answer 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct render_context;
struct threadstream;
struct input_state;
union SDL_Event;

// Starts building an interpreter with the framework image run, on a thread of
// its own, so that it overlaps the window's creation; the next
// interpreter_bootstrap waits for it and uses it. Main thread, before the
// first bootstrap. Returns 1, or 0 when no thread could be started (the
// bootstrap then builds the interpreter itself).
int interpreter_preload(void);

// Bytes the interpreter's allocations hold (on glibc, by their usable size; 0
// elsewhere). The interpreter's thread.
size_t game_heap_bytes(void);

// Replaces the interpreter (closing any previous one), runs the framework image,
// registers the natives and creates the runtime object. The strings must live
// for the whole process. Returns 1, or 0 after logging when the interpreter or
// the framework cannot be brought up (start-up treats that as fatal).
int interpreter_bootstrap(struct render_context *ctx, const char *binary_path,
                          const char *argument_line, const char *game_dir, const char *base_dir);

// 1 once interpreter_bootstrap has succeeded.
int game_has_interpreter(void);

// GC arena position around one tick's worth of calls.
int game_arena_save(void);
void game_arena_restore(int position);

// current_fps(simulation_fps, rendering_fps).
void game_current_fps(uint32_t simulation_fps, uint32_t rendering_fps);

// reboot_requested(): 1 when truthy.
int game_reboot_requested(void);

// windowevent_size_changed(...) with the twelve size values of the context.
void game_windowevent_size_changed(struct render_context *ctx);

// __reboot__(mouse_x, mouse_y, relative_x, relative_y).
void game_reboot_notify(int32_t mouse_x, int32_t mouse_y, int32_t relative_x, int32_t relative_y);

// The raw record (raw_event) and the typed calls of one platform event; a
// quit event sets input->quit, also without an interpreter.
void game_deliver_event(struct render_context *ctx, struct input_state *input, const SDL_Event *ev);

// left/right_controller_position and headset_position with six zeros.
void game_report_vr_positions(void);

// The controllers' key transitions of the last sampling (controller_key_up,
// _down and _held), at the start of a tick before its events.
void game_report_controller_keys(void);

// Samples the controllers and makes the sixteen analog calls, after the
// tick's events.
void game_sample_controllers(void);

// __sdl_tick__(time_ms): the game's tick. time_ms is the tick's scheduled
// time in milliseconds (64 bits: it never wraps); the runtime runs a
// simulation when it is at least 16 ms after the last one it ran.
void game_tick(uint64_t time_ms);

// One step of the interpreter's incremental garbage collection.
void game_incremental_gc(void);

// Applies the HTTP client's events: the game's listeners run from here.
void game_http_tick(void);

// Hands the web server's complete requests (httpserver_tick's list) to the
// runtime (new_http_request); they wait while there is no runtime.
struct httpserver_request;
void game_deliver_http_requests(struct httpserver_request *requests);

// Reconciles the game's audio entries with the playing sources (after the
// incremental collection of every tick).
void game_reconcile_audio(void);

// The scene that drawing natives and the pass walk write into from now on
// (null: none). The caller keeps ownership and sets null before handing the
// scene on.
void game_set_scene(struct threadstream *scene);

// Writes cmd_render_passes with every pass of this tick's outputs into the
// current scene (pixel_arrays, passes, take_screenshot, the pass walk,
// draw_screenshots), with the texture tier, grid and letterbox of ctx (null:
// the landscape canvas at tier 100).
void game_pack_render_passes(struct render_context *ctx);

// quit_requested?(): 1 when truthy.
int game_quit_requested(void);

// new_log_entry(level, ticks, subsystem, message).
void game_new_log_entry(int32_t level, uint32_t ticks, const char *subsystem, const char *message);

// __tick_count__ and __global_tick_count__ into the context; returns the
// global tick count (-1 without an interpreter).
int32_t game_publish_tick_counts(struct render_context *ctx);

// quit and quit! on the runtime (shutdown).
void game_quit(void);
void game_quit_bang(void);

// Status the process should exit with, as the runtime reported it during
// game_quit_bang: 0 normally, non-zero when a --test run had failing tests,
// an exception ended a --no-tick/--test run, or the game called exit(n).
// Still valid after game_close.
int game_exit_status(void);

// Closes the interpreter for good (end of shutdown); safe without one.
void game_close(void);
