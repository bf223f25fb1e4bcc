// Shared inside engine/natives only: the state ffi_init keeps and the
// definitions of every FFI class.
// Thread: the interpreter's thread.
#pragma once

#include "ruby/ruby_glue.h"

#include <mruby.h>
#include <stdint.h>

struct render_context;

struct natives_state {
    char *game_dir; // copy; write/append go below it
    char *base_dir; // copy; write_root/append_root go below it
    struct render_context *ctx;
    int32_t generation; // counts the ffi_init calls of the process
};

extern struct natives_state g_natives;

void ffi_file_define(mrb_state *mrb, struct RClass *ffi);
void ffi_misc_define(mrb_state *mrb, struct RClass *ffi);
// parse_json(_file) and parse_xml(_file) on FFI::Misc.
void ffi_parse_define(mrb_state *mrb, struct RClass *misc);
// http_get, http_head, http_post, http_post_body, http_put and
// get_local_ip_address on FFI::Misc.
void http_natives_define(mrb_state *mrb, struct RClass *misc);
// httpserver_init, httpserver_error and http_respond on FFI::Misc.
void httpserver_natives_define(mrb_state *mrb, struct RClass *misc);
// close_raw_joystick, convert_rawjoystick_to_controller and
// add_controller_config on FFI::Misc.
void controllers_natives_define(mrb_state *mrb, struct RClass *misc);
// zel_dlopen and get_dlopen_path on FFI::Misc.
void extension_natives_define(mrb_state *mrb, struct RClass *misc);
void ffi_mrb_define(mrb_state *mrb, struct RClass *ffi);
void kernel_natives_define(mrb_state *mrb);
void ffi_cptr_define(mrb_state *mrb, struct RClass *ffi);
void zlib_natives_define(mrb_state *mrb, struct RClass *ffi);
// The rectangle-intersection natives of Zel::Geometry (module functions and
// receiver-first instance forms).
void geometry_natives_define(mrb_state *mrb);
// MatrixFunctions: vectors and matrices as Hash subclasses (Vec2 ... Mat4).
void matrix_natives_define(mrb_state *mrb);
