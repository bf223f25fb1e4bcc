// The scene executor: reads one scene's commands in order, applies window,
// cursor and configuration commands, draws each render pass into its target
// (window, named render target or the screenshot texture), captures
// screenshots and paints the HD letterbox bars.
#include "render/render_internal.h"
#include "render/scene_exec.h"

#include "config/config.h"
#include "janitor/janitor.h"
#include "log/log.h"
#include "util/util.h"

#include <math.h>
#include <string.h>

namespace
{

// Opaque fills at least this many output pixels wide are drawn unblended
// (measured on the software renderer: unblended is faster from about 192
// pixels, three to five times slower at 32).
constexpr float unblended_fill_min_w = 256.0f;

// Converts a game rectangle, with y growing upward from the current origin, to output pixels with
// y growing downward. Example: with k=2, origin (0, top 720), no offset and x=10, y=20, w=30,
// h=40, the result is x=20, y=2*(720-20-40)=1320, w=60, h=80. Until the context is ready, it
// returns an empty rect at 0,0.
SDL_FRect map_rect(const struct exec_state *e, float x, float y, float w, float h)
{
    SDL_FRect r = {0, 0, 0, 0};
    if (!e->ready) {
        return r;
    }
    const struct render_context *ctx = e->ctx;
    const float k = e->k;
    // A negative width places x at the right edge, so the left edge is x+w. A positive height
    // extends upward from y, so the screen top is origin_top-y-h.
    r.x = k * (x + (float)ctx->current_origin_x + (w < 0 ? w : 0.0f)) + (float)e->dx;
    r.y = k * ((float)ctx->current_origin_top - y - (h > 0 ? h : 0.0f)) + (float)e->dy;
    r.w = k * SDL_fabsf(w);
    r.h = k * SDL_fabsf(h);
    return r;
}

// Uses the same mapping as map_rect for a single point. Example: k=2, origin x 0, top 720, offset
// (0,0) and point (10,20) give (20, 1400).
SDL_FPoint map_point(const struct exec_state *e, float x, float y)
{
    SDL_FPoint p = {0, 0};
    if (!e->ready) {
        return p;
    }
    p.x = e->k * (x + (float)e->ctx->current_origin_x) + (float)e->dx;
    p.y = e->k * ((float)e->ctx->current_origin_top - y) + (float)e->dy;
    return p;
}

// Makes tex (null: the window) the current target, with the origin a pass of
// render size rw x rh starts from.
void set_target(struct exec_state *e, SDL_Texture *tex, int rw, int rh)
{
    struct render_context *ctx = e->ctx;
    // When the target is unchanged, the origin stays as the last switch set it.
    if (tex == ctx->current_target) {
        return;
    }
    // On failure, current_target and the origin keep their previous values, so the pass draws into
    // the old target. The static counter limits how often this call site logs.
    if (SDL_SetRenderTarget(ctx->renderer, tex) != 0) {
        static int failures = 0;
        log_limited(&failures, "Render", LOG_ERROR, "Couldn't switch the render target: %s",
                    SDL_GetError());
        return;
    }
    ctx->current_target = tex;
    // A centred grid puts the origin at the middle of the pass: 1280x720 gives (640, 360).
    // Otherwise x comes from grid_origin_x and the top is the pass height, so y=0 is the bottom
    // row.
    if (SDL_AtomicGet(&ctx->shared.centered_grid)) {
        ctx->current_origin_x = rw / 2;
        ctx->current_origin_top = rh / 2;
    } else {
        ctx->current_origin_x = SDL_AtomicGet(&ctx->grid_origin_x);
        ctx->current_origin_top = rh;
    }
}

// Applies set_target's origin rule with the logical canvas size in place of a pass size. It does
// nothing when the window is already current.
void back_to_window(struct exec_state *e)
{
    struct render_context *ctx = e->ctx;
    if (!ctx->current_target) {
        return;
    }
    if (SDL_SetRenderTarget(ctx->renderer, nullptr) != 0) {
        static int failures = 0;
        log_limited(&failures, "Render", LOG_ERROR, "Couldn't go back to the window: %s",
                    SDL_GetError());
        return;
    }
    ctx->current_target = nullptr;
    ctx->current_origin_x = SDL_AtomicGet(&ctx->grid_origin_x);
    ctx->current_origin_top =
        SDL_AtomicGet(&ctx->shared.centered_grid) ? e->sizes.logical_h / 2 : e->sizes.logical_h;
}

// ---- Primitives ----------------------------------------------------------------

void draw_rect(struct exec_state *e, int outline)
{
    // Every field is read before the draw check, so a skipped record still advances the stream by
    // its full length. Otherwise the next record would be read from the middle of this one. The
    // other primitives follow the same order.
    const float x = rd_float(e), y = rd_float(e);
    rd_int(e); // z
    const float w = rd_float(e), h = rd_float(e);
    const int32_t r = rd_int(e), g = rd_int(e), b = rd_int(e), a = rd_int(e);
    const int32_t blend = rd_int(e);
    const float anchor_x = rd_float(e), anchor_y = rd_float(e);
    if (!e->draw || e->s->error) {
        return;
    }
    SDL_FRect rect = map_rect(e, x, y, w, h);
    // The anchors move the rect by fractions of its mapped size: left by anchor_x*w and down by
    // anchor_y*h. With 0.5 and 0.5 the rect is centred on (x, y), because its top started at y+h.
    rect.x -= anchor_x * rect.w;
    rect.y += anchor_y * rect.h;
    if (!drawable_rect(&rect)) {
        return;
    }
    SDL_Renderer *renderer = e->ctx->renderer;
    SDL_SetRenderDrawColor(renderer, clamp8(r), clamp8(g), clamp8(b), clamp8(a));
    SDL_BlendMode mode = render_blend_mode(blend);
    // The test uses the clamped alpha and the width in output pixels, after scaling by k. Outlines
    // keep their blend mode.
    if (mode == SDL_BLENDMODE_BLEND && clamp8(a) == 255 && !outline &&
        rect.w >= unblended_fill_min_w) {
        // Opaque: blending gives the colour itself, alpha included. A wide
        // fill is then cheaper unblended (the software renderer blended a
        // window-sized background in 3.5 ms a frame); a narrow one is not
        // (its plain fill costs more per row than blending there).
        mode = SDL_BLENDMODE_NONE;
    }
    SDL_SetRenderDrawBlendMode(renderer, mode);
    if (outline) {
        SDL_RenderDrawRectF(renderer, &rect);
    } else {
        SDL_RenderFillRectF(renderer, &rect);
    }
}

void draw_line(struct exec_state *e)
{
    const float x = rd_float(e), y = rd_float(e);
    rd_int(e); // z
    const float x2 = rd_float(e), y2 = rd_float(e);
    const int32_t r = rd_int(e), g = rd_int(e), b = rd_int(e), a = rd_int(e);
    const int32_t blend = rd_int(e);
    if (!e->draw || e->s->error) {
        return;
    }
    // Both endpoints must be drawable. SDL_RenderDrawLine then truncates them to whole pixels.
    const SDL_FPoint p = map_point(e, x, y), q = map_point(e, x2, y2);
    if (!drawable_point(p) || !drawable_point(q)) {
        return;
    }
    SDL_Renderer *renderer = e->ctx->renderer;
    SDL_SetRenderDrawColor(renderer, clamp8(r), clamp8(g), clamp8(b), clamp8(a));
    SDL_SetRenderDrawBlendMode(renderer, render_blend_mode(blend));
    SDL_RenderDrawLine(renderer, (int)p.x, (int)p.y, (int)q.x, (int)q.y);
}

// Render targets were created at their own scale, so their pixels per canvas unit come from
// creation_scale. Other textures use render_texture_factor.
float texture_factor_of(const struct texture_lookup *t, int texture_scale, float k)
{
    return t->target ? t->creation_scale : render_texture_factor(texture_scale, k);
}

// Quality 2 maps to best, 1 to linear, and any other value to nearest.
SDL_ScaleMode scale_mode_of(int quality)
{
    return quality == 2   ? SDL_ScaleModeBest
           : quality == 1 ? SDL_ScaleModeLinear
                          : SDL_ScaleModeNearest;
}

void draw_sprite(struct exec_state *e)
{
    const char *path = rd_string(e);
    const float x = rd_float(e), y = rd_float(e);
    rd_int(e); // z
    const float w = rd_float(e), h = rd_float(e);
    rd_int(e);
    rd_int(e);
    const float angle = rd_float(e);
    const int32_t r = rd_int(e), g = rd_int(e), b = rd_int(e), a = rd_int(e);
    const float tile_x = rd_float(e), tile_y = rd_float(e);
    const float tile_w = rd_float(e), tile_h = rd_float(e);
    const float source_x = rd_float(e), source_y = rd_float(e);
    const float source_w = rd_float(e), source_h = rd_float(e);
    const int32_t flip_h = rd_int(e), flip_v = rd_int(e);
    const float angle_anchor_x = rd_float(e), angle_anchor_y = rd_float(e);
    const int32_t blend = rd_int(e);
    const int32_t texture_scale = rd_int(e);
    const float anchor_x = rd_float(e), anchor_y = rd_float(e);
    const int32_t quality = rd_int(e);
    if (!e->draw || e->s->error) {
        return;
    }

    struct render_context *ctx = e->ctx;
    SDL_FRect dst = map_rect(e, x, y, w, h);
    struct texture_lookup t;
    lookup_texture(&t, ctx, path);
    if (!t.texture || t.w <= 0 || t.h <= 0) {
        return;
    }
    const float f = texture_factor_of(&t, texture_scale, e->k);
    // The scale mode is set on the texture only when the record asks for something other than the
    // game's default quality.
    if (quality != cvar_game_metadata_scale_quality) {
        SDL_SetTextureScaleMode(t.texture, scale_mode_of(quality));
    }
    const float tw = (float)t.w, th = (float)t.h;
    float sl, st, sw, sh;
    // Any tile field off its default (0, 0, -1, -1) selects the tile rect, which is measured from
    // the texture's top. A negative size means the whole texture dimension, unscaled by f.
    if (tile_x != 0.0f || tile_y != 0.0f || tile_w != -1.0f || tile_h != -1.0f) {
        sl = tile_x * f;
        st = tile_y * f;
        sw = tile_w < 0 ? tw : tile_w * f;
        sh = tile_h < 0 ? th : tile_h * f;
    } else {
        // The source rect is measured from the texture's bottom. Example: th=64, f=1, source_y=0
        // and source_h=16 give st=64-0-16=48, which is the bottom 16 rows.
        sl = source_x * f;
        sw = source_w < 0 ? tw : source_w * f;
        sh = source_h < 0 ? th : source_h * f;
        st = th - source_y * f - sh;
    }
    // Sources that start past the texture, and empty sources or destinations, draw nothing.
    if (sl >= tw || st >= th || sw == 0.0f || sh == 0.0f || dst.w == 0.0f || dst.h == 0.0f) {
        return;
    }
    const SDL_FRect source = {sl, st, sw, sh};
    if (!drawable_rect(&dst) || !drawable_rect(&source) || !drawable_value(angle) ||
        !drawable_value(angle_anchor_x) || !drawable_value(angle_anchor_y) ||
        !drawable_value(anchor_x) || !drawable_value(anchor_y)) {
        return;
    }
    // Warns at most once per cached texture entry, and only when the source runs past the
    // texture's right or bottom edge.
    if (t.entry && !t.entry->warned && (st + sh > th || sl + sw > tw)) {
        t.entry->warned = 1;
        log_warn("Render",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\n"
                 "This will cause stretching of the sprite.\n"
                 "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\n"
                 "The ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
                 path, path, t.w, t.h, (double)sl, (double)st, (double)sw, (double)sh);
    }
    SDL_SetTextureColorMod(t.texture, clamp8(r), clamp8(g), clamp8(b));
    SDL_SetTextureAlphaMod(t.texture, clamp8(a));
    SDL_SetTextureBlendMode(t.texture, render_blend_mode(blend));

    dst.x -= anchor_x * dst.w;
    dst.y += anchor_y * dst.h;
    // The rotation centre is relative to dst. anchor_y is flipped because screen y grows downward:
    // (0.5, 0.5) is the middle and anchor_y 0 is the bottom edge.
    const SDL_FPoint centre = {angle_anchor_x * dst.w, (1.0f - angle_anchor_y) * dst.h};
    const SDL_Rect src = {(int)sl, (int)st, (int)sw, (int)sh};
    int flip = SDL_FLIP_NONE;
    if (flip_h == 1) {
        flip |= SDL_FLIP_HORIZONTAL;
    }
    if (flip_v == 1) {
        flip |= SDL_FLIP_VERTICAL;
    }
    // Subtracting from 360 turns the game's angle into SDL's clockwise degrees: 90 gives 270. An
    // angle of 0, 360 or -360 leaves a remainder of 0 and takes the plain copy.
    const double rotation = 360.0 - (double)angle;
    if (flip == SDL_FLIP_NONE && SDL_fmod(rotation, 360.0) == 0.0) {
        // Unrotated and unflipped: the plain copy, which the software
        // renderer blits directly instead of through its rotating path.
        SDL_RenderCopyF(ctx->renderer, t.texture, &src, &dst);
    } else {
        SDL_RenderCopyExF(ctx->renderer, t.texture, &src, &dst, rotation, &centre,
                          (SDL_RendererFlip)flip);
    }
}

// The record order is three (x, y, z) vertices, the first vertex's colour, the texture path, three
// (u, v) pairs, blend, texture scale, then the colours of vertices 1 and 2.
void draw_triangle(struct exec_state *e)
{
    float px[3], py[3];
    for (int i = 0; i < 3; i++) {
        px[i] = rd_float(e);
        py[i] = rd_float(e);
        rd_int(e); // z
    }
    int32_t c[3][4];
    for (int j = 0; j < 4; j++) {
        c[0][j] = rd_int(e);
    }
    const char *path = rd_string(e);
    float su[3], sv[3];
    for (int i = 0; i < 3; i++) {
        su[i] = rd_float(e);
        sv[i] = rd_float(e);
    }
    const int32_t blend = rd_int(e);
    const int32_t texture_scale = rd_int(e);
    for (int i = 1; i < 3; i++) {
        for (int j = 0; j < 4; j++) {
            c[i][j] = rd_int(e);
        }
    }
    if (!e->draw || e->s->error) {
        return;
    }
    struct render_context *ctx = e->ctx;
    struct texture_lookup t;
    lookup_texture(&t, ctx, path);
    if (!t.texture || t.w <= 0 || t.h <= 0) {
        return;
    }
    const float f = texture_factor_of(&t, texture_scale, e->k);
    SDL_Vertex v[3];
    for (int i = 0; i < 3; i++) {
        const SDL_FPoint p = map_point(e, px[i], py[i]);
        v[i].position = p;
        v[i].color = {clamp8(c[i][0]), clamp8(c[i][1]), clamp8(c[i][2]), clamp8(c[i][3])};
        // u and v are game pixels turned into normalised coordinates, with v flipped so that sv=0
        // is the texture's bottom (1.0). Example: sv=16, f=1, h=64 gives 1-0.25=0.75.
        v[i].tex_coord = {su[i] * f / (float)t.w, 1.0f - sv[i] * f / (float)t.h};
        // One vertex that can't be drawn drops the whole triangle.
        if (!drawable_point(p) || !drawable_point(v[i].tex_coord)) {
            return;
        }
    }
    const SDL_BlendMode mode = render_blend_mode(blend);
    SDL_SetRenderDrawBlendMode(ctx->renderer, mode);
    SDL_Texture *tex = t.texture;
    if (tex == ctx->white_texture) {
        // Plain white adds nothing to the vertex colours, and some renderers
        // drop a textured triangle whose texture coordinates coincide.
        tex = nullptr;
    } else {
        // The colour and alpha mods are reset to full because tinting here comes only from the
        // vertex colours.
        SDL_SetTextureBlendMode(tex, mode);
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureAlphaMod(tex, 255);
    }
    SDL_RenderGeometry(ctx->renderer, tex, v, 3, nullptr, 0);
}

// The colour a label's glyphs are drawn in, set on each glyph page once.
struct glyph_ink {
    // The page that last received this ink. Consecutive glyphs on the same page skip the three
    // setter calls. It starts null, so each label sets the mods on its first page.
    SDL_Texture *last_page;
    SDL_Color colour;
    SDL_BlendMode mode;
};

// Copies a glyph with ink to the pen position on the baseline.
void draw_glyph(SDL_Renderer *renderer, const struct fontatlas_glyph *glyph, float pen,
                float baseline, struct glyph_ink *ink)
{
    if (!glyph->page || glyph->w <= 0 || glyph->h <= 0) {
        return;
    }
    if (glyph->page != ink->last_page) {
        SDL_SetTextureColorMod(glyph->page, ink->colour.r, ink->colour.g, ink->colour.b);
        SDL_SetTextureAlphaMod(glyph->page, ink->colour.a);
        SDL_SetTextureBlendMode(glyph->page, ink->mode);
        ink->last_page = glyph->page;
    }
    const SDL_Rect src = {glyph->x, glyph->y, glyph->w, glyph->h};
    // The glyph's offsets x0 and y0 are relative to the pen and the baseline, and the result is
    // truncated to whole pixels.
    const SDL_Rect dst = {(int)(pen + (float)glyph->x0), (int)(baseline + (float)glyph->y0),
                          glyph->w, glyph->h};
    SDL_RenderCopy(renderer, glyph->page, &src, &dst);
}

// A label drawn glyph by glyph: the pen moves by the kerning, then the
// glyph's advance.
struct pen_state {
    SDL_Renderer *renderer;
    struct glyph_ink *ink;
    float pen, baseline;
};

// The per-glyph callback for fontatlas_each_glyph. It steps kern, then draw, then advance, the
// same as the run loop in draw_label, so both paths place glyphs alike.
void draw_next_glyph(void *ud, uint32_t codepoint, const struct fontatlas_glyph *glyph, float kern)
{
    (void)codepoint;
    pen_state *p = (pen_state *)ud;
    p->pen += kern;
    draw_glyph(p->renderer, glyph, p->pen, p->baseline, p->ink);
    p->pen += glyph->advance;
}

// A label record as the packers write it.
struct label_record {
    float x, y;
    const char *text, *font_path;
    float size_enum;
    int32_t alignment, r, g, b, a, vertical_alignment, blendmode;
    float size_px;
    int32_t has_anchor_x;
    float anchor_x;
    int32_t has_anchor_y;
    float anchor_y;
};

// The fields are read in the packer's order. Changing this order shifts every later field of the
// record and every later record.
void read_label(struct exec_state *e, struct label_record *l)
{
    l->x = rd_float(e);
    l->y = rd_float(e);
    rd_float(e); // z
    l->text = rd_string(e);
    l->font_path = rd_string(e);
    l->size_enum = rd_float(e);
    l->alignment = rd_int(e);
    l->r = rd_int(e);
    l->g = rd_int(e);
    l->b = rd_int(e);
    l->a = rd_int(e);
    l->vertical_alignment = rd_int(e);
    l->blendmode = rd_int(e);
    l->size_px = rd_float(e);
    l->has_anchor_x = rd_int(e);
    l->anchor_x = rd_float(e);
    l->has_anchor_y = rd_int(e);
    l->anchor_y = rd_float(e);
}

// The label's font size in canvas pixels: size_px when given, else the
// size_enum scale (0 is 22 pixels, each step 2 more).
float label_font_size(const struct label_record *l)
{
    // Example: size_enum 0 gives 22, 1 gives 24, -1 gives 20, and 0.5 gives (int)1+22=23. Any
    // positive size_px overrides the enum.
    return l->size_px > 0.0f ? l->size_px : (float)((int)(2.0f * l->size_enum) + 22);
}

// How much of the text's width lies left of x (0 left-aligned, 0.5 centred,
// 1 right-aligned), and how much of a line's height lies above y (1 for a
// label whose y is the top of its text).
void label_alignment(const struct label_record *l, float *width_left, float *height_above)
{
    *width_left = 0.0f;
    // An explicit anchor wins over the alignment codes. Codes other than those listed give 0, so
    // the label is left-aligned or hangs from y with no height above.
    if (l->has_anchor_x) {
        *width_left = l->anchor_x;
    } else if (l->alignment == 1) {
        *width_left = 0.5f;
    } else if (l->alignment == 2) {
        *width_left = 1.0f;
    }
    *height_above = 0.0f;
    if (l->has_anchor_y) {
        *height_above = 1.0f - l->anchor_y;
    } else if (l->vertical_alignment == 0) {
        *height_above = 1.0f;
    } else if (l->vertical_alignment == 1) {
        *height_above = 0.5f;
    }
}

// The renderer drawing in output pixels (glyphs are rasterised at the output's
// size, so they stay sharp when the platform scales the logical canvas) until
// leave_output_pixels puts its scale, logical size and viewport back.
struct output_pixels {
    float scale_x, scale_y;
    SDL_Rect viewport;
    int logical_w, logical_h;
    // Holds the renderer's scale, viewport and logical size as found, so leave_output_pixels can
    // put them back.
    int changed; // the renderer was scaled or offset, and is no longer
};

void enter_output_pixels(SDL_Renderer *renderer, struct output_pixels *o)
{
    o->scale_x = o->scale_y = 1.0f;
    SDL_RenderGetScale(renderer, &o->scale_x, &o->scale_y);
    SDL_RenderGetViewport(renderer, &o->viewport);
    o->logical_w = o->logical_h = 0;
    SDL_RenderGetLogicalSize(renderer, &o->logical_w, &o->logical_h);
    const SDL_Rect vp = o->viewport;
    // A renderer with unit scale and a viewport at 0,0 is already in output pixels and is left
    // untouched.
    o->changed = o->scale_x != 1.0f || o->scale_y != 1.0f || vp.x != 0 || vp.y != 0;
    if (o->changed) {
        // The logical size is cleared first because SDL derives scale and viewport from it. The
        // clip then keeps glyphs inside the old viewport in output pixels: scale 2 with viewport
        // {40,0,640,360} gives clip {80,0,1280,720}.
        SDL_RenderSetLogicalSize(renderer, 0, 0);
        SDL_RenderSetScale(renderer, 1.0f, 1.0f);
        const SDL_Rect clip = {(int)((float)vp.x * o->scale_x), (int)((float)vp.y * o->scale_y),
                               (int)((float)vp.w * o->scale_x), (int)((float)vp.h * o->scale_y)};
        SDL_RenderSetClipRect(renderer, &clip);
    }
}

void leave_output_pixels(SDL_Renderer *renderer, const struct output_pixels *o)
{
    if (!o->changed) {
        return;
    }
    // With a logical size restored, SDL recomputes scale and viewport itself. They are set by hand
    // only when no logical size was in use.
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderSetLogicalSize(renderer, o->logical_w, o->logical_h);
    if (!o->logical_w && !o->logical_h) {
        SDL_RenderSetScale(renderer, o->scale_x, o->scale_y);
        SDL_RenderSetViewport(renderer, &o->viewport);
    }
}

// Maps the label's point to output pixels: where the pen starts (the
// alignment's share of the width left of x) and the first line's baseline
// (the font's ascent below the top, moved by the vertical alignment's share of
// a line). font_size is in canvas pixels, output_size in output pixels.
void label_pen_and_baseline(struct exec_state *e, const struct label_record *l,
                            struct fontatlas *font, float font_size, float output_size,
                            const struct output_pixels *o, float *pen, float *baseline)
{
    float width_left = 0.0f, height_above = 0.0f;
    label_alignment(l, &width_left, &height_above);
    const float canvas_scale = e->k;
    const SDL_FPoint anchor = map_point(e, l->x, l->y);
    float width = 0.0f;
    // The text is measured only when part of it must lie left of x.
    if (width_left != 0.0f) {
        width = fontatlas_measure(font, l->text, font_size);
    }
    // The raw metrics are normalised by raw_height (ascent minus descent). line_height is one line
    // plus its gap in output pixels.
    const float raw_ascent = fontatlas_get_raw_ascent(font);
    const float raw_height = raw_ascent - fontatlas_get_raw_descent(font);
    const float raw_scale = 1.0f / raw_height;
    const float line_height =
        output_size * raw_scale * (raw_height + fontatlas_get_raw_line_gap(font));
    *pen = (anchor.x - width_left * width * canvas_scale + (float)o->viewport.x) * o->scale_x;
    *baseline =
        o->scale_y * (anchor.y + canvas_scale * (float)(int)(font_size * raw_scale * raw_ascent) +
                      (float)o->viewport.y) +
        (float)(int)(height_above * (float)-(int)line_height);
}

// Draws a label record: reads it, maps its point to output pixels, and copies
// its glyphs from the font's pages.
void draw_label(struct exec_state *e)
{
    struct label_record l;
    read_label(e, &l);
    // The record is read before any check so the stream stays aligned. Empty text draws nothing.
    if (!e->draw || e->s->error || !l.text || !*l.text) {
        return;
    }
    if (!drawable_value(l.x) || !drawable_value(l.y) || !drawable_value(l.size_enum) ||
        !drawable_value(l.size_px) || !drawable_value(l.anchor_x) || !drawable_value(l.anchor_y)) {
        return;
    }
    struct render_context *ctx = e->ctx;
    struct fontatlas *font = lookup_font(ctx, l.font_path);
    if (!font) {
        return;
    }
    SDL_Renderer *renderer = ctx->renderer;
    struct output_pixels o;
    enter_output_pixels(renderer, &o);
    const float font_size = label_font_size(&l);
    // The output size is the canvas font size times the canvas scale and the renderer's y scale:
    // 22*2*1=44. output_scale turns raw font units into those pixels.
    const float output_size = font_size * o.scale_y * e->k;
    const float output_scale =
        output_size * (1.0f / (fontatlas_get_raw_ascent(font) - fontatlas_get_raw_descent(font)));
    float pen = 0.0f, baseline = 0.0f;
    label_pen_and_baseline(e, &l, font, font_size, output_size, &o, &pen, &baseline);

    struct glyph_ink ink = {nullptr,
                            {clamp8(l.r), clamp8(l.g), clamp8(l.b), clamp8(l.a)},
                            render_blend_mode(l.blendmode)};
    // Both paths apply a glyph's kern before drawing it and its advance after.
    const struct fontatlas_run *run = fontatlas_layout(font, l.text, output_size, output_scale);
    if (run) {
        for (int i = 0; i < run->count; i++) {
            const struct fontatlas_glyph *glyph = run->glyphs[i].glyph;
            pen += run->glyphs[i].kern;
            draw_glyph(renderer, glyph, pen, baseline, &ink);
            pen += glyph->advance;
        }
    } else {
        // Without a kept run (out of memory, or a page recycled while it was
        // laid out), glyph by glyph.
        struct pen_state p = {renderer, &ink, pen, baseline};
        fontatlas_each_glyph(font, l.text, output_size, output_scale, draw_next_glyph, &p);
    }
    // Every path after enter_output_pixels reaches this call, so the renderer state is always
    // restored.
    leave_output_pixels(renderer, &o);
}

// ---- Render passes -------------------------------------------------------------

// Draws records until prim_end_pass. Returns 0 when the scene ran out of data.
int draw_records(struct exec_state *e)
{
    for (;;) {
        // End of stream is checked before each kind word, so a scene cut off mid-pass returns 0
        // rather than reading past its data.
        if (threadstream_eos(e->s)) {
            return 0;
        }
        const int32_t kind = rd_int(e);
        switch (kind) {
        case prim_solid:
            draw_rect(e, 0);
            break;
        case prim_border:
            draw_rect(e, 1);
            break;
        case prim_sprite:
            draw_sprite(e);
            break;
        case prim_label:
            draw_label(e);
            break;
        case prim_line:
            draw_line(e);
            break;
        case prim_triangle:
            draw_triangle(e);
            break;
        case prim_end_pass:
            // Returns 1 only when the pass ended cleanly. An error in the last record still
            // returns 0.
            return !e->s->error;
        default:
            break; // unknown words are skipped one at a time
        }
        if (e->s->error) {
            return 0;
        }
    }
}

// Returns a target texture the size of the output, reusing the existing one when the size still
// matches. Returns null when the output has no size or creation fails.
SDL_Texture *screenshot_target(struct exec_state *e)
{
    struct render_context *ctx = e->ctx;
    const int ow = e->sizes.output_w, oh = e->sizes.output_h;
    if (ctx->screenshot_texture) {
        int w = 0, h = 0;
        SDL_QueryTexture(ctx->screenshot_texture, nullptr, nullptr, &w, &h);
        if (w == ow && h == oh) {
            return ctx->screenshot_texture;
        }
        // If the old texture is the current target, the renderer switches back to the window
        // first, so it is never left drawing into a destroyed texture.
        if (ctx->current_target == ctx->screenshot_texture) {
            back_to_window(e);
        }
        SDL_DestroyTexture(ctx->screenshot_texture);
        ctx->screenshot_texture = nullptr;
        // Clearing this flag keeps scene_do_screenshot from reading a texture that no pass has
        // drawn into yet.
        ctx->screenshot_pass_ran = 0;
    }
    if (ow <= 0 || oh <= 0) {
        return nullptr;
    }
    ctx->screenshot_texture = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888,
                                                SDL_TEXTUREACCESS_TARGET, ow, oh);
    if (ctx->screenshot_texture) {
        SDL_SetTextureBlendMode(ctx->screenshot_texture, SDL_BLENDMODE_BLEND);
    }
    return ctx->screenshot_texture;
}

} // namespace

