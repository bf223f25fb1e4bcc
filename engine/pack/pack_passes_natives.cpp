// The frame: cmd_render_passes with one header per render pass, the pass's
// collections and its end marker, and the screenshots that follow.
#include "pack/pack_internal.h"
#include "ruby/ruby_glue.h"
#include "pack/stream_ruby.h"

#include <mruby/array.h>
#include <mruby/class.h>

namespace
{

// Every script call in this file goes through here with a null final argument, and gives back
// whatever the runtime or pass method returned.
mrb_value call(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc = 0,
               const mrb_value *argv = nullptr)
{
    return ruby_call_reported(mrb, recv, name, argc, argv, nullptr);
}

// The pass header after its background: target name, size, transient and
// clear flags.
void pack_pass_header(mrb_state *mrb, threadstream *scene, const pack_frame *frame, mrb_value pass,
                      int32_t rgba[4], int letterbox)
{
    const pack_symbols &s = g_pack.sym;
    mrb_value target = call(mrb, frame->runtime, s.target, 1, &pass);
    mrb_value transient = call(mrb, frame->runtime, s.render_transient, 1, &pass);
    mrb_value width = call(mrb, frame->runtime, s.render_width, 1, &pass);
    mrb_value height = call(mrb, frame->runtime, s.render_height, 1, &pass);
    mrb_value color = call(mrb, pass, s.background_color);
    mrb_value clear = call(mrb, pass, s.clear_before_render);
    // Only the first four entries of an Array colour are read. An entry past the end reaches
    // threadstream_ruby_to_int as nil. A colour that is not an Array leaves rgba as the caller set
    // it: zeros from pack_render_passes.
    for (int c = 0; c < 4 && mrb_array_p(color); c++) {
        rgba[c] = threadstream_ruby_to_int(mrb_ary_entry(color, c), 0);
    }
    // With letterbox, the header colour is opaque black, while rgba keeps the pass's own colour
    // for the canvas rect the caller draws next.
    if (letterbox) {
        // The bars outside the canvas stay black.
        threadstream_pack_int(scene, 0);
        threadstream_pack_int(scene, 0);
        threadstream_pack_int(scene, 0);
        threadstream_pack_int(scene, 255);
    } else {
        for (int c = 0; c < 4; c++) {
            threadstream_pack_int(scene, rgba[c]);
        }
    }
    // A target that is neither a String nor a Symbol, such as nil, is written as the int -1 where
    // a name would go.
    if (mrb_string_p(target)) {
        threadstream_pack_ruby_string(scene, target);
    } else if (mrb_symbol_p(target)) {
        mrb_int n = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(target), &n);
        threadstream_pack_buffer(scene, name ? name : "", name ? (size_t)n : 0);
    } else {
        threadstream_pack_int(scene, -1);
    }
    threadstream_pack_int(scene, threadstream_ruby_to_int(width, 0));
    threadstream_pack_int(scene, threadstream_ruby_to_int(height, 0));
    threadstream_pack_int(scene, mrb_test(transient) ? 1 : 0);
    threadstream_pack_int(scene, mrb_test(clear) ? 1 : 0);
}

} // namespace

void pack_render_passes(mrb_state *mrb, const struct pack_frame *frame)
{
    threadstream *scene = pack_target();
    if (!mrb || !frame || !scene) {
        return;
    }
    const pack_symbols &s = g_pack.sym;
    // The outer arena mark is restored on both exits, which also drops the protection of passes
    // taken below.
    const int ai = mrb_gc_arena_save(mrb);
    call(mrb, frame->runtime, s.pixel_arrays);
    mrb_value passes = call(mrb, frame->runtime, s.passes);
    if (!mrb_array_p(passes)) {
        // Without passes there is nothing to frame.
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    // Kept alive while the walk calls back into scripts.
    mrb_gc_protect(mrb, passes);
    const mrb_int count = RARRAY_LEN(passes);
    threadstream_pack_int(scene, cmd_render_passes);
    threadstream_pack_int(scene, (int32_t)count);
    // The header so far is command, pass count, then this screenshot flag.
    const int screenshot = mrb_test(call(mrb, frame->runtime, s.take_screenshot)) ? 1 : 0;
    threadstream_pack_int(scene, screenshot);
    // The native walk runs only when the runtime lacks a primitives method; otherwise the runtime
    // packs each pass's contents itself.
    const int walk_natively = !mrb_respond_to(mrb, frame->runtime, s.primitives);
    // This must run before any element is packed: it sets the texture tier and resets the
    // per-frame exception count.
    pack_begin_frame(frame->texture_tier);
    const struct pack_walk walk = {frame->runtime, frame->draw, frame->production};
    for (mrb_int i = 0; i < count; i++) {
        const int pass_ai = mrb_gc_arena_save(mrb);
        mrb_value pass = mrb_ary_entry(passes, i);
        // Letterbox needs both the frame's flag and a pass that is a top-level outputs object.
        const int letterbox = frame->letterbox && g_pack.top_level_outputs &&
                              mrb_obj_is_kind_of(mrb, pass, g_pack.top_level_outputs);
        int32_t rgba[4] = {0, 0, 0, 0};
        pack_pass_header(mrb, scene, frame, pass, rgba, letterbox);
        if (letterbox) {
            // The pass's own background over the logical canvas.
            const int32_t w = frame->logical_w, h = frame->logical_h;
            // On a centred grid the rect starts at minus half the canvas; w=1280, h=720 gives
            // x=-640, y=-360, and an odd w=1281 still gives -640 through integer division.
            const float x = frame->centred_grid ? (float)-(w / 2) : 0.0f;
            const float y = frame->centred_grid ? (float)-(h / 2) : 0.0f;
            // The canvas rect is always opaque, whatever alpha the background had.
            pack_rect_record(scene, prim_solid, x, y, (float)w, (float)h, rgba[0], rgba[1], rgba[2],
                             255, 1, 0.0f, 0.0f);
        }
        if (!walk_natively) {
            call(mrb, frame->runtime, s.primitives, 1, &pass);
        } else {
            pack_pass_collections(mrb, &walk, pass);
        }
        // Both routes end the pass with the same marker.
        threadstream_pack_int(scene, prim_end_pass);
        // Restoring per pass frees that pass's temporaries, so a long pass list does not grow the
        // arena.
        mrb_gc_arena_restore(mrb, pass_ai);
    }
    // Screenshots are drawn only when requested and the runtime answers draw_screenshots.
    if (screenshot && mrb_respond_to(mrb, frame->runtime, s.draw_screenshots)) {
        call(mrb, frame->runtime, s.draw_screenshots);
    }
    mrb_gc_arena_restore(mrb, ai);
}
