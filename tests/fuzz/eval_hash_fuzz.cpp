// Fuzz target of the save-text reader (Zel::Codegen.eval_hash): any bytes
// give literal values or a RuntimeError, never anything else, and nothing in
// the text runs (a global the text could assign stays unset). Built with
// libFuzzer by scripts/fuzz_eval_hash.sh; the test suite replays the corpus
// through the same entry point (replay_main.cpp).
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/variable.h>
#include <stdint.h>
#include <stdlib.h>

#include "natives/eval_hash.h"

namespace
{

struct input {
    const uint8_t *data;
    size_t size;
};

mrb_value read_text(mrb_state *mrb, void *p)
{
    const input *in = (const input *)p;
    return eval_hash(mrb, (const char *)in->data, in->size);
}

// Only the literal kinds may come back.
int literal(mrb_state *mrb, mrb_value v, int depth)
{
    if (depth > EVAL_HASH_DEPTH_LIMIT)
        return 0;
    switch (mrb_type(v)) {
    case MRB_TT_FALSE:
    case MRB_TT_TRUE:
    case MRB_TT_INTEGER:
    case MRB_TT_FLOAT:
    case MRB_TT_SYMBOL:
    case MRB_TT_STRING:
        return 1;
    case MRB_TT_ARRAY:
        for (mrb_int i = 0; i < RARRAY_LEN(v); i++)
            if (!literal(mrb, RARRAY_PTR(v)[i], depth + 1))
                return 0;
        return 1;
    case MRB_TT_HASH: {
        mrb_value keys = mrb_hash_keys(mrb, v);
        for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
            mrb_value k = RARRAY_PTR(keys)[i];
            if (!literal(mrb, k, depth + 1) || !literal(mrb, mrb_hash_get(mrb, v, k), depth + 1))
                return 0;
        }
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static mrb_state *mrb = nullptr;
    static mrb_sym touched;
    if (!mrb) {
        mrb = mrb_open();
        if (!mrb)
            abort();
        eval_hash_natives_define(mrb);
        touched = mrb_intern_lit(mrb, "$touched");
    }
    int arena = mrb_gc_arena_save(mrb);
    input in = {data, size};
    mrb_bool failed = FALSE;
    mrb_value v = mrb_protect_error(mrb, read_text, &in, &failed);
    if (failed) {
        if (!mrb_obj_is_kind_of(mrb, v, E_RUNTIME_ERROR))
            abort();
    } else if (!literal(mrb, v, 0)) {
        abort();
    }
    mrb->exc = nullptr;
    if (!mrb_nil_p(mrb_gv_get(mrb, touched)))
        abort();
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
