// The records: each packer applies the defaults and the alpha rule, resolves
// the texture path and writes its whole record after one growth check, so a
// record is either complete or absent.
#include "pack/pack_internal.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

const int pack_triangle_order[PACK_TRIANGLE_ATTRS] = {
    PACK_X,         PACK_Y,         PACK_X2,
    PACK_Y2,        PACK_X3,        PACK_Y3,
    PACK_R,         PACK_G,         PACK_B,
    PACK_A,         PACK_PATH,      PACK_SOURCE_X,
    PACK_SOURCE_Y,  PACK_SOURCE_X2, PACK_SOURCE_Y2,
    PACK_SOURCE_X3, PACK_SOURCE_Y3, PACK_BLENDMODE_ENUM,
    PACK_R2,        PACK_G2,        PACK_B2,
    PACK_A2,        PACK_R3,        PACK_G3,
    PACK_B3,        PACK_A3,
};

namespace
{

// Borrowed bytes and length of the texture name a record carries, plus the scale written beside
// it. The bytes belong to the String, the atlas or a literal and are not owned here, so they are
// written into the record before the script can change the value.
struct resolved_path {
    const char *bytes;
    size_t n;
    // 100 for every path not taken from the atlas; an atlas path takes the atlas's scale_enum for
    // the tier.
    int32_t scale;
};

// A String (or its atlas variant for the tier), a Symbol's name, or "pixel".
resolved_path resolve_path(mrb_state *mrb, mrb_value path, const pack_atlas_value *atlas,
                           int32_t tier)
{
    if (mrb_string_p(path)) {
        // A negative level means the tier has no atlas slot, so the String's own bytes are used.
        const int level = renderstream_tier_index(tier);
        // All four must hold: an atlas, one that was found, a tier that maps to a level, and a
        // texture at that level. If any fails, the code falls back on the String.
        if (atlas && atlas->found && level >= 0 && atlas->texture[level]) {
            return {atlas->texture[level], strlen(atlas->texture[level]), atlas->scale_enum[level]};
        }
        size_t n = (size_t)RSTRING_LEN(path);
        // A longer String is truncated to PACK_TEXT_MAX, not rejected.
        return {RSTRING_PTR(path), n < PACK_TEXT_MAX ? n : PACK_TEXT_MAX, 100};
    }
    if (mrb_symbol_p(path)) {
        mrb_int n = 0;
        // A Symbol's name is taken at its full length, without the PACK_TEXT_MAX cut that Strings
        // get.
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(path), &n);
        if (name) {
            return {name, (size_t)n, 100};
        }
    }
    // nil, numbers, other objects and a Symbol whose name lookup fails all become "pixel".
    return {"pixel", 5, 100};
}

int32_t scale_quality(void)
{
    // With no scale_quality setting bound, sprites default to 0.
    return g_pack.settings.scale_quality ? *g_pack.settings.scale_quality : 0;
}

// Text of a String value (cut at PACK_TEXT_MAX), or null for anything else.
const char *string_bytes(mrb_value v, size_t *n)
{
    // *n is set on both paths, so callers can pass the pair straight to a buffer write. A null
    // pointer with length 0 is what the packers write for an absent string.
    if (!mrb_string_p(v)) {
        *n = 0;
        return nullptr;
    }
    const size_t len = (size_t)RSTRING_LEN(v);
    *n = len < PACK_TEXT_MAX ? len : PACK_TEXT_MAX;
    return RSTRING_PTR(v);
}

// A label anchor's presence flag: 0 for nil and for a Float no record carries.
int32_t anchor_given(mrb_value v)
{
    if (mrb_nil_p(v)) {
        return 0;
    }
    // The value is checked after the cast to float, not as a double. 1e300 is finite as a double
    // but infinite as a float, so it also counts as absent, in line with pack_float's fallback for
    // values beyond single precision.
    return mrb_float_p(v) && !isfinite((float)mrb_float(v)) ? 0 : 1;
}

