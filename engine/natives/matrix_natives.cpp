// MatrixFunctions (also reached through Matrix): vectors Vec2, Vec3, Vec4
// and row-major square matrices Mat2, Mat3, Mat4, all Hash subclasses with
// Float components (:x, :y, :z, :w; a matrix's rows under 0, 1, 2, 3), so
// they print, serialise and take attribute access like any Hash.
//
// Every function reads its arguments into plain doubles first and builds new
// Hashes for its answer; `normalize!` alone writes into its argument. A
// component a game deleted or set to something other than a number raises
// TypeError naming the key.
// Thread: the interpreter's thread.
#include "natives/natives_internal.h"

#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

namespace
{

enum kind { k_number, k_vec2, k_vec3, k_vec4, k_mat2, k_mat3, k_mat4, k_other };

const char *const k_class_names[] = {"Float", "Vec2", "Vec3", "Vec4", "Mat2", "Mat3", "Mat4"};

struct matrix_state {
    struct RClass *classes[7]; // index by kind; [k_number] unused
    mrb_sym components[4];     // :x, :y, :z, :w
};

// Filled by matrix_natives_define for the interpreter it last ran on; kind_of, read_vector and the
// new_* builders all look up classes and component symbols here, so that call must come before any
// MatrixFunctions call.
matrix_state g_matrix;

// A number, vector or matrix read into doubles: a vector's components in
// v[0..n), a matrix's entries row by row in v[0..n*n).
struct value {
    // k_other when read_value met something that is neither a number nor one of the six classes; n
    // then stays 1 and v stays all zero.
    kind k;
    int n;
    // Sixteen slots hold the largest case, a Mat4's 4×4 entries; entry (r, c) of an n×n matrix
    // sits at v[r*n + c].
    double v[16];
};

// The side length: 2, 3 or 4 for vectors and matrices alike, and 1 for a number or k_other.
int size_of(kind k)
{
    switch (k) {
    case k_vec2:
    case k_mat2:
        return 2;
    case k_vec3:
    case k_mat3:
        return 3;
    case k_vec4:
    case k_mat4:
        return 4;
    default:
        return 1;
    }
}

int is_vector(kind k)
{
    return k == k_vec2 || k == k_vec3 || k == k_vec4;
}

int is_matrix(kind k)
{
    return k == k_mat2 || k == k_mat3 || k == k_mat4;
}

// Any n other than 2 or 3 maps to k_vec4, so callers pass only 2, 3 or 4.
kind vector_kind(int n)
{
    return n == 2 ? k_vec2 : (n == 3 ? k_vec3 : k_vec4);
}

// Integer and Float both count as numbers. A Hash is tested against Vec2 through Mat4 in order
// with mrb_obj_is_kind_of, so a subclass of one of them takes that kind; a plain Hash or any other
// object is k_other.
kind kind_of(mrb_state *mrb, mrb_value v)
{
    if (mrb_integer_p(v) || mrb_float_p(v)) {
        return k_number;
    }
    if (mrb_hash_p(v)) {
        for (int k = k_vec2; k <= k_mat4; k++) {
            if (mrb_obj_is_kind_of(mrb, v, g_matrix.classes[k])) {
                return (kind)k;
            }
        }
    }
    return k_other;
}

// The class name for messages: the kind's own, or the object's class.
const char *class_name(mrb_state *mrb, mrb_value v)
{
    return mrb_obj_classname(mrb, v);
}

// Integer components are widened to double. A missing key gives whatever mrb_hash_get answers for
// it, so a deleted component lands in the TypeError with that value shown. The trailing return
// only satisfies the compiler, since mrb_raisef does not return.
double component(mrb_state *mrb, mrb_value hash, mrb_value key, const char *owner)
{
    const mrb_value c = mrb_hash_get(mrb, hash, key);
    if (mrb_integer_p(c)) {
        return (double)mrb_integer(c);
    }
    if (mrb_float_p(c)) {
        return (double)mrb_float(c);
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "%s component %!v must be a number, not %!v", owner, key, c);
    return 0;
}

// Reads the first n of :x, :y, :z, :w in that order into out; keys beyond n are ignored.
void read_vector(mrb_state *mrb, mrb_value hash, int n, double *out, const char *owner)
{
    for (int i = 0; i < n; i++) {
        out[i] = component(mrb, hash, mrb_symbol_value(g_matrix.components[i]), owner);
    }
}

// Reads v; anything neither a number, vector nor matrix is k_other.
value read_value(mrb_state *mrb, mrb_value v)
{
    // n starts at 1 and is then set from the kind, so a number ends with n 1 and its value in
    // v[0].
    value out = {kind_of(mrb, v), 1, {0}};
    out.n = size_of(out.k);
    if (out.k == k_number) {
        out.v[0] = mrb_integer_p(v) ? (double)mrb_integer(v) : (double)mrb_float(v);
    } else if (is_vector(out.k)) {
        read_vector(mrb, v, out.n, out.v, k_class_names[out.k]);
    } else if (is_matrix(out.k)) {
        for (int r = 0; r < out.n; r++) {
            // Rows are looked up under the Integer keys 0 .. n-1. A row only has to be some Hash;
            // its class is not checked, only that it holds numeric :x .. components.
            const mrb_value row = mrb_hash_get(mrb, v, mrb_int_value(mrb, r));
            if (!mrb_hash_p(row)) {
                mrb_raisef(mrb, E_TYPE_ERROR, "%s row %d must be a %s, not %!v",
                           k_class_names[out.k], r, k_class_names[vector_kind(out.n)], row);
            }
            // Error messages for bad row components name the matrix class, not the row class.
            read_vector(mrb, row, out.n, out.v + r * out.n, k_class_names[out.k]);
        }
    }
    return out;
}

// The Hash's class pointer is set directly, so the result is an instance of Vec2/Vec3/Vec4 without
// any initialize being run. Components are always stored as Floats, even when they came in as
// Integers.
mrb_value new_vector(mrb_state *mrb, int n, const double *v)
{
    mrb_value h = mrb_hash_new_capa(mrb, n);
    mrb_obj_ptr(h)->c = g_matrix.classes[vector_kind(n)];
    for (int i = 0; i < n; i++) {
        mrb_hash_set(mrb, h, mrb_symbol_value(g_matrix.components[i]), mrb_float_value(mrb, v[i]));
    }
    return h;
}

mrb_value new_value(mrb_state *mrb, const value &x)
{
    if (x.k == k_number) {
        return mrb_float_value(mrb, x.v[0]);
    }
    if (is_vector(x.k)) {
        return new_vector(mrb, x.n, x.v);
    }
    // Matrix path: each row is its own fresh vector Hash of the matching size, stored under key r.
    mrb_value h = mrb_hash_new_capa(mrb, x.n);
    mrb_obj_ptr(h)->c = g_matrix.classes[x.k];
    for (int r = 0; r < x.n; r++) {
        mrb_hash_set(mrb, h, mrb_int_value(mrb, r), new_vector(mrb, x.n, x.v + r * x.n));
    }
    return h;
}

// ---- construction --------------------------------------------------------------------

mrb_value construct(mrb_state *mrb, kind k, const char *name)
{
    const mrb_value *argv;
    mrb_int argc;
    // "*" collects every argument, so the count is checked here rather than by the method's aspec.
    mrb_get_args(mrb, "*", &argv, &argc);
    const int n = size_of(k);
    // Vectors take n components, matrices n*n entries in row order; e.g. mat2(1, 2, 3, 4) becomes
    // {0 => {x: 1.0, y: 2.0}, 1 => {x: 3.0, y: 4.0}}.
    const int wanted = is_vector(k) ? n : n * n;
    if (argc != wanted) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ must be given %d arguments.", name, wanted);
    }
    value x = {k, n, {0}};
    for (int i = 0; i < wanted; i++) {
        if (mrb_integer_p(argv[i])) {
            x.v[i] = (double)mrb_integer(argv[i]);
        } else if (mrb_float_p(argv[i])) {
            x.v[i] = (double)mrb_float(argv[i]);
        } else {
            mrb_raisef(mrb, E_TYPE_ERROR, "~%s~ must be given numbers, not %!v", name, argv[i]);
        }
    }
    return new_value(mrb, x);
}