void scene_do_passes(struct exec_state *e)
{
    struct render_context *ctx = e->ctx;
    // The pass header gives the number of passes and a screenshot flag. A count below 1 reads
    // nothing more.
    const int32_t n = rd_int(e);
    const int32_t screenshot = rd_int(e);
    if (n < 1 || e->s->error) {
        return;
    }
    int screenshot_done = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t pass_start = e->s->read_pos;
        // Each pass starts from the grid origin. set_target then overrides it when the target
        // actually changes.
        ctx->current_origin_x = SDL_AtomicGet(&ctx->grid_origin_x);
        ctx->current_origin_top = SDL_AtomicGet(&ctx->grid_origin_y);
        const int32_t r = rd_int(e), g = rd_int(e), b = rd_int(e), a = rd_int(e);
        const char *target = rd_string(e);
        const int32_t rw = rd_int(e), rh = rd_int(e);
        rd_int(e); // transient
        const int32_t clear = rd_int(e);
        if (e->s->error) {
            e->stopped = 1;
            return;
        }
        // With the flag set, the last pass runs twice: first into the screenshot texture, then
        // rewound and replayed to its own target. n=3 runs passes 0, 1, 2 (screenshot) and 2.
        const int screenshot_pass = screenshot == 1 && i == n - 1 && !screenshot_done;
        SDL_Texture *tex = nullptr;
        int to_window = 0, have_target = 1;
        if (screenshot_pass) {
            tex = screenshot_target(e);
            // Without a screenshot texture, the pass is rewound and replayed at once as a normal
            // pass, with nothing drawn for the screenshot.
            if (!tex) {
                screenshot_done = 1;
                e->s->read_pos = pass_start;
                i--;
                continue;
            }
        } else if (target) {
            // Named targets are sized in output pixels: the pass size times the canvas scale.
            const int w = (int)(e->k * (float)rw), h = (int)(e->k * (float)rh);
            struct texture_entry *entry = render_target_lookup(ctx, target, w, h, e->k);
            tex = entry ? entry->texture : nullptr;
            have_target = tex != nullptr;
        } else {
            to_window = 1;
        }
        // Records are still read when drawing is off, so the stream stays aligned. Catch-up frames
        // skip window passes but still draw into named targets.
        e->draw = have_target && !(e->catch_up && to_window);
        if (e->draw) {
            set_target(e, tex, rw, rh);
            e->dx = target && !screenshot_pass ? 0 : e->sizes.offset_x;
            e->dy = target && !screenshot_pass ? 0 : e->sizes.offset_y;
            if (to_window) {
                // Only window passes record the frame's clear colour and mark the frame as
                // cleared.
                ctx->clear_r = (uint8_t)r;
                ctx->clear_g = (uint8_t)g;
                ctx->clear_b = (uint8_t)b;
                ctx->frame_uncleared = 0;
            }
            // The screenshot texture stands in for the window, so it is
            // cleared like the window.
            if (to_window || screenshot_pass || clear == 1) {
                SDL_SetRenderDrawColor(ctx->renderer, (uint8_t)r, (uint8_t)g, (uint8_t)b,
                                       (uint8_t)a);
                SDL_RenderClear(ctx->renderer);
            }
        }
        // A pass that ran out of data or failed stops the scene. The screenshot rewind below is
        // skipped in that case.
        if (!draw_records(e)) {
            e->stopped = 1;
            break;
        }
        if (screenshot_pass) {
            ctx->screenshot_pass_ran = 1;
            screenshot_done = 1;
            // Rewinding to pass_start and decrementing i makes the loop's i++ return to the same
            // pass. screenshot_done stops it from repeating again.
            e->s->read_pos = pass_start;
            i--;
        }
    }
    // Later commands, such as screenshots and the letterbox, expect window mapping with drawing
    // enabled.
    e->draw = 1;
    back_to_window(e);
    e->dx = e->sizes.offset_x;
    e->dy = e->sizes.offset_y;
}

