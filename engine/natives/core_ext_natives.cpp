// Core class extensions games call for every object every tick: Hash
// attribute access (fixed-key accessors, readers and writers defined on first
// use by method_missing), Array#value, and class-method iteration helpers on
// Array, Enumerable, Hash and String that walk a collection by index without
// enumerators.
//
// The in-place helpers re-read the array's length at every step, so a block
// that shrinks the array never makes them read or write past its end, and
// items the block appends are not visited.
#include "natives/core_ext.h"
#include "ruby/ruby_glue.h"

#include <SDL.h>

#include <mruby.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

// Adds dotted key reads and writes to every Hash, and supplies class-method versions of common
// block-taking collection calls that loop by index. Each reader or writer is a cfunc proc whose
// one-slot environment holds its key. The names listed here are installed at registration. Any
// other name is installed by method_missing or the property methods the first time it is used, so
// later calls skip method_missing. Calls these helpers decline go to the interpreter's own
// method_missing or split, which registration saves under aliases before replacing them. The
// Array, Enumerable and Fn walks all run through array_walk or array_in_place.
const char *const hash_accessors[] = {
    "x",
    "y",
    "dx",
    "dy",
    "x2",
    "y2",
    "x3",
    "y3",
    "w",
    "h",
    "text",
    "size_enum",
    "size_px",
    "alignment_enum",
    "vertical_alignment_enum",
    "pos",
    "z",
    "r",
    "g",
    "b",
    "a",
    "font",
    "tile_x",
    "tile_y",
    "tile_w",
    "tile_h",
    "source_x",
    "source_y",
    "source_w",
    "source_h",
    "flip_horizontally",
    "flip_vertically",
    "angle_anchor_x",
    "angle_anchor_y",
    "angle",
    "angle_x",
    "angle_y",
    "blendmode_enum",
    "at",
    "path",
    "anchor_x",
    "anchor_y",
    "s",
    "id",
    "area",
    "hypotenuse",
    "tick",
};

// The methods the forwarding paths send: the two aliases that keep the interpreter's own
// method_missing and split, and to_enum for select calls made without a block.
struct core_ext_symbols {
    mrb_sym original_method_missing;
    mrb_sym original_split;
    mrb_sym to_enum;
};

// Filled in by core_ext_natives_register before any method here is defined, so every native can
// read it.
core_ext_symbols g_sym;

// ---- Hash attribute access ------------------------------------------------------

// The key a reader or writer proc carries in its environment.
mrb_value hash_m_read(mrb_state *mrb, mrb_value self)
{
    // The key comes from the environment of the proc being run, not from the method's name, which
    // is how x1 reads :x and class_ reads :class. A missing key yields nil rather than raising.
    mrb_get_args(mrb, "");
    return mrb_hash_fetch(mrb, self, mrb_proc_cfunc_env_get(mrb, 0), mrb_nil_value());
}

mrb_value hash_m_write(mrb_state *mrb, mrb_value self)
{
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    // Stores under the proc's key and returns the assigned value, so `h.x = 5` evaluates to 5.
    mrb_hash_set(mrb, self, mrb_proc_cfunc_env_get(mrb, 0), value);
    return value;
}

void define_keyed(mrb_state *mrb, mrb_sym name, mrb_sym key, mrb_func_t func)
{
    // Each definition allocates a proc, and the arena is restored afterwards so that defining
    // dozens of accessors does not grow the GC arena. The same holds when one new name is defined
    // per call at run time. The proc stays reachable through Hash's method table.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value env = mrb_symbol_value(key);
    // One environment slot holding the key symbol; hash_m_read and hash_m_write fetch it with
    // index 0.
    struct RProc *proc = mrb_proc_new_cfunc_with_env(mrb, func, 1, &env);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, proc);
    mrb_define_method_raw(mrb, mrb->hash_class, name, m);
    mrb_gc_arena_restore(mrb, ai);
}

mrb_sym intern_n(mrb_state *mrb, const char *s, size_t n)
{
    // mrb_intern is given the length, so s need not be terminated and may point into a temporary
    // buffer.
    return mrb_intern(mrb, s, n);
}

// Reader `name` for the key of the same name, or for name without a trailing
// underscore (so `class_` reads :class).
mrb_sym define_reader(mrb_state *mrb, mrb_sym name)
{
    mrb_int n = 0;
    const char *s = mrb_sym_name_len(mrb, name, &n);
    mrb_sym key = name;
    // n > 1 keeps a lone `_` as its own key. Example: `class_` has n = 6, so the key is interned
    // from the first 5 bytes as :class, while `speed` stays :speed.
    if (n > 1 && s[n - 1] == '_') {
        key = intern_n(mrb, s, (size_t)n - 1);
    }
    define_keyed(mrb, name, key, hash_m_read);
    return name;
}

// Writer `name=` storing under name.
mrb_sym define_writer(mrb_state *mrb, const char *s, mrb_int n)
{
    // Precondition: s ends with '=' and n > 1, so the key drops exactly one byte. `speed=` defines
    // the writer :speed= storing under :speed. No trailing underscore is stripped here.
    const mrb_sym writer = intern_n(mrb, s, (size_t)n);
    const mrb_sym key = intern_n(mrb, s, (size_t)n - 1);
    define_keyed(mrb, writer, key, hash_m_write);
    return writer;
}

