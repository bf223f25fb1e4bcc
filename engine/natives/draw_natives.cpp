// FFI::Draw natives: each method coerces its arguments (never validating them
// beyond what a record needs) and appends one record or command to the
// current scene. The records are the packers'; only the window commands are
// written here. No method holds an object with a destructor across mrb_*
// calls.
#include "natives/draw_natives.h"
#include "pack/pack.h"
#include "pack/stream_ruby.h"
#include "render/render.h"
#include "ruby/ruby_glue.h"
#include "stream/stream.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

// Holds the render context set by draw_natives_register before any method is defined; it is the
// only state these natives keep. Each drawing call gathers its positional arguments and places
// them into a PACK_ATTR_COUNT-slot record through a per-primitive order table. The record then
// goes to a packer for the stream that pack_scene returns, and the numbered forms of one primitive
// differ only in how many arguments they take. Commands written here are an opcode followed by a
// payload, and each one writes nothing when pack_scene returns null. set_grid and
// upload_pixel_array also read the context.
struct draw_state {
    struct render_context *ctx;
};

// Set once at registration; read by set_grid and upload_pixel_array.
struct draw_state g_draw;

// Argument i, or nil past the end.
mrb_value arg(const mrb_value *argv, mrb_int argc, mrb_int i)
{
    return i < argc ? argv[i] : mrb_nil_value();
}

void args(mrb_state *mrb, const mrb_value **argv, mrb_int *argc)
{
    // `*` gathers all positional arguments without converting them, so each native coerces its
    // own.
    mrb_get_args(mrb, "*", argv, argc);
}

int32_t to_int(mrb_value v, int32_t fallback = 0)
{
    // Thin wrappers that let callers omit the fallback, which defaults to zero.
    return threadstream_ruby_to_int(v, fallback);
}

float to_float(mrb_value v, float fallback = 0.0f)
{
    return threadstream_ruby_to_float(v, fallback);
}

int is_number(mrb_value v)
{
    // Only Integer or Float count, so a numeric String such as '2' is treated as absent by
    // set_window_scale and set_scale_quality.
    return mrb_integer_p(v) || mrb_float_p(v);
}

void pack_string_or_absent(struct threadstream *s, mrb_value v)
{
    threadstream_pack_ruby_string(s, v); // non-Strings pack the absent marker
}

// A text argument declared as String raises the interpreter's type error.
void require_string(mrb_state *mrb, mrb_value v)
{
    if (!mrb_string_p(v)) {
        // mrb_ensure_string_type raises TypeError for anything that is not a String, nil included,
        // so a label's text cannot be left out.
        mrb_ensure_string_type(mrb, v);
    }
}

// The record slots of a native's positional arguments: slots[i] receives
// argument i (the rest stay nil, so the record's defaults apply).
void slots_from_args(mrb_value *v, const int *slots, int count, const mrb_value *argv, mrb_int argc)
{
    // Clearing all PACK_ATTR_COUNT slots first is what lets the packers apply defaults. v must
    // hold that many values, and every slot index must be below that count. Arguments past count
    // are ignored: draw_solid given 10 arguments uses only the first 8.
    for (int i = 0; i < PACK_ATTR_COUNT; i++) {
        v[i] = mrb_nil_value();
    }
    for (int i = 0; i < count && i < argc; i++) {
        v[slots[i]] = argv[i];
    }
}

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// ---- Drawing -------------------------------------------------------------------

// Solids and borders: x, y, w, h, r, g, b, a [, blendmode [, anchor_x, anchor_y]].
mrb_value pack_rect(mrb_state *mrb, int kind, int taken)
{
    // Argument i lands in slot order[i]. The three forms take the first 8, 9 or 11 entries, so
    // only the last form sets the anchor.
    static const int order[] = {PACK_X,        PACK_Y,       PACK_W,
                                PACK_H,        PACK_R,       PACK_G,
                                PACK_B,        PACK_A,       PACK_BLENDMODE_ENUM,
                                PACK_ANCHOR_X, PACK_ANCHOR_Y};
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    mrb_value v[PACK_ATTR_COUNT];
    slots_from_args(v, order, taken, argv, argc);
    threadstream_pack_rect_values(pack_scene(), kind, v);
    return mrb_nil_value();
}

