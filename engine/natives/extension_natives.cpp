// Native extensions: the table of functions a loaded library receives, the
// engine's own entries of that table, and FFI::Misc#zel_dlopen and
// #get_dlopen_path, which find, load and register a game's library.
#include "natives/natives.h"
#include "natives/natives_internal.h"

#include "log/log.h"
#include "pack/pack.h"
#include "render/render.h"
#include "util/util.h"

#include <orvane/extension.h>

#include <SDL.h>
#include <limits.h>
#include <physfs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

namespace
{

// The folder under "native/" that holds this build's libraries.
#if defined(__arm__)
constexpr const char *native_platform = "linux-raspberrypi";
#elif defined(__aarch64__)
constexpr const char *native_platform = "linux-arm64";
#elif defined(__x86_64__)
constexpr const char *native_platform = "linux-amd64";
#else
#error "no native extension folder for this processor"
#endif

// Where a library inside an archive is copied to be loaded, in the write
// directory; the copy goes once loaded, the folder once empty.
constexpr const char *copy_folder = "orvane-sharedobjs";
constexpr int copy_attempts = 128;

// ---- The engine's own entries --------------------------------------------------

// The class name in the helpers' TypeError messages: integers keep their old
// name, nil is "nil".
const char *value_class_name(mrb_state *mrb, mrb_value v)
{
    if (mrb_integer_p(v)) {
        return "Fixnum";
    }
    if (mrb_nil_p(v)) {
        return "nil";
    }
    return mrb_obj_classname(mrb, v);
}

void extension_orv_free_foreign_object(mrb_state *mrb, void *object)
{
    orv_foreign_object *o = (orv_foreign_object *)object;
    if (!o) {
        return;
    }
    if (o->kind == ORV_FOREIGN_HEAP && o->owns_data) {
        mrb_free(mrb, o->data);
    }
    mrb_free(mrb, o);
}

void extension_orv_typecheck_float(mrb_state *mrb, mrb_value v)
{
    if (!mrb_float_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected Float)",
                   value_class_name(mrb, v));
    }
}

void extension_orv_typecheck_int(mrb_state *mrb, mrb_value v)
{
    if (!mrb_integer_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected Integer)",
                   value_class_name(mrb, v));
    }
}

void extension_orv_typecheck_bool(mrb_state *mrb, mrb_value v)
{
    if (!mrb_nil_p(v) && !mrb_false_p(v) && !mrb_true_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected true or false)",
                   value_class_name(mrb, v));
    }
}

void extension_orv_typecheck_aggregate(mrb_state *mrb, mrb_value v, struct RClass *cls,
                                       const mrb_data_type *type)
{
    if (mrb_data_p(v) && DATA_TYPE(v) && type && DATA_TYPE(v)->struct_name && type->struct_name &&
        SDL_strcmp(DATA_TYPE(v)->struct_name, type->struct_name) == 0) {
        return;
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", value_class_name(mrb, v),
               cls ? mrb_class_name(mrb, cls) : "?");
}

mrb_value extension_orv_float_value(mrb_state *mrb, double f)
{
    return mrb_float_value(mrb, (mrb_float)f);
}

struct RClass *extension_orv_getruntime_error(mrb_state *mrb)
{
    return mrb_exc_get_id(mrb, mrb_intern_lit(mrb, "RuntimeError"));
}

struct RClass *extension_orv_getargument_error(mrb_state *mrb)
{
    return mrb_exc_get_id(mrb, mrb_intern_lit(mrb, "ArgumentError"));
}

void *extension_orv_android_get_jni_env(void)
{
    return nullptr;
}

void *extension_orv_android_get_sdl_activity(void)
{
    return nullptr;
}

void *extension_orv_android_get_bridge(void)
{
    return nullptr;
}

constexpr auto extension_orv_upload_pixel_array = &orv_upload_pixel_array;
constexpr auto extension_orv_load_image = &orv_load_image;
constexpr auto extension_orv_free_image = &orv_free_image;
constexpr auto extension_orv_log_write = &orv_log_write;

// ---- Interpreter 3.0 functions this interpreter lacks --------------------------

mrb_value extension_mrb_ary_ref(mrb_state *mrb, mrb_value ary, mrb_int n)
{
    return mrb_ary_entry(ary, n);
}