namespace
{

// ---- Screenshots ---------------------------------------------------------------

// A screenshot read back from the renderer, encoded and written off the main
// thread: PNG encoding takes long enough to stall frames.
struct screenshot_job {
    // The job owns all three buffers and frees them after writing.
    char *path;
    char *directory; // null: the write directory
    uint8_t *pixels;
    int w, h;
};

void screenshot_job_free(struct screenshot_job *job)
{
    SDL_free(job->path);
    SDL_free(job->directory);
    SDL_free(job->pixels);
    SDL_free(job);
}

// Runs on a janitor worker or inline on the caller's thread, and frees the job either way.
void screenshot_job_run(void *arg)
{
    struct screenshot_job *job = (struct screenshot_job *)arg;
    render_write_screenshot_to(job->directory, job->path, job->pixels, job->w, job->h);
    screenshot_job_free(job);
}

// Takes pixels (SDL_malloc'd) over. Written by the first janitor worker, whose
// queue is finished before the process exits; right here without one.
void write_screenshot_later(struct render_context *ctx, const char *path, uint8_t *pixels, int w,
                            int h)
{
    struct screenshot_job *job = (struct screenshot_job *)SDL_calloc(1, sizeof(*job));
    if (job) {
        job->path = SDL_strdup(path ? path : "");
        job->directory =
            ctx->screenshot_directory ? SDL_strdup(ctx->screenshot_directory) : nullptr;
        job->pixels = pixels;
        job->w = w;
        job->h = h;
    }
    // If the job or its string copies couldn't be allocated, the screenshot is written
    // synchronously on this thread instead.
    if (!job || !job->path || (ctx->screenshot_directory && !job->directory)) {
        render_write_screenshot(ctx, path, pixels, w, h);
        if (job) {
            job->pixels = nullptr;
            screenshot_job_free(job);
        } else {
            SDL_free(pixels);
        }
        return;
    }
    // With no worker threads, or when queueing fails, the job runs inline.
    if (janitor_thread_count() < 1 || !janitor_queue_job(screenshot_job_run, job, 1, 0)) {
        screenshot_job_run(job);
    }
}

} // namespace