mrb_value draw_m_draw_solid(mrb_state *mrb, mrb_value self)
{
    return pack_rect(mrb, prim_solid, 8);
}

mrb_value draw_m_draw_solid_2(mrb_state *mrb, mrb_value self)
{
    return pack_rect(mrb, prim_solid, 9);
}

mrb_value draw_m_draw_solid_3(mrb_state *mrb, mrb_value self)
{
    return pack_rect(mrb, prim_solid, 11);
}

mrb_value draw_m_draw_border(mrb_state *mrb, mrb_value self)
{
    return pack_rect(mrb, prim_border, 8);
}

mrb_value draw_m_draw_border_2(mrb_state *mrb, mrb_value self)
{
    return pack_rect(mrb, prim_border, 9);
}

mrb_value draw_m_draw_border_3(mrb_state *mrb, mrb_value self)
{
    return pack_rect(mrb, prim_border, 11);
}

// x, y, x2, y2, r, g, b, a [, blendmode]; a nil y2 ends the line at (x, y).
mrb_value pack_line(mrb_state *mrb, int taken)
{
    // draw_line takes the first 8 entries, and draw_line_2 adds blendmode as the ninth.
    static const int order[] = {
        PACK_X, PACK_Y, PACK_X2, PACK_Y2, PACK_R, PACK_G, PACK_B, PACK_A, PACK_BLENDMODE_ENUM};
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    mrb_value v[PACK_ATTR_COUNT];
    slots_from_args(v, order, taken, argv, argc);
    threadstream_pack_line_values(pack_scene(), v);
    return mrb_nil_value();
}

mrb_value draw_m_draw_line(mrb_state *mrb, mrb_value self)
{
    return pack_line(mrb, 8);
}

mrb_value draw_m_draw_line_2(mrb_state *mrb, mrb_value self)
{
    return pack_line(mrb, 9);
}

// The first `taken` of the label positions (pack_label_positions).
mrb_value pack_label(mrb_state *mrb, int taken)
{
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    // Argument 2 must be a String; anything else raises before the record is built.
    require_string(mrb, arg(argv, argc, 2));
    mrb_value v[PACK_ATTR_COUNT];
    slots_from_args(v, pack_label_positions, taken, argv, argc);
    thread_stream_pack_label(pack_scene(), mrb, v);
    return mrb_nil_value();
}

mrb_value draw_m_draw_label(mrb_state *mrb, mrb_value self)
{
    // The label forms take 10, 11, 12, 13 and 15 positions; no form takes 14.
    return pack_label(mrb, 10);
}

mrb_value draw_m_draw_label_2(mrb_state *mrb, mrb_value self)
{
    return pack_label(mrb, 11);
}

mrb_value draw_m_draw_label_3(mrb_state *mrb, mrb_value self)
{
    return pack_label(mrb, 12);
}

mrb_value draw_m_draw_label_4(mrb_state *mrb, mrb_value self)
{
    return pack_label(mrb, 13);
}

mrb_value draw_m_draw_label_5(mrb_state *mrb, mrb_value self)
{
    return pack_label(mrb, 15);
}

// x, y, x2, y2, x3, y3, r, g, b, a, path, source x/y of the three vertices,
// blendmode [, r2, g2, b2, a2, r3, g3, b3, a3].
mrb_value pack_triangle(mrb_state *mrb, int taken)
{
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    mrb_value v[PACK_ATTR_COUNT];
    // The arguments come in the order of the triangle's attributes.
    slots_from_args(v, pack_triangle_order, taken, argv, argc);
    threadstream_pack_triangle_values(pack_scene(), v);
    return mrb_nil_value();
}

mrb_value draw_m_draw_triangle(mrb_state *mrb, mrb_value self)
{
    // 18 is the 6 coordinates, 4 colour values, path, 6 source values and blendmode. The _2 form
    // adds the 8 colour values of the second and third vertices, for 26.
    return pack_triangle(mrb, 18);
}

