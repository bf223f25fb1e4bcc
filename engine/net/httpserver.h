// The embedded HTTP/1.0 server through which development tools reach a
// running game: non-blocking sockets stepped once a simulation tick, one
// request per connection, every answer closing it. Complete requests go to
// the scripts, which answer them through httpserver_respond.
// Thread: the simulation thread only (the shutdown after it has ended).
// Ownership: the server owns connections and request records; a request
// stays valid until it is answered (the first answer wins), the interpreter
// that received it is replaced, or the server shuts down.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define HTTPSERVER_MAX_REQUEST 524288u // header lines, blank line and body
#define HTTPSERVER_MAX_HEADER_BYTES 32768u
#define HTTPSERVER_MAX_HEADER_LINES 100
#define HTTPSERVER_MAX_CONNECTIONS 64
#define HTTPSERVER_BACKLOG 64
#define HTTPSERVER_IDLE_MS 60000u
// A request's head and body must have arrived this long after it connected,
// however the bytes trickle in.
#define HTTPSERVER_REQUEST_MS 10000u
// With every connection taken, a new client takes the place of the reading
// connection that has sent nothing for longest, once that is this long.
#define HTTPSERVER_EVICT_IDLE_MS 1000u
// The largest answer the server builds.
#define HTTPSERVER_MAX_ANSWER ((uint64_t)HTTPSERVER_MAX_REQUEST * 64)
#define HTTPSERVER_READ_PER_TICK 65536u

// ---- Reading a request head (pure, any thread) -----------------------------------

#define HTTPSERVER_NEED_MORE 0
#define HTTPSERVER_HEAD_DONE 1
#define HTTPSERVER_REFUSED -1

// The scan of a request's head, resumed as bytes arrive (zero it first).
struct httpserver_head {
    size_t scanned;    // bytes looked at so far
    size_t line_start; // where the current line began
    int lines;         // lines before the blank line
    size_t body_start; // after the blank line
    uint64_t content_length;
    int has_length;
    size_t total; // body_start + content_length
    int status;   // for a refusal: 400, 413 or 431
    const char *why;
};

// Scans buf[0, used) on from head->scanned for the blank line ending the head
// and, once found, its Content-Length (digits only, at most one such header,
// the total within HTTPSERVER_MAX_REQUEST). Answers HTTPSERVER_NEED_MORE,
// HTTPSERVER_HEAD_DONE or HTTPSERVER_REFUSED (status and why set).
int httpserver_scan_head(const char *buf, size_t used, struct httpserver_head *head);

// A request split in place (the buffer gets NULs): method, uri, the header
// lines (CR removed) and the body.
struct httpserver_request_text {
    const char *method;
    const char *uri;
    const char *headers[HTTPSERVER_MAX_HEADER_LINES];
    int header_count;
    const char *body;
    size_t body_len;
};

// Splits a complete request of `total` bytes whose head ends at body_start.
// 0 for a request line without a second word.
int httpserver_split(char *buf, size_t body_start, size_t total,
                     struct httpserver_request_text *out);

// Splits a header line into name (before the first colon) and value (after
// it, leading spaces and tabs skipped); no colon: all name, value "".
void httpserver_header_pair(const char *line, const char **name, size_t *name_len,
                            const char **value);

// ---- The server (simulation thread) ---------------------------------------------------

struct httpserver_request {
    const char *peer;
    struct httpserver_request_text text;
    void *connection;   // the server's
    int delivered;      // handed to the scripts
    int32_t generation; // the interpreter it was handed to
    struct httpserver_request *next;
};

// Opens the listening socket (IPv6 serving IPv4 too, else IPv4). A port
// outside 1…65535 is refused; a running server on the same port and flag is
// kept. 1, or 0 with the reason in `why` (and the log).
int httpserver_init(int64_t port, int allow_remote, char *why, size_t why_size);

// One step: accepts, reads, sends and closes. Returns the first of the
// requests not yet handed to the scripts (linked through next), or null.
struct httpserver_request *httpserver_tick(void);

// 1 when r is a request waiting for its answer.
int httpserver_is_live(const struct httpserver_request *r);

// Queues the answer on r's connection and frees r (nothing when r is not
// live). headers: complete lines without line ends.
void httpserver_respond(struct httpserver_request *r, int status, const char *const *headers,
                        size_t header_count, const void *body, uint64_t body_len);

// The interpreter went: requests it received and did not answer get 503.
void httpserver_interpreter_replaced(void);

// 1 while the server runs.
int httpserver_running(void);

// Answers everything pending with 503 and closes (within 300 ms).
void httpserver_quit(void);
