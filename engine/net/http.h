// The HTTP client: transfers run by libcurl (opened at run time as
// "libcurl.so.4") on a network thread of their own, started by the first
// request and joined by http_quit, so the simulation never waits on the
// network. The thread queues what happens (codes, headers, body chunks,
// progress, the end) as events; http_tick applies them on the simulation
// thread and calls the request's callbacks there.
// Thread: http_start, http_cancel, http_tick, http_quit and the callbacks on
// the simulation thread; network_get_local_address and the helpers on any.
// Ownership: the engine owns each request record from http_start until the
// on_done callback has returned (then frees it); the caller owns its `user`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define HTTP_KIND_GET 0
#define HTTP_KIND_POST_FORM 1
#define HTTP_KIND_POST_BODY 2
#define HTTP_KIND_PUT 3
#define HTTP_KIND_HEAD 4

// A transfer that receives nothing for this long fails (below 1 byte a
// second), as does a connection not made in HTTP_CONNECT_TIMEOUT seconds.
#define HTTP_STALL_SECONDS 60
#define HTTP_CONNECT_TIMEOUT 30
#define HTTP_MAX_REDIRECTS 10

// http_tick applies events for at most this long; the rest wait for the next
// tick (a burst of fast downloads is spread over ticks, not one long tick).
#define HTTP_TICK_BUDGET_MS 3.0
// Transfers wait while more body bytes than this wait for the game, and go
// on once fewer than HTTP_QUEUE_RESUME_BYTES do: memory stays bounded
// whatever a download's size.
#define HTTP_QUEUE_PAUSE_BYTES (4u << 20)
#define HTTP_QUEUE_RESUME_BYTES (1u << 20)

struct http_request;

// What the request reports to its owner, on the simulation thread. on_header
// and on_data answer 1 to go on, 0 to end the transfer as failed; on_done is
// the last call (the record is freed after it). wants_cancel is asked once a
// tick for a live request: 1 ends it as failed.
struct http_callbacks {
    int (*on_header)(struct http_request *r, const char *name, size_t name_len, const char *value,
                     size_t value_len);
    int (*on_data)(struct http_request *r, const char *data, size_t len);
    void (*on_done)(struct http_request *r);
    int (*wants_cancel)(struct http_request *r);
};

struct http_request {
    uint32_t number; // process-wide from 1, "[%u]" in the log
    int32_t kind;
    int32_t complete;
    int32_t response_code; // the last status seen; -1 for a failed transfer
    int64_t request_written, request_total, response_read, response_total;
    char error[256];   // libcurl's text for a failed transfer ("" otherwise)
    int32_t cancelled; // ended by the owner or a callback; its end is on the way
    const struct http_callbacks *callbacks;
    void *user;
    struct http_request *next; // the live list
};

// Starts a transfer. headers: complete header lines (name, colon, value),
// none with CR or LF; body: the POST body (kind 2) or the url-encoded form
// (kind 1, see http_form_urlencode); put_path: the file of a PUT, read through
// the game's file system. Returns the live record, or null (logged): a URL that
// is not http:// or https://, a bad header, a PUT file that cannot be opened,
// libcurl missing or incomplete.
struct http_request *http_start(int32_t kind, const char *url, const char *const *headers,
                                size_t header_count, const void *body, size_t body_len,
                                const char *put_path, const struct http_callbacks *callbacks,
                                void *user);

// Ends a live transfer as failed (its events are dropped; on_done follows).
void http_cancel(struct http_request *r);

// Once per simulation tick, after the scene is queued: asks each live request
// whether to cancel, then applies the network thread's events in order.
void http_tick(void);

// Ends every transfer (no callbacks), stops the network thread, releases
// libcurl. At shutdown.
void http_quit(void);

// The first IPv4 address of an interface other than "lo" (else the first IPv6
// one other than ::1) into out. 1, or 0 when none or it does not fit.
int network_get_local_address(char *out, size_t out_size);

// ---- Helpers (any thread) ------------------------------------------------------

// Splits a response header line: surrounding white space trimmed, name up to
// the first colon after the first character (its trailing white space
// removed), value after it (leading white space removed); no colon: all name.
// Returns 0 when both are empty.
int http_split_header_line(const char *line, size_t len, const char **name, size_t *name_len,
                           const char **value, size_t *value_len);

// name=value&name=value with every byte but RFC 3986 unreserved ones
// percent-encoded. pairs holds count names and values alternating (a missing
// last value is ""). SDL_malloc'd, NUL-terminated; *len gets its length.
char *http_form_urlencode(const char *const *pairs, size_t count, size_t *len);

// 1 when a header line has no CR or LF (it cannot inject other headers).
int http_header_is_safe(const char *line);
