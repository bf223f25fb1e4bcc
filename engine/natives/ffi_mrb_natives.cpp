// FFI::MRB: syntax checks of Ruby source text, and the error-text format the
// engine's loaders share.
#include "natives/natives.h"
#include "natives/natives_internal.h"

#include <SDL.h>
#include <mruby/compile.h>
#include <mruby/string.h>

namespace
{

// Bounds the report text; parse's buffer holds this many bytes plus a NUL.
constexpr size_t parse_text_max = 3000;

// parse(source) answers "Syntax OK" or one "line L:C: message" line per parser error, cut to fit
// the buffer. It raises RuntimeError only when natives_check_syntax answers -1.
mrb_value ffi_mrb_m_parse(mrb_state *mrb, mrb_value self)
{
    const char *source;
    mrb_int length;
    mrb_get_args(mrb, "s", &source, &length);
    char text[parse_text_max + 1];
    const int result = natives_check_syntax(mrb, source, (size_t)length, text, sizeof(text));
    if (result < 0) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory while parsing");
    }
    return mrb_str_new_cstr(mrb, text);
}

struct eval_request {
    const char *source;
    size_t length;
    mrbc_context *cxt;
};

// mrb_load_nstring_cxt leaves a raised exception in mrb->exc instead of unwinding; clearing it and
// raising it again lets ruby_protect catch it as an ordinary exception.
mrb_value eval_body(mrb_state *mrb, void *ud)
{
    const eval_request *r = (const eval_request *)ud;
    mrb_load_nstring_cxt(mrb, r->source, r->length, r->cxt);
    if (mrb->exc) {
        struct RObject *exc = mrb->exc;
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, mrb_obj_value(exc));
    }
    return mrb_nil_value();
}

// Runs the code in the running interpreter; an exception it raises goes on to
// the caller (after the parser context is freed). Answers nil.
mrb_value ffi_mrb_m_eval(mrb_state *mrb, mrb_value self)
{
    const char *source;
    mrb_int length;
    mrb_get_args(mrb, "s", &source, &length);
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, "(eval)");
    eval_request r{source, (size_t)length, cxt};
    mrb_value exc;
    // The exception is caught rather than left to unwind through here, because unwinding would
    // skip mrbc_context_free.
    ruby_protect(mrb, eval_body, &r, &exc);
    mrbc_context_free(mrb, cxt);
    if (!mrb_nil_p(exc)) {
        mrb_exc_raise(mrb, exc);
    }
    return mrb_nil_value();
}

} // namespace

size_t natives_format_parser_errors(const struct mrb_parser_state *p, char *out, size_t out_size,
                                    size_t line_max)
{
    if (!out || out_size == 0) {
        return 0;
    }
    out[0] = '\0';
    size_t used = 0;
    const size_t count = p->nerr < 10 ? p->nerr : 10; // the parser keeps ten messages
    for (size_t i = 0; i < count; i++) {
        const struct mrb_parser_message *m = &p->error_buffer[i];
        char line[1024];
        const size_t cap = line_max < sizeof(line) ? line_max : sizeof(line);
        // A cap below 2 leaves no room for one character plus the newline.
        if (cap < 2) {
            break;
        }
        int n = SDL_snprintf(line, cap, "line %d:%d: %s\n", (int)m->lineno, m->column,
                             m->message ? m->message : "syntax error");
        if (n < 0) {
            continue;
        }
        size_t len = (size_t)n;
        if (len >= cap) {
            // Cut to the line limit but keep the line's newline.
            len = cap - 1;
            line[len - 1] = '\n';
            line[len] = '\0';
        }
        if (used + len >= out_size) {
            break;
        }
        SDL_memcpy(out + used, line, len + 1);
        used += len;
    }
    return used;
}

// Parses without running: answers 1 with "Syntax OK" for valid source, 0 with the formatted
// errors, or -1 when no context or parser state could be made. capture_errors keeps errors in the
// parser's buffer instead of raising them.
int natives_check_syntax(mrb_state *mrb, const char *source, size_t length, char *out,
                         size_t out_size)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    if (!cxt) {
        return -1;
    }
    cxt->capture_errors = TRUE;
    cxt->no_exec = TRUE;
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, source, length, cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        return -1;
    }
    int ok = p->nerr == 0;
    if (ok) {
        SDL_strlcpy(out, "Syntax OK", out_size);
    } else {
        // out_size also serves as the line limit, so a single message may use the whole buffer.
        natives_format_parser_errors(p, out, out_size, out_size);
    }
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    return ok;
}

// Defines FFI::MRB with parse and eval, and binds the same class to the top-level constant MRB.
void ffi_mrb_define(mrb_state *mrb, struct RClass *ffi)
{
    struct RClass *cls = mrb_define_class_under(mrb, ffi, "MRB", mrb->object_class);
    mrb_define_method(mrb, cls, "parse", ffi_mrb_m_parse, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "eval", ffi_mrb_m_eval, MRB_ARGS_REQ(1));
    // The top-level name scripts use.
    mrb_define_global_const(mrb, "MRB", mrb_obj_value(cls));
}
