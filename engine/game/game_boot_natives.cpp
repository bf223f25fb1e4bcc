// The game record and the interpreter bootstrap: the framework image, the
// natives of every module, the runtime object and the cvars it mirrors in
// $cvars, and the interpreter's close.
#include "game/game.h"
#include "game/game_internal.h"

#include "config/config.h"
#include "framework_image.h"
#include "game/interpreter_natives.h"
#include "game/texture_atlas.h"
#include "natives/input_natives.h"
#include "log/log.h"
#include "natives/natives.h"
#include "pack/pack.h"
#include "ruby/ruby_glue.h"
#include "pack/stream_ruby.h"
#include "natives/draw_natives.h"
#include "render/render.h"

#include <SDL.h>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/variable.h>

game_record g_game;

namespace
{

// A cvar registered on another thread, waiting to reach $cvars.
struct pending_cvar {
    char *name;
    pending_cvar *next;
};

// The thread currently running the interpreter: cvar registrations from any
// other thread are queued instead of touching it.
std::atomic<SDL_threadID> g_owner{0};
SDL_SpinLock g_pending_lock;
pending_cvar *g_pending_cvars;

const char *const cvar_type_names[] = {nullptr, "string", "int", "uint", "float", "bool"};

// Bytes the interpreter holds, as the allocator counts them (its thread only;
// the preloading thread hands over when it is waited for).
size_t g_heap_bytes = 0;

inline size_t usable_size(void *p)
{
#ifdef __GLIBC__
    return p ? malloc_usable_size(p) : 0;
#else
    (void)p;
    return 0;
#endif
}

void *game_allocf(mrb_state *, void *p, size_t size, void *)
{
    const size_t before = usable_size(p);
    if (size == 0) {
        SDL_free(p);
        g_heap_bytes -= before;
        return nullptr;
    }
    void *q = SDL_realloc(p, size);
    if (q) {
        g_heap_bytes += usable_size(q) - before;
    }
    return q;
}

// Adds $cvars[name] = ZelCvar.new(name, description, type name). Runs under
// protection; anything but a Hash in $cvars, or an unknown type, is skipped.
struct cvar_request {
    const char *name;
    const char *description;
    int type;
};

mrb_value add_cvar_body(mrb_state *mrb, void *ud)
{
    const cvar_request *r = (const cvar_request *)ud;
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    if (!mrb_hash_p(cvars)) {
        return mrb_nil_value();
    }
    struct RClass *cls = mrb_class_get(mrb, "ZelCvar");
    mrb_value args[3] = {
        mrb_str_new_cstr(mrb, r->name),
        mrb_str_new_cstr(mrb, r->description ? r->description : ""),
        mrb_str_new_cstr(mrb, cvar_type_names[r->type]),
    };
    mrb_value cvar = mrb_obj_new(mrb, cls, 3, args);
    mrb_hash_set(mrb, cvars, args[0], cvar);
    return mrb_nil_value();
}

void add_cvar(const char *name, const char *description, int type)
{
    mrb_state *mrb = g_game.mrb;
    if (!mrb || type < CVAR_TYPE_STRING || type > CVAR_TYPE_BOOL || !name) {
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    cvar_request r{name, description, type};
    mrb_value exc;
    ruby_protect(mrb, add_cvar_body, &r, &exc);
    if (!mrb_nil_p(exc)) {
        ruby_report_exception(mrb, exc, "the cvar callback");
    }
    mrb_gc_arena_restore(mrb, ai);
}

void cvar_callback(void *, const char *name, const char *description, int type)
{
    if (!g_game.mrb || type < CVAR_TYPE_STRING || type > CVAR_TYPE_BOOL || !name) {
        return;
    }
    if (SDL_ThreadID() == g_owner.load()) {
        add_cvar(name, description, type);
        return;
    }
    pending_cvar *p = (pending_cvar *)SDL_malloc(sizeof(pending_cvar));
    char *copy = SDL_strdup(name);
    if (!p || !copy) {
        SDL_free(p);
        SDL_free(copy);
        log_error("Engine", "Out of memory; cvar '%s' is missing from $cvars.", name);
        return;
    }
    p->name = copy;
    SDL_AtomicLock(&g_pending_lock);
    p->next = g_pending_cvars;
    g_pending_cvars = p;
    SDL_AtomicUnlock(&g_pending_lock);
}

} // namespace

void claim_thread(void)
{
    g_owner.store(SDL_ThreadID());
}

int32_t value_to_int(mrb_value v)
{
    return threadstream_ruby_to_int(v, 0);
}

mrb_value call_runtime(mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    return ruby_call_reported(g_game.mrb, g_game.runtime, name, argc, argv, nullptr);
}

void drain_pending_cvars(void)
{
    SDL_AtomicLock(&g_pending_lock);
    pending_cvar *newest_first = g_pending_cvars;
    g_pending_cvars = nullptr;
    SDL_AtomicUnlock(&g_pending_lock);
    // Registrations are pushed newest first; they reach $cvars in the order
    // they were made.
    pending_cvar *list = nullptr;
    while (newest_first) {
        pending_cvar *next = newest_first->next;
        newest_first->next = list;
        list = newest_first;
        newest_first = next;
    }
    while (list) {
        pending_cvar *next = list->next;
        int type = 0;
        const char *description = nullptr;
        if (g_game.mrb && cvar_get(list->name, &type, &description)) {
            add_cvar(list->name, description, type);
        }
        SDL_free(list->name);
        SDL_free(list);
        list = next;
    }
}

namespace
{

void intern_symbols(mrb_state *mrb)
{
    game_symbols &s = g_game.sym;
    s.sdl_tick = mrb_intern_lit(mrb, "__sdl_tick__");
    s.current_fps = mrb_intern_lit(mrb, "current_fps");
    s.reboot_requested = mrb_intern_lit(mrb, "reboot_requested");
    s.windowevent_size_changed = mrb_intern_lit(mrb, "windowevent_size_changed");
    s.reboot = mrb_intern_lit(mrb, "__reboot__");
    s.tick_count = mrb_intern_lit(mrb, "__tick_count__");
    s.global_tick_count = mrb_intern_lit(mrb, "__global_tick_count__");
    s.quit = mrb_intern_lit(mrb, "quit");
    s.quit_bang = mrb_intern_lit(mrb, "quit!");
    s.quit_requested_p = mrb_intern_lit(mrb, "quit_requested?");
    s.new_log_entry = mrb_intern_lit(mrb, "new_log_entry");
    s.ffi_draw = mrb_intern_lit(mrb, "ffi_draw");
    s.get_texture_atlas = mrb_intern_lit(mrb, "get_texture_atlas");
    s.exit_status = mrb_intern_lit(mrb, "exit_status");
}

// Step 4: the strings, the button tables and the class handles. Looking up a
// constant of the wrong kind raises the interpreter's TypeError.
void game_pre_init(mrb_state *mrb, const char *binary_path, const char *argument_line)
{
    intern_symbols(mrb);
    controllers_reset_tables();
    g_game.binary_path_str = mrb_str_new_cstr(mrb, binary_path ? binary_path : "");
    mrb_gc_register(mrb, g_game.binary_path_str);
    g_game.argv_str = mrb_str_new_cstr(mrb, argument_line ? argument_line : "");
    mrb_gc_register(mrb, g_game.argv_str);
    g_game.zel_runtime = mrb_class_get(mrb, "ZelRuntime");
}

// Step 11: the runtime object, its draw object and the cvar callback.
mrb_value game_init(mrb_state *mrb, int32_t logical_w, int32_t logical_h, int landscape, int a11y)
{
    const char *platform = SDL_GetPlatform();
    if (SDL_GetHintBoolean("SteamDeck", SDL_FALSE)) {
        platform = "Steam Deck";
    }
    g_game.production = cvar_game_metadata_deployment ? 1 : 0;
    mrb_value args[11] = {
        mrb_str_new_cstr(mrb, platform ? platform : ""),
        mrb_bool_value(g_game.production != 0),
        mrb_int_value(mrb, (mrb_int)cvar_game_metadata_vrmode),
        mrb_int_value(mrb, (mrb_int)logical_w),
        mrb_int_value(mrb, (mrb_int)logical_h),
        g_game.argv_str,
        g_game.binary_path_str,
        mrb_float_value(mrb, -43.0),
        mrb_symbol_value(mrb_intern_cstr(mrb, landscape ? "landscape" : "portrait")),
        mrb_bool_value(cvar_game_metadata_remote_hotload != 0),
        mrb_bool_value(a11y != 0),
    };
    g_game.runtime = mrb_obj_new(mrb, g_game.zel_runtime, 11, args);
    mrb_gc_register(mrb, g_game.runtime);
    g_game.draw = mrb_funcall_argv(mrb, g_game.runtime, g_game.sym.ffi_draw, 0, nullptr);
    mrb_gc_register(mrb, g_game.draw);
    cvar_set_register_callback(cvar_callback, nullptr);
    return g_game.draw;
}

// Step 13: copies the framework's atlas Hash into the engine's table.
void load_texture_atlases(mrb_state *mrb)
{
    texture_atlas_clear();
    if (!cvar_game_metadata_hd) {
        return;
    }
    if (!mrb_respond_to(mrb, g_game.runtime, g_game.sym.get_texture_atlas)) {
        return;
    }
    mrb_value dir = mrb_str_new_cstr(
        mrb, cvar_game_metadata_sprites_directory ? cvar_game_metadata_sprites_directory : "");
    mrb_value atlas = mrb_funcall_argv(mrb, g_game.runtime, g_game.sym.get_texture_atlas, 1, &dir);
    if (!mrb_hash_p(atlas)) {
        return;
    }
    mrb_value pairs = mrb_funcall(mrb, atlas, "to_a", 0);
    for (mrb_int i = 0; mrb_array_p(pairs) && i < RARRAY_LEN(pairs); i++) {
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value pair = mrb_ary_entry(pairs, i);
        mrb_value key = mrb_ary_entry(pair, 0);
        mrb_value levels = mrb_ary_entry(pair, 1);
        if (mrb_string_p(key) && mrb_hash_p(levels)) {
            struct texture_atlas_entry *e = texture_atlas_add(mrb_string_value_cstr(mrb, &key));
            for (int l = 0; e && l < RENDERSTREAM_TIER_COUNT; l++) {
                char name[40];
                SDL_snprintf(name, sizeof(name), "texture_%d", (int)renderstream_texture_tiers[l]);
                mrb_value path =
                    mrb_hash_get(mrb, levels, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
                SDL_snprintf(name, sizeof(name), "texture_%d_scale_enum",
                             (int)renderstream_texture_tiers[l]);
                mrb_value scale =
                    mrb_hash_get(mrb, levels, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
                const char *p = mrb_string_p(path) ? mrb_string_value_cstr(mrb, &path) : nullptr;
                if (!texture_atlas_set_level(e, l, p, value_to_int(scale))) {
                    log_error("Engine", "Out of memory while reading texture atlases.");
                }
            }
        }
        mrb_gc_arena_restore(mrb, ai);
    }
}

struct bootstrap_request {
    struct render_context *ctx;
    const char *binary_path;
    const char *argument_line;
    const char *game_dir;
    const char *base_dir;
};

// Steps 4 to 13, under one protection: any raise ends the bootstrap.
mrb_value bootstrap_body(mrb_state *mrb, void *ud)
{
    const bootstrap_request *r = (const bootstrap_request *)ud;
    game_pre_init(mrb, r->binary_path, r->argument_line);
    events_init(mrb);
    controllers_natives_init(mrb, call_runtime);
    if (!ffi_init(r->game_dir, r->base_dir, mrb, r->ctx)) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "the FFI module could not be defined");
    }
    // The accessibility event type, the screenshot directory, and the ready
    // flag cleared: windowevent_size_changed waits until the executor has run
    // a grid command of the new run.
    draw_init(r->ctx, r->game_dir);
    // FIXME: the pending accessibility activation text is cleared here.
    interpreter_register_runtime_natives(mrb);
    watchdog_define_error(mrb);
    struct RClass *draw = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Draw");
    // Drawing commands go into the packers' current scene: the first scene
    // during start-up, each tick's scene afterwards.
    draw_natives_register(mrb, draw, r->ctx);
    // The packers' symbols and class handles, and draw_sprite_hash.
    const struct pack_settings pack = {get_texture_atlas_value, &cvar_game_metadata_scale_quality};
    if (!pack_init(mrb, &pack)) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "the packers could not be set up");
    }
    struct render_sizes sizes = {1280, 720, 1280, 720, 1280, 720, 0, 0, 100, 1.0f, 1.0f, 1.0f, 1};
    if (r->ctx) {
        render_context_get_sizes(r->ctx, &sizes);
    }
    game_init(mrb, sizes.logical_w, sizes.logical_h, sizes.landscape, 0);
    mrb_load_string(mrb, "def tick args; end;");
    if (mrb->exc) {
        struct RObject *exc = mrb->exc;
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, mrb_obj_value(exc));
    }
    load_texture_atlases(mrb);
    // A rebooted runtime hears of the pads that are already there.
    controllers_announce(controllers_script_calls());
    return mrb_nil_value();
}