// The name as a Symbol; a String is interned, anything else raises.
mrb_sym name_symbol(mrb_state *mrb, mrb_value name)
{
    if (mrb_symbol_p(name)) {
        return mrb_symbol(name);
    }
    if (mrb_string_p(name)) {
        return mrb_intern_str(mrb, name);
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "%Y cannot be converted to String", name);
    // Not reached: mrb_raisef unwinds, and the 0 only satisfies the return type.
    return 0;
}

mrb_value call_original_method_missing(mrb_state *mrb, mrb_value self, mrb_value name,
                                       const mrb_value *args, mrb_int argc, mrb_value block)
{
    mrb_value argv[16];
    // Slot 0 holds the method name and the rest hold the arguments, so up to 15 arguments fit the
    // stack buffer; 16 or more take the array path.
    if (argc + 1 > (mrb_int)(sizeof(argv) / sizeof(argv[0]))) {
        // Rare: more arguments than the stack buffer; an array holds them.
        mrb_value all = mrb_ary_new_from_values(mrb, argc, args);
        // The name goes in front so the original receives (name, *args), the shape a
        // method_missing hook takes.
        mrb_ary_unshift(mrb, all, name);
        return mrb_funcall_with_block(mrb, self, g_sym.original_method_missing, RARRAY_LEN(all),
                                      RARRAY_PTR(all), block);
    }
    argv[0] = name;
    for (mrb_int i = 0; i < argc; i++) {
        argv[i + 1] = args[i];
    }
    return mrb_funcall_with_block(mrb, self, g_sym.original_method_missing, argc + 1, argv, block);
}

mrb_value hash_m_method_missing(mrb_state *mrb, mrb_value self)
{
    mrb_value name, block;
    const mrb_value *args;
    mrb_int argc;
    mrb_get_args(mrb, "o*&", &name, &args, &argc, &block);
    // Only zero-argument reads and one-argument `name=` writes are handled here. A block, or two
    // or more arguments, goes straight to the original handler.
    if (!mrb_nil_p(block) || argc > 1) {
        return call_original_method_missing(mrb, self, name, args, argc, block);
    }
    const mrb_sym sym = name_symbol(mrb, name);
    mrb_int n = 0;
    const char *s = mrb_sym_name_len(mrb, sym, &n);
    // Predicate and bang names such as `empty?` or `sort!` are never turned into key accessors,
    // and neither is an empty name.
    if (!s || n == 0 || s[n - 1] == '?' || s[n - 1] == '!') {
        return call_original_method_missing(mrb, self, name, args, argc, block);
    }
    // The writer is defined first, so the next `h.speed = 1` is an ordinary method call. Example:
    // `h.speed = 3` arrives as :speed= with one argument and stores 3 under :speed. A bare `=` (n
    // = 1) falls through to the original.
    if (s[n - 1] == '=' && argc == 1 && n > 1) {
        const mrb_sym writer = define_writer(mrb, s, n);
        return mrb_funcall_argv(mrb, self, writer, 1, args);
    }
    // A bare name with no arguments defines its reader and calls it, so an absent key reads nil,
    // and `h.name_` reads :name. A bare name given one argument, or `x=` given none, falls through
    // to the original.
    if (argc == 0 && s[n - 1] != '=') {
        define_reader(mrb, sym);
        return mrb_funcall_argv(mrb, self, sym, 0, nullptr);
    }
    return call_original_method_missing(mrb, self, name, args, argc, block);
}

mrb_value hash_m_get_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name;
    mrb_get_args(mrb, "o", &name);
    // The reader is defined again on every call and then called, so the trailing-underscore rule
    // of define_reader applies. A String name is interned first, and any other type raises
    // TypeError.
    const mrb_sym sym = define_reader(mrb, name_symbol(mrb, name));
    return mrb_funcall_argv(mrb, self, sym, 0, nullptr);
}

mrb_value hash_m_set_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name, value;
    mrb_get_args(mrb, "oo", &name, &value);
    const mrb_sym sym = name_symbol(mrb, name);
    mrb_int n = 0;
    const char *s = mrb_sym_name_len(mrb, sym, &n);
    mrb_sym writer;
    // A name that already ends in '=' names the writer directly, so `:speed=` and `:speed` both
    // end up storing under :speed.
    if (n > 1 && s[n - 1] == '=') {
        writer = define_writer(mrb, s, n);
    } else {
        // A bare name stores under itself through the writer name=.
        mrb_value text = mrb_str_new(mrb, s, n);
        // Example: :hp becomes the String `hp=`, whose writer stores under :hp.
        mrb_str_cat_lit(mrb, text, "=");
        writer = define_writer(mrb, RSTRING_PTR(text), RSTRING_LEN(text));
    }
    return mrb_funcall_argv(mrb, self, writer, 1, &value);
}

// ---- Array helpers --------------------------------------------------------------

// The collection argument, which must be an Array.
mrb_value array_arg(mrb_state *mrb, mrb_value v, const char *owner, const char *name)
{
    if (!mrb_array_p(v)) {
        // mrb_obj_as_string may call the value's to_s, so building the message can run script code
        // before the TypeError is raised. Example message: `~Array::map~ expects an array, but
        // received 5.`
        mrb_value text = mrb_obj_as_string(mrb, v);
        mrb_raisef(mrb, E_TYPE_ERROR, "~%s::%s~ expects an array, but received %v.", owner, name,
                   text);
    }
    return v;
}

