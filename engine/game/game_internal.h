// Shared inside engine/game only: the game record, the symbols of the
// runtime's methods, and the protected call every entry point makes.
// Thread: the thread that owns the interpreter.
#pragma once

#include <SDL.h>
#include <mruby.h>
#include <stdint.h>

struct threadstream;

// Symbols of the methods the engine calls, interned once per interpreter.
struct game_symbols {
    mrb_sym sdl_tick;
    mrb_sym current_fps;
    mrb_sym reboot_requested;
    mrb_sym windowevent_size_changed;
    mrb_sym reboot;
    mrb_sym tick_count;
    mrb_sym global_tick_count;
    mrb_sym quit;
    mrb_sym quit_bang;
    mrb_sym quit_requested_p;
    mrb_sym new_log_entry;
    mrb_sym ffi_draw;
    mrb_sym get_texture_atlas;
    mrb_sym exit_status;
};

struct game_record {
    mrb_state *mrb;
    mrb_value runtime;
    mrb_value draw;
    struct RClass *zel_runtime;
    mrb_value argv_str;
    mrb_value binary_path_str;
    int production;
    int exit_status; // status the process should end with, from the last quit!
    game_symbols sym;
};

extern game_record g_game;

// Marks the calling thread as the interpreter's: cvar registrations from any
// other thread wait in a queue until drain_pending_cvars.
void claim_thread(void);

// Adds the cvars registered on other threads to $cvars.
void drain_pending_cvars(void);

// recv.name(*argv) on the runtime under protection; an exception is logged
// and cleared and the result is nil.
mrb_value call_runtime(mrb_sym name, mrb_int argc = 0, const mrb_value *argv = nullptr);

// The runaway-tick watchdog (watchdog_natives.cpp). watchdog_define_error
// defines RunawayTickError in a new interpreter; watchdog_tick_begin and
// _end bracket one tick on the interpreter's thread (the first begin starts
// the watchdog's thread); watchdog_quit stops that thread (safe without one).
void watchdog_define_error(mrb_state *mrb);
void watchdog_tick_begin(mrb_state *mrb);
void watchdog_tick_end(void);
void watchdog_quit(void);

// Int of a script value, 0 when it does not coerce.
int32_t value_to_int(mrb_value v);
