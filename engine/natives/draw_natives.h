// FFI::Draw: the native methods through which scripts append drawing records
// and window commands to the scene being built this tick (solids, borders,
// lines, labels, triangles, screenshots, the grid, cursors, window size and
// title, scale settings, uploaded pixel arrays, URLs, simulated resets).
// Thread: the thread that owns the interpreter (the simulation thread during
// ticks). Nothing is drawn here; the render thread executes the scene later.
// Ownership: the context belongs to the process and is only read; the records
// go into the packers' current scene (pack_set_scene).
#pragma once

struct mrb_state;
struct RClass;
struct render_context;

// Defines the methods on ffi_draw (the FFI::Draw class). Every method writes
// into the packers' current scene (none outside a tick: it does nothing); ctx
// supplies the grid, orientation, tick count and maximum texture size.
// Returns 1.
int draw_natives_register(struct mrb_state *mrb, struct RClass *ffi_draw,
                          struct render_context *ctx);