mrb_value extension_mrb_fixnum_to_str(mrb_state *mrb, mrb_value x, mrb_int base)
{
    return mrb_integer_to_str(mrb, x, base);
}

mrb_value extension_mrb_flo_to_fixnum(mrb_state *mrb, mrb_value x)
{
    return mrb_float_to_integer(mrb, x);
}

mrb_value extension_mrb_str_to_inum(mrb_state *mrb, mrb_value str, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, str, base, badcheck);
}

mrb_value extension_mrb_string_type(mrb_state *mrb, mrb_value str)
{
    return mrb_ensure_string_type(mrb, str);
}

mrb_value extension_mrb_to_str(mrb_state *mrb, mrb_value str)
{
    return mrb_ensure_string_type(mrb, str);
}

// Integer or Float as a double; true, false, nil and Strings are refused;
// anything else goes through to_f.
double extension_mrb_to_flo(mrb_state *mrb, mrb_value v)
{
    switch (mrb_type(v)) {
    case MRB_TT_INTEGER:
        return (double)mrb_integer(v);
    case MRB_TT_FLOAT:
        return mrb_float(v);
    case MRB_TT_STRING:
    case MRB_TT_FALSE:
    case MRB_TT_TRUE:
        mrb_raise(mrb, E_TYPE_ERROR, "non float value");
        return 0.0;
    default:
        return mrb_float(mrb_type_convert(mrb, v, MRB_TT_FLOAT, mrb_intern_lit(mrb, "to_f")));
    }
}

// Integer as is, Float truncated, a String refused, anything else to_i.
mrb_value extension_mrb_to_int(mrb_state *mrb, mrb_value v)
{
    if (mrb_integer_p(v)) {
        return v;
    }
    if (mrb_float_p(v)) {
        return mrb_float_to_integer(mrb, v);
    }
    if (mrb_string_p(v)) {
        mrb_raise(mrb, E_TYPE_ERROR, "can't convert String to Integer");
    }
    return mrb_type_convert(mrb, v, MRB_TT_INTEGER, mrb_intern_lit(mrb, "to_i"));
}

mrb_value extension_mrb_Float(mrb_state *mrb, mrb_value v)
{
    if (mrb_nil_p(v)) {
        mrb_raise(mrb, E_TYPE_ERROR, "can't convert nil into Float");
    }
    switch (mrb_type(v)) {
    case MRB_TT_INTEGER:
        return mrb_float_value(mrb, (mrb_float)mrb_integer(v));
    case MRB_TT_FLOAT:
        return v;
    case MRB_TT_STRING:
        return mrb_float_value(mrb, mrb_str_to_dbl(mrb, v, TRUE));
    default:
        return mrb_type_convert(mrb, v, MRB_TT_FLOAT, mrb_intern_lit(mrb, "to_f"));
    }
}

// Strings are read in the given base (0: by their prefix); a base for any
// other value is an ArgumentError.
mrb_value extension_mrb_convert_to_integer(mrb_state *mrb, mrb_value v, mrb_int base)
{
    if (mrb_string_p(v)) {
        return mrb_str_to_integer(mrb, v, base, TRUE);
    }
    if (base != 0) {
        mrb_value str = mrb_nil_p(v) ? v : mrb_check_string_type(mrb, v);
        if (!mrb_nil_p(str)) {
            return mrb_str_to_integer(mrb, str, base, TRUE);
        }
        mrb_raise(mrb, E_ARGUMENT_ERROR, "base specified for non string value");
    }
    if (mrb_nil_p(v)) {
        mrb_raise(mrb, E_TYPE_ERROR, "can't convert nil into Integer");
    }
    return extension_mrb_to_int(mrb, v);
}

mrb_value extension_mrb_Integer(mrb_state *mrb, mrb_value v)
{
    return extension_mrb_convert_to_integer(mrb, v, 0);
}

double extension_mrb_cstr_to_dbl(mrb_state *mrb, const char *s, mrb_bool badcheck)
{
    return mrb_str_to_dbl(mrb, mrb_str_new_cstr(mrb, s ? s : ""), badcheck);
}

