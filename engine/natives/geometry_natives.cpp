// The rectangle-intersection family of Zel::Geometry: intersect_rect?,
// find_intersect_rect, find_all_intersect_rect, the two searches over a quad
// tree built by the script (quadtree_create), find_collisions and
// each_intersect_rect over a quad tree built per call in native memory. Each
// is a module function and, with the receiver as the first rectangle, an
// instance method of every class that includes the module.
//
// Rectangles are read once per call into doubles (single precision would
// merge edges above 2^24). Game code runs inside these calls (a `using:`
// callable, an `x` method, the block of each_intersect_rect) and may raise,
// break or empty the lists it was given: the items stay in a Ruby array the
// collector sees for the whole call, and the per-call tree is owned by a Data
// object, so an exit by longjmp leaves nothing the collector cannot free.
// Thread: the interpreter's thread.
#include "natives/natives_internal.h"

#include <SDL.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/string.h>

namespace
{

// Trees stop dividing at this depth: a rectangle of zero size on a child's
// corner would otherwise fit ever smaller children without end. A rectangle
// at the limit stays in that node's list.
constexpr int k_max_depth = 16;

// A tree handed in by a game is walked at most this deep (a node that lists
// itself as its own child would never end).
constexpr int k_max_search_depth = 64;

struct geometry_symbols {
    mrb_sym x, y, w, h, anchor_x, anchor_y;
    mrb_sym call, respond_to, to_s, using_;
    mrb_sym bounding_box, rects, top_left, top_right, bottom_left, bottom_right;
};

struct geometry_state {
    mrb_state *owner;
    geometry_symbols sym;
};

geometry_state g_geometry;

const geometry_symbols &syms(mrb_state *mrb)
{
    if (g_geometry.owner != mrb) {
        geometry_symbols &s = g_geometry.sym;
        s.x = mrb_intern_lit(mrb, "x");
        s.y = mrb_intern_lit(mrb, "y");
        s.w = mrb_intern_lit(mrb, "w");
        s.h = mrb_intern_lit(mrb, "h");
        s.anchor_x = mrb_intern_lit(mrb, "anchor_x");
        s.anchor_y = mrb_intern_lit(mrb, "anchor_y");
        s.call = mrb_intern_lit(mrb, "call");
        s.respond_to = mrb_intern_lit(mrb, "respond_to?");
        s.to_s = mrb_intern_lit(mrb, "to_s");
        s.using_ = mrb_intern_lit(mrb, "using");
        s.bounding_box = mrb_intern_lit(mrb, "bounding_box");
        s.rects = mrb_intern_lit(mrb, "rects");
        s.top_left = mrb_intern_lit(mrb, "top_left");
        s.top_right = mrb_intern_lit(mrb, "top_right");
        s.bottom_left = mrb_intern_lit(mrb, "bottom_left");
        s.bottom_right = mrb_intern_lit(mrb, "bottom_right");
        g_geometry.owner = mrb;
    }
    return g_geometry.sym;
}

// ---- reading rectangles -----------------------------------------------------------

struct geo_rect {
    double x, y, w, h, anchor_x, anchor_y;
    int invalid;
};

// A finite or infinite number; NaN is no number.
int number_of(mrb_value v, double *out)
{
    if (mrb_integer_p(v)) {
        *out = (double)mrb_integer(v);
        return 1;
    }
    if (mrb_float_p(v)) {
        *out = (double)mrb_float(v);
        return !isnan(*out);
    }
    return 0;
}

struct hash_pick {
    const geometry_symbols *sym;
    mrb_value values[6]; // x, y, w, h, anchor_x, anchor_y
    int found;
};

int hash_pick_one(mrb_state *, mrb_value key, mrb_value value, void *data)
{
    hash_pick *p = (hash_pick *)data;
    if (!mrb_symbol_p(key)) {
        return 0;
    }
    const mrb_sym k = mrb_symbol(key);
    const mrb_sym wanted[6] = {p->sym->x, p->sym->y,        p->sym->w,
                               p->sym->h, p->sym->anchor_x, p->sym->anchor_y};
    for (int i = 0; i < 6; i++) {
        if (k == wanted[i]) {
            p->values[i] = value;
            p->found++;
            break;
        }
    }
    return p->found == 6;
}

void fill_rect(geo_rect *r, const mrb_value *values, int anchors)
{
    double *fields[4] = {&r->x, &r->y, &r->w, &r->h};
    for (int i = 0; i < 4; i++) {
        if (!number_of(values[i], fields[i])) {
            *fields[i] = 0;
            r->invalid = 1;
        }
    }
    if (anchors) {
        if (!number_of(values[4], &r->anchor_x)) {
            r->anchor_x = 0;
        }
        if (!number_of(values[5], &r->anchor_y)) {
            r->anchor_y = 0;
        }
    }
}

// Whether obj answers name: its class defines it, or its own respond_to?
// says so (entities answer for the attributes they hold).
int responds(mrb_state *mrb, mrb_value obj, mrb_sym name)
{
    if (mrb_respond_to(mrb, obj, name)) {
        return 1;
    }
    mrb_value arg = mrb_symbol_value(name);
    return mrb_test(mrb_funcall_argv(mrb, obj, syms(mrb).respond_to, 1, &arg));
}

void read_by_methods(mrb_state *mrb, mrb_value obj, int anchors, geo_rect *r)
{
    const geometry_symbols &s = syms(mrb);
    const mrb_sym names[6] = {s.x, s.y, s.w, s.h, s.anchor_x, s.anchor_y};
    mrb_value values[6];
    const int count = anchors ? 6 : 4;
    for (int i = 0; i < 6; i++) {
        values[i] = mrb_nil_value();
        if (i < count && responds(mrb, obj, names[i])) {
            values[i] = mrb_funcall_argv(mrb, obj, names[i], 0, nullptr);
        }
    }
    fill_rect(r, values, anchors);
}

// Reads obj as a rectangle: a Hash by key, an array primitive (marked with
// its kind) through its accessors, any other numeric array by position,
// anything else through its x, y, w, h (and anchor) methods. Missing or
// non-numeric x, y, w or h count as 0 and mark the rectangle invalid.
void read_rect(mrb_state *mrb, mrb_value obj, int anchors, geo_rect *r)
{
    *r = geo_rect{0, 0, 0, 0, 0, 0, 0};
    if (mrb_hash_p(obj)) {
        hash_pick pick;
        pick.sym = &syms(mrb);
        pick.found = 0;
        for (mrb_value &v : pick.values) {
            v = mrb_nil_value();
        }
        mrb_hash_foreach(mrb, mrb_hash_ptr(obj), hash_pick_one, &pick);
        fill_rect(r, pick.values, anchors);
        return;
    }
    if (mrb_array_p(obj)) {
        double first;
        if (RARRAY_LEN(obj) == 0 || !number_of(RARRAY_PTR(obj)[0], &first)) {
            r->invalid = 1;
            return;
        }
        if (mrb_respond_to(mrb, obj, syms(mrb).x)) {
            read_by_methods(mrb, obj, anchors, r);
            return;
        }
        mrb_value values[6];
        for (mrb_int i = 0; i < 6; i++) {
            values[i] = i < 4 && i < RARRAY_LEN(obj) ? RARRAY_PTR(obj)[i] : mrb_nil_value();
        }
        fill_rect(r, values, 0);
        return;
    }
    if (mrb_nil_p(obj)) {
        r->invalid = 1;
        return;
    }
    read_by_methods(mrb, obj, anchors, r);
}

struct edges {
    double left, right, bottom, top;
};

edges anchored(const geo_rect &r)
{
    const double left = r.x - r.w * r.anchor_x;
    const double bottom = r.y - r.h * r.anchor_y;
    return edges{left, left + r.w, bottom, bottom + r.h};
}

// Overlap by more than the tolerance on every side; touching is no overlap at
// the default tolerance, and a negative one widens the test.
int intersects(const geo_rect &one, const geo_rect &two, double t)
{
    const edges a = anchored(one);
    const edges b = anchored(two);
    return !(a.right - t < b.left + t || a.left + t > b.right - t || a.top - t < b.bottom + t ||
             a.bottom + t > b.top - t);
}

// ---- arguments and errors -----------------------------------------------------------

double tolerance_of(mrb_state *mrb, mrb_value v)
{
    double t = 0.0;
    if (mrb_nil_p(v)) {
        return 0.1;
    }
    if (!number_of(v, &t)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "the tolerance must be a number, not %!v", v);
    }
    return t;
}

