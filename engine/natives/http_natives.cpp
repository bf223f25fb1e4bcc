// FFI::Misc's HTTP methods: each starts a transfer (engine/net/http.h) and
// answers the request Hash, which the engine rewrites before every call of the
// listener (http_response_header, http_response_data, http_done). The Hash and
// the listener stay registered with the collector until the transfer is done.
// A request of an interpreter that has been replaced (a reboot) calls nothing
// in Ruby: it is cancelled and freed.
#include "natives/natives.h"
#include "natives/natives_internal.h"

#include "log/log.h"
#include "net/http.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

// Per-request state passed to http_start as the user pointer and read back from r->user by every
// callback. start allocates it zeroed. It is freed either in start, when no request comes back, or
// in on_done, after which r->user no longer points to valid memory.
struct script_binding {
    mrb_state *mrb;
    mrb_value hash;
    mrb_value listener;
    int32_t generation; // natives_generation() when the request was made
};

// True once natives_generation() differs from the value recorded in start. Each callback tests
// this before touching mrb, the Hash or the listener, since those belong to an interpreter that
// has since been replaced.
bool stale(const script_binding *b)
{
    return b->generation != natives_generation();
}

// The names the client writes into a request's Hash and calls on its
// listener, interned once per interpreter rather than at every event.
struct http_symbols {
    // The cache key: the table is interned again when either the generation or the interpreter
    // pointer changes, because symbol ids only mean something within the mrb_state that interned
    // them.
    int32_t generation;
    mrb_state *mrb;
    mrb_sym complete, http_response_code, request_written, request_total, response_read,
        response_total, error, cancel, http_response_header, http_response_data, http_done;
};