// Solids and borders share their layout.
void pack_rect(threadstream *s, int32_t kind, const mrb_value *v, int with_anchors)
{
    int32_t a;
    // The alpha check comes before any bytes are reserved, so a rejected rect leaves the stream
    // untouched. A stream already in error gets nothing more.
    if (!s || s->error || !pack_alpha(v[PACK_A], &a)) {
        return;
    }
    // Colour channels default to 0 and blend mode to 1. Borders pass with_anchors 0 and get both
    // anchors as 0, whatever the values hold.
    pack_rect_record(s, kind, pack_float(v[PACK_X], 0.0f), pack_float(v[PACK_Y], 0.0f),
                     pack_float(v[PACK_W], 0.0f), pack_float(v[PACK_H], 0.0f),
                     pack_int(v[PACK_R], 0), pack_int(v[PACK_G], 0), pack_int(v[PACK_B], 0), a,
                     pack_int(v[PACK_BLENDMODE_ENUM], 1),
                     with_anchors ? pack_float(v[PACK_ANCHOR_X], 0.0f) : 0.0f,
                     with_anchors ? pack_float(v[PACK_ANCHOR_Y], 0.0f) : 0.0f);
}

void pack_line_record(threadstream *s, float x, float y, float x2, float y2, const mrb_value *v,
                      int32_t a)
{
    pack_writer w;
    // 11 items of 4 bytes: kind, x, y, a zero, x2, y2, r, g, b, a and blend. The reservation must
    // match the eleven puts that follow.
    if (!pack_writer_begin(&w, s, 11 * 4)) {
        return;
    }
    pack_put_int(&w, prim_line);
    pack_put_float(&w, x);
    pack_put_float(&w, y);
    pack_put_int(&w, 0);
    pack_put_float(&w, x2);
    pack_put_float(&w, y2);
    pack_put_int(&w, pack_int(v[PACK_R], 0));
    pack_put_int(&w, pack_int(v[PACK_G], 0));
    pack_put_int(&w, pack_int(v[PACK_B], 0));
    pack_put_int(&w, a);
    pack_put_int(&w, pack_int(v[PACK_BLENDMODE_ENUM], 1));
    pack_writer_end(&w, s);
}

// The triangle record with its path resolved and the first vertex's missing
// colour channels at colour_default.
void pack_triangle_record(threadstream *s, const mrb_value *v, const resolved_path &path,
                          int32_t colour_default)
{
    int32_t a;
    // This is checked before the colour table and the reservation, so a rejected triangle writes
    // nothing.
    if (!pack_alpha(v[PACK_A], &a)) {
        return;
    }
    // Each vertex's colour falls back on the one before it.
    int32_t c[3][4];
    static const int first[4] = {PACK_R, PACK_G, PACK_B, PACK_A};
    static const int second[4] = {PACK_R2, PACK_G2, PACK_B2, PACK_A2};
    static const int third[4] = {PACK_R3, PACK_G3, PACK_B3, PACK_A3};
    for (int j = 0; j < 3; j++) {
        // Only vertex one's r, g and b take colour_default; its alpha is the a already checked.
        c[0][j] = pack_int(v[first[j]], colour_default);
    }
    c[0][3] = a;
    for (int j = 0; j < 4; j++) {
        // Each channel chains forward. With r = 10 and r2, r3 nil, all three vertices get 10. With
        // r2 = 40 and r3 nil, vertex three gets 40.
        c[1][j] = pack_int(v[second[j]], c[0][j]);
        c[2][j] = pack_int(v[third[j]], c[1][j]);
    }
    pack_writer w;
    // 30 items of 4 bytes plus the path: kind (1), three vertices of x, y and a zero (9), vertex
    // one's colour (4), six source coordinates (6), blend (1), scale (1), and the colours of
    // vertices two and three (8).
    if (!pack_writer_begin(&w, s, 30 * 4 + pack_buffer_size(path.n))) {
        return;
    }
    pack_put_int(&w, prim_triangle);
    static const int points[6] = {PACK_X, PACK_Y, PACK_X2, PACK_Y2, PACK_X3, PACK_Y3};
    for (int p = 0; p < 3; p++) {
        pack_put_float(&w, pack_float(v[points[2 * p]], 0.0f));
        pack_put_float(&w, pack_float(v[points[2 * p + 1]], 0.0f));
        pack_put_int(&w, 0);
    }
    // Vertex one's colour comes before the path; the other two vertices' colours come last, after
    // blend and scale.
    for (int j = 0; j < 4; j++) {
        pack_put_int(&w, c[0][j]);
    }
    pack_put_buffer(&w, path.bytes, path.n);
    static const int sources[6] = {PACK_SOURCE_X,  PACK_SOURCE_Y,  PACK_SOURCE_X2,
                                   PACK_SOURCE_Y2, PACK_SOURCE_X3, PACK_SOURCE_Y3};
    for (int i = 0; i < 6; i++) {
        pack_put_float(&w, pack_float(v[sources[i]], 0.0f));
    }
    pack_put_int(&w, pack_int(v[PACK_BLENDMODE_ENUM], 1));
    pack_put_int(&w, path.scale);
    for (int p = 1; p < 3; p++) {
        for (int j = 0; j < 4; j++) {
            pack_put_int(&w, c[p][j]);
        }
    }
    pack_writer_end(&w, s);
}

} // namespace

