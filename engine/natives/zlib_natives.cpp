// Zlib (compress/deflate, uncompress/inflate: the zlib format through zlib
// itself) and the bytecode listing of Zel::Codegen.dump and the deprecated
// FFI::Compiler#dump_codegen.
#include "natives/natives.h"
#include "natives/natives_internal.h"

#include "log/log.h"

#include <SDL.h>
#include <mruby/compile.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <stdio.h>
#include <zlib.h>

// The interpreter's own bytecode listing: in libmruby, in none of its headers.
extern "C" void mrb_codedump_all(mrb_state *mrb, struct RProc *proc);

namespace
{

// The most an inflation may produce: 1 MB of zeros inflates to 1 GiB, which a
// game never means to read.
constexpr size_t k_inflate_limit = 64u << 20;

// Returns nil when the argument is not a string, and also when compress2 fails. It sizes an mruby
// string to compressBound's worst case, lets compress2 write into it at the default level, and
// then trims the string to the bytes actually written.
mrb_value zlib_s_compress(mrb_state *mrb, mrb_value self)
{
    mrb_value input = mrb_get_arg1(mrb);
    if (!mrb_string_p(input)) {
        return mrb_nil_value();
    }
    const uint64_t n = (uint64_t)RSTRING_LEN(input);
    const uint64_t bound = (uint64_t)compressBound((uLong)n);
    // compressBound and compress2 take uLong lengths, and the string capacity and the final resize
    // use mrb_int, so both the input length and the bound must fit those types before anything is
    // allocated.
    if (n > (uint64_t)(uLong)-1 || bound > (uint64_t)MRB_INT_MAX) {
        log_warn("Engine", "Zlib.deflate: %llu bytes are too many to compress here",
                 (unsigned long long)n);
        return mrb_nil_value();
    }
    // Because the capacity is the worst case for this input length, compress2 always has enough
    // room.
    mrb_value out = mrb_str_new_capa(mrb, (size_t)bound);
    // This value is in-out: it holds the room on entry and the compressed length on return.
    uLongf length = (uLongf)bound;
    const int status =
        compress2((Bytef *)RSTRING_PTR(out), &length, (const Bytef *)RSTRING_PTR(input), (uLong)n,
                  Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) {
        log_warn("Engine", "Zlib.deflate failed: %s", zError(status));
        return mrb_nil_value();
    }
    // The capacity holds the worst case, so repetitive input leaves most of it unused and the
    // resize drops that tail.
    return mrb_str_resize(mrb, out, (mrb_int)length);
}

// The whole stream into a growing buffer, up to k_inflate_limit bytes.
mrb_value zlib_s_uncompress(mrb_state *mrb, mrb_value self)
{
    mrb_value input = mrb_get_arg1(mrb);
    if (!mrb_string_p(input)) {
        return mrb_nil_value();
    }
    // The stream is zeroed so that zalloc, zfree and opaque are null and zlib uses its default
    // allocator, and so that next_in and avail_in are empty before inflateInit.
    z_stream z;
    SDL_zero(z);
    if (inflateInit(&z) != Z_OK) {
        log_warn("Engine", "Zlib.inflate: %s", z.msg ? z.msg : "out of memory");
        return mrb_nil_value();
    }
    // The first guess is twice the input plus 64, capped at the limit. For example, 10 input bytes
    // start an 84-byte buffer, and a 40 MiB input starts at 64 MiB.
    size_t capacity = (size_t)RSTRING_LEN(input) * 2 + 64;
    if (capacity > k_inflate_limit) {
        capacity = k_inflate_limit;
    }
    unsigned char *out = (unsigned char *)SDL_malloc(capacity);
    size_t produced = 0;
    const unsigned char *next_in = (const unsigned char *)RSTRING_PTR(input);
    size_t left_in = (size_t)RSTRING_LEN(input);
    int status = Z_OK;
    // failure doubles as the loop condition: the loop runs until the stream ends or a message is
    // set, and a failed first malloc skips the loop entirely.
    const char *failure = out ? nullptr : "out of memory";
    while (!failure) {
        // The buffer grows only when it is completely full, doubling up to the limit: 84, 168, 336
        // and so on. Once a full buffer is already at the limit, inflation stops with an error
        // instead of growing.
        if (produced == capacity) {
            if (capacity >= k_inflate_limit) {
                failure = "the data inflates to more than 64 MiB";
                break;
            }
            size_t grown_capacity = capacity * 2 > k_inflate_limit ? k_inflate_limit : capacity * 2;
            unsigned char *grown = (unsigned char *)SDL_realloc(out, grown_capacity);
            if (!grown) {
                failure = "out of memory";
                break;
            }
            out = grown;
            capacity = grown_capacity;
        }
        // uInt counts are 32-bit: feed and fill at most 1 GiB at a time.
        const size_t in_now = left_in < (1u << 30) ? left_in : (1u << 30);
        const size_t room = capacity - produced < (1u << 30) ? capacity - produced : (1u << 30);
        z.next_in = (Bytef *)next_in;
        z.avail_in = (uInt)in_now;
        z.next_out = out + produced;
        z.avail_out = (uInt)room;
        status = inflate(&z, Z_NO_FLUSH);
        // Progress is read back from how far zlib lowered the avail counters; the next pass
        // resumes from the advanced pointers.
        const size_t used_in = in_now - z.avail_in;
        next_in += used_in;
        left_in -= used_in;
        const size_t made = room - z.avail_out;
        produced += made;
        if (status == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR is not fatal by itself, because a full output buffer causes it and the loop
        // grows the buffer. With room to spare and nothing consumed or produced, though, zlib is
        // waiting for input that no longer exists.
        if (status == Z_BUF_ERROR && made == 0 && used_in == 0 && produced < capacity) {
            failure = "the data ends early"; // no progress with room to spare
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            failure = z.msg ? z.msg : zError(status);
        }
    }
    // This runs on every path after a successful inflateInit, so the stream's internal state is
    // released on success and failure alike.
    inflateEnd(&z);
    if (failure) {
        SDL_free(out);
        log_warn("Engine", "Zlib.inflate: %s", failure);
        return mrb_nil_value();
    }
    // The bytes are copied into an mruby string, which leaves the SDL buffer free to release right
    // away.
    mrb_value result = mrb_str_new(mrb, (const char *)out, (mrb_int)produced);
    SDL_free(out);
    return result;
}

// Parses and compiles source and prints the bytecode listing; syntax errors
// are logged in the format of MRB#parse and answer nil.
mrb_value codegen_dump(mrb_state *mrb, const char *method, mrb_value source)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    // With capture_errors set, syntax errors stay in the parser state (nerr and its list), where
    // they are formatted below.
    cxt->capture_errors = TRUE;
    cxt->no_exec = TRUE;
    struct mrb_parser_state *p =
        mrb_parse_nstring(mrb, RSTRING_PTR(source), (size_t)RSTRING_LEN(source), cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        log_warn("Engine", "%s: out of memory", method);
        return mrb_nil_value();
    }
    // The formatted errors go into a fixed 3000-byte buffer. The parser and context are freed
    // before logging, so nothing leaks on this early return.
    if (p->nerr > 0) {
        char text[3000];
        natives_format_parser_errors(p, text, sizeof(text), 256);
        mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
        log_warn("Engine", "%s: the source has syntax errors:\n%s", method, text);
        return mrb_nil_value();
    }
    // The parser and context are released once code generation returns, whether it succeeded or
    // not.
    struct RProc *proc = mrb_generate_code(mrb, p);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    if (!proc) {
        // A failed compile leaves an exception in mrb->exc. Clearing it makes the call answer nil
        // instead of raising once the native method returns.
        mrb->exc = nullptr;
        log_warn("Engine", "%s: the source could not be compiled", method);
        return mrb_nil_value();
    }
    // The listing is printed to stdout and flushed so that it is not held back behind buffering.
    // The call answers nil even on success.
    mrb_codedump_all(mrb, proc);
    fflush(stdout);
    return mrb_nil_value();
}

// The "S" spec requires a string, and mrb_get_args raises a TypeError for anything else before the
// dump is attempted.
mrb_value codegen_s_dump(mrb_state *mrb, mrb_value self)
{
    mrb_value source;
    mrb_get_args(mrb, "S", &source);
    return codegen_dump(mrb, "Zel::Codegen.dump", source);
}

// Behaves like Zel::Codegen.dump, but logs the deprecation warning on every call before dumping.
mrb_value compiler_m_dump_codegen(mrb_state *mrb, mrb_value self)
{
    mrb_value source;
    mrb_get_args(mrb, "S", &source);
    log_warn("Engine",
             "* WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use ~Zel::Codegen.dump~ "
             "instead.");
    return codegen_dump(mrb, "FFI::Compiler#dump_codegen", source);
}

// compress and deflate share one native, as do uncompress and inflate, and each entry takes
// exactly one argument.
const ruby_method zlib_methods[] = {
    {"compress", zlib_s_compress, MRB_ARGS_REQ(1)},
    {"deflate", zlib_s_compress, MRB_ARGS_REQ(1)},
    {"uncompress", zlib_s_uncompress, MRB_ARGS_REQ(1)},
    {"inflate", zlib_s_uncompress, MRB_ARGS_REQ(1)},
};

} // namespace

// Zlib and Zel are defined at top level and Compiler under the given ffi class. The dump method is
// a class method on Codegen but an instance method on Compiler.
void zlib_natives_define(mrb_state *mrb, struct RClass *ffi)
{
    struct RClass *zlib = mrb_define_module(mrb, "Zlib");
    ruby_define_methods(mrb, zlib, zlib_methods, SDL_arraysize(zlib_methods), 1);
    struct RClass *zel = mrb_define_module(mrb, "Zel");
    struct RClass *codegen = mrb_define_module_under(mrb, zel, "Codegen");
    mrb_define_class_method(mrb, codegen, "dump", codegen_s_dump, MRB_ARGS_REQ(1));
    struct RClass *compiler = mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class);
    mrb_define_method(mrb, compiler, "dump_codegen", compiler_m_dump_codegen, MRB_ARGS_REQ(1));
}