mrb_value draw_m_draw_triangle_2(mrb_state *mrb, mrb_value self)
{
    return pack_triangle(mrb, 26);
}

// path, x, y, w, h, angle (the colour-key tolerance), a, r, g, b, and twelve
// values that are accepted and ignored.
mrb_value draw_m_draw_screenshot(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    const mrb_value path = arg(argv, argc, 0);
    // The path is checked before the scene, so a non-String raises even when nothing would be
    // written.
    require_string(mrb, path);
    struct threadstream *s = pack_scene();
    if (!s) {
        return mrb_nil_value();
    }
    // Packed order differs from argument order. After the path come x, y, w and h as floats, then
    // argument 5, then r, g and b from arguments 7 to 9, and a (argument 6) last. Arguments 10 and
    // beyond are never read.
    threadstream_pack_int(s, cmd_screenshot);
    threadstream_pack_ruby_string(s, path);
    for (int i = 1; i < 5; i++) {
        threadstream_pack_float(s, to_float(arg(argv, argc, i)));
    }
    threadstream_pack_int(s, to_int(arg(argv, argc, 5)));
    for (int i = 7; i < 10; i++) {
        threadstream_pack_int(s, to_int(arg(argv, argc, i)));
    }
    threadstream_pack_int(s, to_int(arg(argv, argc, 6)));
    return mrb_nil_value();
}

mrb_value draw_m_draw_a11ys(mrb_state *mrb, mrb_value self)
{
    mrb_value list;
    // `A` makes mrb_get_args raise TypeError unless the argument is an Array.
    mrb_get_args(mrb, "A", &list);
    threadstream_pack_a11ys(pack_scene(), mrb, list);
    return mrb_nil_value();
}

// ---- Window and texture commands ---------------------------------------------

mrb_value draw_m_set_grid(mrb_state *mrb, mrb_value self)
{
    mrb_float ox = 0, oy = 0;
    mrb_int unused = 0;
    // The third argument is required and converted to an integer, but it is only forwarded to the
    // packer.
    mrb_get_args(mrb, "ffi", &ox, &oy, &unused);
    struct threadstream *s = pack_scene();
    if (!s) {
        return mrb_nil_value();
    }
    renderstream_pack_set_grid(s, (float)ox, (float)oy, (int32_t)unused);
    // When render_shared_of gives null, only the command is packed.
    struct render_shared *shared = render_shared_of(g_draw.ctx);
    if (shared) {
        struct render_sizes sizes;
        render_shared_get_sizes(shared, &sizes);
        // With centered_grid set, the expected x origin is 640 in landscape and 360 otherwise;
        // without it, the expected origin is 0. An x origin more than 0.01 away stamps
        // grid_moved_at_tick with the current global tick, and oy is not compared. Example:
        // centered, landscape, ox = 0 records the tick; ox = 640.005 does not.
        const double standard =
            SDL_AtomicGet(&shared->centered_grid) ? (sizes.landscape ? 640.0 : 360.0) : 0.0;
        if (SDL_fabs((double)ox - standard) > 0.01) {
            SDL_AtomicSet(&shared->grid_moved_at_tick, SDL_AtomicGet(&shared->global_tick_count));
        }
    }
    return mrb_nil_value();
}

// Commands whose payload is one optional string.
mrb_value pack_string_command(mrb_state *mrb, int op)
{
    // v stays nil when the argument is omitted, and pack_string_or_absent then writes the absent
    // marker, as it does for any non-String.
    mrb_value v = mrb_nil_value();
    mrb_get_args(mrb, "|o", &v);
    struct threadstream *s = pack_scene();
    if (s) {
        threadstream_pack_int(s, op);
        pack_string_or_absent(s, v);
    }
    return mrb_nil_value();
}

mrb_value draw_m_unload_sprite(mrb_state *mrb, mrb_value self)
{
    return pack_string_command(mrb, cmd_unload_texture);
}