mrb_value text_of(mrb_state *mrb, mrb_value v)
{
    return mrb_obj_as_string(mrb, v);
}

void raise_invalid_pair(mrb_state *mrb, const char *operation, mrb_value one, mrb_value two)
{
    mrb_value m = mrb_str_new_lit(mrb, "* ERROR: ");
    mrb_str_cat_cstr(mrb, m, operation);
    mrb_str_cat_lit(mrb, m, "\nI was given arguments that look invalid.\n** rect_one:\n");
    mrb_str_cat_str(mrb, m, text_of(mrb, one));
    mrb_str_cat_lit(mrb, m, "\n** rect_two:\n");
    mrb_str_cat_str(mrb, m, text_of(mrb, two));
    mrb_str_cat_lit(mrb, m,
                    "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ "
                    "~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, m));
}

void raise_invalid_item(mrb_state *mrb, const char *name, mrb_value rect, mrb_int index,
                        mrb_value item)
{
    mrb_value m = mrb_str_new_lit(mrb, "* ERROR: ~Geometry::");
    mrb_str_cat_cstr(mrb, m, name);
    mrb_str_cat_lit(mrb, m, "~\nI was given arguments that look invalid.\n** rect:\n");
    mrb_str_cat_str(mrb, m, text_of(mrb, rect));
    mrb_str_cat_lit(mrb, m, "\n** rects at index [");
    mrb_str_cat_str(mrb, m, mrb_integer_to_str(mrb, mrb_int_value(mrb, index), 10));
    mrb_str_cat_lit(mrb, m, "] is invalid:\n");
    mrb_str_cat_str(mrb, m, text_of(mrb, item));
    mrb_str_cat_lit(mrb, m, "\n** NOTE:\n~");
    mrb_str_cat_cstr(mrb, m, name);
    mrb_str_cat_lit(mrb, m,
                    "~ must be given a rect and a list of rects. The list of rects must "
                    "be flattened/cannot be a jagged array.\n");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, m));
}