// The array and the block of a helper that requires one.
void array_and_block(mrb_state *mrb, const char *name, mrb_value *ary, mrb_value *block)
{
    // `&!` makes the block mandatory: mrb_get_args raises when none is given, so the walks never
    // yield to nil.
    mrb_get_args(mrb, "o&!", ary, block);
    array_arg(mrb, *ary, "Array", name);
}

// The kinds share one loop. map and each pass the item, the _with_index kinds also pass its index,
// and select, reject and filter_map differ only in what they push.
enum class walk { map, map_with_index, each, each_with_index, select, reject, filter_map };

// The walks that build a new array or none. Items appended by the block are
// not visited: the walk stops at the length the array had at the start, or
// earlier when the block shortens it.
mrb_value array_walk(mrb_state *mrb, mrb_value ary, mrb_value block, walk kind)
{
    // n caps the walk at the starting length, and the second loop test stops it once the block has
    // shrunk the array. Example: on [a, b, c], a block that pops once per call sees a and then b;
    // at i = 2 the length is 1, so the loop ends.
    const mrb_int n = RARRAY_LEN(ary);
    // each and each_with_index collect nothing, and their walk returns nil.
    const int builds = kind != walk::each && kind != walk::each_with_index;
    // Only map knows its final size; the filtering kinds start empty and grow.
    mrb_value out = builds ? mrb_ary_new_capa(mrb, kind == walk::map ? n : 0) : mrb_nil_value();
    // out was created before this save. Restoring the arena after each step therefore drops the
    // block's temporaries, while out, which holds every pushed result, stays alive.
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n && i < RARRAY_LEN(ary); i++) {
        // Read through RARRAY_PTR on every step, since the block may have reallocated the array's
        // storage.
        const mrb_value it = RARRAY_PTR(ary)[i];
        mrb_value r;
        if (kind == walk::map_with_index || kind == walk::each_with_index) {
            mrb_value argv[2] = {it, mrb_int_value(mrb, i)};
            r = mrb_yield_argv(mrb, block, 2, argv);
        } else {
            r = mrb_yield(mrb, block, it);
        }
        switch (kind) {
        case walk::map:
        case walk::map_with_index:
            mrb_ary_push(mrb, out, r);
            break;
        case walk::select:
            if (mrb_test(r)) {
                mrb_ary_push(mrb, out, it);
            }
            break;
        case walk::reject:
            if (!mrb_test(r)) {
                mrb_ary_push(mrb, out, it);
            }
            break;
        case walk::filter_map:
            // filter_map keeps the block's result, not the item: [1, 2, 3] with { |x| x * 2 if
            // x.odd? } gives [2, 6].
            if (mrb_test(r)) {
                mrb_ary_push(mrb, out, r);
            }
            break;
        default:
            break;
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return out;
}

// In place: keeps the items for which keep(block result) holds, or with
// map_in_place writes each block result back. Indexes are checked against the
// current length before every read and write.
enum class in_place { map, select, reject, compact };

mrb_value array_in_place(mrb_state *mrb, mrb_value ary, mrb_value block, in_place kind)
{
    // n is the starting length. Items a block appends are not walked, but the tail move below
    // keeps them.
    const mrb_int n = RARRAY_LEN(ary);
    const int ai = mrb_gc_arena_save(mrb);
    if (kind == in_place::map) {
        for (mrb_int i = 0; i < n && i < RARRAY_LEN(ary); i++) {
            const mrb_value r = mrb_yield(mrb, block, RARRAY_PTR(ary)[i]);
            // A result replaces its item only if that index still exists after the block ran.
            if (i < RARRAY_LEN(ary)) {
                mrb_ary_set(mrb, ary, i, r);
            }
            mrb_gc_arena_restore(mrb, ai);
        }
        return ary;
    }
    // kept is where the next kept item is written. Kept items slide down over removed ones, so [0,
    // kept) is the result so far and the write position never passes the read index i.
    mrb_int kept = 0;
    mrb_int i = 0;
    for (; i < n && i < RARRAY_LEN(ary); i++) {
        const mrb_value it = RARRAY_PTR(ary)[i];
        int keep;
        // compact decides by nil-ness and never yields, so its block may be nil.
        if (kind == in_place::compact) {
            keep = !mrb_nil_p(it);
        } else {
            const mrb_value r = mrb_yield(mrb, block, it);
            keep = kind == in_place::select ? mrb_test(r) : !mrb_test(r);
        }
        if (keep) {
            // Guards against a block that shrank the array below the write position.
            if (kept < RARRAY_LEN(ary)) {
                mrb_ary_set(mrb, ary, kept, it);
            }
            kept++;
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    // Items the block appended move down behind the kept ones.
    const mrb_int len = RARRAY_LEN(ary);
    // i is where the main loop stopped: at n, or earlier if the array shrank. Example: select! on
    // [1, 2] whose block appends 9 while seeing 1 keeps 1 and 2, then copies 9 to index 2, giving
    // [1, 2, 9].
    for (mrb_int j = i; j < len && kept < RARRAY_LEN(ary); j++) {
        mrb_ary_set(mrb, ary, kept++, RARRAY_PTR(ary)[j]);
    }
    if (kept < RARRAY_LEN(ary)) {
        // Cuts the removed slots off the end. Example: compact! on [1, nil, 2] writes 1 and 2 to
        // slots 0 and 1, so kept = 2 and the array becomes [1, 2]. The array itself is returned
        // even when nothing was removed.
        mrb_ary_resize(mrb, ary, kept);
    }
    return ary;
}

// Each generated native is a class method: the array is the first argument and the receiver is
// ignored. rname only names the method in the type error.
#define ARRAY_WALK(fname, rname, kind)                                                             \
    mrb_value fname(mrb_state *mrb, mrb_value)                                                     \
    {                                                                                              \
        mrb_value ary, block;                                                                      \
        array_and_block(mrb, rname, &ary, &block);                                                 \
        return array_walk(mrb, ary, block, kind);                                                  \
    }

ARRAY_WALK(array_s_map, "map", walk::map)
ARRAY_WALK(array_s_map_with_index, "map_with_index", walk::map_with_index)
ARRAY_WALK(array_s_each, "each", walk::each)
ARRAY_WALK(array_s_each_with_index, "each_with_index", walk::each_with_index)
ARRAY_WALK(array_s_find_all, "find_all", walk::select)
ARRAY_WALK(array_s_select, "select", walk::select)
ARRAY_WALK(array_s_reject, "reject", walk::reject)
ARRAY_WALK(array_s_filter_map, "filter_map", walk::filter_map)

#define ARRAY_IN_PLACE(fname, rname, kind)                                                         \
    mrb_value fname(mrb_state *mrb, mrb_value)                                                     \
    {                                                                                              \
        mrb_value ary, block;                                                                      \
        array_and_block(mrb, rname, &ary, &block);                                                 \
        return array_in_place(mrb, ary, block, kind);                                              \
    }

ARRAY_IN_PLACE(array_s_map_bang, "map!", in_place::map)
ARRAY_IN_PLACE(array_s_select_bang, "select!", in_place::select)
ARRAY_IN_PLACE(array_s_reject_bang, "reject!", in_place::reject)

mrb_value array_s_compact(mrb_state *mrb, mrb_value)
{
    mrb_value ary, block;
    // The optional block is accepted and ignored. No script code runs in the loop, so re-reading
    // the length on every step is enough.
    mrb_get_args(mrb, "o&", &ary, &block);
    array_arg(mrb, ary, "Array", "compact");
    mrb_value out = mrb_ary_new_capa(mrb, RARRAY_LEN(ary));
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        if (!mrb_nil_p(RARRAY_PTR(ary)[i])) {
            mrb_ary_push(mrb, out, RARRAY_PTR(ary)[i]);
        }
    }
    return out;
}

mrb_value array_s_compact_bang(mrb_state *mrb, mrb_value)
{
    mrb_value ary, block;
    mrb_get_args(mrb, "o&", &ary, &block);
    array_arg(mrb, ary, "Array", "compact!");
    // in_place::compact never yields, so the optional block is ignored here too.
    return array_in_place(mrb, ary, block, in_place::compact);
}

mrb_value array_s_flat_map(mrb_state *mrb, mrb_value)
{
    mrb_value ary, block;
    array_and_block(mrb, "flat_map", &ary, &block);
    const mrb_int n = RARRAY_LEN(ary);
    mrb_value out = mrb_ary_new(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n && i < RARRAY_LEN(ary); i++) {
        const mrb_value r = mrb_yield(mrb, block, RARRAY_PTR(ary)[i]);
        // Only Array results are concatenated, one level deep; any other result raises TypeError
        // and ends the walk. Example: [1, 2] with { |x| [x, x] } gives [1, 1, 2, 2].
        if (!mrb_array_p(r)) {
            mrb_value text = mrb_obj_as_string(mrb, r);
            mrb_raisef(mrb, E_TYPE_ERROR,
                       "~Array::flat_map~ expects a block that returns an array, but received %v.",
                       text);
        }
        mrb_ary_concat(mrb, out, r);
        mrb_gc_arena_restore(mrb, ai);
    }
    return out;
}

// Enumerable.select / find_all over an array; without a block the
// collection's enumerator.
mrb_value enumerable_select(mrb_state *mrb, const char *name)
{
    mrb_value ary, block;
    mrb_get_args(mrb, "o&", &ary, &block);
    // Without a block, to_enum is sent to the argument before any type check, so any object that
    // answers to_enum works there. With a block, the argument must be an Array.
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, ary, g_sym.to_enum, 0, nullptr);
    }
    array_arg(mrb, ary, "Enumerable", name);
    return array_walk(mrb, ary, block, walk::select);
}

