// The scene builder: the one place scene records are written from script
// values. Turns the sprites, triangles, labels, lines, borders, solids and
// accessibility entries a game describes (Hashes, objects with attribute
// readers, objects holding instance variables, entities, the positional
// arguments of the FFI::Draw natives) into the fixed-layout records of a
// scene, walks the collections of every render pass and frames the passes.
// Thread: the thread that owns the interpreter (the simulation thread during
// ticks). Symbols, class handles and settings are per interpreter: pack_init
// runs after every (re)boot, before anything is packed.
// Ownership: the current scene is the caller's (pack_set_scene); nothing else
// is kept but the interned symbols and the settings' pointers. Records are
// copied into the scene.
#pragma once

#include "stream/stream.h"

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

struct threadstream;

// Texture variants of one sprite path for each of the texture tiers
// (renderstream_texture_tiers; null texture: the tier has none).
struct pack_atlas_value {
    int found;
    const char *texture[RENDERSTREAM_TIER_COUNT];
    int32_t scale_enum[RENDERSTREAM_TIER_COUNT];
};

// Fills out for the path (length bytes, not necessarily terminated); found is
// 0 for an unknown path. The texture pointers stay valid until the table
// changes, which never happens while a scene is packed.
typedef void (*pack_atlas_lookup_fn)(struct pack_atlas_value *out, const char *path, size_t length);

// What the packers need from the game: the atlas table and the scale quality
// setting. Every pointer may be null.
struct pack_settings {
    pack_atlas_lookup_fn atlas_lookup; // null: no texture atlas
    const int32_t *scale_quality;      // game_metadata.scale_quality; null reads 0
};

// Attribute slots shared by every packer. The first 26 are the sprite's, in the
// order the object form calls them.
enum pack_attr {
    PACK_X,
    PACK_Y,
    PACK_W,
    PACK_H,
    PACK_PATH,
    PACK_ANGLE,
    PACK_A,
    PACK_R,
    PACK_G,
    PACK_B,
    PACK_TILE_X,
    PACK_TILE_Y,
    PACK_TILE_W,
    PACK_TILE_H,
    PACK_FLIP_HORIZONTALLY,
    PACK_FLIP_VERTICALLY,
    PACK_ANGLE_ANCHOR_X,
    PACK_ANGLE_ANCHOR_Y,
    PACK_SOURCE_X,
    PACK_SOURCE_Y,
    PACK_SOURCE_W,
    PACK_SOURCE_H,
    PACK_BLENDMODE_ENUM,
    PACK_ANCHOR_X,
    PACK_ANCHOR_Y,
    PACK_SCALE_QUALITY_ENUM,
    // triangles
    PACK_X2,
    PACK_Y2,
    PACK_X3,
    PACK_Y3,
    PACK_SOURCE_X2,
    PACK_SOURCE_Y2,
    PACK_SOURCE_X3,
    PACK_SOURCE_Y3,
    PACK_R2,
    PACK_G2,
    PACK_B2,
    PACK_A2,
    PACK_R3,
    PACK_G3,
    PACK_B3,
    PACK_A3,
    // labels
    PACK_Z,
    PACK_TEXT,
    PACK_FONT,
    PACK_SIZE_ENUM,
    PACK_SIZE_PX,
    PACK_ALIGNMENT_ENUM,
    PACK_VERTICAL_ALIGNMENT_ENUM,
    PACK_ATTR_COUNT
};

#define PACK_SPRITE_ATTRS 26
#define PACK_TRIANGLE_ATTRS 26

// Slots of the triangle's 26 attributes, in the order the object form calls them.
extern const int pack_triangle_order[PACK_TRIANGLE_ATTRS];

// ---- The current scene ---------------------------------------------------------

// The scene every packer, every FFI::Draw native and orv_upload_pixel_array
// write into from now on; null for none (outside a tick, when they all do
// nothing). The caller keeps ownership and clears the slot before it hands
// the scene on. Survives pack_init.
void pack_set_scene(struct threadstream *scene);

// The current scene, or null when there is none or it is in error.
struct threadstream *pack_scene(void);

// ---- Set-up --------------------------------------------------------------------

// Interns every attribute, instance-variable, collection and dispatch name,
// finds AttrSprite, Zel::OpenEntity and Zel::StrictEntity (any of them may be
// missing), keeps the settings, and defines FFI::Draw#draw_sprite_hash when
// FFI::Draw exists. Returns 1, or 0 when memory runs out.
int pack_init(mrb_state *mrb, const struct pack_settings *settings);

// Starts the packing of a frame: the texture tier (100 ... 400, anything else
// for no variant) used from now on, and a fresh count of the exceptions shown.
void pack_begin_frame(int32_t tier);

// ---- Records from script values -----------------------------------------------
// Each appends one record or nothing (alpha rule, a stream in error). v holds
// PACK_ATTR_COUNT values indexed by enum pack_attr; slots a record does not use
// are ignored. None of these calls into script code.

void threadstream_pack_sprite(struct threadstream *s, const struct pack_atlas_value *atlas,
                              int32_t tier, mrb_state *mrb, const mrb_value *v);
void threadstream_pack_triangle(struct threadstream *s, const struct pack_atlas_value *atlas,
                                int32_t tier, mrb_state *mrb, const mrb_value *v);
// text must already be a String (anything else packs the absent marker).
void thread_stream_pack_label(struct threadstream *s, mrb_state *mrb, const mrb_value *v);