// The object a `using:` names: the result of sending a Symbol, or of calling
// anything else with the object; without one the object itself.
mrb_value apply_using(mrb_state *mrb, mrb_value using_, mrb_value obj)
{
    if (mrb_nil_p(using_)) {
        return obj;
    }
    if (mrb_symbol_p(using_)) {
        return mrb_funcall_argv(mrb, obj, mrb_symbol(using_), 0, nullptr);
    }
    return mrb_funcall_argv(mrb, using_, syms(mrb).call, 1, &obj);
}

// A list argument: an Array, or anything else as a list of one.
mrb_value as_list(mrb_state *mrb, mrb_value v)
{
    return mrb_array_p(v) ? v : mrb_ary_new_from_values(mrb, 1, &v);
}

// The `using:` keyword of the optional keyword hash.
mrb_value using_of(mrb_state *mrb, mrb_value kw)
{
    if (mrb_hash_p(kw)) {
        return mrb_hash_get(mrb, kw, mrb_symbol_value(syms(mrb).using_));
    }
    return mrb_nil_value();
}

// ---- list searches ----------------------------------------------------------------

enum class find_kind { first, all };

// The operation an invalid pair of a list search is reported under.
const char *invoked_via(find_kind kind)
{
    return kind == find_kind::first
               ? "~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~"
               : "~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~";
}

// find_intersect_rect and find_all_intersect_rect over one list. rect is the
// object as the caller gave it, probe its rectangle (through using). For
// `all`, hits are pushed onto out; for `first` the hit is answered.
mrb_value find_in_list(mrb_state *mrb, find_kind kind, mrb_value rect, const geo_rect &probe,
                       mrb_value list, double t, mrb_value using_, mrb_value out)
{
    const char *name = kind == find_kind::first ? "find_intersect_rect" : "find_all_intersect_rect";
    const int ai = mrb_gc_arena_save(mrb);
    // The length is read at every step: a callable may shorten the list.
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        const mrb_value item = RARRAY_PTR(list)[i];
        if (mrb_nil_p(item) || (kind == find_kind::all && mrb_obj_equal(mrb, item, rect))) {
            continue;
        }
        const mrb_value shape = apply_using(mrb, using_, item);
        if (mrb_nil_p(shape)) {
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        double first;
        if (mrb_array_p(shape) &&
            (RARRAY_LEN(shape) == 0 || !number_of(RARRAY_PTR(shape)[0], &first))) {
            raise_invalid_item(mrb, name, rect, i, item);
        }
        geo_rect r;
        read_rect(mrb, shape, 1, &r);
        if (r.invalid) {
            raise_invalid_pair(mrb, invoked_via(kind), rect, item);
        }
        mrb_gc_arena_restore(mrb, ai);
        if (intersects(probe, r, t)) {
            if (kind == find_kind::first) {
                return item;
            }
            mrb_ary_push(mrb, out, item);
        }
    }
    return mrb_nil_value();
}