void scene_do_screenshot(struct exec_state *e)
{
    const char *path = rd_string(e);
    const float x = rd_float(e), y = rd_float(e), w = rd_float(e), h = rd_float(e);
    const int32_t tolerance = rd_int(e);
    const int32_t r = rd_int(e), g = rd_int(e), b = rd_int(e), a = rd_int(e);
    // The record is always read in full. Repeat frames skip the capture so a file is written only
    // once.
    if (e->repeat || e->s->error || !path || !*path) {
        return;
    }
    struct render_context *ctx = e->ctx;
    const SDL_FRect area = map_rect(e, x, y, w, h);
    // The screenshot texture is the source only after its pass ran in this process. Otherwise
    // pixels are read from the window.
    SDL_Texture *source = ctx->screenshot_pass_ran ? ctx->screenshot_texture : nullptr;
    int src_w = e->sizes.output_w, src_h = e->sizes.output_h;
    if (source) {
        SDL_QueryTexture(source, nullptr, nullptr, &src_w, &src_h);
    }
    // Game floats are unbounded: clip to the source before sizing anything.
    double left = floor((double)area.x), top = floor((double)area.y);
    double right = left + floor((double)area.w), bottom = top + floor((double)area.h);
    if (left < 0) {
        left = 0;
    }
    if (top < 0) {
        top = 0;
    }
    if (right > src_w) {
        right = src_w;
    }
    if (bottom > src_h) {
        bottom = src_h;
    }
    if (!(right > left) || !(bottom > top)) {
        return;
    }
    const SDL_Rect rect = {(int)left, (int)top, (int)(right - left), (int)(bottom - top)};
    const size_t bytes = (size_t)rect.w * (size_t)rect.h * 4;
    uint8_t *pixels = (uint8_t *)SDL_malloc(bytes);
    if (!pixels) {
        return;
    }
    // The target switches directly, without set_target. Afterwards the renderer is always back on
    // the window and current_target records that.
    if (ctx->current_target != source) {
        SDL_SetRenderTarget(ctx->renderer, source);
    }
    const int rc =
        SDL_RenderReadPixels(ctx->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, rect.w * 4);
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    ctx->current_target = nullptr;
    if (rc != 0) {
        SDL_free(pixels);
        return;
    }
    const uint8_t ka = clamp8(a);
    // A colour key: every pixel whose bytes 0 to 2 lie within tolerance of r, g, b gets byte 3 set
    // to the key's alpha. A key alpha of 255 would change nothing, so the loop is skipped.
    if (ka != 255) {
        const int kr = clamp8(r), kg = clamp8(g), kb = clamp8(b);
        for (size_t i = 0; i < bytes; i += 4) {
            if (SDL_abs(pixels[i] - kr) <= tolerance && SDL_abs(pixels[i + 1] - kg) <= tolerance &&
                SDL_abs(pixels[i + 2] - kb) <= tolerance) {
                pixels[i + 3] = ka;
            }
        }
    }
    // Ownership of pixels passes to write_screenshot_later here.
    write_screenshot_later(ctx, path, pixels, rect.w, rect.h);
}

