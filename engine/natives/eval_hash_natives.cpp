// Zel::Codegen.eval_hash: reads save text (literal Hashes, Arrays, numbers,
// Symbols, Strings, true, false, nil) straight from the interpreter's syntax
// tree. Nothing is compiled or run: the tree is checked whole first, then the
// value is built from it, so text holding any call, variable, constant,
// interpolation or range is refused before anything happens.
// Zel::Codegen.float_literal: the shortest decimal text of a Float that
// reads back as the same Float.
// Thread: the interpreter's thread.
#include "natives/eval_hash.h"

#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// The node numbers of the linked parser that the reader accepts or names.
// tests/unit/natives/eval_hash_test.cpp parses a sample of each and checks
// the number, so a parser with other numbers fails there, not in a game.
const struct {
    // The parser's node number for this entry, matched by eval_hash_node_name.
    int type;
    // The text used in refusal messages, for example "NODE_CALL" for 26.
    const char *name;
} k_node_names[] = {
    {EVAL_NODE_SCOPE, "NODE_SCOPE"},
    {3, "NODE_IF"},
    {4, "NODE_CASE"},
    {6, "NODE_WHILE"},
    {7, "NODE_UNTIL"},
    {9, "NODE_FOR"},
    {10, "NODE_BREAK"},
    {11, "NODE_NEXT"},
    {12, "NODE_REDO"},
    {13, "NODE_RETRY"},
    {EVAL_NODE_BEGIN, "NODE_BEGIN"},
    {15, "NODE_RESCUE"},
    {17, "NODE_AND"},
    {18, "NODE_OR"},
    {20, "NODE_MASGN"},
    {21, "NODE_ASGN"},
    {25, "NODE_OP_ASGN"},
    {26, "NODE_CALL"},
    {27, "NODE_SCALL"},
    {28, "NODE_FCALL"},
    {30, "NODE_SUPER"},
    {EVAL_NODE_ARRAY, "NODE_ARRAY"},
    {EVAL_NODE_HASH, "NODE_HASH"},
    {35, "NODE_RETURN"},
    {36, "NODE_YIELD"},
    {37, "NODE_LVAR"},
    {39, "NODE_GVAR"},
    {40, "NODE_IVAR"},
    {41, "NODE_CONST"},
    {42, "NODE_CVAR"},
    {44, "NODE_NTH_REF"},
    {45, "NODE_BACK_REF"},
    {EVAL_NODE_INT, "NODE_INT"},
    {EVAL_NODE_FLOAT, "NODE_FLOAT"},
    {EVAL_NODE_NEGATE, "NODE_NEGATE"},
    {50, "NODE_LAMBDA"},
    {EVAL_NODE_SYM, "NODE_SYM"},
    {EVAL_NODE_STR, "NODE_STR"},
    {53, "NODE_DSTR"},
    {54, "NODE_XSTR"},
    {56, "NODE_REGX"},
    {57, "NODE_DREGX"},
    {62, "NODE_KW_REST_ARGS"},
    {63, "NODE_SPLAT"},
    {67, "NODE_DEF"},
    {68, "NODE_SDEF"},
    {69, "NODE_ALIAS"},
    {70, "NODE_UNDEF"},
    {71, "NODE_CLASS"},
    {72, "NODE_MODULE"},
    {73, "NODE_SCLASS"},
    {74, "NODE_COLON2"},
    {75, "NODE_COLON3"},
    {76, "NODE_DOT2"},
    {77, "NODE_DOT3"},
    {78, "NODE_SELF"},
    {EVAL_NODE_NIL, "NODE_NIL"},
    {EVAL_NODE_TRUE, "NODE_TRUE"},
    {EVAL_NODE_FALSE, "NODE_FALSE"},
    {84, "NODE_DSYM"},
    {85, "NODE_HEREDOC"},
    {87, "NODE_WORDS"},
    {88, "NODE_SYMBOLS"},
};

// Prefix shared by every refusal raised from the check and by a failure to start the parser. Parse
// errors use their own "Invalid hash." heading instead.
const char k_failed[] = "* EXCEPTION: ~Zel::Codegen.eval_hash~ failed.\n";

// Takes the node type from the node's car, where the parser stores it as an integer in place of a
// pointer.
int node_type(const mrb_ast_node *n)
{
    return (int)(intptr_t)n->car;
}

// Why a tree was refused; text empty when it was not.
struct check {
    // Room for one refusal. The literal text in a message is cut to 900 bytes so the prefix and
    // wording still fit.
    char text[1024];
};

