/* A game's native extension, built against the public header alone: the
 * end-to-end tests put it in a game (as native/<platform>/ext.so) and call
 * the methods it defines. It reaches the engine only through the table and the
 * lookup function. */
#include <orvane/extension.h>

static const struct orv_api *api;
static orv_api_lookup_fn lookup;
static int loads; /* how often the table's entry point ran in this process */

/* Ext.hello: a String made through the table. */
static mrb_value ext_hello(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return api->mrb_str_new_cstr(mrb, "hello from ext");
}

/* Ext.add(a, b): two Integers read with mrb_get_args. */
static mrb_value ext_add(mrb_state *mrb, mrb_value self)
{
    mrb_int a, b;
    (void)self;
    api->mrb_get_args(mrb, "ii", &a, &b);
    return api->mrb_int_value(mrb, a + b);
}

/* Ext.loads: how often the library was registered in this process. */
static mrb_value ext_loads(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return api->mrb_int_value(mrb, loads);
}

/* Ext.to_int(v): the 3.0-style conversion through the table. */
static mrb_value ext_to_int(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    (void)self;
    api->mrb_get_args(mrb, "o", &v);
    return api->mrb_to_int(mrb, v);
}

/* Ext.shout(text): logs the text under "Ext" and answers its length, through
 * the engine's log and SDL. */
static mrb_value ext_shout(mrb_state *mrb, mrb_value self)
{
    const char *text;
    (void)self;
    api->mrb_get_args(mrb, "z", &text);
    api->orv_log_write("Ext", 2, text);
    return api->mrb_int_value(mrb, (mrb_int)api->SDL_strlen(text));
}

/* Ext.exists?(path): the virtual file system, through the table. */
static mrb_value ext_exists(mrb_state *mrb, mrb_value self)
{
    const char *path;
    (void)self;
    api->mrb_get_args(mrb, "z", &path);
    /* Value constructors that call nothing may come from the header. */
    return mrb_bool_value(api->PHYSFS_exists(path) != 0);
}

/* Ext.fail: raises a RuntimeError the game can rescue. */
static mrb_value ext_fail(mrb_state *mrb, mrb_value self)
{
    (void)self;
    api->mrb_raise(mrb, api->orv_getruntime_error(mrb), "raised in ext");
    return api->mrb_nil_value();
}

/* Ext.lookup_ok: what the first entry point found by name. */
static int lookup_ok;
static mrb_value ext_lookup_ok(mrb_state *mrb, mrb_value self)
{
    (void)mrb;
    (void)self;
    return mrb_bool_value(lookup_ok);
}

void orv_register_c_extensions(orv_api_lookup_fn fn, mrb_state *mrb, struct RClass *ffi_module)
{
    (void)mrb;
    lookup = fn;
    __typeof__(mrb_str_new_cstr) *make = (__typeof__(mrb_str_new_cstr) *)lookup("mrb_str_new_cstr");
    lookup_ok = make != NULL && lookup("no_such_function") == NULL && ffi_module != NULL;
}

void orv_register_c_extensions_with_api(mrb_state *mrb, const struct orv_api *table)
{
    struct RClass *ext;
    api = table;
    ++loads;
    lookup_ok = lookup_ok && lookup("mrb_str_new_cstr") == (void *)api->mrb_str_new_cstr;
    ext = api->mrb_define_module(mrb, "Ext");
    api->mrb_define_module_function(mrb, ext, "hello", ext_hello, MRB_ARGS_NONE());
    api->mrb_define_module_function(mrb, ext, "add", ext_add, MRB_ARGS_REQ(2));
    api->mrb_define_module_function(mrb, ext, "loads", ext_loads, MRB_ARGS_NONE());
    api->mrb_define_module_function(mrb, ext, "to_int", ext_to_int, MRB_ARGS_REQ(1));
    api->mrb_define_module_function(mrb, ext, "shout", ext_shout, MRB_ARGS_REQ(1));
    api->mrb_define_module_function(mrb, ext, "exists?", ext_exists, MRB_ARGS_REQ(1));
    api->mrb_define_module_function(mrb, ext, "fail", ext_fail, MRB_ARGS_NONE());
    api->mrb_define_module_function(mrb, ext, "lookup_ok", ext_lookup_ok, MRB_ARGS_NONE());
}
