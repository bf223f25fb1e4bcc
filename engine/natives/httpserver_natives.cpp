// FFI::Misc's server methods (httpserver_init, http_respond) and the hand-over
// of complete requests to the runtime's new_http_request.
#include "natives/natives.h"
#include "natives/natives_internal.h"

#include "log/log.h"
#include "net/httpserver.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

// Written by httpserver_init on failure, emptied at the start of every httpserver_init call and
// read back by httpserver_error, so it describes only the latest attempt.
char g_last_error[256];

mrb_value ffi_misc_m_httpserver_init(mrb_state *mrb, mrb_value self)
{
    mrb_int port;
    mrb_bool allow_remote = FALSE;
    mrb_get_args(mrb, "i|b", &port, &allow_remote);
    g_last_error[0] = '\0';
    // Port 0 is refused without trying and without a message: the result is false, and
    // httpserver_error then gives "".
    if (port == 0) {
        return mrb_false_value();
    }
    log_info("HTTPServer", "Starting Web Server on port %lld, allow_remote_clients: %d",
             (long long)port, allow_remote ? 1 : 0);
    if (allow_remote) {
        log_warn("HTTPServer", "The web server answers other machines too "
                               "(webserver.remote_clients is true).");
    }
    return mrb_bool_value(
        httpserver_init((int64_t)port, allow_remote, g_last_error, sizeof(g_last_error)) != 0);
}

// Why the last httpserver_init failed ("" when it did not).
mrb_value ffi_misc_m_httpserver_error(mrb_state *mrb, mrb_value self)
{
    return mrb_str_new_cstr(mrb, g_last_error);
}

mrb_value ffi_misc_m_http_respond(mrb_state *mrb, mrb_value self)
{
    mrb_value handle, body = mrb_nil_value(), headers = mrb_nil_value();
    mrb_int status;
    // Every argument check, including each header line, runs before the handle is looked up. A
    // malformed call therefore raises even for a request that can no longer be answered.
    mrb_get_args(mrb, "oi|oo", &handle, &status, &body, &headers);
    if (!mrb_nil_p(body) && !mrb_string_p(body)) {
        mrb_raise(mrb, E_TYPE_ERROR, "the body must be a String or nil");
    }
    size_t count = 0;
    if (!mrb_nil_p(headers)) {
        if (!mrb_array_p(headers)) {
            mrb_raise(mrb, E_TYPE_ERROR, "the headers must be an Array of Strings or nil");
        }
        count = (size_t)RARRAY_LEN(headers);
        for (size_t i = 0; i < count; ++i) {
            const mrb_value h = RARRAY_PTR(headers)[i];
            if (!mrb_string_p(h)) {
                mrb_raise(mrb, E_TYPE_ERROR, "the headers must be an Array of Strings");
            }
            // Each header must be a single line: a CR, LF or NUL anywhere, as in "X-A: 1\r\nX-B:
            // 2", raises instead of reaching the response.
            if (memchr(RSTRING_PTR(h), '\0', (size_t)RSTRING_LEN(h)) ||
                memchr(RSTRING_PTR(h), '\n', (size_t)RSTRING_LEN(h)) ||
                memchr(RSTRING_PTR(h), '\r', (size_t)RSTRING_LEN(h))) {
                mrb_raise(mrb, E_ARGUMENT_ERROR, "a header line must not hold line breaks or NUL");
            }
        }
    }
    httpserver_request *r = (httpserver_request *)ffi_cptr_get(handle);
    // A handle that is null or no longer live, such as one already answered, only logs a warning
    // and returns nil, so a second answer does nothing.
    if (!r || !httpserver_is_live(r)) {
        log_warn("HTTPServer", "http_respond: that request is not waiting for an answer "
                               "(answered already, or from before a reboot).");
        return mrb_nil_value();
    }
    // Copies, freed before returning: nothing below raises.
    char **lines = (char **)SDL_calloc(count + 1, sizeof(char *));
    for (size_t i = 0; lines && i < count; ++i) {
        const mrb_value h = RARRAY_PTR(headers)[i];
        lines[i] = (char *)SDL_malloc((size_t)RSTRING_LEN(h) + 1);
        // A line whose copy fails stays null and is squeezed out below, so the answer goes out
        // without that header rather than not at all.
        if (lines[i]) {
            SDL_memcpy(lines[i], RSTRING_PTR(h), (size_t)RSTRING_LEN(h));
            lines[i][RSTRING_LEN(h)] = '\0';
        }
    }
    // Moves the surviving copies to the front: copies A, null, C become A, C with kept 2. If lines
    // itself is null, no headers are sent.
    size_t kept = 0;
    for (size_t i = 0; lines && i < count; ++i) {
        if (lines[i]) {
            lines[kept++] = lines[i];
        }
    }
    // A nil body becomes an empty one of length 0.
    const char *data = mrb_string_p(body) ? RSTRING_PTR(body) : "";
    const uint64_t len = mrb_string_p(body) ? (uint64_t)RSTRING_LEN(body) : 0;
    httpserver_respond(r, (int)status, (const char *const *)lines, lines ? kept : 0, data, len);
    // Frees only the first kept slots, which after compaction hold every copy that was made.
    for (size_t i = 0; lines && i < kept; ++i) {
        SDL_free(lines[i]);
    }
    SDL_free(lines);
    return mrb_nil_value();
}