// A label's attributes by position, as FFI::Draw's draw_label forms take them:
// x, y, text, size_enum, alignment_enum, r, g, b, a, font,
// vertical_alignment_enum, blendmode_enum, size_px, anchor_x, anchor_y. The
// long Array form of a label takes the same positions without size_px.
#define PACK_LABEL_POSITION_COUNT 15
extern const int pack_label_positions[PACK_LABEL_POSITION_COUNT];
void threadstream_pack_line(struct threadstream *s, mrb_state *mrb, const mrb_value *v);
void threadstream_pack_border(struct threadstream *s, mrb_state *mrb, const mrb_value *v);
void threadstream_pack_solid(struct threadstream *s, mrb_state *mrb, const mrb_value *v);

// The positional forms of the FFI::Draw natives. v is indexed by enum
// pack_attr like the records above; each applies the defaults and the alpha
// rule of its native, which differ from the Hash forms where noted.

// A solid or border (kind prim_solid or prim_border) with its blend mode and
// anchors.
void threadstream_pack_rect_values(struct threadstream *s, int32_t kind, const mrb_value *v);
// A line under the alpha rule; a nil y2 ends it at its start (the Hash form
// ends it at x + w, y + h and has no alpha rule).
void threadstream_pack_line_values(struct threadstream *s, const mrb_value *v);
// A triangle with its path as given: a String, else "pixel", at texture scale
// 100 (no atlas); a first vertex's missing colour is 255 with a String path,
// else 0.
void threadstream_pack_triangle_values(struct threadstream *s, const mrb_value *v);
// A label is packed by thread_stream_pack_label from the same slots.

// cmd_upload_pixels: name (length bytes; null for none), then w x h pixels of
// 4 bytes, red first. Nothing for w or h <= 0 or more than 2 GiB of pixels.
void threadstream_pack_pixels(struct threadstream *s, const char *name, size_t length, int32_t w,
                              int32_t h, const uint32_t *pixels);

// cmd_accessibility with one record per element of list: a Hash gives its
// :a11y_id, :a11y_text, :a11y_trait, :a11y_notification_target (absent unless
// a String) and :x, :y, :w, :h; anything else an absent record of zeros.
void threadstream_pack_a11ys(struct threadstream *s, mrb_state *mrb, mrb_value list);

// ---- Readers into the current scene -------------------------------------------
// These may call script methods; an exception they raise propagates as usual.

void threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_sprite_object(mrb_state *mrb, mrb_value object);
// One sprite from the first count of its 26 attribute values in enum
// pack_attr order (the rest nil, so their defaults apply), into this tick's
// scene with the frame's texture tier and atlas entry: the immediate
// draw_sprite natives.
void threadstream_pack_sprite_values(mrb_state *mrb, const mrb_value *values, int count);
void threadstream_pack_sprite_ivars(mrb_state *mrb, mrb_value object);
void threadstream_pack_sprite_attr_sprite(mrb_state *mrb, mrb_value object);
void threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value object);
void threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_label_object(mrb_state *mrb, mrb_value object);
void threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_line_object(mrb_state *mrb, mrb_value object);
void threadstream_pack_border_hash(mrb_state *mrb, mrb_value hash);
void threadstream_pack_border_object(mrb_state *mrb, mrb_value object);

// ---- The walk of the render passes -------------------------------------------

// Receivers of the framework calls the walk makes.
struct pack_walk {
    mrb_value
        runtime;    // draw_solid, draw_border, draw_primitive, draw_label, draw_line, draw_sprite
    mrb_value draw; // the FFI::Draw object handed to draw_override
    int production; // debug and static_debug are skipped
};

// Packs the sixteen collections of pass into the current scene, in their
// order, each element with its own GC arena and under protection: an element
// that raises is skipped, its exception logged once, cleared and handed to
// the framework's exception handler, and the walk goes on.
void pack_pass_collections(mrb_state *mrb, const struct pack_walk *walk, mrb_value pass);

// What a frame's passes need besides the interpreter: the receivers of the
// walk's calls and the render context's values that the pass headers carry.
struct pack_frame {
    mrb_value runtime;    // the runtime object: pixel_arrays, passes, target ...
    mrb_value draw;       // the FFI::Draw object handed to draw_override
    int production;       // debug and static_debug are skipped
    int32_t texture_tier; // 100 ... 400
    int letterbox;        // HD letterbox with the game ticking: the window's pass gets black bars
    int centred_grid;     // the grid origin is at the centre as of this tick
    int32_t logical_w, logical_h;
};

// Writes cmd_render_passes with every pass of this tick's outputs into the
// current scene: pixel_arrays, passes and take_screenshot on the runtime,
// each pass's header (background, target, size, transient and clear flags,
// the letterbox's canvas solid), its collections (pack_pass_collections, or
// the runtime's own primitives(pass) when it defines one) and prim_end_pass,
// then draw_screenshots. An exception in a runtime call is logged and
// cleared; nothing is framed without an Array of passes.
void pack_render_passes(mrb_state *mrb, const struct pack_frame *frame);

// Exceptions the walks have handed on since pack_init (for tests and logs).
uint32_t pack_exception_count(void);

// ---- Native-extension interface ----------------------------------------------

// cmd_upload_pixels with w x h pixels (0xAABBGGRR) into the current scene;
// nothing outside a tick or for w or h <= 0.
void orv_upload_pixel_array(const char *name, int w, int h, const uint32_t *pixels);