mrb_value extension_mrb_cstr_to_inum(mrb_state *mrb, const char *s, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, mrb_str_new_cstr(mrb, s ? s : ""), base, badcheck);
}

// The format must be one float conversion: "%", an optional precision and one
// of aAeEfFgG.
int extension_mrb_float_to_cstr(mrb_state *mrb, char *buf, size_t len, const char *fmt, double f)
{
    const char *p = fmt;
    bool valid = p && *p++ == '%';
    if (valid && *p == '.') {
        ++p;
        valid = *p >= '0' && *p <= '9';
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
    }
    valid = valid && *p && SDL_strchr("aAeEfFgG", *p) && p[1] == '\0';
    if (!valid) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "invalid format string");
    }
    return SDL_snprintf(buf, len, fmt, f);
}

// The three value makers of a word-boxed interpreter, which extensions built
// for one call: the same values in this interpreter's layout.
mrb_value extension_mrb_word_boxing_cptr_value(mrb_state *mrb, void *p)
{
    return mrb_cptr_value(mrb, p);
}

mrb_value extension_mrb_word_boxing_float_value(mrb_state *mrb, mrb_float f)
{
    return mrb_float_value(mrb, f);
}

mrb_value extension_mrb_word_boxing_int_value(mrb_state *mrb, mrb_int n)
{
    return mrb_int_value(mrb, n);
}

struct protected_call {
    mrb_func_t body;
    mrb_value data;
};

mrb_value protected_body(mrb_state *mrb, void *userdata)
{
    const protected_call *call = (const protected_call *)userdata;
    return call->body(mrb, call->data);
}

// body(mrb, data); an exception it raises is answered (state true) instead.
mrb_value extension_mrb_protect(mrb_state *mrb, mrb_func_t body, mrb_value data, mrb_bool *state)
{
    protected_call call{body, data};
    mrb_bool error = FALSE;
    mrb_value result = mrb_protect_error(mrb, protected_body, &call, &error);
    if (state) {
        *state = error;
    }
    return result;
}

// body, then ensure whatever happened; an exception of body goes on after.
mrb_value extension_mrb_ensure(mrb_state *mrb, mrb_func_t body, mrb_value b_data, mrb_func_t ensure,
                               mrb_value e_data)
{
    mrb_bool error = FALSE;
    mrb_value result = extension_mrb_protect(mrb, body, b_data, &error);
    ensure(mrb, e_data);
    if (error) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}

// body; an exception of one of the classes (or their descendants) answers
// rescue(r_data) instead, any other goes on.
mrb_value extension_mrb_rescue_exceptions(mrb_state *mrb, mrb_func_t body, mrb_value b_data,
                                          mrb_func_t rescue, mrb_value r_data, mrb_int len,
                                          struct RClass **classes)
{
    mrb_bool error = FALSE;
    mrb_value result = extension_mrb_protect(mrb, body, b_data, &error);
    if (!error) {
        return result;
    }
    for (mrb_int i = 0; i < len; ++i) {
        if (mrb_obj_is_kind_of(mrb, result, classes[i])) {
            return rescue(mrb, r_data);
        }
    }
    mrb_exc_raise(mrb, result);
    return mrb_nil_value();
}

mrb_value extension_mrb_rescue(mrb_state *mrb, mrb_func_t body, mrb_value b_data, mrb_func_t rescue,
                               mrb_value r_data)
{
    struct RClass *standard_error = mrb->eStandardError_class;
    return extension_mrb_rescue_exceptions(mrb, body, b_data, rescue, r_data, 1, &standard_error);
}

// ---- The table -----------------------------------------------------------------

#define EXTENSION_LIB_ENTRY(name) &::name,
#define EXTENSION_OWN_ENTRY(name, result, parameters) extension_##name,
const orv_api extension_table = {ORV_API_TABLE(EXTENSION_LIB_ENTRY, EXTENSION_OWN_ENTRY)};

#define EXTENSION_LIB_NAME(name) #name,
#define EXTENSION_OWN_NAME(name, result, parameters) #name,
const char *const extension_names[] = {ORV_API_TABLE(EXTENSION_LIB_NAME, EXTENSION_OWN_NAME)};
static_assert(SDL_arraysize(extension_names) == ORV_API_COUNT, "one name per entry");

