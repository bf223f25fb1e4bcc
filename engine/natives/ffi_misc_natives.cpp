// FFI::Misc: configuration variables, the log, the process environment and
// the few platform facts the runtime asks for at construction.
#include "natives/natives_internal.h"

#include "config/config.h"
#include "log/log.h"
#include "pack/stream_ruby.h"
#include "render/render.h"

#include <SDL.h>
#include <errno.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <string.h>
#include <sys/random.h>
#include <mruby/string.h>

namespace
{

// Pairs a type name that scripts pass to cvar_register with the engine's cvar type code.
struct cvar_type_name {
    const char *name;
    int type;
};

const cvar_type_name cvar_types[] = {
    {"string", CVAR_TYPE_STRING}, {"int", CVAR_TYPE_INT},   {"uint", CVAR_TYPE_UINT},
    {"float", CVAR_TYPE_FLOAT},   {"bool", CVAR_TYPE_BOOL},
};

// cvar_register(name, description, type, default) answers true when cvar_register answers nonzero;
// an unknown type name logs an error and answers false without registering anything.
mrb_value ffi_misc_m_cvar_register(mrb_state *mrb, mrb_value self)
{
    const char *name, *description, *type_name, *default_text;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_text);
    // Stays 0 unless a name in cvar_types matches exactly and case-sensitively; the check below
    // treats 0 as an unknown type.
    int type = 0;
    for (const cvar_type_name &t : cvar_types) {
        if (SDL_strcmp(t.name, type_name) == 0) {
            type = t.type;
        }
    }
    if (!type) {
        log_error("Engine",
                  "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', "
                  "'float', or 'bool').",
                  name, type_name);
        return mrb_false_value();
    }
    return mrb_bool_value(cvar_register(name, type, description, nullptr, default_text) != 0);
}

// Answers nil for an unregistered name; otherwise reads the value according to the type that
// cvar_get reports.
mrb_value ffi_misc_m_cvar_get(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    int type = 0;
    // slot points at the cvar's stored value, whose width depends on its type, so each case below
    // casts it to the matching C type before boxing it.
    void *slot = cvar_get(name, &type, nullptr);
    if (!slot) {
        return mrb_nil_value();
    }
    switch (type) {
    case CVAR_TYPE_STRING: {
        // A copy, so that another thread replacing the text cannot pull it
        // out from under the new Ruby String.
        char *text = cvar_get_string_copy(name);
        mrb_value str = mrb_str_new_cstr(mrb, text ? text : "");
        SDL_free(text);
        return str;
    }
    case CVAR_TYPE_INT:
        return mrb_int_value(mrb, (mrb_int) * (int32_t *)slot);
    case CVAR_TYPE_UINT:
        // Widened through int64_t, so a value above INT32_MAX, such as 4000000000, reaches the
        // script as that positive number.
        return ruby_int64_value(mrb, (int64_t) * (uint32_t *)slot);
    case CVAR_TYPE_FLOAT:
        return mrb_float_value(mrb, (mrb_float) * (float *)slot);
    case CVAR_TYPE_BOOL:
        // Bools are stored as 32-bit ints, and any nonzero value reads as true.
        return mrb_bool_value(*(int32_t *)slot != 0);
    default:
        return mrb_nil_value();
    }
}

// Passes the text to cvar_set, which interprets it for the cvar's type; answers true when cvar_set
// answers nonzero.
mrb_value ffi_misc_m_cvar_set(mrb_state *mrb, mrb_value self)
{
    const char *name, *text;
    mrb_get_args(mrb, "zz", &name, &text);
    return mrb_bool_value(cvar_set(name, text) != 0);
}

mrb_value ffi_misc_m_cvar_islocked(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_islocked(name) != 0);
}