mrb_value draw_m_set_system_cursor(mrb_state *mrb, mrb_value self)
{
    return pack_string_command(mrb, cmd_set_system_cursor);
}

mrb_value draw_m_set_window_title(mrb_state *mrb, mrb_value self)
{
    return pack_string_command(mrb, cmd_set_window_title);
}

mrb_value draw_m_openurl(mrb_state *mrb, mrb_value self)
{
    return pack_string_command(mrb, cmd_open_url);
}

mrb_value draw_m_set_cursor(mrb_state *mrb, mrb_value self)
{
    mrb_value path = mrb_nil_value();
    mrb_int hx = 0, hy = 0;
    // path is required but may be any value. The two optional integers default to 0 and are
    // narrowed to 32 bits when packed.
    mrb_get_args(mrb, "o|ii", &path, &hx, &hy);
    struct threadstream *s = pack_scene();
    if (s) {
        threadstream_pack_int(s, cmd_set_cursor);
        pack_string_or_absent(s, path);
        threadstream_pack_int(s, (int32_t)hx);
        threadstream_pack_int(s, (int32_t)hy);
    }
    return mrb_nil_value();
}

// Commands with one int (or boolean) payload.
mrb_value pack_int_command(mrb_state *mrb, int op, int boolean)
{
    mrb_value v = mrb_nil_value();
    mrb_get_args(mrb, "|o", &v);
    struct threadstream *s = pack_scene();
    if (s) {
        threadstream_pack_int(s, op);
        // Boolean commands pack truthiness as 1 or 0, so an omitted argument packs 0 because nil
        // is falsy. The other commands pack to_int of the value.
        threadstream_pack_int(s, boolean ? (mrb_test(v) ? 1 : 0) : to_int(v));
    }
    return mrb_nil_value();
}

mrb_value draw_m_toggle_cursor(mrb_state *mrb, mrb_value self)
{
    return pack_int_command(mrb, cmd_show_cursor, 1);
}

mrb_value draw_m_toggle_fullscreen(mrb_state *mrb, mrb_value self)
{
    return pack_int_command(mrb, cmd_set_fullscreen, 1);
}

mrb_value draw_m_set_mouse_grab(mrb_state *mrb, mrb_value self)
{
    return pack_int_command(mrb, cmd_set_mouse_grab, 0);
}

mrb_value draw_m_set_hd_max_scale(mrb_state *mrb, mrb_value self)
{
    return pack_int_command(mrb, cmd_set_hd_max_scale, 0);
}

mrb_value draw_m_set_scale_quality(mrb_state *mrb, mrb_value self)
{
    mrb_value v = mrb_nil_value();
    mrb_get_args(mrb, "|o", &v);
    int32_t q = 0;
    // Non-numbers, including an omitted argument, pack 0. Numbers outside 0 to 2 raise
    // ArgumentError before anything is written.
    if (is_number(v)) {
        q = to_int(v);
        if (q < 0 || q > 2) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "Invalid scale quality. Must be 0, 1, or 2.");
        }
    }
    struct threadstream *s = pack_scene();
    if (s) {
        threadstream_pack_int(s, cmd_set_scale_quality);
        threadstream_pack_int(s, q);
    }
    return mrb_nil_value();
}

// Commands without a payload.
mrb_value pack_bare_command(mrb_state *mrb, int op)
{
    struct threadstream *s = pack_scene();
    if (s) {
        threadstream_pack_int(s, op);
    }
    return mrb_nil_value();
}

mrb_value draw_m_raise_window(mrb_state *mrb, mrb_value self)
{
    return pack_bare_command(mrb, cmd_raise_window);
}

mrb_value draw_m_move_window_to_next_display(mrb_state *mrb, mrb_value self)
{
    return pack_bare_command(mrb, cmd_move_to_next_display);
}

mrb_value draw_m_maximize_window(mrb_state *mrb, mrb_value self)
{
    return pack_bare_command(mrb, cmd_maximize_window);
}

mrb_value draw_m_toggle_orientation(mrb_state *mrb, mrb_value self)
{
    return pack_bare_command(mrb, cmd_toggle_orientation);
}

