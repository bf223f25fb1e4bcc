// The mruby side of input: the raw event records and the typed calls on the
// runtime object. Thread: the thread that owns the interpreter.
#pragma once

#include <mruby.h>

#include "input/controllers.h"
#include "input/input.h"

// Calls name(*argv) on the runtime object; reports and clears any exception.
typedef mrb_value (*input_call_fn)(mrb_sym name, mrb_int argc, const mrb_value *argv);

// Interns the record keys, type symbols and method names; once per interpreter.
void events_init(mrb_state *mrb);

// Builds the raw record of one platform event and passes it to raw_event.
mrb_value events_process_raw(mrb_state *mrb, struct render_shared *shared,
                             struct input_state *state, const SDL_Event *ev, input_call_fn call);

// The typed calls for one event (after its raw record).
void events_dispatch(mrb_state *mrb, struct render_shared *shared, struct input_state *state,
                     const SDL_Event *ev, input_call_fn call);

// left_controller_position, right_controller_position and headset_position,
// each with six zeros: this platform has no tracked controllers.
void events_report_vr_positions(mrb_state *mrb, input_call_fn call);

// ---- Controllers: the runtime calls of controllers.h ---------------------------------

// Interns the controller method names and keeps fn for the natives that assign
// controllers (FFI::Misc); once per interpreter. fn null forgets it.
void controllers_natives_init(mrb_state *mrb, input_call_fn fn);

// The calls below go through the interpreter and caller of the last
// controllers_natives_init and do nothing without one.

// Calls on the runtime object for the device events and the natives:
// controller_N_connected/disconnected and the rawjoystick_* calls. Valid until
// the interpreter is closed; the calls do nothing without an interpreter.
const struct controller_calls *controllers_script_calls(void);

// The key transitions of the last sampling: controller_key_up/down/held.
void controllers_report_key_calls(void);

// The analog calls, left_analog_x_player_1 ... right_analog_y_player_4: all
// sixteen on an interpreter's first tick, then those whose value changed (the
// runtime ignores a value it already has).
void controllers_report_analog_calls(void);