mrb_value enumerable_s_select(mrb_state *mrb, mrb_value)
{
    return enumerable_select(mrb, "select");
}

mrb_value enumerable_s_find_all(mrb_state *mrb, mrb_value)
{
    return enumerable_select(mrb, "find_all");
}

// ---- Hash helpers ---------------------------------------------------------------

// Merges from into into, key by key in from's order; with a block a key in
// both takes block(key, old, new). The keys are taken first, so a block that
// changes either hash cannot disturb the walk.
void merge_into(mrb_state *mrb, mrb_value into, mrb_value from, mrb_value block)
{
    const mrb_value keys = mrb_hash_keys(mrb, from);
    const mrb_value missing = mrb_obj_value(mrb->object_class); // a value no hash holds here
    // into belongs to the caller and predates this save, so values set into it survive the restore
    // after each key.
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        const mrb_value key = RARRAY_PTR(keys)[i];
        // The value is fetched again for each key with a sentinel default. A key whose value is
        // nil is still merged, while one the block has deleted from `from` is skipped.
        mrb_value value = mrb_hash_fetch(mrb, from, key, missing);
        if (mrb_obj_eq(mrb, value, missing)) {
            continue; // removed by the block meanwhile
        }
        if (!mrb_nil_p(block)) {
            const mrb_value old = mrb_hash_fetch(mrb, into, key, missing);
            // The block runs only for keys already in into. Example: merging {a: 2, b: 3} into {a:
            // 1} with { |k, o, n| o + n } yields {a: 3, b: 3}.
            if (!mrb_obj_eq(mrb, old, missing)) {
                mrb_value argv[3] = {key, old, value};
                value = mrb_yield_argv(mrb, block, 3, argv);
            }
        }
        mrb_hash_set(mrb, into, key, value);
        mrb_gc_arena_restore(mrb, ai);
    }
}