mrb_value draw_m_toggle_orientation_no_resize(mrb_state *mrb, mrb_value self)
{
    return pack_bare_command(mrb, cmd_toggle_orientation_no_resize);
}

mrb_value draw_m_toggle_hd_letterbox(mrb_state *mrb, mrb_value self)
{
    return pack_bare_command(mrb, cmd_toggle_hd_letterbox);
}

mrb_value draw_m_set_window_scale(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    struct threadstream *s = pack_scene();
    if (!s) {
        return mrb_nil_value();
    }
    const mrb_value scale = arg(argv, argc, 0);
    // A zero aspect part becomes 16 or 9, and a non-number scale becomes 1.0. Example:
    // set_window_scale(2) packs 2.0, 16, 9.
    int32_t aw = to_int(arg(argv, argc, 1)), ah = to_int(arg(argv, argc, 2));
    threadstream_pack_int(s, cmd_set_window_scale);
    threadstream_pack_float(s, is_number(scale) ? to_float(scale) : 1.0f);
    threadstream_pack_int(s, aw ? aw : 16);
    threadstream_pack_int(s, ah ? ah : 9);
    return mrb_nil_value();
}

mrb_value draw_m_set_window_size(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    struct threadstream *s = pack_scene();
    if (s) {
        // Height 0 becomes 720. The width is packed as converted, with no default.
        const int32_t h = to_int(arg(argv, argc, 1));
        threadstream_pack_int(s, cmd_set_window_size);
        threadstream_pack_int(s, to_int(arg(argv, argc, 0)));
        threadstream_pack_int(s, h ? h : 720);
    }
    return mrb_nil_value();
}

mrb_value draw_m_set_window_position(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    args(mrb, &argv, &argc);
    struct threadstream *s = pack_scene();
    if (s) {
        threadstream_pack_int(s, cmd_set_window_position);
        threadstream_pack_int(s, to_int(arg(argv, argc, 0)));
        threadstream_pack_int(s, to_int(arg(argv, argc, 1)));
    }
    return mrb_nil_value();
}

// name, w, h, pixels: one 0xAABBGGRR Integer per pixel, rows top first.
mrb_value draw_m_upload_pixel_array(mrb_state *mrb, mrb_value self)
{
    mrb_value name, pixels;
    mrb_int w = 0, h = 0;
    mrb_get_args(mrb, "oiiA", &name, &w, &h, &pixels);
    struct threadstream *s = pack_scene();
    // Non-positive sizes and a missing scene write nothing; the call still returns nil.
    if (!s || w <= 0 || h <= 0) {
        return mrb_nil_value();
    }
    // Sizes from scripts are checked in 64 bits against the largest texture
    // before anything is allocated.
    int32_t max_w = 2048, max_h = 2048;
    // Without a context, the 2048 by 2048 limit above applies.
    if (g_draw.ctx) {
        render_max_texture_size(g_draw.ctx, &max_w, &max_h);
    }
    if (w > max_w || h > max_h) {
        return mrb_nil_value();
    }
    const uint64_t count = (uint64_t)w * (uint64_t)h;
    // calloc zero-fills, so when the array has fewer than w*h entries the remaining pixels are
    // zero bytes, and extra entries are ignored. Example: w = h = 2 with 3 entries leaves the
    // fourth pixel zero.
    uint32_t *buffer = (uint32_t *)SDL_calloc((size_t)count, 4);
    if (!buffer) {
        return mrb_nil_value();
    }
    const mrb_int n = RARRAY_LEN(pixels);
    const uint64_t used = (uint64_t)n < count ? (uint64_t)n : count;
    for (uint64_t i = 0; i < used; i++) {
        const uint32_t p = threadstream_ruby_to_pixel(mrb_ary_entry(pixels, (mrb_int)i), 0);
        // Little-endian bytes: red first.
        uint8_t *b = (uint8_t *)&buffer[i];
        // Example: p = 0x11223344 stores the bytes 44 33 22 11. Writing one byte at a time gives
        // the same layout on any host.
        b[0] = (uint8_t)p;
        b[1] = (uint8_t)(p >> 8);
        b[2] = (uint8_t)(p >> 16);
        b[3] = (uint8_t)(p >> 24);
    }
    // A non-String name is passed as a null pointer with length 0.
    const char *bytes = mrb_string_p(name) ? RSTRING_PTR(name) : nullptr;
    threadstream_pack_pixels(s, bytes, bytes ? (size_t)RSTRING_LEN(name) : 0, (int32_t)w,
                             (int32_t)h, buffer);
    // The buffer is freed right after packing, so threadstream_pack_pixels must not keep the
    // pointer.
    SDL_free(buffer);
    return mrb_nil_value();
}