void threadstream_pack_sprite(threadstream *s, const pack_atlas_value *atlas, int32_t tier,
                              mrb_state *mrb, const mrb_value *v)
{
    int32_t a;
    // With a rejected alpha or a stream in error, there is no record and no path resolution.
    if (!s || s->error || !pack_alpha(v[PACK_A], &a)) {
        return;
    }
    const resolved_path path = resolve_path(mrb, v[PACK_PATH], atlas, tier);
    pack_writer w;
    // Thirty 4-byte items plus the path buffer: kind, then 29 fields ending with scale quality.
    if (!pack_writer_begin(&w, s, 30 * 4 + pack_buffer_size(path.n))) {
        return;
    }
    pack_put_int(&w, prim_sprite);
    pack_put_buffer(&w, path.bytes, path.n);
    pack_put_float(&w, pack_float(v[PACK_X], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_Y], 0.0f));
    pack_put_int(&w, 0);
    pack_put_float(&w, pack_float(v[PACK_W], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_H], 0.0f));
    // Two zero slots sit between the size and the angle.
    pack_put_int(&w, 0);
    pack_put_int(&w, 0);
    pack_put_float(&w, pack_float(v[PACK_ANGLE], 0.0f));
    // Sprite colour channels default to 255, while rects and lines default to 0.
    pack_put_int(&w, pack_int(v[PACK_R], 255));
    pack_put_int(&w, pack_int(v[PACK_G], 255));
    pack_put_int(&w, pack_int(v[PACK_B], 255));
    pack_put_int(&w, a);
    pack_put_float(&w, pack_float(v[PACK_TILE_X], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_TILE_Y], 0.0f));
    // Tile and source sizes default to -1, which keeps an absent size apart from an explicit 0.
    pack_put_float(&w, pack_float(v[PACK_TILE_W], -1.0f));
    pack_put_float(&w, pack_float(v[PACK_TILE_H], -1.0f));
    pack_put_float(&w, pack_float(v[PACK_SOURCE_X], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_SOURCE_Y], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_SOURCE_W], -1.0f));
    pack_put_float(&w, pack_float(v[PACK_SOURCE_H], -1.0f));
    // Any truthy value flips the sprite; only nil and false give 0.
    pack_put_int(&w, mrb_test(v[PACK_FLIP_HORIZONTALLY]) ? 1 : 0);
    pack_put_int(&w, mrb_test(v[PACK_FLIP_VERTICALLY]) ? 1 : 0);
    // Rotation anchors default to 0.5, while the placement anchors further down default to 0.
    pack_put_float(&w, pack_float(v[PACK_ANGLE_ANCHOR_X], 0.5f));
    pack_put_float(&w, pack_float(v[PACK_ANGLE_ANCHOR_Y], 0.5f));
    pack_put_int(&w, pack_int(v[PACK_BLENDMODE_ENUM], 1));
    pack_put_int(&w, path.scale);
    pack_put_float(&w, pack_float(v[PACK_ANCHOR_X], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_ANCHOR_Y], 0.0f));
    // An explicit scale_quality_enum wins; otherwise the setting's value is used, or 0 when none
    // is bound.
    pack_put_int(&w, pack_int(v[PACK_SCALE_QUALITY_ENUM], scale_quality()));
    pack_writer_end(&w, s);
}