namespace
{

// Paints opaque black bars over the output outside the canvas: left, bottom, right and top. The
// bars overlap at the corners.
void letterbox_bars(struct exec_state *e)
{
    const struct render_sizes *z = &e->sizes;
    const float L = (float)z->offset_x, T = (float)z->offset_y;
    const float ow = (float)z->output_w, oh = (float)z->output_h;
    // Rounding may leave a gap between the bars and the canvas: widen the
    // bars on that axis by half of it.
    const float gap_x = (ow - (2.0f * L + e->k * (float)z->logical_w)) * 0.5f;
    const float gap_y = (oh - (2.0f * T + e->k * (float)z->logical_h)) * 0.5f;
    const float bl = L + (gap_x > 0 ? gap_x : 0), bt = T + (gap_y > 0 ? gap_y : 0);
    // No offset and no gap on either axis means the canvas fills the output, so nothing is drawn.
    if (bl <= 0 && bt <= 0) {
        return;
    }
    const SDL_FRect bars[4] = {
        {0, 0, bl, oh},
        {0, oh - bt, ow, bt},
        {ow - bl, 0, bl, oh},
        {0, 0, ow, bt},
    };
    SDL_Renderer *renderer = e->ctx->renderer;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderFillRectsF(renderer, bars, 4);
}

} // namespace

