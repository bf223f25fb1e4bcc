// Shared inside engine/render only: the context's own fields, the name-keyed
// caches (textures, cursors, fonts), the font atlas with its glyph cache, and
// the executor's helpers.
// Thread: main thread, except where a function says "any thread"; the texture
// and font maps are guarded by the context's texture_lock and font_lock.
// Ownership: maps own their entries, entries own their names and textures.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include "render/render.h"

// The context: the window, the renderer, the caches and the executor's state,
// all the main thread's, after the part other threads share.
struct render_context {
    struct render_shared shared; // what other threads and modules may touch
    threadstream *current_scene; // the scene on display, kept for redrawing

    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *fallback_texture;   // 256x256 checkerboard for missing images
    SDL_Texture *white_texture;      // 1280x1280 opaque white, for solids
    SDL_Texture *screenshot_texture; // output-sized target, made on first use
    int32_t max_texture_w, max_texture_h;
    int32_t base_w, base_h; // logical size of the current orientation

    // Caches. The texture map and the font map are also read by the simulation
    // thread's measuring functions, so every lookup, insertion and change of an
    // entry's texture or size happens under the map's mutex.
    struct texture_map *textures;
    SDL_mutex *texture_lock;
    struct cursor_map *cursors; // main thread only
    struct font_map *fonts;
    struct fontatlas *default_font; // "font.ttf"
    SDL_mutex *font_lock;           // guards fonts, default_font and every atlas's lifetime

    SDL_atomic_t resize_requested; // a window command resized; the render loop consumes it

    int32_t keyboard_focus, mouse_focus;
    uint8_t clear_r, clear_g, clear_b; // background of the last screen pass
    int32_t frame_uncleared;

    SDL_atomic_t grid_origin_x, grid_origin_y;
    int32_t current_origin_x, current_origin_top;
    SDL_Texture *current_target; // null: the window
    int32_t screenshot_pass_ran; // the screenshot texture holds a frame
    char *screenshot_directory;  // from draw_init; null until then
    int mouse_grab_log_counter;

    int32_t development;      // first argument of render_context_new
    int32_t a11y;             // second argument of render_context_new
    uint32_t a11y_event_type; // remembered by draw_init
};

// Side of the opaque white texture solids, lines and "pixel" sprites are cut
// from: the longer side of either canvas.
#define RENDER_WHITE_SIZE 1280
// Side of the checkerboard drawn for images that cannot be loaded.
#define RENDER_FALLBACK_SIZE 256

#define TEXTURE_MAP_BUCKETS 256
#define CURSOR_MAP_BUCKETS 16
#define FONT_MAP_BUCKETS 256
#define GLYPH_BUCKETS 32

// h = 5, then h = (h * 33) ^ byte for every byte; callers keep the low bits.
uint32_t render_name_hash(const char *name);

// ---- Textures ------------------------------------------------------------------

struct texture_entry {
    char *name;
    SDL_Texture *texture; // null until loaded, after an unload or a failed load
    int32_t target;       // 1 for a render target
    int32_t w, h;
    int32_t warned;       // out-of-bounds sprite warning given
    int32_t lint_warned;  // path-name warning given
    uint32_t missed_at;   // SDL_GetTicks() + 1 of a failed load; 0: not missing
    float creation_scale; // render scale a target was made at; 0 for images
    struct texture_entry *next;
};

struct texture_map {
    struct texture_entry *buckets[TEXTURE_MAP_BUCKETS];
};

struct texture_lookup {
    int32_t target;
    SDL_Texture *texture;
    struct texture_entry *entry; // null for the built-in textures
    int32_t w, h;
    float creation_scale;
};

struct texture_map *texture_map_allocate(void);

// Destroys every texture, frees names, entries and the map; null is ignored.
void texture_map_delete(struct texture_map *map);

// Finds or creates the entry for name (a new entry has no texture). Null for a
// null name or out of memory. Render thread only; inserting takes texture_lock.
struct texture_entry *lookup_texture_no_fallback(struct render_context *ctx, const char *name);