void close_interpreter(void)
{
    // The callback would point into the closed interpreter.
    cvar_set_register_callback(nullptr, nullptr);
    controllers_natives_init(nullptr, nullptr);
    drain_pending_cvars();
    texture_atlas_clear();
    if (g_game.mrb) {
        mrb_close(g_game.mrb);
    }
    g_game.mrb = nullptr;
    g_game.runtime = mrb_nil_value();
    g_game.draw = mrb_nil_value();
    g_game.argv_str = mrb_nil_value();
    g_game.binary_path_str = mrb_nil_value();
    g_game.zel_runtime = nullptr;
}

// The interpreter built ahead by interpreter_preload: its thread writes
// g_preloaded, which the bootstrap reads only after waiting for the thread.
SDL_Thread *g_preload_thread = nullptr;
mrb_state *g_preloaded = nullptr;

// A new interpreter with the framework image run (its error, if any, left
// pending in mrb->exc), or null when none could be created.
mrb_state *open_with_framework(void)
{
    mrb_state *mrb = mrb_open_allocf(game_allocf, nullptr);
    if (mrb) {
        mrb_load_irep_buf(mrb, main_ruby, main_ruby_size);
    }
    return mrb;
}

int preload_main(void *)
{
    g_preloaded = open_with_framework();
    return 0;
}

} // namespace