// With mrb null, the first call with any real interpreter fails the comparison in syms and fills
// the table, whatever the generation is.
http_symbols g_syms = {-1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const http_symbols &syms(mrb_state *mrb)
{
    if (g_syms.generation != natives_generation() || g_syms.mrb != mrb) {
        g_syms.generation = natives_generation();
        g_syms.mrb = mrb;
        g_syms.complete = mrb_intern_lit(mrb, "complete");
        g_syms.http_response_code = mrb_intern_lit(mrb, "http_response_code");
        g_syms.request_written = mrb_intern_lit(mrb, "request_written");
        g_syms.request_total = mrb_intern_lit(mrb, "request_total");
        g_syms.response_read = mrb_intern_lit(mrb, "response_read");
        g_syms.response_total = mrb_intern_lit(mrb, "response_total");
        g_syms.error = mrb_intern_lit(mrb, "error");
        g_syms.cancel = mrb_intern_lit(mrb, "cancel");
        g_syms.http_response_header = mrb_intern_lit(mrb, "http_response_header");
        g_syms.http_response_data = mrb_intern_lit(mrb, "http_response_data");
        g_syms.http_done = mrb_intern_lit(mrb, "http_done");
    }
    return g_syms;
}

mrb_value sym(mrb_sym id)
{
    return mrb_symbol_value(id);
}

// The six counters and the flag, as they stand; :error for a failure.
void rewrite_hash(const http_request *r, const script_binding *b)
{
    mrb_state *mrb = b->mrb;
    // The new Strings and boxed integers made here are reachable from the Hash. Restoring the
    // arena at the end therefore keeps them alive, while stopping the arena from growing with
    // every event of a long transfer.
    const int ai = mrb_gc_arena_save(mrb);
    const http_symbols &s = syms(mrb);
    mrb_hash_set(mrb, b->hash, sym(s.complete), mrb_bool_value(r->complete != 0));
    mrb_hash_set(mrb, b->hash, sym(s.http_response_code), mrb_int_value(mrb, r->response_code));
    // The four byte counters go through ruby_int64_value, so a count too large for the build's
    // Integers arrives as a Float.
    mrb_hash_set(mrb, b->hash, sym(s.request_written), ruby_int64_value(mrb, r->request_written));
    mrb_hash_set(mrb, b->hash, sym(s.request_total), ruby_int64_value(mrb, r->request_total));
    mrb_hash_set(mrb, b->hash, sym(s.response_read), ruby_int64_value(mrb, r->response_read));
    mrb_hash_set(mrb, b->hash, sym(s.response_total), ruby_int64_value(mrb, r->response_total));
    // :error is written only for a negative response code with a non-empty message. Nothing here
    // deletes it, so once set it stays in the Hash through later rewrites.
    if (r->response_code < 0 && r->error[0]) {
        mrb_hash_set(mrb, b->hash, sym(s.error), mrb_str_new_cstr(mrb, r->error));
    }
    mrb_gc_arena_restore(mrb, ai);
}

// listener.name(*args) under protection: 1 when it answered true.
int call_listener(const script_binding *b, mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    mrb_state *mrb = b->mrb;
    mrb_value exc;
    // ruby_protect_call catches an exception from the listener and hands it back through exc,
    // which is nil when the call returned normally.
    const mrb_value result = ruby_protect_call(mrb, b->listener, name, argc, argv, &exc);
    if (!mrb_nil_p(exc)) {
        // A raising listener is reported under the method's name and answers 0, the same as a
        // listener that returned false.
        ruby_report_exception(mrb, exc, mrb_sym_name(mrb, name));
        return 0;
    }
    // Only the value true itself counts: a listener returning 1 or "yes" also gives 0.
    return mrb_true_p(result);
}

// Refreshes the Hash first, so the listener sees the counters as they stand at this header. It
// then calls http_response_header(name, value) with Strings built from the given lengths rather
// than from terminators.
int on_header(http_request *r, const char *name, size_t name_len, const char *value,
              size_t value_len)
{
    const script_binding *b = (const script_binding *)r->user;
    if (stale(b)) {
        // A request of a replaced interpreter answers 1 without entering Ruby, the same answer as
        // a listener returning true; wants_cancel is what ends such a request.
        return 1;
    }
    rewrite_hash(r, b);
    mrb_state *mrb = b->mrb;
    // A second arena mark, taken after rewrite_hash restored its own. The two argument Strings,
    // and whatever the listener leaves in the arena, are dropped once the call returns.
    const int ai = mrb_gc_arena_save(mrb);
    const mrb_value args[2] = {mrb_str_new(mrb, name, (mrb_int)name_len),
                               mrb_str_new(mrb, value, (mrb_int)value_len)};
    const int go_on = call_listener(b, syms(mrb).http_response_header, 2, args);
    mrb_gc_arena_restore(mrb, ai);
    return go_on;
}

// Same pattern as on_header with one argument: the chunk becomes a String of exactly len bytes, so
// binary data holding NUL bytes passes through whole.
int on_data(http_request *r, const char *data, size_t len)
{
    const script_binding *b = (const script_binding *)r->user;
    if (stale(b)) {
        return 1;
    }
    rewrite_hash(r, b);
    mrb_state *mrb = b->mrb;
    const int ai = mrb_gc_arena_save(mrb);
    const mrb_value chunk = mrb_str_new(mrb, data, (mrb_int)len);
    const int go_on = call_listener(b, syms(mrb).http_response_data, 1, &chunk);
    mrb_gc_arena_restore(mrb, ai);
    return go_on;
}

// The last callback of a transfer and the only one that frees the binding. For a live interpreter
// it writes the final state and calls http_done, ignoring its answer. Only then does it unregister
// the Hash and listener that start registered, so neither can be collected while the listener
// runs.
void on_done(http_request *r)
{
    script_binding *b = (script_binding *)r->user;
    if (!stale(b)) {
        rewrite_hash(r, b);
        call_listener(b, syms(b->mrb).http_done, 0, nullptr);
        mrb_gc_unregister(b->mrb, b->hash);
        mrb_gc_unregister(b->mrb, b->listener);
    }
    // Freed for stale bindings too; this is how a request from before a reboot is released without
    // touching Ruby.
    SDL_free(b);
}

// A script cancels a transfer by setting :cancel in the Hash it was given. Any value other than
// nil or false counts, per mrb_test, and a stale binding always asks to cancel.
int wants_cancel(http_request *r)
{
    const script_binding *b = (const script_binding *)r->user;
    if (stale(b)) {
        return 1; // its interpreter is gone
    }
    return mrb_test(mrb_hash_get(b->mrb, b->hash, sym(syms(b->mrb).cancel)));
}

const http_callbacks callbacks = {on_header, on_data, on_done, wants_cancel};

// Raises TypeError unless v is nil or an Array of Strings; the count of its
// elements (0 for nil).
size_t check_strings(mrb_state *mrb, mrb_value v, const char *what)
{
    // nil means no strings at all; for example, http_get without headers gives a count of 0.
    if (mrb_nil_p(v)) {
        return 0;
    }
    if (!mrb_array_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%s must be an Array of Strings or nil", what);
    }
    const mrb_int n = RARRAY_LEN(v);
    for (mrb_int i = 0; i < n; ++i) {
        const mrb_value s = RARRAY_PTR(v)[i];
        if (!mrb_string_p(s)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "%s must be an Array of Strings, not one with %s", what,
                       mrb_obj_classname(mrb, s));
        }
        // The strings become C strings later, where an embedded NUL would cut them short, so "X-A:
        // 1\0junk" is rejected here instead.
        if (memchr(RSTRING_PTR(s), '\0', (size_t)RSTRING_LEN(s))) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR, "%s must not hold NUL bytes", what);
        }
    }
    return (size_t)n;
}