// log(subsystem, level, message): subsystem and message may be nil ("z!"), and a nil subsystem is
// logged as "Game".
mrb_value ffi_misc_m_log(mrb_state *mrb, mrb_value self)
{
    const char *subsystem = nullptr;
    mrb_int level = 0;
    const char *message = nullptr;
    // Level arrives as a full mrb_int, so 4294967299 (2^32 + 3) is written as level 3, while -1
    // stays -1.
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &message);
    // Levels keep their low 32 bits, like every integer the engine reads.
    orv_log_write(subsystem ? subsystem : "Game", (int32_t)(uint32_t)(uint64_t)level, message);
    return mrb_nil_value();
}

// Answers nil when the variable is unset; otherwise a new String copied from SDL_getenv's result.
mrb_value ffi_misc_m_getenv(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    const char *value = SDL_getenv(name);
    return value ? mrb_str_new_cstr(mrb, value) : mrb_nil_value();
}

mrb_value ffi_misc_m_setenv(mrb_state *mrb, mrb_value self)
{
    const char *name, *value;
    mrb_bool overwrite = FALSE;
    // With overwrite false, an existing variable keeps its value. The method answers nil whatever
    // SDL_setenv returned, and that result reaches only the SDL log.
    mrb_get_args(mrb, "zzb", &name, &value, &overwrite);
    const int result = SDL_setenv(name, value, overwrite ? 1 : 0);
    SDL_Log("SDL_setenv(%s, %s, %d) = %d", name, value, overwrite ? 1 : 0, result);
    return mrb_nil_value();
}

// device_size, touch_enabled? and get_thermal_state give fixed answers: an empty Array, false and
// nil.
mrb_value ffi_misc_m_device_size(mrb_state *mrb, mrb_value self)
{
    return mrb_ary_new(mrb);
}

mrb_value ffi_misc_m_touch_enabled_p(mrb_state *mrb, mrb_value self)
{
    return mrb_false_value();
}

// Seconds on the performance counter: never jumps with the wall clock.
mrb_value ffi_misc_m_monotonic_seconds(mrb_state *mrb, mrb_value self)
{
    // Counter ticks divided by ticks per second; for example, 3,000,000,000 ticks at 1,000,000,000
    // per second gives 3.0. The counter has no fixed origin, so only differences between calls are
    // meaningful.
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    return mrb_float_value(mrb,
                           (mrb_float)((double)SDL_GetPerformanceCounter() / (double)frequency));
}

mrb_value ffi_misc_m_get_thermal_state(mrb_state *mrb, mrb_value self)
{
    return mrb_nil_value();
}

// Natives of other platforms that take one argument and do nothing here:
// request_quit_fatal, say, android_get_sharedPreferences.
mrb_value ffi_misc_m_one_argument_nil(mrb_state *mrb, mrb_value self)
{
    // The value is read only so that mruby enforces the single argument; it is otherwise unused.
    mrb_value ignored;
    mrb_get_args(mrb, "o", &ignored);
    return mrb_nil_value();
}

// The language of the first preferred locale ("en" of "en_GB"), or nil.
mrb_value ffi_misc_m_get_locale(mrb_state *mrb, mrb_value self)
{
    SDL_Locale *locales = SDL_GetPreferredLocales();
    // The buffer is sixteen bytes, so strlcpy keeps at most 15 characters of the language code. It
    // is zero-filled, so an absent list or language leaves it empty, and nil is answered.
    char language[16] = {0};
    if (locales) {
        if (locales[0].language) {
            SDL_strlcpy(language, locales[0].language, sizeof(language));
        }
        // The whole locale list is one allocation, freed once after the first entry's language has
        // been copied out.
        SDL_free(locales);
    }
    // "C" and "POSIX" name no language.
    if (!language[0] || SDL_strcmp(language, "C") == 0 || SDL_strcmp(language, "POSIX") == 0) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, language);
}

mrb_value ffi_misc_m_getclipboard(mrb_state *mrb, mrb_value self)
{
    char *text = SDL_GetClipboardText(); // "" when there is none
    // The text is copied into the Ruby String before SDL's buffer is freed; a null result also
    // yields an empty String.
    mrb_value result = mrb_str_new_cstr(mrb, text ? text : "");
    SDL_free(text);
    return result;
}