// Writes a message with both the name and the number, so a number missing from the table still
// shows, as "NODE_UNKNOWN (-1)".
void refuse_node(struct check *c, int type)
{
    snprintf(c->text, sizeof c->text, "%sEncountered disallowed node of type: %s (%d)", k_failed,
             eval_hash_node_name(type), type);
}

// An integer literal's magnitude, or 0 with the reason in c when it does not
// fit the interpreter's Integers (negative bounds one further).
int read_int(const mrb_ast_node *n, int negative, mrb_int *out, struct check *c)
{
    // The digits arrive as text without a sign. The base follows them in the node's list.
    const char *text = (const char *)n->cdr->car;
    int base = (int)(intptr_t)n->cdr->cdr->car;
    // A negative literal may reach one past MRB_INT_MAX, because the minimum Integer has no
    // positive counterpart.
    uint64_t limit = negative ? (uint64_t)MRB_INT_MAX + 1 : (uint64_t)MRB_INT_MAX;
    uint64_t value = 0;
    for (const char *p = text; *p; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'z')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'Z')
            digit = *p - 'A' + 10;
        else
            continue; // digit separators
        // Checking value against (limit - digit) / base before multiplying keeps value * base +
        // digit from passing limit, even in 64-bit arithmetic. For "12" in base 10, value goes 0,
        // 1, 12. A digit at or above the base, such as "9" in octal, is refused here as well.
        if (digit >= base || value > (limit - (uint64_t)digit) / (uint64_t)base) {
            snprintf(c->text, sizeof c->text, "%sInteger out of range: %s%.900s", k_failed,
                     negative ? "-" : "", text);
            return 0;
        }
        value = value * (uint64_t)base + (uint64_t)digit;
    }
    *out = negative ? (mrb_int)(0 - value) : (mrb_int)value;
    return 1;
}

// Reads a Float literal's text with strtod. Infinities and NaN are refused, so "1e400" fails
// instead of becoming Infinity.
int read_float(const mrb_ast_node *n, int negative, double *out, struct check *c)
{
    // Unlike an Integer node, a Float node keeps its text directly in cdr.
    const char *text = (const char *)n->cdr;
    double d = strtod(text, NULL);
    if (isinf(d) || isnan(d)) {
        snprintf(c->text, sizeof c->text, "%sFloat out of range: %s%.900s", k_failed,
                 negative ? "-" : "", text);
        return 0;
    }
    *out = negative ? -d : d;
    return 1;
}

// Walks the whole tree before anything is built and returns 0 with the reason in c at the first
// disallowed node. Numbers are read here too, so the build's own reads cannot fail.
int check_node(const mrb_ast_node *n, int depth, struct check *c)
{
    if (!n)
        return 1;
    // Stops deep nesting before the recursion can exhaust the C stack. Each container level and
    // each scope adds one to the depth.
    if (depth > EVAL_HASH_DEPTH_LIMIT) {
        snprintf(c->text, sizeof c->text, "%sThe text nests deeper than %d levels.", k_failed,
                 EVAL_HASH_DEPTH_LIMIT);
        return 0;
    }
    int type = node_type(n);
    switch (type) {
    case EVAL_NODE_SCOPE:
        // Only the scope's body, at cdr->cdr, is checked. Its other part holds no value to read.
        return check_node(n->cdr->cdr, depth + 1, c);
    // Statement lists and array literals both keep their elements as a linked list in cdr.
    case EVAL_NODE_BEGIN:
    case EVAL_NODE_ARRAY:
        for (const mrb_ast_node *item = n->cdr; item; item = item->cdr)
            if (!check_node(item->car, depth + 1, c))
                return 0;
        return 1;
    case EVAL_NODE_HASH:
        // Each list entry holds a key/value cons: car is the key, cdr is the value.
        for (const mrb_ast_node *pair = n->cdr; pair; pair = pair->cdr)
            if (!check_node(pair->car->car, depth + 1, c) ||
                !check_node(pair->car->cdr, depth + 1, c))
                return 0;
        return 1;
    // Only a minus directly before a number literal is allowed. "-x" or "-[1]" is refused under
    // the inner node's name. A missing inner node is reported as type -1.
    case EVAL_NODE_NEGATE: {
        const mrb_ast_node *inner = n->cdr;
        int inner_type = inner ? node_type(inner) : -1;
        mrb_int i;
        double d;
        if (inner_type == EVAL_NODE_INT)
            return read_int(inner, 1, &i, c);
        if (inner_type == EVAL_NODE_FLOAT)
            return read_float(inner, 1, &d, c);
        refuse_node(c, inner_type);
        return 0;
    }
    case EVAL_NODE_INT: {
        mrb_int i;
        return read_int(n, 0, &i, c);
    }
    case EVAL_NODE_FLOAT: {
        double d;
        return read_float(n, 0, &d, c);
    }
    // These carry no expression inside them, so they are accepted as they stand.
    case EVAL_NODE_SYM:
    case EVAL_NODE_STR:
    case EVAL_NODE_NIL:
    case EVAL_NODE_TRUE:
    case EVAL_NODE_FALSE:
        return 1;
    default:
        refuse_node(c, type);
        return 0;
    }
}