// Maps the game's blend codes: 0 none, 2 add, 3 mod, 4 multiply. 1 and any unknown code blend.
SDL_BlendMode render_blend_mode(int blendmode_enum)
{
    switch (blendmode_enum) {
    case 0:
        return SDL_BLENDMODE_NONE;
    case 2:
        return SDL_BLENDMODE_ADD;
    case 3:
        return SDL_BLENDMODE_MOD;
    case 4:
        return SDL_BLENDMODE_MUL;
    default:
        return SDL_BLENDMODE_BLEND;
    }
}

// A texture scale with a known tier is a percentage: 150 gives 1.5. Any other value falls back to
// the render scale.
float render_texture_factor(int texture_scale, float render_scale)
{
    return renderstream_tier_index(texture_scale) >= 0 ? (float)texture_scale / 100.0f
                                                       : render_scale;
}

int render_write_screenshot(struct render_context *ctx, const char *path, const uint8_t *rgba,
                            int w, int h)
{
    return render_write_screenshot_to(ctx ? ctx->screenshot_directory : nullptr, path, rgba, w, h);
}

// Returns 0 on a rejected path or a failed encode. Otherwise returns the store call's result.
int render_write_screenshot_to(const char *directory, const char *path, const uint8_t *rgba, int w,
                               int h)
{
    // Screenshots stay inside the game's folders: no absolute paths, no "..".
    if (!path || !*path || path[0] == '/' || path[0] == '\\') {
        return 0;
    }
    // Splits the path on either slash. Only a component that is exactly ".." is rejected, so
    // "a/../b.png" fails and "a..b/c.png" passes.
    for (const char *p = path; *p;) {
        const char *end = p;
        while (*end && *end != '/' && *end != '\\') {
            end++;
        }
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            return 0;
        }
        p = *end ? end + 1 : end;
    }
    size_t size = 0;
    uint8_t *png = encode_png(rgba, w, h, 0, 0, &size);
    if (!png) {
        return 0;
    }
    int ok;
    // A screenshot directory writes through the override store. Without one, the file goes to the
    // default write directory.
    if (directory) {
        ok = storefile_write_override(directory, path, png, size);
    } else {
        ok = storefile(path, png, size);
    }
    SDL_free(png);
    return ok;
}