mrb_value push_event(uint32_t type)
{
    SDL_Event ev;
    // Every field but the type is zeroed, and the result of SDL_PushEvent is ignored.
    SDL_zero(ev);
    ev.type = type;
    SDL_PushEvent(&ev);
    return mrb_nil_value();
}

mrb_value draw_m_simulate_render_targets_reset(mrb_state *mrb, mrb_value self)
{
    return push_event(SDL_RENDER_TARGETS_RESET);
}

mrb_value draw_m_simulate_render_device_reset(mrb_state *mrb, mrb_value self)
{
    return push_event(SDL_RENDER_DEVICE_RESET);
}

// Immediate sprites: each form takes the first n of the sprite's 26
// attributes in order (x, y, w, h, path; angle, a; r, g, b, the tile
// rectangle, both flips, the angle anchor, the source rectangle; blendmode;
// the anchor; scale quality); the attributes a form does not take keep their
// defaults.
mrb_value draw_sprite_values(mrb_state *mrb, int n)
{
    const mrb_value *argv = nullptr;
    mrb_int argc = 0;
    mrb_get_args(mrb, "*", &argv, &argc);
    // Extra arguments are cut to n, and fewer are passed as given. The packer receives the
    // interpreter state rather than the scene stream.
    threadstream_pack_sprite_values(mrb, argv, (int)(argc < n ? argc : n));
    return mrb_nil_value();
}

mrb_value draw_m_draw_sprite(mrb_state *mrb, mrb_value)
{
    return draw_sprite_values(mrb, 5);
}

mrb_value draw_m_draw_sprite_2(mrb_state *mrb, mrb_value)
{
    return draw_sprite_values(mrb, 7);
}

mrb_value draw_m_draw_sprite_3(mrb_state *mrb, mrb_value)
{
    return draw_sprite_values(mrb, 22);
}

mrb_value draw_m_draw_sprite_4(mrb_state *mrb, mrb_value)
{
    return draw_sprite_values(mrb, 23);
}

mrb_value draw_m_draw_sprite_5(mrb_state *mrb, mrb_value)
{
    return draw_sprite_values(mrb, 25);
}

mrb_value draw_m_draw_sprite_6(mrb_state *mrb, mrb_value)
{
    return draw_sprite_values(mrb, 26);
}