void threadstream_pack_triangle(threadstream *s, const pack_atlas_value *atlas, int32_t tier,
                                mrb_state *mrb, const mrb_value *v)
{
    if (!s || s->error) {
        return;
    }
    // Colour default 255 with the atlas lookup. The values variant below uses neither of these for
    // paths that are not Strings.
    pack_triangle_record(s, v, resolve_path(mrb, v[PACK_PATH], atlas, tier), 255);
}

void threadstream_pack_triangle_values(threadstream *s, const mrb_value *v)
{
    if (!s || s->error) {
        return;
    }
    const mrb_value path = v[PACK_PATH];
    // Unlike resolve_path, a Symbol path is ignored here. Anything but a String packs "pixel", and
    // the atlas is never consulted.
    resolved_path resolved = {"pixel", 5, 100};
    int32_t colour_default = 0;
    // A String path raises the default of vertex one's missing channels to 255. Without one they
    // are 0: a nil path with nil r gives r = 0 on all three vertices.
    if (mrb_string_p(path)) {
        resolved.bytes = string_bytes(path, &resolved.n);
        colour_default = 255;
    }
    pack_triangle_record(s, v, resolved, colour_default);
}

const int pack_label_positions[PACK_LABEL_POSITION_COUNT] = {PACK_X,
                                                             PACK_Y,
                                                             PACK_TEXT,
                                                             PACK_SIZE_ENUM,
                                                             PACK_ALIGNMENT_ENUM,
                                                             PACK_R,
                                                             PACK_G,
                                                             PACK_B,
                                                             PACK_A,
                                                             PACK_FONT,
                                                             PACK_VERTICAL_ALIGNMENT_ENUM,
                                                             PACK_BLENDMODE_ENUM,
                                                             PACK_SIZE_PX,
                                                             PACK_ANCHOR_X,
                                                             PACK_ANCHOR_Y};

void thread_stream_pack_label(threadstream *s, mrb_state *mrb, const mrb_value *v)
{
    (void)mrb;
    int32_t a;
    if (!s || s->error || !pack_alpha(v[PACK_A], &a)) {
        return;
    }
    size_t text_n, font_n;
    const char *text = string_bytes(v[PACK_TEXT], &text_n);
    const char *font = string_bytes(v[PACK_FONT], &font_n);
    // 17 items of 4 bytes plus both texts: kind, x, y, z, size, alignment, r, g, b, a, vertical
    // alignment, blend, size_px and two flag/value pairs. An absent text reserves 4 bytes for the
    // null buffer written below.
    const size_t size =
        17 * 4 + (text ? pack_buffer_size(text_n) : 4) + (font ? pack_buffer_size(font_n) : 4);
    pack_writer w;
    if (!pack_writer_begin(&w, s, size)) {
        return;
    }
    pack_put_int(&w, prim_label);
    pack_put_float(&w, pack_float(v[PACK_X], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_Y], 0.0f));
    pack_put_float(&w, pack_float(v[PACK_Z], 0.0f));
    pack_put_buffer(&w, text, text_n);
    pack_put_buffer(&w, font, font_n);
    // The size is written as a float, so a fractional size value keeps its fraction.
    pack_put_float(&w, pack_float(v[PACK_SIZE_ENUM], 0.0f));
    pack_put_int(&w, pack_int(v[PACK_ALIGNMENT_ENUM], 0));
    pack_put_int(&w, pack_int(v[PACK_R], 0));
    pack_put_int(&w, pack_int(v[PACK_G], 0));
    pack_put_int(&w, pack_int(v[PACK_B], 0));
    pack_put_int(&w, a);
    // Vertical alignment defaults to 2, while alignment defaults to 0.
    pack_put_int(&w, pack_int(v[PACK_VERTICAL_ALIGNMENT_ENUM], 2));
    pack_put_int(&w, pack_int(v[PACK_BLENDMODE_ENUM], 1));
    // -1 when no pixel size is given.
    pack_put_float(&w, pack_float(v[PACK_SIZE_PX], -1.0f));
    // The presence flags let the executor tell an anchor of 0 from none; a
    // non-finite anchor counts as none.
    pack_put_int(&w, anchor_given(v[PACK_ANCHOR_X]));
    pack_put_float(&w, pack_float(v[PACK_ANCHOR_X], 0.0f));
    pack_put_int(&w, anchor_given(v[PACK_ANCHOR_Y]));
    pack_put_float(&w, pack_float(v[PACK_ANCHOR_Y], 0.0f));
    pack_writer_end(&w, s);
}