// Builds the value of a checked tree. Each element's objects are released
// from the arena once the element is in its container.
mrb_value build_node(mrb_state *mrb, const mrb_ast_node *n)
{
    // An empty body, as from empty text, builds nil.
    if (!n)
        return mrb_nil_value();
    // Number reads cannot fail after check_node, so the reasons written here are never used.
    struct check unused;
    switch (node_type(n)) {
    case EVAL_NODE_SCOPE:
        return build_node(mrb, n->cdr->cdr);
    // Several statements give the last one's value, so "1; 2" gives 2.
    case EVAL_NODE_BEGIN: {
        mrb_value last = mrb_nil_value();
        for (const mrb_ast_node *item = n->cdr; item; item = item->cdr)
            last = build_node(mrb, item->car);
        return last;
    }
    case EVAL_NODE_ARRAY: {
        mrb_value ary = mrb_ary_new(mrb);
        // After each element is stored in the container, the arena goes back to this mark. The
        // container keeps the element alive, and a long array cannot overflow the arena.
        int arena = mrb_gc_arena_save(mrb);
        for (const mrb_ast_node *item = n->cdr; item; item = item->cdr) {
            mrb_ary_push(mrb, ary, build_node(mrb, item->car));
            mrb_gc_arena_restore(mrb, arena);
        }
        return ary;
    }
    case EVAL_NODE_HASH: {
        mrb_value hash = mrb_hash_new(mrb);
        int arena = mrb_gc_arena_save(mrb);
        for (const mrb_ast_node *pair = n->cdr; pair; pair = pair->cdr) {
            // Equal keys overwrite one another in the Hash, so the last pair wins.
            mrb_value key = build_node(mrb, pair->car->car);
            mrb_value value = build_node(mrb, pair->car->cdr);
            mrb_hash_set(mrb, hash, key, value);
            mrb_gc_arena_restore(mrb, arena);
        }
        return hash;
    }
    case EVAL_NODE_NEGATE: {
        const mrb_ast_node *inner = n->cdr;
        if (node_type(inner) == EVAL_NODE_INT) {
            mrb_int i = 0;
            read_int(inner, 1, &i, &unused);
            return mrb_int_value(mrb, i);
        }
        double d = 0;
        read_float(inner, 1, &d, &unused);
        return mrb_float_value(mrb, (mrb_float)d);
    }
    case EVAL_NODE_INT: {
        mrb_int i = 0;
        read_int(n, 0, &i, &unused);
        return mrb_int_value(mrb, i);
    }
    case EVAL_NODE_FLOAT: {
        double d = 0;
        read_float(n, 0, &d, &unused);
        return mrb_float_value(mrb, (mrb_float)d);
    }
    // A Symbol node carries the interned symbol itself in cdr.
    case EVAL_NODE_SYM:
        return mrb_symbol_value((mrb_sym)(intptr_t)n->cdr);
    case EVAL_NODE_STR:
        // A String is built from its pointer and length, so embedded NUL bytes are kept.
        return mrb_str_new(mrb, (const char *)n->cdr->car, (size_t)(intptr_t)n->cdr->cdr);
    case EVAL_NODE_TRUE:
        return mrb_true_value();
    case EVAL_NODE_FALSE:
        return mrb_false_value();
    // NODE_NIL lands here and gives nil. Other types never reach this point after the check.
    default:
        return mrb_nil_value();
    }
}

// Adapts build_node to the callback shape of mrb_protect_error. An exception while building is
// caught, so eval_hash can free the parser before raising it again.
mrb_value build_protected(mrb_state *mrb, void *tree)
{
    return build_node(mrb, (const mrb_ast_node *)tree);
}