struct find_args {
    mrb_value rect, rects, tolerance, using_;
};

// (rect, rects, tolerance = nil, using: nil), or with the receiver as rect.
find_args get_find_args(mrb_state *mrb, mrb_value self, int instance)
{
    find_args a = {self, mrb_nil_value(), mrb_nil_value(), mrb_nil_value()};
    mrb_value kw = mrb_nil_value();
    if (instance) {
        mrb_get_args(mrb, "o|oH", &a.rects, &a.tolerance, &kw);
    } else {
        mrb_get_args(mrb, "oo|oH", &a.rect, &a.rects, &a.tolerance, &kw);
    }
    // A trailing Hash of keywords: a Hash tolerance would be no number anyway.
    if (mrb_hash_p(a.tolerance) && mrb_nil_p(kw)) {
        kw = a.tolerance;
        a.tolerance = mrb_nil_value();
    }
    a.using_ = using_of(mrb, kw);
    return a;
}

mrb_value find_rect(mrb_state *mrb, mrb_value self, int instance, find_kind kind)
{
    const find_args a = get_find_args(mrb, self, instance);
    mrb_value out = kind == find_kind::all ? mrb_ary_new(mrb) : mrb_nil_value();
    if (mrb_nil_p(a.rect) || mrb_nil_p(a.rects)) {
        return out;
    }
    const double t = tolerance_of(mrb, a.tolerance);
    const mrb_value shape = apply_using(mrb, a.using_, a.rect);
    if (mrb_nil_p(shape)) {
        return out;
    }
    geo_rect probe;
    read_rect(mrb, shape, 1, &probe);
    const mrb_value list = as_list(mrb, a.rects);
    if (probe.invalid) {
        // The error names the first item it would have been tested with.
        mrb_value other = mrb_nil_value();
        for (mrb_int i = 0; i < RARRAY_LEN(list) && mrb_nil_p(other); i++) {
            other = RARRAY_PTR(list)[i];
        }
        if (mrb_nil_p(other)) {
            return out;
        }
        raise_invalid_pair(mrb, invoked_via(kind), a.rect, other);
    }
    const mrb_value hit = find_in_list(mrb, kind, a.rect, probe, list, t, a.using_, out);
    return kind == find_kind::first ? hit : out;
}

mrb_value intersect_rect(mrb_state *mrb, mrb_value one, mrb_value two, mrb_value tolerance)
{
    const double t = tolerance_of(mrb, tolerance);
    geo_rect a, b;
    read_rect(mrb, one, 1, &a);
    read_rect(mrb, two, 1, &b);
    if (a.invalid || b.invalid) {
        raise_invalid_pair(mrb, "~Geometry::intersect_rect?~", one, two);
    }
    return mrb_bool_value(intersects(a, b, t));
}

mrb_value geometry_m_intersect_rect_p(mrb_state *mrb, mrb_value self)
{
    mrb_value one, two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
    return intersect_rect(mrb, one, two, tolerance);
}

mrb_value geometry_i_intersect_rect_p(mrb_state *mrb, mrb_value self)
{
    mrb_value two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &two, &tolerance);
    return intersect_rect(mrb, self, two, tolerance);
}

mrb_value geometry_m_find_intersect_rect(mrb_state *mrb, mrb_value self)
{
    return find_rect(mrb, self, 0, find_kind::first);
}

mrb_value geometry_i_find_intersect_rect(mrb_state *mrb, mrb_value self)
{
    return find_rect(mrb, self, 1, find_kind::first);
}

mrb_value geometry_m_find_all_intersect_rect(mrb_state *mrb, mrb_value self)
{
    return find_rect(mrb, self, 0, find_kind::all);
}

mrb_value geometry_i_find_all_intersect_rect(mrb_state *mrb, mrb_value self)
{
    return find_rect(mrb, self, 1, find_kind::all);
}

// ---- searches over a script quad tree ------------------------------------------------