void *extension_lookup(const char *name)
{
    for (size_t i = 0; name && i < ORV_API_COUNT; ++i) {
        if (SDL_strcmp(extension_names[i], name) == 0) {
            return extension_api_entry(i);
        }
    }
    return nullptr;
}

// ---- Loading -------------------------------------------------------------------

// The libraries loaded in this process, by extension name; never unloaded.
struct loaded_library {
    char *name;
    void *handle;
};
loaded_library *loaded_libraries;
size_t loaded_count;

void *find_loaded(const char *name)
{
    for (size_t i = 0; i < loaded_count; ++i) {
        if (SDL_strcmp(loaded_libraries[i].name, name) == 0) {
            return loaded_libraries[i].handle;
        }
    }
    return nullptr;
}

void remember_loaded(const char *name, void *handle)
{
    char *copy = SDL_strdup(name);
    loaded_library *grown = (loaded_library *)SDL_realloc(
        loaded_libraries, (loaded_count + 1) * sizeof(loaded_library));
    if (!copy || !grown) {
        // The library stays loaded; a later load of the name opens it again
        // (the loader answers the same handle for a file still in place).
        SDL_free(copy);
        if (grown) {
            loaded_libraries = grown;
        }
        return;
    }
    loaded_libraries = grown;
    loaded_libraries[loaded_count++] = {copy, handle};
}