// Copies of the Strings (checked before): freed with free_strings.
char **copy_strings(mrb_value v, size_t n)
{
    // n + 1 zeroed slots leave a null terminator. For n of 0 they still give a non-null one-slot
    // array, which start's ready test needs when headers are nil.
    char **out = (char **)SDL_calloc(n + 1, sizeof(char *));
    for (size_t i = 0; out && i < n; ++i) {
        const mrb_value s = RARRAY_PTR(v)[i];
        out[i] = (char *)SDL_malloc((size_t)RSTRING_LEN(s) + 1);
        // When one copy fails, everything made so far is freed and null is returned, so callers
        // get either the whole list or nothing.
        if (!out[i]) {
            for (size_t j = 0; j < i; ++j) {
                SDL_free(out[j]);
            }
            SDL_free(out);
            return nullptr;
        }
        SDL_memcpy(out[i], RSTRING_PTR(s), (size_t)RSTRING_LEN(s));
        out[i][RSTRING_LEN(s)] = '\0';
    }
    return out;
}

// Accepts a null list, which copy_strings returns on failure and start passes when there is no
// form; the loop is then skipped.
void free_strings(char **list, size_t n)
{
    for (size_t i = 0; list && i < n; ++i) {
        SDL_free(list[i]);
    }
    SDL_free(list);
}

// Raises before allocating, so a rejected String leaks nothing; returns null when the allocation
// fails.
char *copy_text(mrb_state *mrb, mrb_value s, const char *what)
{
    if (memchr(RSTRING_PTR(s), '\0', (size_t)RSTRING_LEN(s))) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "%s must not hold NUL bytes", what);
    }
    char *out = (char *)SDL_malloc((size_t)RSTRING_LEN(s) + 1);
    if (out) {
        SDL_memcpy(out, RSTRING_PTR(s), (size_t)RSTRING_LEN(s));
        out[RSTRING_LEN(s)] = '\0';
    }
    return out;
}

// The common part of the five methods. extra: the form Array (kind 1), the
// body String (kind 2) or the path String (kind 3); nil otherwise.
mrb_value start(mrb_state *mrb, int32_t kind, mrb_value listener, mrb_value url, mrb_value headers,
                mrb_value extra)
{
    // Every check that can raise runs before the first allocation, since mrb_raisef leaves the
    // function and anything allocated before it would never be freed.
    const size_t header_count = check_strings(mrb, headers, "extra headers");
    const size_t form_count =
        kind == HTTP_KIND_POST_FORM ? check_strings(mrb, extra, "form fields") : 0;
    if (memchr(RSTRING_PTR(url), '\0', (size_t)RSTRING_LEN(url))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "the URL must not hold NUL bytes");
    }
    // For PUT the extra String is the path; checking it here keeps the later copy_text call from
    // raising.
    if (kind == HTTP_KIND_PUT && memchr(RSTRING_PTR(extra), '\0', (size_t)RSTRING_LEN(extra))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "the path must not hold NUL bytes");
    }
    // Nothing below raises: what is allocated is freed before returning.
    char *url_text = copy_text(mrb, url, "the URL");
    char **header_list = copy_strings(headers, header_count);
    char **form_list = kind == HTTP_KIND_POST_FORM ? copy_strings(extra, form_count) : nullptr;
    char *body = nullptr;
    size_t body_len = 0;
    char *path = nullptr;
    if (kind == HTTP_KIND_POST_FORM) {
        // A null form_list, from a failed copy, leaves body null, and ready is then false for the
        // form kind.
        body = form_list ? http_form_urlencode(form_list, form_count, &body_len) : nullptr;
    } else if (kind == HTTP_KIND_POST_BODY) {
        body_len = (size_t)RSTRING_LEN(extra);
        // One spare byte, so an empty body still gets a non-null buffer and passes ready; the byte
        // is never written or counted in body_len.
        body = (char *)SDL_malloc(body_len + 1);
        if (body) {
            SDL_memcpy(body, RSTRING_PTR(extra), body_len);
        }
    } else if (kind == HTTP_KIND_PUT) {
        path = copy_text(mrb, extra, "the path");
    }
    script_binding *b = (script_binding *)SDL_calloc(1, sizeof(script_binding));
    http_request *r = nullptr;
    // ready holds when every allocation this kind needs succeeded. GET and HEAD need only the URL,
    // the header list and the binding; the two POST kinds also need a body, and PUT a path.
    const bool ready = url_text && header_list && b && (kind != HTTP_KIND_POST_FORM || body) &&
                       (kind != HTTP_KIND_POST_BODY || body) && (kind != HTTP_KIND_PUT || path);
    mrb_value hash = mrb_nil_value();
    // The Hash is created only here, and the binding is filled in before http_start receives it,
    // so the user pointer handed over is complete.
    if (ready) {
        hash = mrb_hash_new(mrb);
        b->mrb = mrb;
        b->hash = hash;
        b->listener = listener;
        b->generation = natives_generation();
        r = http_start(kind, url_text, header_list, header_count, body, body_len, path, &callbacks,
                       b);
    }
    SDL_free(url_text);
    free_strings(header_list, header_count);
    free_strings(form_list, form_count);
    SDL_free(body);
    SDL_free(path);
    // No request, whether from an allocation failure or from http_start itself. The binding, never
    // seen by a callback, is freed and the script gets nil instead of a Hash.
    if (!r) {
        SDL_free(b);
        return mrb_nil_value();
    }
    // Registration pins the Hash and listener, which from now on are referenced only from C
    // memory; on_done undoes both. It comes after the null check, so a failed start leaves nothing
    // registered.
    mrb_gc_register(mrb, hash);
    mrb_gc_register(mrb, listener);
    // Fills the counters before returning, so the script's Hash holds every key from the start
    // rather than only after the first event.
    rewrite_hash(r, b);
    return hash;
}

