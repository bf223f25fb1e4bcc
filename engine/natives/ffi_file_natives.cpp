// FFI::File: whole-file reads through the virtual file system, writes to the
// game and base directories, and file status.
#include "natives/natives_internal.h"

#include "log/log.h"
#include "render/render.h"
#include "util/util.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <physfs.h>
#include <sys/stat.h>

namespace
{

// PhysicsFS's error codes by value, for delete's error text.
const char *const physfs_error_names[] = {
    "PHYSFS_ERR_OK",
    "PHYSFS_ERR_OTHER_ERROR",
    "PHYSFS_ERR_OUT_OF_MEMORY",
    "PHYSFS_ERR_NOT_INITIALIZED",
    "PHYSFS_ERR_IS_INITIALIZED",
    "PHYSFS_ERR_UNSUPPORTED",
    "PHYSFS_ERR_PAST_EOF",
    "PHYSFS_ERR_FILES_STILL_OPEN",
    "PHYSFS_ERR_INVALID_ARGUMENT",
    "PHYSFS_ERR_NOT_MOUNTED",
    "PHYSFS_ERR_NOT_FOUND",
    "PHYSFS_ERR_SYMLINK_FORBIDDEN",
    "PHYSFS_ERR_NO_WRITE_DIR",
    "PHYSFS_ERR_OPEN_FOR_READING",
    "PHYSFS_ERR_OPEN_FOR_WRITING",
    "PHYSFS_ERR_NOT_A_FILE",
    "PHYSFS_ERR_READ_ONLY",
    "PHYSFS_ERR_CORRUPT",
    "PHYSFS_ERR_SYMLINK_LOOP",
    "PHYSFS_ERR_IO",
    "PHYSFS_ERR_PERMISSION",
    "PHYSFS_ERR_NO_SPACE",
    "PHYSFS_ERR_BAD_FILENAME",
    "PHYSFS_ERR_BUSY",
    "PHYSFS_ERR_DIR_NOT_EMPTY",
    "PHYSFS_ERR_OS_ERROR",
    "PHYSFS_ERR_DUPLICATE",
    "PHYSFS_ERR_BAD_PASSWORD",
    "PHYSFS_ERR_APP_CALLBACK",
};
// Element count of the name table; delete uses it to decide whether a code has a name, and codes
// at or past it get the unknown-error message.
constexpr int physfs_error_count =
    (int)(sizeof(physfs_error_names) / sizeof(physfs_error_names[0]));

// Symbol for a C string, used for stat's keys and its file type value.
mrb_value sym(mrb_state *mrb, const char *name)
{
    return mrb_symbol_value(mrb_intern_cstr(mrb, name));
}

mrb_value ffi_file_m_mtime(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // Passes lastmodtime's result through unchecked, as a 64-bit Integer.
    return ruby_int64_value(mrb, lastmodtime(path));
}

// The modification time in seconds with the fraction the host file system
// keeps, for files in host directories; other files answer the virtual file
// system's whole seconds; -1.0 when the path cannot be examined.
mrb_value ffi_file_m_mtime_precise(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    PHYSFS_Stat st;
    // A path PhysicsFS cannot stat answers -1.0 before any host lookup.
    if (!PHYSFS_stat(path, &st)) {
        return mrb_float_value(mrb, -1.0);
    }
    // Whole seconds from the virtual file system, kept when the file sits in an archive or the
    // host stat fails.
    double seconds = (double)st.modtime;
    const char *dir = PHYSFS_getRealDir(path);
    struct stat host_dir;
    // Only a real host directory can be joined with the path for a host stat; for an archive the
    // real dir is the archive file itself, which fails S_ISDIR.
    if (dir && stat(dir, &host_dir) == 0 && S_ISDIR(host_dir.st_mode)) {
        char *full = sprintf_alloc("%s/%s", dir, path);
        struct stat host;
        if (full && stat(full, &host) == 0) {
            // Nanoseconds become the fraction: tv_sec 1000 and tv_nsec 250000000 give 1000.25.
            seconds = (double)host.st_mtim.tv_sec + (double)host.st_mtim.tv_nsec / 1e9;
        }
        SDL_free(full);
    }
    return mrb_float_value(mrb, seconds);
}

mrb_value ffi_file_m_path_exists(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(path_exists(path) != 0);
}

mrb_value ffi_file_m_read(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    size_t length = 0;
    char *data = loadfile(path, &length);
    // A missing or unreadable file answers nil rather than raising.
    if (!data) {
        return mrb_nil_value();
    }
    // The explicit length keeps embedded zero bytes; the loader's buffer is freed once copied.
    mrb_value str = mrb_str_new(mrb, data, (mrb_int)length);
    SDL_free(data);
    return str;
}

using write_fn = int (*)(const char *, const char *, const void *, size_t);

// Shared body of the four write methods: takes (path, data), writes under dir with fn, and answers
// false with a warning when there is no directory or fn returns 0.
mrb_value write_under(mrb_state *mrb, const char *dir, write_fn fn)
{
    const char *path;
    const char *data;
    mrb_int length;
    // "s" yields a pointer and byte length, so binary data containing zero bytes is written whole.
    mrb_get_args(mrb, "zs", &path, &data, &length);
    if (!dir) {
        log_warn("Engine", "Can't write %s: the engine has no folder to write into.", path);
        return mrb_false_value();
    }
    if (!fn(dir, path, data, (size_t)length)) {
        log_warn("Engine", "Can't write %s: %s", path,
                 PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return mrb_false_value();
    }
    return mrb_true_value();
}

mrb_value ffi_file_m_write(mrb_state *mrb, mrb_value self)
{
    // write and append target the game directory; the _root variants below target the base
    // directory.
    return write_under(mrb, g_natives.game_dir, storefile_write_override);
}

mrb_value ffi_file_m_append(mrb_state *mrb, mrb_value self)
{
    return write_under(mrb, g_natives.game_dir, appendfile_write_override);
}

mrb_value ffi_file_m_write_root(mrb_state *mrb, mrb_value self)
{
    return write_under(mrb, g_natives.base_dir, storefile_write_override);
}

mrb_value ffi_file_m_append_root(mrb_state *mrb, mrb_value self)
{
    return write_under(mrb, g_natives.base_dir, appendfile_write_override);
}

mrb_value ffi_file_m_get_base_dir(mrb_state *mrb, mrb_value self)
{
    // An unset directory answers an empty string, not nil.
    return mrb_str_new_cstr(mrb, g_natives.base_dir ? g_natives.base_dir : "");
}

mrb_value ffi_file_m_get_game_dir(mrb_state *mrb, mrb_value self)
{
    return mrb_str_new_cstr(mrb, g_natives.game_dir ? g_natives.game_dir : "");
}

mrb_value ffi_file_m_list(mrb_state *mrb, mrb_value self)
{
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    mrb_value result = mrb_ary_new(mrb);
    char **names = PHYSFS_enumerateFiles(dir);
    // A failed enumeration answers an empty array rather than raising.
    if (!names) {
        return result;
    }
    // Restoring the arena after each push stops the temporary strings from filling the GC arena;
    // each one stays alive through the array.
    int ai = mrb_gc_arena_save(mrb);
    for (char **n = names; *n; n++) {
        mrb_ary_push(mrb, result, mrb_str_new_cstr(mrb, *n));
        mrb_gc_arena_restore(mrb, ai);
    }
    PHYSFS_freeList(names);
    return result;
}

mrb_value ffi_file_m_delete(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // Success answers nil; every failure raises.
    if (PHYSFS_delete(path)) {
        return mrb_nil_value();
    }
    const int code = (int)PHYSFS_getLastErrorCode();
    // Code 0 and codes outside the table take the generic message; otherwise the name is indexed
    // by code, e.g. code 10 gives "PHYSFS_ERR_NOT_FOUND". mrb_raisef does not return, so the
    // generic raise only runs for unnamed codes.
    if (code >= 1 && code < physfs_error_count) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s",
                   physfs_error_names[code]);
    }
    mrb_raise(mrb, E_RUNTIME_ERROR, "Unknown error occurred in delete_file.");
    return mrb_nil_value();
}