size_t game_heap_bytes(void)
{
    return g_heap_bytes;
}

int interpreter_preload(void)
{
    if (g_preload_thread) {
        return 1;
    }
    g_preload_thread =
        SDL_CreateThreadWithStackSize(preload_main, "preload", 8 * 1024 * 1024, nullptr);
    return g_preload_thread != nullptr;
}

int interpreter_bootstrap(struct render_context *ctx, const char *binary_path,
                          const char *argument_line, const char *game_dir, const char *base_dir)
{
    close_interpreter();
    claim_thread();
    mrb_state *mrb = nullptr;
    if (g_preload_thread) {
        SDL_WaitThread(g_preload_thread, nullptr);
        g_preload_thread = nullptr;
        mrb = g_preloaded;
        g_preloaded = nullptr;
    } else {
        mrb = open_with_framework();
    }
    if (!mrb) {
        log_error("Engine", "Couldn't create the Ruby interpreter.");
        SDL_SetError("the interpreter could not be created");
        return 0;
    }
    g_game.mrb = mrb;
    if (mrb->exc) {
        // Without the framework nothing that follows can work.
        char text[1024];
        ruby_describe_pending_exception(mrb, text, sizeof(text));
        log_error("Engine", "The framework image could not be run: %s", text);
        SDL_SetError("the framework image could not be run: %s", text);
        close_interpreter();
        return 0;
    }

    bootstrap_request request{ctx, binary_path, argument_line, game_dir, base_dir};
    mrb_value exc;
    ruby_protect(mrb, bootstrap_body, &request, &exc);
    if (!mrb_nil_p(exc)) {
        char text[1024];
        ruby_describe_exception(mrb, exc, text, sizeof(text));
        log_error("Engine", "The framework could not be started: %s", text);
        SDL_SetError("the framework could not be started: %s", text);
        close_interpreter();
        return 0;
    }
    return 1;
}

int game_has_interpreter(void)
{
    return g_game.mrb != nullptr;
}

void game_close(void)
{
    watchdog_quit();
    close_interpreter();
    natives_quit();
}