void execute_scene(struct render_context *ctx, struct threadstream *scene,
                   enum render_scene_mode mode)
{
    const int catch_up = mode == render_scene_catch_up;
    const int repeat = mode == render_scene_repeat;
    if (!ctx || !scene) {
        return;
    }
    struct exec_state e;
    SDL_zero(e);
    e.ctx = ctx;
    e.s = scene;
    e.catch_up = catch_up;
    e.repeat = repeat;
    render_context_get_sizes(ctx, &e.sizes);
    e.k = e.sizes.render_scale;
    // Readiness is read once, so every mapping in this scene agrees even if the flag changes
    // meanwhile.
    e.ready = SDL_AtomicGet(&ctx->shared.ready);
    e.dx = e.sizes.offset_x;
    e.dy = e.sizes.offset_y;
    e.draw = 1;

    // The scene starts with two header words, which are skipped.
    threadstream_unpack_int(scene);
    threadstream_unpack_int(scene);
    int finished = 1;
    // The loop stops at end of stream, a read error, a command that reports failure, or a command
    // that set stopped.
    while (!threadstream_eos(scene)) {
        const int32_t op = threadstream_unpack_int(scene);
        if (scene->error) {
            break;
        }
        if (!scene_run_command(&e, op)) {
            finished = 0;
            break;
        }
        if (e.stopped) {
            break;
        }
    }
    // A scene may end mid-pass. Switching back here leaves the window as the target for the next
    // frame.
    if (ctx->current_target) {
        back_to_window(&e);
    }
    // The bars are painted last, over anything drawn outside the canvas. They are skipped on
    // catch-up frames and when a command failed.
    if (finished && cvar_game_metadata_hd_letterbox && !(catch_up)) {
        letterbox_bars(&e);
    }
    // Ends with blend mode as the renderer's default draw mode for whatever draws after the scene.
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    if (e.resized) {
        SDL_AtomicSet(&ctx->resize_requested, 1);
    }
}