mrb_value node_get(mrb_state *mrb, mrb_value node, mrb_sym key)
{
    if (!mrb_hash_p(node)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "a quad tree node must be a Hash, not %!v", node);
    }
    return mrb_hash_get(mrb, node, mrb_symbol_value(key));
}

// Searches node and below. The root's own list is searched even when the
// probe misses its box: the root keeps the rectangles no child takes, and
// those may reach past a box rounded in floating point.
mrb_value search_tree(mrb_state *mrb, find_kind kind, mrb_value node, int depth, mrb_value rect,
                      const geo_rect &probe, double t, mrb_value out)
{
    if (mrb_nil_p(node)) {
        return mrb_nil_value();
    }
    if (depth > k_max_search_depth) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "the quad tree is deeper than %d levels (does a node contain itself?)",
                   k_max_search_depth);
    }
    const geometry_symbols &s = syms(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    geo_rect box;
    const mrb_value box_value = node_get(mrb, node, s.bounding_box);
    read_rect(mrb, box_value, 0, &box);
    if (box.invalid) {
        raise_invalid_pair(mrb, "~Geometry::intersect_rect?~", rect, box_value);
    }
    const int box_hit = intersects(probe, box, t);
    if (!box_hit && depth > 0) {
        mrb_gc_arena_restore(mrb, ai);
        return mrb_nil_value();
    }
    const mrb_value rects = node_get(mrb, node, s.rects);
    if (!mrb_nil_p(rects)) {
        const mrb_value hit =
            find_in_list(mrb, kind, rect, probe, as_list(mrb, rects), t, mrb_nil_value(), out);
        if (!mrb_nil_p(hit)) {
            return hit;
        }
    }
    if (!box_hit) {
        mrb_gc_arena_restore(mrb, ai);
        return mrb_nil_value();
    }
    const mrb_sym children[4] = {s.top_left, s.top_right, s.bottom_left, s.bottom_right};
    for (mrb_sym child : children) {
        const mrb_value hit =
            search_tree(mrb, kind, node_get(mrb, node, child), depth + 1, rect, probe, t, out);
        if (!mrb_nil_p(hit)) {
            return hit;
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

mrb_value find_in_tree(mrb_state *mrb, mrb_value self, int instance, find_kind kind)
{
    mrb_value rect = self, tree, tolerance = mrb_nil_value();
    if (instance) {
        mrb_get_args(mrb, "o|o", &tree, &tolerance);
    } else {
        mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    }
    mrb_value out = kind == find_kind::all ? mrb_ary_new(mrb) : mrb_nil_value();
    if (mrb_nil_p(rect) || mrb_nil_p(tree)) {
        return out;
    }
    const double t = tolerance_of(mrb, tolerance);
    geo_rect probe;
    read_rect(mrb, rect, 1, &probe);
    if (probe.invalid) {
        raise_invalid_pair(mrb, "~Geometry::intersect_rect?~", rect,
                           node_get(mrb, tree, syms(mrb).bounding_box));
    }
    const mrb_value hit = search_tree(mrb, kind, tree, 0, rect, probe, t, out);
    return kind == find_kind::first ? hit : out;
}

mrb_value geometry_m_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    return find_in_tree(mrb, self, 0, find_kind::first);
}

mrb_value geometry_i_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    return find_in_tree(mrb, self, 1, find_kind::first);
}

mrb_value geometry_m_find_all_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    return find_in_tree(mrb, self, 0, find_kind::all);
}

mrb_value geometry_i_find_all_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    return find_in_tree(mrb, self, 1, find_kind::all);
}

// ---- the per-call quad tree ----------------------------------------------------------

struct qt_entry {
    double x, y, w, h;
    int32_t item; // index into the call's array of items
    int32_t next; // next entry of the same node, -1 at the end
};

struct qt_node {
    double x, y, w, h;
    int32_t first_child; // four consecutive nodes, -1 before the first insertion
    int32_t head, tail;  // the node's entries in insertion order
};

struct quad_tree {
    qt_entry *entries;
    int32_t entry_count, entry_capacity;
    qt_node *nodes;
    int32_t node_count, node_capacity;
};

void quad_tree_free(mrb_state *, void *p)
{
    quad_tree *t = (quad_tree *)p;
    if (t) {
        SDL_free(t->entries);
        SDL_free(t->nodes);
        SDL_free(t);
    }
}