mrb_value hash_s_merge(mrb_state *mrb, mrb_value)
{
    mrb_value a, b, block;
    mrb_get_args(mrb, "oo&", &a, &b, &block);
    // mrb_ensure_hash_type raises TypeError for anything that is not a Hash, before the copy is
    // made.
    a = mrb_ensure_hash_type(mrb, a);
    b = mrb_ensure_hash_type(mrb, b);
    // Copying first leaves a unchanged; b's entries are laid over the copy.
    mrb_value out = mrb_hash_dup(mrb, a);
    merge_into(mrb, out, b, block);
    return out;
}

mrb_value hash_s_merge_bang(mrb_state *mrb, mrb_value)
{
    mrb_value a, b, block;
    mrb_get_args(mrb, "oo&", &a, &b, &block);
    a = mrb_ensure_hash_type(mrb, a);
    b = mrb_ensure_hash_type(mrb, b);
    // merge! writes into a itself and returns it.
    merge_into(mrb, a, b, block);
    return a;
}

// [key, value] pairs for which block(key, value) is truthy, as an Array.
mrb_value hash_select(mrb_state *mrb)
{
    mrb_value hash, block;
    mrb_get_args(mrb, "o&", &hash, &block);
    // Without a block the hash's enumerator is returned, before the type check.
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, hash, g_sym.to_enum, 0, nullptr);
    }
    hash = mrb_ensure_hash_type(mrb, hash);
    // Keys are taken up front and each value is fetched again, so pairs the block deletes before
    // their turn are skipped. The result is an Array of two-element Arrays, not a Hash. Example:
    // {a: 1, b: 2} with { |k, v| v > 1 } gives [[:b, 2]].
    const mrb_value keys = mrb_hash_keys(mrb, hash);
    const mrb_value missing = mrb_obj_value(mrb->object_class);
    mrb_value out = mrb_ary_new(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value kv[2] = {RARRAY_PTR(keys)[i], mrb_nil_value()};
        kv[1] = mrb_hash_fetch(mrb, hash, kv[0], missing);
        if (mrb_obj_eq(mrb, kv[1], missing)) {
            continue;
        }
        if (mrb_test(mrb_yield_argv(mrb, block, 2, kv))) {
            mrb_ary_push(mrb, out, mrb_ary_new_from_values(mrb, 2, kv));
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return out;
}

mrb_value hash_s_select(mrb_state *mrb, mrb_value)
{
    return hash_select(mrb);
}

// ---- String.split ---------------------------------------------------------------

int is_space(unsigned char c)
{
    // ASCII whitespace: space and the control bytes from tab through carriage return. Bytes above
    // 127 never count as space.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Byte length of the UTF-8 character that starts with lead, 1 for stray bytes.
mrb_int utf8_length(unsigned char lead)
{
    // Bytes below 0xC0 are ASCII or continuation bytes and count as one byte, so a separator that
    // starts with a continuation byte takes the fast path only when it is one byte long.
    if (lead < 0xc0) {
        return 1;
    }
    if (lead < 0xe0) {
        return 2;
    }
    if (lead < 0xf0) {
        return 3;
    }
    return 4;
}

void push_piece(mrb_state *mrb, mrb_value out, const char *p, mrb_int n, int ai)
{
    // Each piece is a new String copied from the bytes. out predates the arena save in
    // string_s_split, so restoring after each push keeps the arena flat without losing pieces.
    mrb_ary_push(mrb, out, mrb_str_new(mrb, p, n));
    mrb_gc_arena_restore(mrb, ai);
}

mrb_value string_s_split(mrb_state *mrb, mrb_value)
{
    mrb_value str, sep = mrb_nil_value(), limit = mrb_nil_value();
    // given counts the string argument too: String.split(s) gives 1 and String.split(s, ',') gives
    // 2. `S` raises TypeError unless the first argument is a String.
    mrb_int given = mrb_get_args(mrb, "S|oo", &str, &sep, &limit);
    // awk mode covers no separator, a nil one, or a single space. It splits on runs of whitespace
    // and skips leading whitespace.
    const int awk = given < 2 || mrb_nil_p(sep) ||
                    (mrb_string_p(sep) && RSTRING_LEN(sep) == 1 && RSTRING_PTR(sep)[0] == ' ');
    // one_char means a String separator that is exactly one UTF-8 character, such as ',' (1 byte)
    // or 'é' (2 bytes).
    const int one_char = mrb_string_p(sep) && RSTRING_LEN(sep) >= 1 &&
                         RSTRING_LEN(sep) == utf8_length((unsigned char)RSTRING_PTR(sep)[0]);
    if ((!awk && !one_char) || (!mrb_nil_p(limit) && !mrb_integer_p(limit))) {
        // Longer or empty separators, and limits that need converting, are
        // the interpreter's own.
        // A nil limit means none, which the original accepts only by leaving it out.
        mrb_value argv[2] = {sep, limit};
        // argc counts the arguments after str. Example: String.split(s, 'ab', nil) has given = 3
        // and a nil limit, so only 'ab' is passed on. String.split(s, 'ab') passes given - 1 = 1.
        const mrb_int argc = mrb_nil_p(limit) && given > 2 ? 1 : given - 1;
        return mrb_funcall_argv(mrb, str, g_sym.original_split, argc, argv);
    }
    mrb_int lim = 0;
    int limited = 0;
    mrb_int fields = 0;
    if (mrb_integer_p(limit)) {
        lim = mrb_integer(limit);
        // A limit of 1 means one field, a copy of the whole string; an empty string gives no
        // fields.
        if (lim == 1) {
            if (RSTRING_LEN(str) == 0) {
                return mrb_ary_new(mrb);
            }
            mrb_value whole = mrb_str_dup(mrb, str);
            return mrb_ary_new_from_values(mrb, 1, &whole);
        }
        // Only a positive limit caps the count. 0 and negative limits both split fully and differ
        // only in whether trailing empty fields are kept. fields starts at 1 because the unsplit
        // remainder will be the last field.
        limited = lim > 0;
        fields = 1;
    }
    mrb_value out = mrb_ary_new(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    // No script code runs below, so the bytes stay where they are.
    const char *bytes = RSTRING_PTR(str);
    const mrb_int len = RSTRING_LEN(str);
    mrb_int beg = 0;
    if (awk) {
        mrb_int end = 0;
        // skip is set while between fields. beg marks where the current field starts, and end
        // marks one past its last non-space byte.
        int skip = 1;
        for (mrb_int i = 0; i < len; i++) {
            const unsigned char c = (unsigned char)bytes[i];
            if (skip) {
                if (is_space(c)) {
                    beg = i + 1;
                } else {
                    end = i + 1;
                    skip = 0;
                    // Reached at the start of a new field. Once the limit's field count is used
                    // up, the loop stops, and the rest of the string from beg, spaces included,
                    // becomes the last field. Example: 'a b c' with limit 2 gives ['a', 'b c'].
                    if (limited && lim <= fields) {
                        break;
                    }
                }
            } else if (is_space(c)) {
                // A space ends the field, and its trailing spaces are not part of it because the
                // piece runs from beg to end.
                push_piece(mrb, out, bytes + beg, end - beg, ai);
                skip = 1;
                beg = i + 1;
                if (limited) {
                    fields++;
                }
            } else {
                end = i + 1;
            }
        }
    } else {
        const char *pat = RSTRING_PTR(sep);
        const mrb_int pat_len = RSTRING_LEN(sep);
        mrb_int pos = 0;
        while (pos < len) {
            mrb_int found = -1;
            for (mrb_int i = pos; i + pat_len <= len; i++) {
                // A plain forward scan; comparing the first byte before memcmp skips most
                // positions cheaply.
                if (bytes[i] == pat[0] && memcmp(bytes + i, pat, (size_t)pat_len) == 0) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                break;
            }
            // Adjacent separators push an empty field: 'a,,b' on ',' gives 'a', '', 'b'.
            push_piece(mrb, out, bytes + pos, found - pos, ai);
            pos = found + pat_len;
            // ++fields counts the field just pushed. With limit 2 the loop stops after one piece,
            // and the rest becomes the second field: 'a,b,c' gives ['a', 'b,c'].
            if (limited && lim <= ++fields) {
                break;
            }
        }
        beg = pos;
    }
    // The tail from beg is the last field. It is always pushed when limited or when the limit is
    // negative, even if empty; otherwise it is pushed only when non-empty. An empty string pushes
    // nothing, so it splits to [].
    if (len > 0 && (limited || len > beg || lim < 0)) {
        push_piece(mrb, out, bytes + beg, len - beg, ai);
    }
    if (!limited && lim == 0) {
        // Trailing empty fields go, as without a limit.
        mrb_int n = RARRAY_LEN(out);
        // Example: 'a,,' on ',' first gives ['a', ''], because the tail after the last comma is
        // empty and not pushed; the trailing '' is then dropped, giving ['a']. With limit -1 the
        // result is ['a', '', ''].
        while (n > 0 && RSTRING_LEN(RARRAY_PTR(out)[n - 1]) == 0) {
            n--;
        }
        mrb_ary_resize(mrb, out, n);
    }
    return out;
}

// ---- Fn: walks without enumerators -------------------------------------------------
// The element count is taken once; each element is read from the array's
// current storage when its turn comes, and the walk stops early when a call
// has made the array shorter.

mrb_value fn_send(mrb_state *mrb, int with_index)
{
    mrb_value ary, receiver;
    mrb_sym name;
    // `n` converts the third argument to a Symbol and raises for anything else. A nil array
    // returns nil without sending anything.
    mrb_get_args(mrb, "oon", &ary, &receiver, &name);
    if (mrb_nil_p(ary)) {
        return mrb_nil_value();
    }
    array_arg(mrb, ary, "Fn", with_index ? "each_with_index_send" : "each_send");
    const mrb_int n = RARRAY_LEN(ary);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n && i < RARRAY_LEN(ary); i++) {
        // The index is always built but passed only when with_index is set, giving
        // receiver.name(item) or receiver.name(item, i). The return value of each send is
        // discarded.
        mrb_value argv[2] = {RARRAY_PTR(ary)[i], mrb_int_value(mrb, i)};
        mrb_funcall_argv(mrb, receiver, name, with_index ? 2 : 1, argv);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

mrb_value fn_s_each_send(mrb_state *mrb, mrb_value)
{
    return fn_send(mrb, 0);
}

mrb_value fn_s_each_with_index_send(mrb_state *mrb, mrb_value)
{
    return fn_send(mrb, 1);
}

mrb_value fn_walk(mrb_state *mrb, walk kind, const char *name)
{
    mrb_value ary, block;
    // The same walks as the Array helpers, but named under Fn in the type error; a block is
    // required.
    mrb_get_args(mrb, "o&!", &ary, &block);
    array_arg(mrb, ary, "Fn", name);
    return array_walk(mrb, ary, block, kind);
}

mrb_value fn_s_each(mrb_state *mrb, mrb_value)
{
    return fn_walk(mrb, walk::each, "each");
}

mrb_value fn_s_each_with_index(mrb_state *mrb, mrb_value)
{
    return fn_walk(mrb, walk::each_with_index, "each_with_index");
}

mrb_value fn_s_map(mrb_state *mrb, mrb_value)
{
    return fn_walk(mrb, walk::map, "map");
}

// Pairs each Ruby name with its native; find_all and select share walk::select, so they behave
// identically.
const ruby_method array_class_methods[] = {
    {"map", array_s_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"map!", array_s_map_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"map_with_index", array_s_map_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"each", array_s_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"each_with_index", array_s_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"reject", array_s_reject, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"reject!", array_s_reject_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"find_all", array_s_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"select", array_s_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"select!", array_s_select_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"compact", array_s_compact, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"compact!", array_s_compact_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"filter_map", array_s_filter_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"flat_map", array_s_flat_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
};

// One array primitive by position: a number first, and no Array or Hash
// inside that would need flattening.
bool flat_primitive(mrb_value a)
{
    // Example: [10, 20, 'hi'] qualifies; [10, [1, 2]] and ['a', 1] do not, and neither does [].
    const mrb_int n = RARRAY_LEN(a);
    if (n == 0) {
        return false;
    }
    const mrb_value *p = RARRAY_PTR(a);
    if (!mrb_integer_p(p[0]) && !mrb_float_p(p[0])) {
        return false;
    }
    for (mrb_int i = 1; i < n; i++) {
        if (mrb_array_p(p[i]) || mrb_hash_p(p[i])) {
            return false;
        }
    }
    return true;
}

// Array.__flat_primitive__?(a): a is one flat array primitive.
mrb_value array_s_flat_primitive_p(mrb_state *mrb, mrb_value self)
{
    mrb_value a;
    mrb_get_args(mrb, "o", &a);
    // A non-Array argument answers false without raising.
    return mrb_bool_value(mrb_array_p(a) && flat_primitive(a));
}

// An array of exactly count numbers.
bool numbers(mrb_value v, mrb_int count)
{
    // Integers and Floats both count: numbers([1, 2.5], 2) holds, while numbers([1, 2, 3], 2) does
    // not.
    if (!mrb_array_p(v) || RARRAY_LEN(v) != count) {
        return false;
    }
    for (mrb_int i = 0; i < count; i++) {
        const mrb_value n = RARRAY_PTR(v)[i];
        if (!mrb_integer_p(n) && !mrb_float_p(n)) {
            return false;
        }
    }
    return true;
}

// Array.__flat_primitives__?(list): every item of list is a Hash or a flat
// array primitive, so a typed collection can take the list whole. A list
// shaped like one primitive of parts ([[x, y], ...] or [..., [r, g, b]]) is
// not.
mrb_value array_s_flat_primitives_p(mrb_state *mrb, mrb_value self)
{
    mrb_value list;
    mrb_get_args(mrb, "o", &list);
    if (!mrb_array_p(list)) {
        return mrb_false_value();
    }
    const mrb_int n = RARRAY_LEN(list);
    // Example: [[1, 2], [3, 4]] is rejected by the first test even though each item is flat on its
    // own, and [10, [255, 0, 0]] is rejected by the second.
    if ((n > 0 && numbers(RARRAY_PTR(list)[0], 2)) || (n > 1 && numbers(RARRAY_PTR(list)[1], 3))) {
        return mrb_false_value();
    }
    // An empty list passes every test and answers true.
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        const mrb_value v = RARRAY_PTR(list)[i];
        if (!mrb_hash_p(v) && !(mrb_array_p(v) && flat_primitive(v))) {
            return mrb_false_value();
        }
    }
    return mrb_true_value();
}

// Array#value: the element at index (negative indices count from the end),
// nil outside.
mrb_value array_m_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    // `i` converts the index to an Integer and raises if it cannot.
    mrb_get_args(mrb, "i", &index);
    const mrb_int n = RARRAY_LEN(self);
    // Example: on [a, b], -1 becomes 1 and gives b, while -3 becomes -1 and gives nil.
    if (index < 0) {
        index += n;
    }
    if (index < 0 || index >= n) {
        return mrb_nil_value();
    }
    return RARRAY_PTR(self)[index];
}

} // namespace

void core_ext_natives_register(mrb_state *mrb)
{
    const int ai = mrb_gc_arena_save(mrb);
    // The symbols are interned before any method that reads g_sym is defined.
    g_sym.original_method_missing = mrb_intern_lit(mrb, "__original_method_missing__");
    g_sym.original_split = mrb_intern_lit(mrb, "__original_split__");
    g_sym.to_enum = mrb_intern_lit(mrb, "to_enum");

    struct RClass *hash = mrb->hash_class;
    // Installing the common keys now means their reads and writes never reach method_missing. Each
    // writer name is the key plus '=' built in a 64-byte buffer, which fits every name in the
    // list. mrb_intern is given the length, so no terminator is written.
    for (const char *name : hash_accessors) {
        const mrb_sym key = mrb_intern_cstr(mrb, name);
        define_keyed(mrb, key, key, hash_m_read);
        char writer[64];
        const size_t n = strlen(name);
        memcpy(writer, name, n);
        writer[n] = '=';
        define_keyed(mrb, mrb_intern(mrb, writer, n + 1), key, hash_m_write);
    }
    // x1 and y1 are second names of :x and :y.
    const mrb_sym x = mrb_intern_lit(mrb, "x"), y = mrb_intern_lit(mrb, "y");
    define_keyed(mrb, mrb_intern_lit(mrb, "x1"), x, hash_m_read);
    define_keyed(mrb, mrb_intern_lit(mrb, "y1"), y, hash_m_read);
    define_keyed(mrb, mrb_intern_lit(mrb, "x1="), x, hash_m_write);
    define_keyed(mrb, mrb_intern_lit(mrb, "y1="), y, hash_m_write);

    // The alias must be taken before method_missing is replaced below. Otherwise
    // __original_method_missing__ would name the replacement, and forwarding would call itself.
    // The respond_to check keeps a second registration from re-aliasing.
    if (!mrb_obj_respond_to(mrb, hash, g_sym.original_method_missing)) {
        mrb_define_alias(mrb, hash, "__original_method_missing__", "method_missing");
    }
    mrb_define_method(mrb, mrb->array_class, "value", array_m_value, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, hash, "method_missing", hash_m_method_missing, MRB_ARGS_ANY());
    mrb_define_method(mrb, hash, "__get_hash_property__", hash_m_get_hash_property,
                      MRB_ARGS_REQ(1));
    mrb_define_method(mrb, hash, "__set_hash_property__", hash_m_set_hash_property,
                      MRB_ARGS_REQ(2));

    ruby_define_methods(mrb, mrb->array_class, array_class_methods,
                        SDL_arraysize(array_class_methods), 1);
    mrb_define_class_method(mrb, mrb->array_class, "__flat_primitive__?", array_s_flat_primitive_p,
                            MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, mrb->array_class, "__flat_primitives__?",
                            array_s_flat_primitives_p, MRB_ARGS_REQ(1));
    // Enumerable's select and find_all are class methods that take the collection as their first
    // argument.
    struct RClass *enumerable = mrb_module_get(mrb, "Enumerable");
    mrb_define_class_method(mrb, enumerable, "select", enumerable_s_select,
                            MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, enumerable, "find_all", enumerable_s_find_all,
                            MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    // Hash.merge, merge!, select and find_all take their hashes as arguments; select and find_all
    // share one native.
    mrb_define_class_method(mrb, hash, "merge", hash_s_merge, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "merge!", hash_s_merge_bang,
                            MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "select", hash_s_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "find_all", hash_s_select,
                            MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());

    // The same guard applies to split. String.split below is a class method, so the instance split
    // saved by the alias stays in place and is what the forwarding path calls on the string.
    if (!mrb_obj_respond_to(mrb, mrb->string_class, g_sym.original_split)) {
        mrb_define_alias(mrb, mrb->string_class, "__original_split__", "split");
    }
    mrb_define_class_method(mrb, mrb->string_class, "split", string_s_split, MRB_ARGS_ARG(1, 2));

    // Fn holds the walks that need no enumerator; each_send and each_with_index_send take (array,
    // receiver, method name).
    struct RClass *fn = mrb_define_class(mrb, "Fn", mrb->object_class);
    mrb_define_class_method(mrb, fn, "each_send", fn_s_each_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each_with_index_send", fn_s_each_with_index_send,
                            MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each", fn_s_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "each_with_index", fn_s_each_with_index,
                            MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "map", fn_s_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_gc_arena_restore(mrb, ai);
}