void draw_init(struct render_context *ctx, const char *screenshot_directory)
{
    if (!ctx) {
        return;
    }
    // Takes the accessibility event type from the first shared event type.
    ctx->a11y_event_type = ctx->shared.event_types[0];
    // Set once: the render thread may be writing a screenshot under it while
    // a reboot runs this on the simulation thread, and the game's directory
    // never changes within a process.
    if (screenshot_directory && !ctx->screenshot_directory) {
        const size_t n = SDL_strlen(screenshot_directory) + 1;
        ctx->screenshot_directory = (char *)SDL_malloc(n);
        if (ctx->screenshot_directory) {
            SDL_memcpy(ctx->screenshot_directory, screenshot_directory, n);
        }
    }
    // Clearing ready makes map_rect and map_point return zeros until the flag is set again.
    SDL_AtomicSet(&ctx->shared.ready, 0);
}

void draw_a11y_begin(void) {}

void draw_a11y_queue(const char *text)
{
    (void)text;
}

void draw_a11y_end(void) {}

int draw_a11y_get_activation(void)
{
    return 0;
}

int draw_a11y_get_escape(void)
{
    return 0;
}

int draw_a11y_get_magic_tap(void)
{
    return 0;
}

int is_a11y_enabled(void)
{
    return 0;
}