// The texture to draw for a path: white for "pixel"/"solid", the cached or
// freshly loaded image, or the checkerboard when it cannot be loaded.
void lookup_texture(struct texture_lookup *out, struct render_context *ctx, const char *path);

// Replaces an entry's texture and size under texture_lock (old texture destroyed).
void texture_entry_set(struct render_context *ctx, struct texture_entry *entry,
                       SDL_Texture *texture, int target, int w, int h, float creation_scale);

// The render target texture for a named pass at w x h pixels (made or reused),
// or null when it cannot be had.
struct texture_entry *render_target_lookup(struct render_context *ctx, const char *name, int w,
                                           int h, float scale);

// Path-name problems a development build warns about (white space, upper case):
// 1 and the suggested name (caller frees) when the path has any.
int texture_path_lint(const char *path, char **suggestion);

// ---- Cursors -----------------------------------------------------------------

struct cursor_entry {
    char *name;
    SDL_Cursor *cursor;
    struct cursor_entry *next;
};

struct cursor_map {
    struct cursor_entry *buckets[CURSOR_MAP_BUCKETS];
};

struct cursor_map *cursor_map_allocate(void);
void cursor_map_delete(struct cursor_map *map);
struct cursor_entry *lookup_cursor_no_fallback(struct render_context *ctx, const char *name);

// A colour cursor from an image with its hot spot, cached by path (a later hot
// spot has no effect); the platform default cursor when it cannot be made.
SDL_Cursor *lookup_cursor(struct render_context *ctx, const char *path, int hot_x, int hot_y);

// The platform system cursor id, cached as "$ORVZEL$<id>"; default on failure.
SDL_Cursor *lookup_system_cursor(struct render_context *ctx, int id);

// ---- Fonts -------------------------------------------------------------------

struct fontatlas_glyph {
    SDL_Texture *page;      // null when the glyph is larger than a page
    int32_t x, y, w, h;     // rectangle in the page
    float advance;          // scale * advance width
    float lsb;              // scale * left side bearing
    int32_t x0, y0, x1, y1; // bitmap box relative to the pen on the baseline
};

struct fontatlas;

// Atlas for a font file in the virtual file system; null with SDL_GetError
// "Couldn't load '%s': %s" or "Font '%s' is bogus or corrupt". renderer may be
// null for an atlas that only measures.
struct fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
void fontatlas_delete(struct fontatlas *atlas);

// Limits of the pages (default min(max texture size, 1024)); for tests.
void fontatlas_set_page_size(struct fontatlas *atlas, int w, int h);

float fontatlas_get_scale(const struct fontatlas *atlas, float size_px);
float fontatlas_get_ascent(const struct fontatlas *atlas, float scale);
float fontatlas_get_raw_ascent(const struct fontatlas *atlas);
float fontatlas_get_raw_descent(const struct fontatlas *atlas);
float fontatlas_get_raw_line_gap(const struct fontatlas *atlas);
int fontatlas_has_kerning(const struct fontatlas *atlas);
int fontatlas_page_count(const struct fontatlas *atlas);

void fontatlas_cacheglyphs(struct fontatlas *atlas, const uint32_t *codepoints, int count,
                           float size_px);

// Cached glyph (cached first if needed); null for a code point the font lacks.
const struct fontatlas_glyph *fontatlas_getglyph(struct fontatlas *atlas, uint32_t codepoint,
                                                 float size_px);

float fontatlas_get_kerningadvance(const struct fontatlas *atlas, uint32_t a, uint32_t b,
                                   float scale);

// Width and line height of a UTF-8 text; the cached variant reads advances from
// the glyph cache when they are there (main thread), the uncached one touches
// nothing but the font data (any thread).
void fontatlas_calcstringrect(struct fontatlas *atlas, const char *text, float *out_w, float *out_h,
                              float size_px);
void fontatlas_calcstringrect_uncached(const struct fontatlas *atlas, const char *text,
                                       float *out_w, float *out_h, float size_px);