void threadstream_pack_line(threadstream *s, mrb_state *mrb, const mrb_value *v)
{
    (void)mrb;
    if (!s || s->error) {
        return;
    }
    // Alpha defaults to 255 when absent and is never checked here. The values variant below uses
    // pack_alpha instead.
    const float x = pack_float(v[PACK_X], 0.0f);
    const float y = pack_float(v[PACK_Y], 0.0f);
    // With x 10, y 20, w 5 and h nil, the end point is (15, 20).
    if (mrb_nil_p(v[PACK_Y2])) {
        // Without y2 the end point comes from the size, whatever x2 holds.
        pack_line_record(s, x, y, x + pack_float(v[PACK_W], 0.0f), y + pack_float(v[PACK_H], 0.0f),
                         v, pack_int(v[PACK_A], 255));
        return;
    }
    // Lines have no alpha rule: a line of alpha 0 is still packed.
    pack_line_record(s, x, y, pack_float(v[PACK_X2], 0.0f), pack_float(v[PACK_Y2], 0.0f), v,
                     pack_int(v[PACK_A], 255));
}

void threadstream_pack_line_values(threadstream *s, const mrb_value *v)
{
    int32_t a;
    // Alpha goes through pack_alpha here, so a rejected alpha drops the line, unlike
    // threadstream_pack_line.
    if (!s || s->error || !pack_alpha(v[PACK_A], &a)) {
        return;
    }
    const float x = pack_float(v[PACK_X], 0.0f);
    const float y = pack_float(v[PACK_Y], 0.0f);
    if (mrb_nil_p(v[PACK_Y2])) {
        // Without y2 the line is a single point at (x, y); w and h are not read.
        pack_line_record(s, x, y, x, y, v, a);
        return;
    }
    pack_line_record(s, x, y, pack_float(v[PACK_X2], 0.0f), pack_float(v[PACK_Y2], 0.0f), v, a);
}

void threadstream_pack_rect_values(threadstream *s, int32_t kind, const mrb_value *v)
{
    // Rects packed from values keep their anchors, as solids do.
    pack_rect(s, kind, v, 1);
}

void threadstream_pack_border(threadstream *s, mrb_state *mrb, const mrb_value *v)
{
    (void)mrb;
    // Borders are packed without anchors, so both are written as 0.
    pack_rect(s, prim_border, v, 0);
}

void threadstream_pack_solid(threadstream *s, mrb_state *mrb, const mrb_value *v)
{
    (void)mrb;
    pack_rect(s, prim_solid, v, 1);
}

