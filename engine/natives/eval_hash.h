// The save-text reader behind Zel::Codegen.eval_hash and the Float text
// behind Zel::Codegen.float_literal.
// Thread: the interpreter's thread.
// Ownership: eval_hash returns a new value (or raises); nothing it parsed
// outlives the call.
#pragma once

#include <mruby.h>
#include <stddef.h>

// Node numbers of the linked parser's syntax tree that the reader accepts.
enum {
    EVAL_NODE_SCOPE = 1,
    EVAL_NODE_BEGIN = 14,
    EVAL_NODE_ARRAY = 31,
    EVAL_NODE_HASH = 33,
    EVAL_NODE_INT = 47,
    EVAL_NODE_FLOAT = 48,
    EVAL_NODE_NEGATE = 49,
    EVAL_NODE_SYM = 51,
    EVAL_NODE_STR = 52,
    EVAL_NODE_NIL = 79,
    EVAL_NODE_TRUE = 80,
    EVAL_NODE_FALSE = 81,
};

// Containers nested deeper than this are refused.
#define EVAL_HASH_DEPTH_LIMIT 256

// The value of literal text; raises RuntimeError for text that does not
// parse, holds anything but literals, nests too deep or names a number out
// of range. Empty text is nil.
mrb_value eval_hash(mrb_state *mrb, const char *text, size_t length);

// "NODE_CALL" for 26 and so on; "NODE_UNKNOWN" for numbers not in the table.
const char *eval_hash_node_name(int type);

// Writes the shortest of the 15-, 16- and 17-digit texts of value that
// reads back as value, always with "." or an exponent. 0 for infinities and
// NaN (or an out buffer under 32 bytes).
int eval_hash_float_literal(double value, char *out, size_t size);

// Zel::Codegen.eval_hash and Zel::Codegen.float_literal.
void eval_hash_natives_define(mrb_state *mrb);
