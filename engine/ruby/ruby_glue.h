// Calls into the interpreter that every module holding script values shares:
// protected calls that never let an exception leak into the next call, the
// text of an exception for the log, and numbers too wide for a script Integer.
// Thread: the thread that owns the interpreter.
// Ownership: nothing is kept; values returned live in the caller's GC arena.
#pragma once

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

// One native method of a class's registration table.
struct ruby_method {
    const char *name;
    mrb_func_t func;
    mrb_aspec aspec;
};

// Defines the count methods of table on cls: instance methods, or singleton
// methods when class_methods is 1.
void ruby_define_methods(mrb_state *mrb, struct RClass *cls, const struct ruby_method *table,
                         size_t count, int class_methods);

// v as an Integer: a millisecond count, a file size or an epoch time is an
// Integer on every build (Integers are 64-bit on the desktop and the Pi).
mrb_value ruby_int64_value(mrb_state *mrb, int64_t v);

// Runs body(mrb, ud) under protection. Returns its result with *exc nil, or
// nil with *exc the exception it raised or left pending (protected in the GC
// arena). mrb->exc is clear afterwards either way.
mrb_value ruby_protect(mrb_state *mrb, mrb_value (*body)(mrb_state *, void *), void *ud,
                       mrb_value *exc);

// recv.name(*argv) under ruby_protect.
mrb_value ruby_protect_call(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc,
                            const mrb_value *argv, mrb_value *exc);

// recv.name(*argv) under ruby_protect; an exception is logged with
// ruby_report_exception under the method's name and the result is nil.
// *failed (when given) tells whether it raised.
mrb_value ruby_call_reported(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc,
                             const mrb_value *argv, int *failed);

// Copies length bytes of a script String into out (always NUL-terminated,
// cut to fit), writing each NUL byte as the two characters \0: unlike the
// interpreter's C-string accessors it never raises. Returns the length.
size_t ruby_copy_text(char *out, size_t out_size, const char *bytes, size_t length);

// Writes the exception's inspect text and backtrace into out (always
// NUL-terminated). Returns the length.
size_t ruby_describe_exception(mrb_state *mrb, mrb_value exc, char *out, size_t out_size);

// As ruby_describe_exception for the pending exception, which it clears; 0
// and an empty text when none is pending.
size_t ruby_describe_pending_exception(mrb_state *mrb, char *out, size_t out_size);

// Logs "Unhandled exception in <where>: <text>" (subsystem "Engine", level
// error).
void ruby_report_exception(mrb_state *mrb, mrb_value exc, const char *where);