bool is_host_directory(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens directory + "/" + file (no separator when the directory is empty or
// ends with one). Null on failure, with the reason logged for the game's file
// game_file.
void *load_shared_object(const char *directory, const char *file, const char *game_file)
{
    const size_t dir_len = SDL_strlen(directory);
    const char *separator = (dir_len == 0 || directory[dir_len - 1] == '/') ? "" : "/";
    char *joined = sprintf_alloc("%s%s%s", directory, separator, file);
    if (!joined) {
        log_error("Engine", "Out of memory while loading native extension '%s'.", file);
        return nullptr;
    }
    char *absolute = realpath(joined, nullptr);
    const char *path = absolute ? absolute : joined;
    log_info("Engine", "* INFO - load_shared_object %s", path);
    void *handle = SDL_LoadObject(path);
    if (!handle) {
        log_warn("Engine", "Couldn't load native extension '%s' from '%s': %s", game_file, path,
                 SDL_GetError());
    }
    free(absolute);
    SDL_free(joined);
    return handle;
}

// Copies the library out of its archive into the write directory, loads the
// copy and deletes it again (and the copy folder once empty).
void *load_from_archive(const char *file)
{
    size_t length = 0;
    char *bytes = loadfile(file, &length);
    if (!bytes) {
        log_warn("Engine", "Couldn't read native extension '%s' from its archive.", file);
        return nullptr;
    }
    const char *write_dir = PHYSFS_getWriteDir();
    if (!write_dir) {
        SDL_free(bytes);
        log_warn("Engine", "No write directory to copy native extension '%s' into.", file);
        return nullptr;
    }
    const unsigned long long now = (unsigned long long)current_timestamp();
    // The numbers go on from copy to copy: the loader answers the library
    // already loaded from a path for any later file of the same path.
    static int next_number;
    char *copy = nullptr;
    for (int attempt = 0; attempt < copy_attempts && !copy; ++attempt) {
        const int number = next_number++;
        char *name = sprintf_alloc("%s/obj-%llu-%d.%s", copy_folder, now, number, "so");
        if (!name) {
            break;
        }
        // A file already there belongs to someone else: the next number.
        if (!PHYSFS_exists(name) && storefile(name, bytes, length)) {
            copy = name;
        } else {
            SDL_free(name);
        }
    }
    SDL_free(bytes);
    void *handle = nullptr;
    if (!copy) {
        log_warn("Engine", "Couldn't copy native extension '%s' into the write directory.", file);
    } else {
        handle = load_shared_object(write_dir, copy, file);
        // Loaded or not, the copy has served: the loaded library does not need
        // its file.
        PHYSFS_delete(copy);
        SDL_free(copy);
    }
    PHYSFS_delete(copy_folder); // goes only when empty
    return handle;
}

// Finds "native/<platform>/<name>.so" and loads it. Null when absent or not
// loadable, logged.
void *open_extension(const char *name)
{
    char *path = sprintf_alloc("native/%s/%s", native_platform, name);
    char *with_extension = sprintf_alloc("%s.%s", name, "so");
    char *file = path ? sprintf_alloc("%s.%s", path, "so") : nullptr;
    void *handle = nullptr;
    if (!path || !with_extension || !file) {
        log_error("Engine", "Out of memory while loading native extension '%s'.", name);
    } else {
        log_info("Engine", "* INFO - dlopenfile %s", path);
        log_info("Engine", "* INFO - fname_with_extension %s", with_extension);
        log_info("Engine", "* INFO - dlopenfile_internal %s", file);
        const char *holder = PHYSFS_getRealDir(file);
        log_info("Engine", "* INFO - PHYSFS_getRealDir is %s", holder ? holder : "(none)");
        if (!holder) {
            log_warn("Engine", "Native extension '%s' not found: no file '%s' in the game.", name,
                     file);
        } else if (is_host_directory(holder)) {
            handle = load_shared_object(holder, file, file);
        } else {
            handle = load_from_archive(file);
        }
    }
    SDL_free(path);
    SDL_free(with_extension);
    SDL_free(file);
    return handle;
}

mrb_value ffi_misc_m_zel_dlopen(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    void *handle = find_loaded(name);
    if (handle) {
        log_info("Engine", "* INFO - dlopenfile %s (already loaded)", name);
    } else {
        handle = open_extension(name);
        if (handle) {
            remember_loaded(name, handle);
        }
    }
    if (!handle) {
        log_info("Engine", "* INFO - dlopenfile dlopenfile was NULL!");
        log_info("Engine", "* INFO - dlsymfile");
        log_info("Engine", "* INFO - lib was NULL!");
        log_info("Engine", "* INFO - dlsymfile");
        log_info("Engine", "* INFO - lib was NULL!");
        return mrb_false_value();
    }
    // Nothing of ours is held from here on: the entry points may raise.
    log_info("Engine", "* INFO - dlsymfile");
    auto with_lookup =
        (decltype(&orv_register_c_extensions))SDL_LoadFunction(handle, "orv_register_c_extensions");
    if (with_lookup) {
        with_lookup(extension_lookup, mrb, mrb_module_get(mrb, "FFI"));
    }
    log_info("Engine", "* INFO - dlsymfile");
    auto with_api = (decltype(&orv_register_c_extensions_with_api))SDL_LoadFunction(
        handle, "orv_register_c_extensions_with_api");
    if (with_api) {
        with_api(mrb, &extension_table);
    }
    SDL_ClearError();
    return mrb_true_value();
}

mrb_value ffi_misc_m_get_dlopen_path(mrb_state *mrb, mrb_value self)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "|z!", &name);
    if (!name) {
        return mrb_format(mrb, "native/%s", native_platform);
    }
    return mrb_format(mrb, "native/%s/%s.%s", native_platform, name, "so");
}

const ruby_method extension_methods[] = {
    {"zel_dlopen", ffi_misc_m_zel_dlopen, MRB_ARGS_REQ(1)},
    {"get_dlopen_path", ffi_misc_m_get_dlopen_path, MRB_ARGS_OPT(1)},
};

} // namespace

const struct orv_api *extension_api(void)
{
    return &extension_table;
}

const char *extension_api_name(size_t index)
{
    return index < ORV_API_COUNT ? extension_names[index] : nullptr;
}

void *extension_api_entry(size_t index)
{
    if (index >= ORV_API_COUNT) {
        return nullptr;
    }
    void *entry;
    SDL_memcpy(&entry, (const char *)&extension_table + index * sizeof(void *), sizeof(entry));
    return entry;
}

void *extension_api_lookup(const char *name)
{
    return extension_lookup(name);
}

void extension_natives_define(mrb_state *mrb, struct RClass *misc)
{
    ruby_define_methods(mrb, misc, extension_methods, SDL_arraysize(extension_methods), 0);
}

void extension_forget_libraries(void)
{
    for (size_t i = 0; i < loaded_count; ++i) {
        SDL_free(loaded_libraries[i].name);
    }
    SDL_free(loaded_libraries);
    loaded_libraries = nullptr;
    loaded_count = 0;
}