mrb_value ffi_misc_m_setclipboard(mrb_state *mrb, mrb_value self)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    // SDL_SetClipboardText answers 0 on success, so true means the clipboard now holds the text.
    return mrb_bool_value(SDL_SetClipboardText(text) == 0);
}

// A version 4 UUID from the system's random source: never the same twice,
// whatever the run.
mrb_value ffi_misc_m_create_uuid(mrb_state *mrb, mrb_value self)
{
    uint8_t b[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or fail with EINTR, so the loop keeps filling
    // from where it stopped until all 16 bytes are set; any other error answers nil.
    while (got < sizeof(b)) {
        const ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            log_error("Engine", "create_uuid: no random bytes (%s)", strerror(errno));
            return mrb_nil_value();
        }
        got += (size_t)n;
    }
    // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to binary
    // 10 (the variant); the other 122 bits stay random.
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40);
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80);
    // Holds 36 characters (32 hex digits and 4 dashes) plus the NUL that snprintf writes; the
    // String takes only the 36.
    char text[37];
    SDL_snprintf(text, sizeof(text),
                 "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                 b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                 b[15]);
    return mrb_str_new(mrb, text, 36);
}

// Answers a fresh empty Hash once mruby has checked that one argument was passed.
mrb_value ffi_misc_m_ios_get_standard_user_defaults(mrb_state *mrb, mrb_value self)
{
    mrb_value ignored;
    mrb_get_args(mrb, "o", &ignored);
    return mrb_hash_new(mrb);
}

// A copy of a script String's bytes up to its first NUL (null for any other
// value, or out of memory). Caller frees with SDL_free.
char *copy_string(mrb_value v)
{
    if (!mrb_string_p(v)) {
        return nullptr;
    }
    // RSTRING_LEN counts every byte, embedded NULs included; the added terminator is what makes C
    // readers stop at the first NUL.
    const size_t n = (size_t)RSTRING_LEN(v);
    char *copy = (char *)SDL_malloc(n + 1);
    if (copy) {
        SDL_memcpy(copy, RSTRING_PTR(v), n);
        copy[n] = '\0';
    }
    return copy;
}

// calcstringbox(text, size_enum = 0, font = nil): [width, height] in points
// of the text at pixel size 22 + 2 * size_enum with that font (nil or an
// unreadable one: the default font); [0.0, 0.0] without a font.
mrb_value ffi_misc_m_calcstringbox(mrb_state *mrb, mrb_value self)
{
    mrb_value text, size = mrb_nil_value(), font = mrb_nil_value();
    mrb_get_args(mrb, "S|oo", &text, &size, &font);
    // With the default 0.0 the size is 22 px; a size_enum of 3 gives 22 + 6 = 28 px.
    const float size_px = 22.0f + 2.0f * threadstream_ruby_to_float(size, 0.0f);
    char *text_copy = copy_string(text);
    // A nil font yields a null font_copy, which is passed to render_measure_text as is.
    char *font_copy = copy_string(font);
    float w = 0.0f, h = 0.0f;
    // "S" guarantees that text is a String, so text_copy is null only when the copy could not be
    // allocated; the box then stays [0.0, 0.0].
    if (text_copy) {
        render_measure_text(g_natives.ctx, font_copy, text_copy, size_px, &w, &h);
    }
    SDL_free(text_copy);
    SDL_free(font_copy);
    const mrb_value box[2] = {mrb_float_value(mrb, (mrb_float)w),
                              mrb_float_value(mrb, (mrb_float)h)};
    return mrb_ary_new_from_values(mrb, 2, box);
}