mrb_value codegen_s_eval_hash(mrb_state *mrb, mrb_value self)
{
    mrb_value text;
    // "S" accepts only a String. Its length is passed on, so text holding NUL bytes is read whole.
    mrb_get_args(mrb, "S", &text);
    return eval_hash(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
}

mrb_value codegen_s_float_literal(mrb_state *mrb, mrb_value self)
{
    mrb_float f;
    mrb_get_args(mrb, "f", &f);
    // 40 bytes meets the 32-byte minimum that eval_hash_float_literal requires.
    char text[40];
    if (!eval_hash_float_literal((double)f, text, sizeof text))
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v has no literal that reads back",
                   mrb_float_value(mrb, f));
    return mrb_str_new_cstr(mrb, text);
}

} // namespace

const char *eval_hash_node_name(int type)
{
    // Linear search. The table is small and is only used to build error messages.
    for (size_t i = 0; i < SDL_arraysize(k_node_names); i++)
        if (k_node_names[i].type == type)
            return k_node_names[i].name;
    return "NODE_UNKNOWN";
}

int eval_hash_float_literal(double value, char *out, size_t size)
{
    // 17 significant digits, a sign, a point, an exponent and the added ".0" fit in 32 bytes.
    if (isinf(value) || isnan(value) || size < 32)
        return 0;
    // Tries the shortest precision first. 0.1 reads back at 15 digits as "0.1". If neither 15 nor
    // 16 digits reads back, the loop ends holding the 17-digit text.
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(out, size, "%.*g", digits, value);
        if (strtod(out, NULL) == value)
            break;
    }
    // Integral values print without a point, so 1.0 would read back as the Integer 1. Appending
    // ".0" gives "1.0". "1e+20" already reads as a Float.
    if (!strpbrk(out, ".e"))
        strcat(out, ".0");
    return 1;
}

mrb_value eval_hash(mrb_state *mrb, const char *text, size_t length)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    // Parse errors are gathered into the parser's error_buffer for the message below, not reported
    // elsewhere.
    cxt->capture_errors = TRUE;
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, text, length, cxt);
    // Every failure is put into words before the parser's memory goes.
    char message[3001];
    message[0] = '\0';
    mrb_value result = mrb_nil_value();
    mrb_bool failed = FALSE;
    if (!p) {
        snprintf(message, sizeof message, "%sThe parser could not start.", k_failed);
    } else if (p->nerr > 0) {
        size_t used = 0;
        for (size_t i = 0; i < p->nerr && i < SDL_arraysize(p->error_buffer); i++) {
            char line[1200];
            int n = snprintf(line, sizeof line, "* EXCEPTION: Invalid hash.\nline %d:%d: %.1000s\n",
                             p->error_buffer[i].lineno, p->error_buffer[i].column,
                             p->error_buffer[i].message ? p->error_buffer[i].message : "");
            // Error lines are added only while each whole line fits in the 3000 usable bytes.
            // Later errors are dropped.
            if (n < 0 || used + (size_t)n > sizeof message - 1)
                break;
            memcpy(message + used, line, (size_t)n + 1);
            used += (size_t)n;
        }
        // If no line fitted, the heading alone is still raised.
        if (used == 0)
            snprintf(message, sizeof message, "* EXCEPTION: Invalid hash.\n");
    } else {
        struct check c;
        c.text[0] = '\0';
        if (!check_node(p->tree, 0, &c))
            snprintf(message, sizeof message, "%s", c.text);
        else
            result = mrb_protect_error(mrb, build_protected, p->tree, &failed);
    }
    // The parser and context are freed before raising. mrb_raise and mrb_exc_raise do not return,
    // so freeing them afterwards would never happen.
    if (p)
        mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    // An exception caught while building takes precedence. When failed is set, result holds the
    // exception object.
    if (failed)
        mrb_exc_raise(mrb, result);
    if (message[0])
        mrb_raise(mrb, E_RUNTIME_ERROR, message);
    return result;
}

void eval_hash_natives_define(mrb_state *mrb)
{
    // mrb_define_module returns an existing Zel module, so these methods are added to it rather
    // than replacing it.
    struct RClass *zel = mrb_define_module(mrb, "Zel");
    struct RClass *codegen = mrb_define_module_under(mrb, zel, "Codegen");
    mrb_define_class_method(mrb, codegen, "eval_hash", codegen_s_eval_hash, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, codegen, "float_literal", codegen_s_float_literal,
                            MRB_ARGS_REQ(1));
}