// A UTF-8 text laid out at one size, as labels draw it: for each glyph the
// font has, in order, the kerning added to the pen before it (kerning_scale
// times the font's pair adjustment) and the glyph, whose advance follows.
struct font_page;
struct fontatlas_run_glyph {
    const struct fontatlas_glyph *glyph;
    struct font_page *owner; // the page holding its ink, null for none
    float kern;
};
struct fontatlas_run {
    int count;
    const struct fontatlas_run_glyph *glyphs;
};

// The run of a text at size_px (glyphs cached first if needed), kept per atlas
// for the next time the same text is drawn at the same size: a repeated label
// decodes, looks up and kerns nothing. Main thread; valid until the next call
// on this atlas. Null when it cannot be kept (out of memory, or the glyphs'
// own page was recycled while it was built): the caller draws glyph by glyph.
const struct fontatlas_run *fontatlas_layout(struct fontatlas *atlas, const char *text,
                                             float size_px, float kerning_scale);

// The one walk of a text's glyphs: calls each for every code point the font
// has, in order, with its glyph at size_px (cached first if needed) and the
// kerning before it at kerning_scale (0 for the first). Bad bytes and code
// points the font lacks are skipped: no ink, no advance, no kerning. Used by
// fontatlas_layout and by labels drawn glyph by glyph. Main thread.
typedef void (*fontatlas_glyph_fn)(void *ud, uint32_t codepoint,
                                   const struct fontatlas_glyph *glyph, float kern);
void fontatlas_each_glyph(struct fontatlas *atlas, const char *text, float size_px,
                          float kerning_scale, fontatlas_glyph_fn each, void *ud);

// fontatlas_calcstringrect's width, kept per text and size like runs (main
// thread).
float fontatlas_measure(struct fontatlas *atlas, const char *text, float size_px);

// Bytes the atlas keeps in runs and measurements, at most
// FONTATLAS_RUN_BUDGET (the whole store is emptied when it would pass that).
#define FONTATLAS_RUN_BUDGET (512 * 1024)
size_t fontatlas_run_bytes(const struct fontatlas *atlas);

// Adds an atlas's pages and the bytes of their textures (4 a pixel).
void fontatlas_add_page_memory(const struct fontatlas *atlas, uint32_t *pages, size_t *bytes);
// Adds the glyph pages and kept text runs of every loaded font to out
// (render_get_memory, texture.cpp). Main thread.
struct render_memory;
void render_add_font_memory(struct render_context *ctx, struct render_memory *out);

struct font_map *font_map_allocate(void);
void font_map_delete(struct font_map *map);

// The atlas for a font path (null: the default font), created on first use;
// the default font when it cannot be loaded, now and later. Takes font_lock.
struct fontatlas *lookup_font(struct render_context *ctx, const char *path);

// ---- Executor ----------------------------------------------------------------

enum render_scene_mode {
    render_scene_normal,
    render_scene_catch_up, // state changes apply; passes to the window are not drawn
    render_scene_repeat    // drawn again: top-level commands but the window title are skipped
};

// Executes a scene from its current read position.
void execute_scene(struct render_context *ctx, struct threadstream *scene,
                   enum render_scene_mode mode);

// ---- Executor helpers ----------------------------------------------------------

// Blend mode for a primitive's blendmode_enum (0 none ... 4 multiply, else blend).
SDL_BlendMode render_blend_mode(int blendmode_enum);

// Texture factor for a record's texture scale (100 ... 400; else render scale).
float render_texture_factor(int texture_scale, float render_scale);

// Writes the screenshot PNG under the screenshot directory, refusing absolute
// paths and ".." components. Returns 1 when written.
int render_write_screenshot(struct render_context *ctx, const char *path, const uint8_t *rgba,
                            int w, int h);

// render_write_screenshot under a directory of its own (null: the write
// directory); any thread.
int render_write_screenshot_to(const char *directory, const char *path, const uint8_t *rgba, int w,
                               int h);