mrb_value ffi_file_m_stat(mrb_state *mrb, mrb_value self)
{
    mrb_value path_value;
    // "S" keeps the caller's String object, which becomes the :path value as is.
    mrb_get_args(mrb, "S", &path_value);
    const char *path = mrb_string_value_cstr(mrb, &path_value);
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) {
        return mrb_nil_value();
    }
    // Capacity for the seven keys set below.
    mrb_value h = mrb_hash_new_capa(mrb, 7);
    mrb_hash_set(mrb, h, sym(mrb, "path"), path_value);
    mrb_hash_set(mrb, h, sym(mrb, "file_size"), ruby_int64_value(mrb, st.filesize));
    mrb_hash_set(mrb, h, sym(mrb, "mod_time"), ruby_int64_value(mrb, st.modtime));
    mrb_hash_set(mrb, h, sym(mrb, "create_time"), ruby_int64_value(mrb, st.createtime));
    mrb_hash_set(mrb, h, sym(mrb, "access_time"), ruby_int64_value(mrb, st.accesstime));
    mrb_hash_set(mrb, h, sym(mrb, "readonly"), mrb_bool_value(st.readonly != 0));
    // Any file type besides regular, directory and symlink becomes :other.
    const char *type = "other";
    switch (st.filetype) {
    case PHYSFS_FILETYPE_REGULAR:
        type = "regular";
        break;
    case PHYSFS_FILETYPE_DIRECTORY:
        type = "directory";
        break;
    case PHYSFS_FILETYPE_SYMLINK:
        type = "symlink";
        break;
    default:
        break;
    }
    mrb_hash_set(mrb, h, sym(mrb, "file_type"), sym(mrb, type));
    return h;
}

