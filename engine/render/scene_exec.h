// Shared by the scene executor's two files only: the state of one scene's
// execution, its readers, and the commands' entry points.
// Thread: the main thread.
#pragma once

#include "render/render_internal.h"

struct exec_state {
    struct render_context *ctx;
    struct threadstream *s;
    int catch_up, repeat;
    struct render_sizes sizes;
    float k;     // render scale
    int ready;   // a grid command was executed
    int dx, dy;  // offsets of the current target
    int draw;    // the current pass draws (not a catch-up window pass)
    int stopped; // the scene ran out of data
    int resized; // a window command changed the window
};

static inline int32_t rd_int(struct exec_state *e)
{
    return threadstream_unpack_int(e->s);
}

static inline float rd_float(struct exec_state *e)
{
    return threadstream_unpack_float(e->s);
}

static inline const char *rd_string(struct exec_state *e)
{
    return threadstream_unpack_string(e->s, nullptr);
}

static inline uint8_t clamp8(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// 1 when v can be handed to the renderer: finite and far inside the range an
// int holds (SDL converts some coordinates to int, and a software renderer
// crashes on non-finite ones).
static inline int drawable_value(float v)
{
    return v > -1.0e9f && v < 1.0e9f; // false for NaN and both infinities
}

static inline int drawable_rect(const SDL_FRect *r)
{
    return drawable_value(r->x) && drawable_value(r->y) && drawable_value(r->w) &&
           drawable_value(r->h);
}

static inline int drawable_point(SDL_FPoint p)
{
    return drawable_value(p.x) && drawable_value(p.y);
}

// Runs one top-level command; returns 0 when the opcode ends the scene
// (scene_commands.cpp).
int scene_run_command(struct exec_state *e, int32_t op);

// cmd_render_passes: every pass of the scene into its target.
void scene_do_passes(struct exec_state *e);

// cmd_screenshot: reads back a rectangle of the frame and writes the PNG.
void scene_do_screenshot(struct exec_state *e);