const struct mrb_data_type quad_tree_type = {"Zel::Geometry quad tree", quad_tree_free};

// A Data object owning an empty tree: freed with the call's other garbage
// when game code leaves the call by raising.
quad_tree *quad_tree_new(mrb_state *mrb, mrb_value *holder)
{
    quad_tree *t = (quad_tree *)SDL_calloc(1, sizeof(quad_tree));
    if (!t) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory for a quad tree");
    }
    struct RData *d = mrb_data_object_alloc(mrb, mrb->object_class, t, &quad_tree_type);
    *holder = mrb_obj_value(d);
    return t;
}

// Releases the tree now that the call is done.
void quad_tree_release(mrb_value holder)
{
    struct RData *d = (struct RData *)mrb_obj_ptr(holder);
    quad_tree_free(nullptr, d->data);
    d->data = nullptr;
}

template <typename T> T *grow(mrb_state *mrb, T *items, int32_t *capacity, int32_t wanted)
{
    if (wanted <= *capacity) {
        return items;
    }
    int32_t n = *capacity ? *capacity : 64;
    while (n < wanted) {
        n *= 2;
    }
    T *grown = (T *)SDL_realloc(items, sizeof(T) * (size_t)n);
    if (!grown) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory for a quad tree");
    }
    *capacity = n;
    return grown;
}

// Reads an entry's x, y, w, h (no anchors; anything not a number is 0), with
// a negative size turned into the same area measured the other way.
void entry_rect(mrb_state *mrb, mrb_value obj, qt_entry *e)
{
    geo_rect r;
    read_rect(mrb, obj, 0, &r);
    e->x = r.w < 0 ? r.x + r.w : r.x;
    e->y = r.h < 0 ? r.y + r.h : r.y;
    e->w = fabs(r.w);
    e->h = fabs(r.h);
}

void add_entry(mrb_state *mrb, quad_tree *t, const qt_entry &e)
{
    t->entries = grow(mrb, t->entries, &t->entry_capacity, t->entry_count + 1);
    t->entries[t->entry_count++] = e;
}

int32_t add_node(mrb_state *mrb, quad_tree *t, double x, double y, double w, double h)
{
    t->nodes = grow(mrb, t->nodes, &t->node_capacity, t->node_count + 1);
    t->nodes[t->node_count] = qt_node{x, y, w, h, -1, -1, -1};
    return t->node_count++;
}

int contains(const qt_node &n, const qt_entry &e)
{
    return e.x >= n.x && e.x + e.w <= n.x + n.w && e.y >= n.y && e.y + e.h <= n.y + n.h;
}

// Inclusive: rectangles that touch overlap.
int overlaps(double ax, double ay, double aw, double ah, const qt_entry &b)
{
    return !(ax + aw < b.x || ax > b.x + b.w || ay + ah < b.y || ay > b.y + b.h);
}

int node_overlaps(const qt_node &n, const qt_entry &r)
{
    return overlaps(n.x, n.y, n.w, n.h, r);
}

// Builds the tree over every entry: the root spans them all, each entry
// descends into the first child that holds it entirely.
void quad_tree_build(mrb_state *mrb, quad_tree *t)
{
    if (t->entry_count == 0) {
        return;
    }
    double left = t->entries[0].x, bottom = t->entries[0].y;
    double right = left + t->entries[0].w, top = bottom + t->entries[0].h;
    for (int32_t i = 1; i < t->entry_count; i++) {
        const qt_entry &e = t->entries[i];
        left = SDL_min(left, e.x);
        bottom = SDL_min(bottom, e.y);
        right = SDL_max(right, e.x + e.w);
        top = SDL_max(top, e.y + e.h);
    }
    add_node(mrb, t, left, bottom, right - left, top - bottom);
    for (int32_t i = 0; i < t->entry_count; i++) {
        int32_t node = 0;
        for (int depth = 0; depth < k_max_depth; depth++) {
            if (t->nodes[node].first_child < 0) {
                const qt_node n = t->nodes[node];
                const double hw = n.w / 2, hh = n.h / 2;
                const int32_t first = add_node(mrb, t, n.x, n.y, hw, hh);
                add_node(mrb, t, n.x + hw, n.y, hw, hh);
                add_node(mrb, t, n.x, n.y + hh, hw, hh);
                add_node(mrb, t, n.x + hw, n.y + hh, hw, hh);
                t->nodes[node].first_child = first;
            }
            int32_t into = -1;
            for (int32_t c = 0; c < 4 && into < 0; c++) {
                if (contains(t->nodes[t->nodes[node].first_child + c], t->entries[i])) {
                    into = t->nodes[node].first_child + c;
                }
            }
            if (into < 0) {
                break;
            }
            node = into;
        }
        qt_node &n = t->nodes[node];
        t->entries[i].next = -1;
        if (n.tail < 0) {
            n.head = i;
        } else {
            t->entries[n.tail].next = i;
        }
        n.tail = i;
    }
}