// [pixels, width, height]: one Integer per pixel, 0xAABBGGRR (red in the low
// byte) as a signed 32-bit value on every build, which upload_pixel_array
// takes back unchanged; nil when the image cannot be read.
mrb_value ffi_file_m_load_image(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    int w = 0, h = 0;
    uint8_t *rgba = load_image(path, &w, &h);
    if (!rgba) {
        return mrb_nil_value();
    }
    // Multiplied in 64 bits so no width and height overflow; a negative size turns into a huge
    // count here, but the check below rejects it by sign first.
    const uint64_t count = (uint64_t)(uint32_t)w * (uint64_t)(uint32_t)h;
    // Non-positive sizes, or more pixels than an mrb_int can count, free the image and answer nil.
    if (w <= 0 || h <= 0 || count > (uint64_t)MRB_INT_MAX) {
        free_image(rgba);
        return mrb_nil_value();
    }
    mrb_value pixels = mrb_ary_new_capa(mrb, (mrb_int)count);
    const int ai = mrb_gc_arena_save(mrb);
    for (uint64_t i = 0; i < count; i++) {
        const uint8_t *p = rgba + i * 4;
        // Bytes R=0x10, G=0x20, B=0x30, A=0xFF pack to 0xFF302010, pushed as the signed value
        // -13623280 so the result is the same whatever mrb_int's width.
        const uint32_t v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                           ((uint32_t)p[3] << 24);
        mrb_ary_push(mrb, pixels, mrb_int_value(mrb, (mrb_int)(int32_t)v));
        // Per-pixel arena restore keeps a large image from exhausting the GC arena; the integers
        // live on in the array.
        mrb_gc_arena_restore(mrb, ai);
    }
    free_image(rgba);
    const mrb_value result[3] = {pixels, mrb_int_value(mrb, w), mrb_int_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 3, result);
}

// Mounts a host directory or archive at the front of the search path, at the
// mount point of its own name; a path already mounted stays where it is.
mrb_value ffi_file_m_mount(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // A path that already has a mount point answers nil without mounting again; a failed mount
    // only logs, so callers cannot tell the cases apart.
    if (PHYSFS_getMountPoint(path)) {
        return mrb_nil_value();
    }
    if (!PHYSFS_mount(path, path, 0)) {
        log_warn("Engine", "Can't mount %s: %s", path,
                 PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    }
    return mrb_nil_value();
}

// Ruby-visible names with their arities; write and append variants take path and data.
const ruby_method ffi_file_methods[] = {
    {"load_image", ffi_file_m_load_image, MRB_ARGS_REQ(1)},
    {"mount", ffi_file_m_mount, MRB_ARGS_REQ(1)},
    {"mtime", ffi_file_m_mtime, MRB_ARGS_REQ(1)},
    {"mtime_precise", ffi_file_m_mtime_precise, MRB_ARGS_REQ(1)},
    {"path_exists", ffi_file_m_path_exists, MRB_ARGS_REQ(1)},
    {"read", ffi_file_m_read, MRB_ARGS_REQ(1)},
    {"write", ffi_file_m_write, MRB_ARGS_REQ(2)},
    {"append", ffi_file_m_append, MRB_ARGS_REQ(2)},
    {"write_root", ffi_file_m_write_root, MRB_ARGS_REQ(2)},
    {"append_root", ffi_file_m_append_root, MRB_ARGS_REQ(2)},
    {"get_base_dir", ffi_file_m_get_base_dir, MRB_ARGS_NONE()},
    {"get_game_dir", ffi_file_m_get_game_dir, MRB_ARGS_NONE()},
    {"list", ffi_file_m_list, MRB_ARGS_REQ(1)},
    {"delete", ffi_file_m_delete, MRB_ARGS_REQ(1)},
    {"stat", ffi_file_m_stat, MRB_ARGS_REQ(1)},
};

} // namespace

void ffi_file_define(mrb_state *mrb, struct RClass *ffi)
{
    // Creates FFI::File under the given module and attaches every entry of the table.
    struct RClass *cls = mrb_define_class_under(mrb, ffi, "File", mrb->object_class);
    ruby_define_methods(mrb, cls, ffi_file_methods, SDL_arraysize(ffi_file_methods), 0);
}