mrb_value matrix_m_vec2(mrb_state *mrb, mrb_value)
{
    return construct(mrb, k_vec2, "vec2");
}

mrb_value matrix_m_vec3(mrb_state *mrb, mrb_value)
{
    return construct(mrb, k_vec3, "vec3");
}

mrb_value matrix_m_vec4(mrb_state *mrb, mrb_value)
{
    return construct(mrb, k_vec4, "vec4");
}

mrb_value matrix_m_mat2(mrb_state *mrb, mrb_value)
{
    return construct(mrb, k_mat2, "mat2");
}

mrb_value matrix_m_mat3(mrb_state *mrb, mrb_value)
{
    return construct(mrb, k_mat3, "mat3");
}

mrb_value matrix_m_mat4(mrb_state *mrb, mrb_value)
{
    return construct(mrb, k_mat4, "mat4");
}

// ---- mul and add ---------------------------------------------------------------------

void scale(value *x, double f)
{
    // A vector has n components, a matrix n*n entries; a number has n 1, so only v[0] is scaled.
    const int count = is_matrix(x->k) ? x->n * x->n : x->n;
    for (int i = 0; i < count; i++) {
        x->v[i] *= f;
    }
}

// m·v for a matrix m and a vector v of its size.
value apply(const value &m, const value &v)
{
    // The result keeps the vector's kind and size; row r of m dotted with v gives component r.
    value out = {v.k, v.n, {0}};
    for (int r = 0; r < m.n; r++) {
        double sum = 0;
        for (int c = 0; c < m.n; c++) {
            sum += m.v[r * m.n + c] * v.v[c];
        }
        out.v[r] = sum;
    }
    return out;
}