// The first entry after `node` in walk order (the node's list, then children
// 0 to 3) that overlaps probe and holds another object than `self_item`.
int32_t tree_first_overlap(mrb_state *mrb, const quad_tree *t, int32_t node, const qt_entry &probe,
                           mrb_value items, mrb_value self)
{
    const qt_node &n = t->nodes[node];
    if (!node_overlaps(n, probe)) {
        return -1;
    }
    for (int32_t e = n.head; e >= 0; e = t->entries[e].next) {
        const qt_entry &other = t->entries[e];
        if (overlaps(probe.x, probe.y, probe.w, probe.h, other) &&
            !mrb_obj_equal(mrb, RARRAY_PTR(items)[other.item], self)) {
            return e;
        }
    }
    if (n.first_child >= 0) {
        for (int32_t c = 0; c < 4; c++) {
            const int32_t hit = tree_first_overlap(mrb, t, n.first_child + c, probe, items, self);
            if (hit >= 0) {
                return hit;
            }
        }
    }
    return -1;
}

mrb_value geometry_m_find_collisions(mrb_state *mrb, mrb_value)
{
    mrb_value objects;
    mrb_get_args(mrb, "o", &objects);
    mrb_value result = mrb_hash_new(mrb);
    if (mrb_nil_p(objects)) {
        return result;
    }
    objects = as_list(mrb, objects);
    // The call's own copy of the items: a method called while reading may
    // change the list, and the collector must see every item the tree holds.
    const mrb_value items = mrb_ary_new_from_values(mrb, RARRAY_LEN(objects), RARRAY_PTR(objects));
    if (RARRAY_LEN(items) == 0) {
        return result;
    }
    mrb_value holder;
    quad_tree *t = quad_tree_new(mrb, &holder);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(items); i++) {
        qt_entry e;
        entry_rect(mrb, RARRAY_PTR(items)[i], &e);
        e.item = (int32_t)i;
        e.next = -1;
        add_entry(mrb, t, e);
        mrb_gc_arena_restore(mrb, ai);
    }
    quad_tree_build(mrb, t);
    for (int32_t i = 0; i < t->entry_count; i++) {
        const mrb_value self = RARRAY_PTR(items)[t->entries[i].item];
        const int32_t hit = tree_first_overlap(mrb, t, 0, t->entries[i], items, self);
        if (hit >= 0) {
            mrb_hash_set(mrb, result, self, RARRAY_PTR(items)[t->entries[hit].item]);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    quad_tree_release(holder);
    return result;
}

// Yields (a, b) for every entry below node that overlaps probe and is not a
// itself, in walk order.
void tree_each_overlap(mrb_state *mrb, const quad_tree *t, int32_t node, const qt_entry &probe,
                       mrb_value a, mrb_value items, mrb_value block)
{
    const qt_node &n = t->nodes[node];
    if (!node_overlaps(n, probe)) {
        return;
    }
    const int ai = mrb_gc_arena_save(mrb);
    for (int32_t e = n.head; e >= 0; e = t->entries[e].next) {
        const qt_entry &other = t->entries[e];
        if (!overlaps(probe.x, probe.y, probe.w, probe.h, other)) {
            continue;
        }
        const mrb_value b = RARRAY_PTR(items)[other.item];
        if (mrb_obj_equal(mrb, a, b)) {
            continue;
        }
        mrb_value argv[2] = {a, b};
        mrb_yield_argv(mrb, block, 2, argv);
        mrb_gc_arena_restore(mrb, ai);
    }
    if (n.first_child >= 0) {
        for (int32_t c = 0; c < 4; c++) {
            tree_each_overlap(mrb, t, n.first_child + c, probe, a, items, block);
        }
    }
}

mrb_value geometry_m_each_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value list_a, list_b, unused = mrb_nil_value(), kw = mrb_nil_value(), block;
    mrb_get_args(mrb, "oo|oH&", &list_a, &list_b, &unused, &kw, &block);
    if (mrb_hash_p(unused) && mrb_nil_p(kw)) {
        kw = unused;
    }
    if (mrb_nil_p(block)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR,
                  "* ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit "
                  "block to be provided (the block is invoked for each intersection found).");
    }
    const mrb_value using_ = using_of(mrb, kw);
    list_a = as_list(mrb, list_a);
    list_b = as_list(mrb, list_b);
    if (RARRAY_LEN(list_a) == 0 || RARRAY_LEN(list_b) == 0) {
        return mrb_nil_value();
    }
    // Copies the collector sees for the whole call: the block may empty the
    // game's lists (enemies.delete(e)) while the tree still holds their items.
    const mrb_value items_a = mrb_ary_new_from_values(mrb, RARRAY_LEN(list_a), RARRAY_PTR(list_a));
    const mrb_value items_b = mrb_ary_new_from_values(mrb, RARRAY_LEN(list_b), RARRAY_PTR(list_b));
    mrb_value holder;
    quad_tree *t = quad_tree_new(mrb, &holder);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(items_b); i++) {
        const mrb_value item = RARRAY_PTR(items_b)[i];
        const mrb_value shape = mrb_nil_p(item) ? item : apply_using(mrb, using_, item);
        if (!mrb_nil_p(shape)) {
            qt_entry e;
            entry_rect(mrb, shape, &e);
            e.item = (int32_t)i;
            e.next = -1;
            add_entry(mrb, t, e);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    quad_tree_build(mrb, t);
    if (t->entry_count > 0) {
        for (mrb_int i = 0; i < RARRAY_LEN(items_a); i++) {
            const mrb_value a = RARRAY_PTR(items_a)[i];
            const mrb_value shape = mrb_nil_p(a) ? a : apply_using(mrb, using_, a);
            if (!mrb_nil_p(shape)) {
                qt_entry probe;
                entry_rect(mrb, shape, &probe);
                mrb_gc_arena_restore(mrb, ai);
                tree_each_overlap(mrb, t, 0, probe, a, items_b, block);
            }
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    quad_tree_release(holder);
    return mrb_nil_value();
}

} // namespace

void geometry_natives_define(mrb_state *mrb)
{
    g_geometry.owner = nullptr;
    syms(mrb);
    struct RClass *zel = mrb_define_module(mrb, "Zel");
    struct RClass *geometry = mrb_define_module_under(mrb, zel, "Geometry");
    struct entry {
        const char *name;
        mrb_func_t module_form, instance_form;
        mrb_aspec aspec;
    };
    const entry entries[] = {
        {"intersect_rect?", geometry_m_intersect_rect_p, geometry_i_intersect_rect_p,
         MRB_ARGS_ARG(1, 2)},
        {"find_intersect_rect", geometry_m_find_intersect_rect, geometry_i_find_intersect_rect,
         MRB_ARGS_ARG(1, 3)},
        {"find_all_intersect_rect", geometry_m_find_all_intersect_rect,
         geometry_i_find_all_intersect_rect, MRB_ARGS_ARG(1, 3)},
        {"find_intersect_rect_quad_tree", geometry_m_find_intersect_rect_quad_tree,
         geometry_i_find_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
        {"find_intersect_rect_quadtree", geometry_m_find_intersect_rect_quad_tree,
         geometry_i_find_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
        {"find_all_intersect_rect_quad_tree", geometry_m_find_all_intersect_rect_quad_tree,
         geometry_i_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
        {"find_all_intersect_rect_quadtree", geometry_m_find_all_intersect_rect_quad_tree,
         geometry_i_find_all_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
        {"find_collisions", geometry_m_find_collisions, nullptr, MRB_ARGS_REQ(1)},
        {"each_intersect_rect", geometry_m_each_intersect_rect, nullptr,
         MRB_ARGS_ARG(2, 2) | MRB_ARGS_BLOCK()},
    };
    for (const entry &e : entries) {
        mrb_define_class_method(mrb, geometry, e.name, e.module_form, e.aspec);
        if (e.instance_form) {
            mrb_define_method(mrb, geometry, e.name, e.instance_form, e.aspec);
        }
    }
}
