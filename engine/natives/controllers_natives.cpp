// The runtime calls of game controllers and raw joysticks (controllers.h), and
// the joystick natives of FFI::Misc.
#include "natives/input_natives.h"
#include "natives/natives_internal.h"
#include "ruby/ruby_glue.h"

#include <mruby/string.h>
#include <stdio.h>

namespace
{

// Interned method names, indexed by player - 1. The analog axes follow the order of
// controllers_analog's output: left x, left y, right x, right y.
struct controller_symbols {
    mrb_sym connected[CONTROLLER_PLAYERS], disconnected[CONTROLLER_PLAYERS];
    mrb_sym key_down, key_held, key_up;
    mrb_sym analog[CONTROLLER_PLAYERS][4];
    mrb_sym raw_connected, raw_disconnected, raw_axis, raw_hat, raw_button;
};

// mrb and call are set together by controllers_natives_init. mrb is null whenever call is, so
// every callback below returns at once when there is no interpreter to call.
struct script_side {
    mrb_state *mrb;
    input_call_fn call;
    controller_symbols sym;
    // The analog values the runtime was last told, per player and axis; a
    // value it already has is not sent again (it would ignore it). valid is 0
    // until the first report of an interpreter.
    int16_t told[CONTROLLER_PLAYERS][4];
    int told_valid;
};

// Only one exists; each controllers_natives_init overwrites it for the interpreter that calls it.
script_side g_side;

// Every call keeps only what it made for itself.
void call(mrb_sym name, int argc, const mrb_value *argv)
{
    if (!g_side.mrb || !g_side.call) {
        return;
    }
    // The arena is restored after the call, so the objects it made do not pile up over the many
    // calls of one event batch.
    const int ai = mrb_gc_arena_save(g_side.mrb);
    g_side.call(name, argc, argv);
    mrb_gc_arena_restore(g_side.mrb, ai);
}

void on_connected(void *, int player, const char *name)
{
    mrb_state *mrb = g_side.mrb;
    if (!mrb || player < 1 || player > CONTROLLER_PLAYERS) {
        return;
    }
    // This outer save also covers the name String made here, which call's own save comes too late
    // to release.
    const int ai = mrb_gc_arena_save(mrb);
    // The name is copied into a Ruby String because the platform's text is only valid during this
    // callback.
    const mrb_value argv[1] = {mrb_str_new_cstr(mrb, name)};
    call(g_side.sym.connected[player - 1], 1, argv);
    mrb_gc_arena_restore(mrb, ai);
}

void on_disconnected(void *, int player)
{
    if (player >= 1 && player <= CONTROLLER_PLAYERS) {
        call(g_side.sym.disconnected[player - 1], 0, nullptr);
    }
}

void on_raw_connected(void *, int32_t jid, const char *name, const char *guid)
{
    mrb_state *mrb = g_side.mrb;
    if (!mrb) {
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    // The name and GUID are copied into Strings for the same reason as on_connected.
    const mrb_value argv[3] = {mrb_int_value(mrb, jid), mrb_str_new_cstr(mrb, name),
                               mrb_str_new_cstr(mrb, guid)};
    call(g_side.sym.raw_connected, 3, argv);
    mrb_gc_arena_restore(mrb, ai);
}

void on_raw_disconnected(void *, int32_t jid)
{
    if (g_side.mrb) {
        const mrb_value argv[1] = {mrb_int_value(g_side.mrb, jid)};
        call(g_side.sym.raw_disconnected, 1, argv);
    }
}

void on_raw_axis(void *, int32_t jid, int axis, int value)
{
    if (g_side.mrb) {
        mrb_state *mrb = g_side.mrb;
        const mrb_value argv[3] = {mrb_int_value(mrb, jid), mrb_int_value(mrb, axis),
                                   mrb_int_value(mrb, value)};
        call(g_side.sym.raw_axis, 3, argv);
    }
}

void on_raw_hat(void *, int32_t jid, int hat, int value)
{
    if (g_side.mrb) {
        mrb_state *mrb = g_side.mrb;
        const mrb_value argv[3] = {mrb_int_value(mrb, jid), mrb_int_value(mrb, hat),
                                   mrb_int_value(mrb, value)};
        call(g_side.sym.raw_hat, 3, argv);
    }
}

void on_raw_button(void *, int32_t jid, int button, int pressed)
{
    if (g_side.mrb) {
        mrb_state *mrb = g_side.mrb;
        const mrb_value argv[3] = {mrb_int_value(mrb, jid), mrb_int_value(mrb, button),
                                   mrb_bool_value(pressed != 0)};
        // The button state reaches scripts as true or false, not as a number.
        call(g_side.sym.raw_button, 3, argv);
    }
}

// ud is null because every callback reads the shared g_side instead.
const controller_calls k_calls = {nullptr,          on_connected,        on_disconnected,
                                  on_raw_connected, on_raw_disconnected, on_raw_axis,
                                  on_raw_hat,       on_raw_button};

void report_key(void *, int player, int key, int kind)
{
    mrb_state *mrb = g_side.mrb;
    // Only RELEASED and PRESSED are checked; any other kind becomes controller_key_held. Example:
    // kind 3 gives controller_key_up.
    const mrb_sym name = kind == CONTROLLER_KEY_RELEASED  ? g_side.sym.key_up
                         : kind == CONTROLLER_KEY_PRESSED ? g_side.sym.key_down
                                                          : g_side.sym.key_held;
    const mrb_value argv[2] = {mrb_int_value(mrb, player), mrb_int_value(mrb, key)};
    call(name, 2, argv);
}

} // namespace

void controllers_natives_init(mrb_state *mrb, input_call_fn fn)
{
    // A null fn clears mrb too, so the rest of this file treats that case the same as having no
    // interpreter.
    g_side.mrb = fn ? mrb : nullptr;
    g_side.call = fn;
    // Cleared before the early return, so the first analog report of any interpreter sends all
    // sixteen values.
    g_side.told_valid = 0;
    if (!mrb || !fn) {
        return;
    }
    // Example: p 0 gives controller_one_connected, and a 2 gives right_analog_x_player_1. 64 bytes
    // hold the longest name, controller_three_disconnected.
    static const char *const words[CONTROLLER_PLAYERS] = {"one", "two", "three", "four"};
    static const char *const axes[4] = {"left_analog_x", "left_analog_y", "right_analog_x",
                                        "right_analog_y"};
    controller_symbols &s = g_side.sym;
    char name[64];
    for (int p = 0; p < CONTROLLER_PLAYERS; p++) {
        snprintf(name, sizeof(name), "controller_%s_connected", words[p]);
        s.connected[p] = mrb_intern_cstr(mrb, name);
        snprintf(name, sizeof(name), "controller_%s_disconnected", words[p]);
        s.disconnected[p] = mrb_intern_cstr(mrb, name);
        for (int a = 0; a < 4; a++) {
            snprintf(name, sizeof(name), "%s_player_%d", axes[a], p + 1);
            s.analog[p][a] = mrb_intern_cstr(mrb, name);
        }
    }
    s.key_down = mrb_intern_lit(mrb, "controller_key_down");
    s.key_held = mrb_intern_lit(mrb, "controller_key_held");
    s.key_up = mrb_intern_lit(mrb, "controller_key_up");
    s.raw_connected = mrb_intern_lit(mrb, "rawjoystick_connected");
    s.raw_disconnected = mrb_intern_lit(mrb, "rawjoystick_disconnected");
    s.raw_axis = mrb_intern_lit(mrb, "rawjoystick_axis");
    s.raw_hat = mrb_intern_lit(mrb, "rawjoystick_hat");
    s.raw_button = mrb_intern_lit(mrb, "rawjoystick_button");
}

const struct controller_calls *controllers_script_calls(void)
{
    return &k_calls;
}

void controllers_report_key_calls(void)
{
    if (!g_side.mrb) {
        return;
    }
    // ud is null because report_key reads g_side.
    controllers_report_keys(report_key, nullptr);
}

// Sends only the values that differ from told. Example: left x of player 2 goes from 0 to 500, so
// one call, left_analog_x_player_2(500), is made; the unchanged values are skipped.
void controllers_report_analog_calls(void)
{
    mrb_state *mrb = g_side.mrb;
    if (!mrb) {
        return;
    }
    for (int p = 1; p <= CONTROLLER_PLAYERS; p++) {
        int16_t values[4];
        // An empty slot gives four zeros, so a pad's removal is sent as zeros once.
        controllers_analog(p, values);
        for (int a = 0; a < 4; a++) {
            if (g_side.told_valid && g_side.told[p - 1][a] == values[a]) {
                continue;
            }
            g_side.told[p - 1][a] = values[a];
            const mrb_value argv[1] = {mrb_int_value(mrb, values[a])};
            call(g_side.sym.analog[p - 1][a], 1, argv);
        }
    }
    // Set only after the whole loop, so on the first pass no comparison skips a value.
    g_side.told_valid = 1;
}

namespace
{

// Joysticks: the natives act only on joysticks the engine opened raw and still
// holds; any other id (a player's pad included) is left alone.
mrb_value controllers_m_close_raw_joystick(mrb_state *mrb, mrb_value self)
{
    mrb_int jid;
    mrb_get_args(mrb, "i", &jid);
    // The result is ignored: scripts get nil whether or not the id was closed.
    controllers_close_raw((int32_t)jid);
    return mrb_nil_value();
}

mrb_value controllers_m_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value self)
{
    mrb_int jid;
    mrb_get_args(mrb, "i", &jid);
    // The script calls are passed so that a successful conversion reaches the runtime as
    // controller_N_connected.
    controllers_convert_raw((int32_t)jid, controllers_script_calls());
    return mrb_nil_value();
}

// One mapping line: applied at once and kept in the base directory's
// user_controller_mappings.txt for later runs.
mrb_value controllers_m_add_controller_config(mrb_state *mrb, mrb_value self)
{
    mrb_value line;
    // "S" takes only a String, so the interpreter raises for any other argument.
    mrb_get_args(mrb, "S", &line);
    // A NUL-terminated copy of every byte: the mapping check refuses a line
    // with a NUL byte inside.
    const size_t n = (size_t)RSTRING_LEN(line);
    // When allocation fails, the line is silently dropped and nil is returned.
    char *copy = (char *)SDL_malloc(n + 1);
    if (copy) {
        SDL_memcpy(copy, RSTRING_PTR(line), n);
        copy[n] = '\0';
        // The byte count n is passed along with the copy, so the mapping check can find a NUL
        // inside the line that strlen would stop at.
        controllers_add_mapping(copy, n, g_natives.base_dir);
    }
    SDL_free(copy);
    return mrb_nil_value();
}

// Each of the three takes exactly one argument.
const ruby_method g_joystick_methods[] = {
    {"close_raw_joystick", controllers_m_close_raw_joystick, MRB_ARGS_REQ(1)},
    {"add_controller_config", controllers_m_add_controller_config, MRB_ARGS_REQ(1)},
    {"convert_rawjoystick_to_controller", controllers_m_convert_rawjoystick_to_controller,
     MRB_ARGS_REQ(1)},
};

} // namespace

void controllers_natives_define(mrb_state *mrb, struct RClass *misc)
{
    // Defines the three natives on the class passed as misc.
    ruby_define_methods(mrb, misc, g_joystick_methods, SDL_arraysize(g_joystick_methods), 0);
}