const ruby_method server_methods[] = {
    {"httpserver_init", ffi_misc_m_httpserver_init, MRB_ARGS_ARG(1, 1)},
    {"httpserver_error", ffi_misc_m_httpserver_error, MRB_ARGS_NONE()},
    {"http_respond", ffi_misc_m_http_respond, MRB_ARGS_ARG(2, 2)},
};

// What deliver_body needs, passed through ruby_protect's single void pointer.
struct delivery {
    mrb_value runtime;
    httpserver_request *request;
};

// Runs under ruby_protect, so an exception raised while building the arguments or inside
// new_http_request comes back to the caller. Header names become Hash keys, so a repeated name
// keeps only its last value.
mrb_value deliver_body(mrb_state *mrb, void *ud)
{
    const delivery *d = (const delivery *)ud;
    httpserver_request *r = d->request;
    mrb_value headers = mrb_hash_new(mrb);
    for (int i = 0; i < r->text.header_count; ++i) {
        const char *name, *value;
        size_t name_len;
        httpserver_header_pair(r->text.headers[i], &name, &name_len, &value);
        mrb_hash_set(mrb, headers, mrb_str_new(mrb, name, (mrb_int)name_len),
                     mrb_str_new_cstr(mrb, value));
    }
    // The sixth argument wraps r itself; it is the handle that http_respond later unwraps with
    // ffi_cptr_get.
    const mrb_value args[6] = {
        mrb_str_new_cstr(mrb, r->peer),
        mrb_str_new_cstr(mrb, r->text.method),
        mrb_str_new_cstr(mrb, r->text.uri),
        headers,
        mrb_str_new(mrb, r->text.body, (mrb_int)r->text.body_len),
        ffi_cptr_new(mrb, r),
    };
    return mrb_funcall_argv(mrb, d->runtime, mrb_intern_lit(mrb, "new_http_request"), 6, args);
}

} // namespace

void httpserver_natives_define(mrb_state *mrb, struct RClass *misc)
{
    ruby_define_methods(mrb, misc, server_methods, SDL_arraysize(server_methods), 0);
}

void httpserver_natives_deliver(mrb_state *mrb, mrb_value runtime,
                                struct httpserver_request *requests)
{
    httpserver_request *r = requests;
    // Without an interpreter, or without a runtime answering new_http_request, the list is left
    // untouched with delivered still 0, so a later call hands the requests over.
    if (!mrb || mrb_nil_p(runtime) ||
        !mrb_respond_to(mrb, runtime, mrb_intern_lit(mrb, "new_http_request"))) {
        return; // they wait for a runtime that takes them
    }
    while (r) {
        httpserver_request *next = r->next;
        // delivered is set before the call, so each request is handed to Ruby at most once, even
        // when new_http_request raises.
        if (!r->delivered) {
            r->delivered = 1;
            r->generation = natives_generation();
            const int ai = mrb_gc_arena_save(mrb);
            delivery d{runtime, r};
            mrb_value exc;
            ruby_protect(mrb, deliver_body, &d, &exc);
            mrb_gc_arena_restore(mrb, ai);
            // When delivery raised, the client still gets an answer: a 500 with a plain text body
            // whose length excludes the array's terminating NUL.
            if (!mrb_nil_p(exc)) {
                ruby_report_exception(mrb, exc, "new_http_request");
                const char *type = "Content-Type: text/plain; charset=utf-8";
                const char text[] = "The game failed to take this request.\n";
                httpserver_respond(r, 500, &type, 1, text, sizeof(text) - 1);
            }
        }
        r = next;
    }
}