// Folds b into the running product a; 0 when the pair has no product.
int multiply(value *a, const value &b)
{
    // Cases in order: number·number; number·anything, where the running value becomes b scaled;
    // anything·number; then sizes must match, so mul(vec2, mat3) answers 0 and fold raises.
    if (a->k == k_number && b.k == k_number) {
        a->v[0] *= b.v[0];
        return 1;
    }
    // E.g. mul(2, vec2(1, 2)): f = 2, a becomes the Vec2 (1, 2) and is scaled to (2, 4).
    if (a->k == k_number && b.k != k_number) {
        const double f = a->v[0];
        *a = b;
        scale(a, f);
        return 1;
    }
    if (b.k == k_number) {
        scale(a, b.v[0]);
        return 1;
    }
    if (a->n != b.n) {
        return 0;
    }
    // A vector on the left is multiplied the same way as one on the right, through apply with the
    // matrix first, so mul(v, m) and mul(m, v) give the same vector.
    if (is_vector(a->k) && is_matrix(b.k)) {
        *a = apply(b, *a);
        return 1;
    }
    if (is_matrix(a->k) && is_vector(b.k)) {
        *a = apply(*a, b);
        return 1;
    }
    // The standard product: out[i][j] sums a[i][k]·b[k][j]. The answer is built in out before
    // being copied, because a is still being read.
    if (is_matrix(a->k) && is_matrix(b.k)) {
        value out = {a->k, a->n, {0}};
        for (int i = 0; i < a->n; i++) {
            for (int j = 0; j < a->n; j++) {
                double sum = 0;
                for (int k = 0; k < a->n; k++) {
                    sum += a->v[i * a->n + k] * b.v[k * a->n + j];
                }
                out.v[i * a->n + j] = sum;
            }
        }
        *a = out;
        return 1;
    }
    // Only two vectors of equal n reach here, and equal n means the same kind; they are multiplied
    // component by component, e.g. (1, 2)·(3, 4) gives (3, 8).
    for (int i = 0; i < a->n; i++) {
        a->v[i] *= b.v[i];
    }
    return 1;
}

int add(value *a, const value &b)
{
    // Only values of the same kind add: Float with Float (Integers count as numbers), Vec3 with
    // Vec3, and so on; a number added to a vector answers 0.
    if (a->k != b.k) {
        return 0;
    }
    const int count = is_matrix(a->k) ? a->n * a->n : a->n;
    for (int i = 0; i < count; i++) {
        a->v[i] += b.v[i];
    }
    return 1;
}

mrb_value fold(mrb_state *mrb, const char *name, int (*step)(value *, const value &))
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc < 2) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ must be given at least 2 arguments.", name);
    }
    // The values combine left to right: mul(a, b, c) is (a·b)·c, and one failing pair stops the
    // whole call.
    value running = read_value(mrb, argv[0]);
    for (mrb_int i = 1; i < argc; i++) {
        const value next = read_value(mrb, argv[i]);
        // k_other is rejected before step runs, so neither multiply nor add ever sees an
        // unreadable value.
        if (running.k == k_other || next.k == k_other || !step(&running, next)) {
            // The running value's class, as the fold has it by now.
            const char *left = i == 1
                                   ? class_name(mrb, argv[0])
                                   : (running.k == k_number ? "Float" : k_class_names[running.k]);
            mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ can't combine %s and %s.", name, left,
                       class_name(mrb, argv[i]));
        }
    }
    // The answer is always a new object; a plain number result comes back as a Float.
    return new_value(mrb, running);
}

mrb_value matrix_m_mul(mrb_state *mrb, mrb_value)
{
    return fold(mrb, "mul", multiply);
}