// calcspritebox(path): [width, height] of the image (its cached texture's, or
// read from the file's header), nil when it cannot be read.
mrb_value ffi_misc_m_calcspritebox(mrb_state *mrb, mrb_value self)
{
    mrb_value path;
    mrb_get_args(mrb, "S", &path);
    char *copy = copy_string(path);
    // Both stay -1 until a size is found. A cached texture that reports a negative size is not
    // accepted, and the file header is tried instead.
    int w = -1, h = -1;
    int found = 0;
    if (copy) {
        found = render_cached_texture_size(g_natives.ctx, copy, &w, &h) && w >= 0 && h >= 0;
        if (!found) {
            found = load_image_only_dimensions(copy, &w, &h);
        }
    }
    SDL_free(copy);
    if (!found) {
        return mrb_nil_value();
    }
    // This box holds Integers, unlike calcstringbox's Floats.
    const mrb_value box[2] = {mrb_int_value(mrb, w), mrb_int_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 2, box);
}

// Each row gives the script name, the C function and mruby's arity; MRB_ARGS_ARG(1, 2) means one
// required and two optional arguments. Several platform-only names share
// ffi_misc_m_one_argument_nil.
const ruby_method ffi_misc_methods[] = {
    {"calcstringbox", ffi_misc_m_calcstringbox, MRB_ARGS_ARG(1, 2)},
    {"calcspritebox", ffi_misc_m_calcspritebox, MRB_ARGS_REQ(1)},
    {"cvar_register", ffi_misc_m_cvar_register, MRB_ARGS_REQ(4)},
    {"cvar_get", ffi_misc_m_cvar_get, MRB_ARGS_REQ(1)},
    {"cvar_set", ffi_misc_m_cvar_set, MRB_ARGS_REQ(2)},
    {"cvar_islocked", ffi_misc_m_cvar_islocked, MRB_ARGS_REQ(1)},
    {"log", ffi_misc_m_log, MRB_ARGS_REQ(3)},
    {"getenv", ffi_misc_m_getenv, MRB_ARGS_REQ(1)},
    {"setenv", ffi_misc_m_setenv, MRB_ARGS_REQ(3)},
    {"device_size", ffi_misc_m_device_size, MRB_ARGS_NONE()},
    {"touch_enabled?", ffi_misc_m_touch_enabled_p, MRB_ARGS_NONE()},
    {"get_thermal_state", ffi_misc_m_get_thermal_state, MRB_ARGS_NONE()},
    {"monotonic_seconds", ffi_misc_m_monotonic_seconds, MRB_ARGS_NONE()},
    {"request_quit_fatal", ffi_misc_m_one_argument_nil, MRB_ARGS_REQ(1)},
    {"get_locale", ffi_misc_m_get_locale, MRB_ARGS_NONE()},
    {"getclipboard", ffi_misc_m_getclipboard, MRB_ARGS_NONE()},
    {"setclipboard", ffi_misc_m_setclipboard, MRB_ARGS_REQ(1)},
    {"create_uuid", ffi_misc_m_create_uuid, MRB_ARGS_NONE()},
    {"say", ffi_misc_m_one_argument_nil, MRB_ARGS_REQ(1)},
    {"android_get_sharedPreferences", ffi_misc_m_one_argument_nil, MRB_ARGS_REQ(1)},
    {"ios_get_standardUserDefaults", ffi_misc_m_ios_get_standard_user_defaults, MRB_ARGS_REQ(1)},
};

} // namespace

// Creates FFI::Misc as a subclass of Object, then lets the parse, extension, HTTP, HTTP server and
// controller natives add their methods to this same class.
void ffi_misc_define(mrb_state *mrb, struct RClass *ffi)
{
    struct RClass *cls = mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class);
    ruby_define_methods(mrb, cls, ffi_misc_methods, SDL_arraysize(ffi_misc_methods), 0);
    ffi_parse_define(mrb, cls);
    extension_natives_define(mrb, cls);
    http_natives_define(mrb, cls);
    httpserver_natives_define(mrb, cls);
    controllers_natives_define(mrb, cls);
}