mrb_value ffi_misc_m_http_get(mrb_state *mrb, mrb_value self)
{
    mrb_value listener, url, headers = mrb_nil_value();
    // listener may be any object and url must be a String; headers is optional and stays nil when
    // omitted.
    mrb_get_args(mrb, "oS|o", &listener, &url, &headers);
    return start(mrb, HTTP_KIND_GET, listener, url, headers, mrb_nil_value());
}

mrb_value ffi_misc_m_http_head(mrb_state *mrb, mrb_value self)
{
    mrb_value listener, url, headers = mrb_nil_value();
    mrb_get_args(mrb, "oS|o", &listener, &url, &headers);
    return start(mrb, HTTP_KIND_HEAD, listener, url, headers, mrb_nil_value());
}

mrb_value ffi_misc_m_http_post(mrb_state *mrb, mrb_value self)
{
    mrb_value listener, url, headers = mrb_nil_value(), form = mrb_nil_value();
    mrb_get_args(mrb, "oS|oo", &listener, &url, &headers, &form);
    // An omitted or nil form becomes an empty Array, so the form kind always reaches check_strings
    // and copy_strings with a real Array.
    if (mrb_nil_p(form)) {
        form = mrb_ary_new(mrb);
    }
    return start(mrb, HTTP_KIND_POST_FORM, listener, url, headers, form);
}

mrb_value ffi_misc_m_http_post_body(mrb_state *mrb, mrb_value self)
{
    mrb_value listener, url, headers, body;
    // Here headers is required but may still be nil, which check_strings accepts; body must be a
    // String.
    mrb_get_args(mrb, "oSoS", &listener, &url, &headers, &body);
    return start(mrb, HTTP_KIND_POST_BODY, listener, url, headers, body);
}

mrb_value ffi_misc_m_http_put(mrb_state *mrb, mrb_value self)
{
    mrb_value listener, url, headers, path;
    mrb_get_args(mrb, "oSoS", &listener, &url, &headers, &path);
    return start(mrb, HTTP_KIND_PUT, listener, url, headers, path);
}

mrb_value ffi_misc_m_get_local_ip_address(mrb_state *mrb, mrb_value self)
{
    char address[128];
    // nil when no local address is found; the address must fit the 128-byte buffer.
    if (!network_get_local_address(address, sizeof(address))) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, address);
}

// The arity flags match each mrb_get_args spec: ARG(2, 1) for "oS|o", ARG(2, 2) for "oS|oo" and
// REQ(4) for "oSoS".
const ruby_method http_methods[] = {
    {"http_get", ffi_misc_m_http_get, MRB_ARGS_ARG(2, 1)},
    {"http_head", ffi_misc_m_http_head, MRB_ARGS_ARG(2, 1)},
    {"http_post", ffi_misc_m_http_post, MRB_ARGS_ARG(2, 2)},
    {"http_post_body", ffi_misc_m_http_post_body, MRB_ARGS_REQ(4)},
    {"http_put", ffi_misc_m_http_put, MRB_ARGS_REQ(4)},
    {"get_local_ip_address", ffi_misc_m_get_local_ip_address, MRB_ARGS_NONE()},
};

} // namespace

void http_natives_define(mrb_state *mrb, struct RClass *misc)
{
    ruby_define_methods(mrb, misc, http_methods, SDL_arraysize(http_methods), 0);
}