mrb_value matrix_m_add(mrb_state *mrb, mrb_value)
{
    return fold(mrb, "add", add);
}

// ---- vector functions ----------------------------------------------------------------

value vector_arg(mrb_state *mrb, mrb_value v, const char *name)
{
    const value x = read_value(mrb, v);
    if (!is_vector(x.k)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ must be given a vector, not a %s.", name,
                   class_name(mrb, v));
    }
    return x;
}

// The vector of length 1 in the same direction; a zero vector stays zero.
void normalize(value *x)
{
    double sum = 0;
    for (int i = 0; i < x->n; i++) {
        sum += x->v[i] * x->v[i];
    }
    const double length = sqrt(sum);
    // A zero vector has length 0 and is left as is rather than divided by zero.
    if (length > 0) {
        for (int i = 0; i < x->n; i++) {
            x->v[i] /= length;
        }
    }
}

mrb_value matrix_m_normalize(mrb_state *mrb, mrb_value)
{
    value x = vector_arg(mrb, mrb_get_arg1(mrb), "normalize");
    normalize(&x);
    return new_value(mrb, x);
}

mrb_value matrix_m_normalize_bang(mrb_state *mrb, mrb_value)
{
    const mrb_value v = mrb_get_arg1(mrb);
    value x = vector_arg(mrb, v, "normalize!");
    normalize(&x);
    // Only the first n component keys are overwritten, with Floats; any other keys the Hash holds
    // stay, and the same object is returned.
    for (int i = 0; i < x.n; i++) {
        mrb_hash_set(mrb, v, mrb_symbol_value(g_matrix.components[i]),
                     mrb_float_value(mrb, x.v[i]));
    }
    return v;
}

// Two vectors of one size; 0 for anything else.
int vector_pair(mrb_state *mrb, value *a, value *b)
{
    mrb_value x, y;
    // "oo" takes exactly two arguments of any class; the vector check comes after both are read.
    mrb_get_args(mrb, "oo", &x, &y);
    *a = read_value(mrb, x);
    *b = read_value(mrb, y);
    // Equal kinds already imply equal sizes; a vector with a matrix or number, or vectors of
    // different sizes, answer 0.
    return is_vector(a->k) && a->k == b->k;
}

mrb_value matrix_m_dot(mrb_state *mrb, mrb_value)
{
    value a, b;
    if (!vector_pair(mrb, &a, &b)) {
        // dot answers nil for a bad pair, where distance raises.
        return mrb_nil_value();
    }
    double sum = 0;
    for (int i = 0; i < a.n; i++) {
        sum += a.v[i] * b.v[i];
    }
    return mrb_float_value(mrb, sum);
}

mrb_value matrix_m_cross(mrb_state *mrb, mrb_value)
{
    value a, b;
    // cross is only defined here for two Vec3s; any other pair answers nil.
    if (!vector_pair(mrb, &a, &b) || a.k != k_vec3) {
        return mrb_nil_value();
    }
    // The components are (a.y·b.z − a.z·b.y, a.z·b.x − a.x·b.z, a.x·b.y − a.y·b.x); e.g. x × y =
    // (0, 0, 1).
    const double out[3] = {a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
                           a.v[0] * b.v[1] - a.v[1] * b.v[0]};
    return new_vector(mrb, 3, out);
}

mrb_value matrix_m_distance(mrb_state *mrb, mrb_value)
{
    value a, b;
    if (!vector_pair(mrb, &a, &b)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~distance~ must be given two vectors of the same size.");
    }
    double sum = 0;
    for (int i = 0; i < a.n; i++) {
        sum += (a.v[i] - b.v[i]) * (a.v[i] - b.v[i]);
    }
    return mrb_float_value(mrb, sqrt(sum));
}

// ---- matrix functions ----------------------------------------------------------------

value matrix_arg(mrb_state *mrb, mrb_value v, const char *name)
{
    const value x = read_value(mrb, v);
    if (!is_matrix(x.k)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ must be given a matrix, not a %s.", name,
                   class_name(mrb, v));
    }
    return x;
}

// Recursive cofactor expansion down to the 2×2 formula; n is 2, 3 or 4 here, so a minor has at
// most 3×3 = 9 entries.
double det(const double *m, int n)
{
    if (n == 2) {
        return m[0] * m[3] - m[1] * m[2];
    }
    // Expansion along the first row over the minors.
    double sum = 0;
    for (int c = 0; c < n; c++) {
        double minor[9];
        int k = 0;
        for (int r = 1; r < n; r++) {
            for (int j = 0; j < n; j++) {
                if (j != c) {
                    // The minor of column c keeps rows 1 .. n-1 and every column but c, packed row
                    // by row at side n - 1.
                    minor[k++] = m[r * n + j];
                }
            }
        }
        const double term = m[c] * det(minor, n - 1);
        // Signs alternate +, −, + along the first row; e.g. the identity Mat3 gives 1·det(identity
        // Mat2) = 1.
        sum += c % 2 == 0 ? term : -term;
    }
    return sum;
}