// Names as seen from Ruby. The MRB_ARGS_ANY natives take any count and coerce what arrives
// themselves.
const ruby_method g_methods[] = {
    {"draw_solid", draw_m_draw_solid, MRB_ARGS_ANY()},
    {"draw_solid_2", draw_m_draw_solid_2, MRB_ARGS_ANY()},
    {"draw_solid_3", draw_m_draw_solid_3, MRB_ARGS_ANY()},
    {"draw_border", draw_m_draw_border, MRB_ARGS_ANY()},
    {"draw_border_2", draw_m_draw_border_2, MRB_ARGS_ANY()},
    {"draw_border_3", draw_m_draw_border_3, MRB_ARGS_ANY()},
    {"draw_line", draw_m_draw_line, MRB_ARGS_ANY()},
    {"draw_line_2", draw_m_draw_line_2, MRB_ARGS_ANY()},
    {"draw_sprite", draw_m_draw_sprite, MRB_ARGS_ANY()},
    {"draw_sprite_2", draw_m_draw_sprite_2, MRB_ARGS_ANY()},
    {"draw_sprite_3", draw_m_draw_sprite_3, MRB_ARGS_ANY()},
    {"draw_sprite_4", draw_m_draw_sprite_4, MRB_ARGS_ANY()},
    {"draw_sprite_5", draw_m_draw_sprite_5, MRB_ARGS_ANY()},
    {"draw_sprite_6", draw_m_draw_sprite_6, MRB_ARGS_ANY()},
    {"draw_label", draw_m_draw_label, MRB_ARGS_ANY()},
    {"draw_label_2", draw_m_draw_label_2, MRB_ARGS_ANY()},
    {"draw_label_3", draw_m_draw_label_3, MRB_ARGS_ANY()},
    {"draw_label_4", draw_m_draw_label_4, MRB_ARGS_ANY()},
    {"draw_label_5", draw_m_draw_label_5, MRB_ARGS_ANY()},
    {"draw_triangle", draw_m_draw_triangle, MRB_ARGS_ANY()},
    {"draw_triangle_2", draw_m_draw_triangle_2, MRB_ARGS_ANY()},
    {"draw_screenshot", draw_m_draw_screenshot, MRB_ARGS_ANY()},
    {"draw_a11ys", draw_m_draw_a11ys, MRB_ARGS_REQ(1)},
    {"set_grid", draw_m_set_grid, MRB_ARGS_REQ(3)},
    {"unload_sprite", draw_m_unload_sprite, MRB_ARGS_OPT(1)},
    {"set_cursor", draw_m_set_cursor, MRB_ARGS_ARG(1, 2)},
    {"set_system_cursor", draw_m_set_system_cursor, MRB_ARGS_OPT(1)},
    {"toggle_cursor", draw_m_toggle_cursor, MRB_ARGS_OPT(1)},
    {"raise_window", draw_m_raise_window, MRB_ARGS_NONE()},
    {"set_mouse_grab", draw_m_set_mouse_grab, MRB_ARGS_OPT(1)},
    {"toggle_fullscreen", draw_m_toggle_fullscreen, MRB_ARGS_OPT(1)},
    {"set_window_scale", draw_m_set_window_scale, MRB_ARGS_ANY()},
    {"set_window_size", draw_m_set_window_size, MRB_ARGS_ANY()},
    {"set_window_position", draw_m_set_window_position, MRB_ARGS_ANY()},
    {"set_window_title", draw_m_set_window_title, MRB_ARGS_OPT(1)},
    {"move_window_to_next_display", draw_m_move_window_to_next_display, MRB_ARGS_NONE()},
    {"maximize_window", draw_m_maximize_window, MRB_ARGS_NONE()},
    {"toggle_orientation", draw_m_toggle_orientation, MRB_ARGS_NONE()},
    {"toggle_orientation_no_resize", draw_m_toggle_orientation_no_resize, MRB_ARGS_NONE()},
    {"set_scale_quality", draw_m_set_scale_quality, MRB_ARGS_OPT(1)},
    {"set_hd_max_scale", draw_m_set_hd_max_scale, MRB_ARGS_OPT(1)},
    {"toggle_hd_letterbox", draw_m_toggle_hd_letterbox, MRB_ARGS_NONE()},
    {"upload_pixel_array", draw_m_upload_pixel_array, MRB_ARGS_REQ(4)},
    {"openurl", draw_m_openurl, MRB_ARGS_OPT(1)},
    {"simulate_render_targets_reset", draw_m_simulate_render_targets_reset, MRB_ARGS_NONE()},
    {"simulate_render_device_reset", draw_m_simulate_render_device_reset, MRB_ARGS_NONE()},
};

} // namespace

int draw_natives_register(struct mrb_state *mrb, struct RClass *ffi_draw,
                          struct render_context *ctx)
{
    // The context is stored before the methods exist, so every native sees it. The function
    // returns 1 in every case.
    g_draw.ctx = ctx;
    ruby_define_methods(mrb, ffi_draw, g_methods, SDL_arraysize(g_methods), 0);
    return 1;
}