void pack_rect_record(threadstream *s, int32_t kind, float x, float y, float w, float h, int32_t r,
                      int32_t g, int32_t b, int32_t a, int32_t blend, float anchor_x,
                      float anchor_y)
{
    pack_writer wr;
    // 13 items: kind, x, y, a zero, w, h, r, g, b, a, blend, anchor_x and anchor_y. Callers pass
    // values already coerced; nothing is checked here.
    if (!pack_writer_begin(&wr, s, 13 * 4)) {
        return;
    }
    pack_put_int(&wr, kind);
    pack_put_float(&wr, x);
    pack_put_float(&wr, y);
    pack_put_int(&wr, 0);
    pack_put_float(&wr, w);
    pack_put_float(&wr, h);
    pack_put_int(&wr, r);
    pack_put_int(&wr, g);
    pack_put_int(&wr, b);
    pack_put_int(&wr, a);
    pack_put_int(&wr, blend);
    pack_put_float(&wr, anchor_x);
    pack_put_float(&wr, anchor_y);
    pack_writer_end(&wr, s);
}

void threadstream_pack_pixels(threadstream *s, const char *name, size_t length, int32_t w,
                              int32_t h, const uint32_t *pixels)
{
    // A zero or negative size, or a null pixel array, writes nothing.
    if (!s || s->error || w <= 0 || h <= 0 || !pixels) {
        return;
    }
    // The product is taken in 64 bits, so large sizes cannot overflow. 32768 x 32768 x 4 is
    // 4294967296, above the cap, so nothing is written; 16384 x 16384 x 4 is 1073741824 and
    // passes.
    const uint64_t bytes = (uint64_t)w * (uint64_t)h * 4u;
    if (bytes > 0x7FFFFFF0u) {
        return;
    }
    // Written as five separate items, not as one reserved record.
    threadstream_pack_int(s, cmd_upload_pixels);
    threadstream_pack_buffer(s, name, length);
    threadstream_pack_int(s, w);
    threadstream_pack_int(s, h);
    threadstream_pack_buffer(s, pixels, (size_t)bytes);
}

void orv_upload_pixel_array(const char *name, int w, int h, const uint32_t *pixels)
{
    // A null name is packed with length 0. The record goes to the stream pack_scene returns.
    threadstream_pack_pixels(pack_scene(), name, name ? strlen(name) : 0, w, h, pixels);
}

void threadstream_pack_a11ys(threadstream *s, mrb_state *mrb, mrb_value list)
{
    if (!s || s->error) {
        return;
    }
    // A list that is not an array still writes the command and a count of 0.
    const mrb_int n = mrb_array_p(list) ? RARRAY_LEN(list) : 0;
    threadstream_pack_int(s, cmd_accessibility);
    threadstream_pack_int(s, (int32_t)n);
    const mrb_sym keys[8] = {g_pack.sym.a11y_id,      g_pack.sym.a11y_text,
                             g_pack.sym.a11y_trait,   g_pack.sym.a11y_notification_target,
                             g_pack.sym.attr[PACK_X], g_pack.sym.attr[PACK_Y],
                             g_pack.sym.attr[PACK_W], g_pack.sym.attr[PACK_H]};
    // Every element gets a record, so the count always matches what follows.
    for (mrb_int i = 0; i < n && i < RARRAY_LEN(list); i++) {
        // An element that is not a Hash gets eight nils: four null buffers and four zero floats.
        const mrb_value e = RARRAY_PTR(list)[i];
        const int is_hash = mrb_hash_p(e);
        mrb_value v[8];
        for (int k = 0; k < 8; k++) {
            // fetch, not get: a default proc would run script code.
            v[k] = is_hash ? mrb_hash_fetch(mrb, e, mrb_symbol_value(keys[k]), mrb_nil_value())
                           : mrb_nil_value();
        }
        // id, text, trait and notification target: the bytes of a String, cut at PACK_TEXT_MAX, or
        // the null buffer for anything else.
        for (int k = 0; k < 4; k++) {
            size_t len;
            const char *bytes = string_bytes(v[k], &len);
            threadstream_pack_buffer(s, bytes, len);
        }
        for (int k = 4; k < 8; k++) {
            // x, y, w and h; 0 when missing or not numeric.
            threadstream_pack_float(s, pack_float(v[k], 0.0f));
        }
    }
}
