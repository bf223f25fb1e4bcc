// Protected calls and exception texts shared by every interpreter module.
#include "ruby/ruby_glue.h"

#include "log/log.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <mruby/version.h>

// The engine reads values in the layout of the interpreter the project
// builds (mruby/build_config.rb): unboxed 16-byte values, 64-bit Integers,
// the debug hook the runaway-tick watchdog sets. Another mruby.h, or these
// headers without the build's definitions, would misread every value.
#if !defined(MRB_NO_BOXING) || !defined(MRB_INT64) || !defined(MRB_USE_DEBUG_HOOK)
#error "compile with the definitions of the project's interpreter build (build/mruby)"
#endif
// The three asserts run at compile time, so a header from another interpreter build fails the
// build instead of misreading values at run time.
static_assert(MRUBY_RELEASE_NO == 30100, "the engine is built for mruby 3.1.0");
static_assert(MRB_INT_BIT == 64 && sizeof(mrb_int) == 8, "Integers are 64-bit");
static_assert(sizeof(mrb_value) == 16 && sizeof(mrb_float) == 8, "values are unboxed");

namespace
{

// Bundles one method call's arguments so ruby_protect can hand them to call_body through its
// single void pointer; it lives on ruby_protect_call's stack only while that call runs.
struct call_request {
    mrb_value recv;
    mrb_sym name;
    mrb_int argc;
    const mrb_value *argv;
};

// Runs inside mrb_protect_error, so whatever mrb_funcall_argv raises unwinds to that protection
// and not past the caller.
mrb_value call_body(mrb_state *mrb, void *ud)
{
    const call_request *c = (const call_request *)ud;
    return mrb_funcall_argv(mrb, c->recv, c->name, c->argc, c->argv);
}

// Builds one String: the inspect text, then one "  from " line per backtrace entry, joined by
// newlines, so a two-entry backtrace gives three lines. Inspect and to_s can run script code and
// raise, which is why this body runs protected.
mrb_value describe_body(mrb_state *mrb, void *ud)
{
    const mrb_value e = *(const mrb_value *)ud;
    mrb_value text = mrb_inspect(mrb, e);
    mrb_value trace = mrb_exc_backtrace(mrb, e);
    mrb_value lines = mrb_ary_new(mrb);
    mrb_ary_push(mrb, lines, text);
    // Anything other than an Array adds no lines, leaving the inspect text alone.
    if (mrb_array_p(trace)) {
        for (mrb_int i = 0; i < RARRAY_LEN(trace); i++) {
            mrb_value line = mrb_str_new_lit(mrb, "  from ");
            mrb_str_concat(mrb, line, mrb_obj_as_string(mrb, mrb_ary_entry(trace, i)));
            mrb_ary_push(mrb, lines, line);
        }
    }
    return mrb_ary_join(mrb, lines, mrb_str_new_lit(mrb, "\n"));
}

} // namespace

// Each byte must leave room for the terminator, and a NUL needs two slots, so it is written whole
// or copying stops. Example: bytes a, NUL, b with out_size 4 give a, \, 0 and return 3; with
// out_size 3 they give only a and return 1.
size_t ruby_copy_text(char *out, size_t out_size, const char *bytes, size_t length)
{
    if (!out || out_size == 0) {
        return 0;
    }
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < out_size; i++) {
        if (bytes[i] != '\0') {
            out[n++] = bytes[i];
        } else if (n + 2 < out_size) {
            out[n++] = '\\';
            out[n++] = '0';
        } else {
            break;
        }
    }
    out[n] = '\0';
    return n;
}

// Entries are defined in table order, so a later entry with the same name replaces an earlier one.
void ruby_define_methods(mrb_state *mrb, struct RClass *cls, const struct ruby_method *table,
                         size_t count, int class_methods)
{
    for (size_t i = 0; i < count; i++) {
        if (class_methods) {
            mrb_define_class_method(mrb, cls, table[i].name, table[i].func, table[i].aspec);
        } else {
            mrb_define_method(mrb, cls, table[i].name, table[i].func, table[i].aspec);
        }
    }
}

mrb_value ruby_int64_value(mrb_state *mrb, int64_t v)
{
    // The cast loses nothing because the asserts above fix mrb_int at 64 bits.
    return mrb_int_value(mrb, (mrb_int)v);
}

mrb_value ruby_protect(mrb_state *mrb, mrb_value (*body)(mrb_state *, void *), void *ud,
                       mrb_value *exc)
{
    mrb_bool error = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, ud, &error);
    if (!error && mrb->exc) {
        // Left pending by a call made outside the VM's own protection.
        result = mrb_obj_value(mrb->exc);
        error = TRUE;
    }
    // Cleared on every path, so a later ruby_protect does not find this exception still set and
    // take it for its own body's failure.
    mrb->exc = nullptr;
    if (error) {
        // The exception stays alive until the caller restores the GC arena past this point.
        mrb_gc_protect(mrb, result);
        *exc = result;
        return mrb_nil_value();
    }
    *exc = mrb_nil_value();
    return result;
}

mrb_value ruby_protect_call(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc,
                            const mrb_value *argv, mrb_value *exc)
{
    call_request c{recv, name, argc, argv};
    return ruby_protect(mrb, call_body, &c, exc);
}

mrb_value ruby_call_reported(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc,
                             const mrb_value *argv, int *failed)
{
    mrb_value exc;
    mrb_value result = ruby_protect_call(mrb, recv, name, argc, argv, &exc);
    if (failed) {
        *failed = !mrb_nil_p(exc);
    }
    if (!mrb_nil_p(exc)) {
        ruby_report_exception(mrb, exc, mrb_sym_name(mrb, name));
    }
    return result;
}

size_t ruby_describe_exception(mrb_state *mrb, mrb_value exc, char *out, size_t out_size)
{
    if (!out || out_size == 0) {
        return 0;
    }
    out[0] = '\0';
    // Restoring this arena index at the end releases the protected exception and every temporary
    // String the description built; only the copy in out remains.
    const int ai = mrb_gc_arena_save(mrb);
    // Kept alive while it is described.
    mrb_gc_protect(mrb, exc);
    mrb_value error;
    mrb_value text = ruby_protect(mrb, describe_body, &exc, &error);
    // A description that raised, or one that came back as something other than a String, falls
    // back to a fixed text.
    if (!mrb_nil_p(error) || !mrb_string_p(text)) {
        SDL_strlcpy(out, "(the exception could not be described)", out_size);
    } else {
        // The copy goes through ruby_copy_text, so NUL bytes in a message cannot raise a second
        // time.
        ruby_copy_text(out, out_size, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
    }
    mrb_gc_arena_restore(mrb, ai);
    return SDL_strlen(out);
}

size_t ruby_describe_pending_exception(mrb_state *mrb, char *out, size_t out_size)
{
    if (out && out_size) {
        out[0] = '\0';
    }
    struct RObject *exc = mrb ? mrb->exc : nullptr;
    if (!exc) {
        return 0;
    }
    // Cleared before describing, or the ruby_protect inside would find it pending and report it as
    // describe_body's own failure.
    mrb->exc = nullptr;
    return ruby_describe_exception(mrb, mrb_obj_value(exc), out, out_size);
}

void ruby_report_exception(mrb_state *mrb, mrb_value exc, const char *where)
{
    // Descriptions longer than 4095 bytes are cut there in the log line.
    char text[4096];
    ruby_describe_exception(mrb, exc, text, sizeof(text));
    log_error("Engine", "Unhandled exception in %s: %s", where, text);
}