mrb_value matrix_m_determinant(mrb_state *mrb, mrb_value)
{
    const value x = matrix_arg(mrb, mrb_get_arg1(mrb), "determinant");
    return mrb_float_value(mrb, det(x.v, x.n));
}

mrb_value matrix_m_inverse(mrb_state *mrb, mrb_value)
{
    const value x = read_value(mrb, mrb_get_arg1(mrb));
    if (x.k == k_mat3 || x.k == k_mat4) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat%d~ not implemented yet.", x.n);
    }
    // Any argument that is not a matrix answers nil rather than raising.
    if (x.k != k_mat2) {
        return mrb_nil_value();
    }
    const double d = det(x.v, 2);
    // A singular Mat2 has no inverse and answers nil.
    if (d == 0) {
        return mrb_nil_value();
    }
    // The 2×2 inverse is the adjugate (d, −b; −c, a) divided by the determinant; e.g. (2, 0; 0, 4)
    // has determinant 8 and becomes (0.5, 0; 0, 0.25).
    const value out = {k_mat2, 2, {x.v[3] / d, -x.v[1] / d, -x.v[2] / d, x.v[0] / d}};
    return new_value(mrb, out);
}

mrb_value matrix_m_transpose(mrb_state *mrb, mrb_value)
{
    const value x = matrix_arg(mrb, mrb_get_arg1(mrb), "transpose");
    // out starts as a copy so it keeps the kind and size; every entry is then overwritten by its
    // mirror across the diagonal.
    value out = x;
    for (int r = 0; r < x.n; r++) {
        for (int c = 0; c < x.n; c++) {
            out.v[c * x.n + r] = x.v[r * x.n + c];
        }
    }
    return new_value(mrb, out);
}

} // namespace

void matrix_natives_define(mrb_state *mrb)
{
    struct RClass *functions = mrb_define_module(mrb, "MatrixFunctions");
    mrb_define_class(mrb, "Matrix", mrb->object_class);
    for (int k = k_vec2; k <= k_mat4; k++) {
        // Each class is a subclass of Hash, so instances keep all Hash behaviour; the classes are
        // stored by kind for kind_of and the builders.
        g_matrix.classes[k] = mrb_define_class(mrb, k_class_names[k], mrb->hash_class);
    }
    const char *const names[4] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; i++) {
        // Symbols for :x, :y, :z, :w, in the order read_vector and new_vector use them.
        g_matrix.components[i] = mrb_intern_cstr(mrb, names[i]);
    }
    struct entry {
        const char *name;
        mrb_func_t func;
        mrb_aspec aspec;
    };
    const entry entries[] = {
        {"vec2", matrix_m_vec2, MRB_ARGS_ANY()},
        {"vec3", matrix_m_vec3, MRB_ARGS_ANY()},
        {"vec4", matrix_m_vec4, MRB_ARGS_ANY()},
        {"mat2", matrix_m_mat2, MRB_ARGS_ANY()},
        {"mat3", matrix_m_mat3, MRB_ARGS_ANY()},
        {"mat4", matrix_m_mat4, MRB_ARGS_ANY()},
        {"mul", matrix_m_mul, MRB_ARGS_ANY()},
        {"add", matrix_m_add, MRB_ARGS_ANY()},
        {"normalize", matrix_m_normalize, MRB_ARGS_REQ(1)},
        {"normalize!", matrix_m_normalize_bang, MRB_ARGS_REQ(1)},
        {"dot", matrix_m_dot, MRB_ARGS_REQ(2)},
        {"cross", matrix_m_cross, MRB_ARGS_REQ(2)},
        {"distance", matrix_m_distance, MRB_ARGS_REQ(2)},
        {"determinant", matrix_m_determinant, MRB_ARGS_REQ(1)},
        {"inverse", matrix_m_inverse, MRB_ARGS_REQ(1)},
        {"transpose", matrix_m_transpose, MRB_ARGS_REQ(1)},
    };
    for (const entry &e : entries) {
        // Registered as module functions, so each is callable as MatrixFunctions.name and,
        // privately, from inside code that includes the module.
        mrb_define_module_function(mrb, functions, e.name, e.func, e.aspec);
    }
}
