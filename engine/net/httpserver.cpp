// The embedded HTTP server: the head scan and split (pure), the listening
// socket, and the connections stepped once a tick.
#include "net/httpserver.h"

#include "log/log.h"

#include <build_info.h>

#include <SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// ---- The head scan --------------------------------------------------------------------

namespace
{

// Case-insensitive prefix test that never reads past len, so it is used on lines that are not
// NUL-terminated; a line shorter than the prefix is simply no match.
bool starts_nocase(const char *s, size_t len, const char *prefix)
{
    const size_t n = SDL_strlen(prefix);
    return len >= n && SDL_strncasecmp(s, prefix, n) == 0;
}

// Records the status code and the log text on the head for the caller to answer with, and returns
// HTTPSERVER_REFUSED so a refusal can be returned in one statement.
int refuse(httpserver_head *head, int status, const char *why)
{
    head->status = status;
    head->why = why;
    return HTTPSERVER_REFUSED;
}

// The Content-Length of the head's lines: digits only, at most one header.
int read_length(const char *buf, size_t end, httpserver_head *head)
{
    // Walks the head line by line up to end, which is where the blank line starts, so the request
    // line is scanned too; a Content-Length anywhere else (in the body) is never read.
    size_t line = 0;
    while (line < end) {
        size_t stop = line;
        while (stop < end && buf[stop] != '\n') {
            ++stop;
        }
        size_t len = stop - line;
        if (len > 0 && buf[line + len - 1] == '\r') {
            --len;
        }
        if (starts_nocase(buf + line, len, "Transfer-Encoding:")) {
            // Bodies come with their length: a chunked one is not read.
            return refuse(head, 411, "sent a body without a Content-Length");
        }
        if (starts_nocase(buf + line, len, "Content-Length:")) {
            if (head->has_length) {
                return refuse(head, 400, "sent more than one Content-Length header");
            }
            // 15 is the length of "Content-Length:", so i starts just past the colon; blanks on
            // both sides are then trimmed before the digits are read.
            size_t i = line + 15;
            const size_t line_end = line + len;
            while (i < line_end && (buf[i] == ' ' || buf[i] == '\t')) {
                ++i;
            }
            size_t last = line_end;
            while (last > i && (buf[last - 1] == ' ' || buf[last - 1] == '\t')) {
                --last;
            }
            if (i == last) {
                return refuse(head, 400, "sent a bogus Content-Length");
            }
            uint64_t value = 0;
            for (; i < last; ++i) {
                if (buf[i] < '0' || buf[i] > '9') {
                    return refuse(head, 400, "sent a bogus Content-Length");
                }
                // Compared with the limit before it can grow past it.
                value = value * 10 + (uint64_t)(buf[i] - '0');
                if (value > HTTPSERVER_MAX_REQUEST) {
                    return refuse(head, 413, "wants to send too much data");
                }
            }
            head->has_length = 1;
            head->content_length = value;
        }
        line = stop + 1;
    }
    return HTTPSERVER_HEAD_DONE;
}

} // namespace

int httpserver_scan_head(const char *buf, size_t used, httpserver_head *head)
{
    for (size_t i = head->scanned; i < used; ++i) {
        if (buf[i] != '\n') {
            continue;
        }
        size_t len = i - head->line_start;
        if (len > 0 && buf[i - 1] == '\r') {
            --len;
        }
        if (len == 0) {
            // i + 1 is the size of the whole head including the blank line, so the byte limit also
            // holds for a head that arrives in a single read.
            if (i + 1 > HTTPSERVER_MAX_HEADER_BYTES) {
                return refuse(head, 431, "sent too long a header");
            }
            head->scanned = i + 1;
            head->body_start = i + 1;
            // Only the lines before the blank one are passed, so read_length stops at the head's
            // end even when body bytes are already in the buffer.
            const int r = read_length(buf, head->line_start, head);
            if (r != HTTPSERVER_HEAD_DONE) {
                return r;
            }
            head->total = head->body_start + (size_t)head->content_length;
            if (head->total > HTTPSERVER_MAX_REQUEST) {
                return refuse(head, 413, "wants to send too much data");
            }
            return HTTPSERVER_HEAD_DONE;
        }
        // lines counts the request line too, hence the + 1 in the limit: a head may have
        // HTTPSERVER_MAX_HEADER_LINES header lines besides its request line.
        ++head->lines;
        head->line_start = i + 1;
        if (head->lines > HTTPSERVER_MAX_HEADER_LINES + 1) {
            return refuse(head, 431, "sent too many header lines");
        }
    }
    // No blank line yet: the next call resumes from here, and a head that is still growing is
    // refused once it has passed the byte limit.
    head->scanned = used;
    if (used > HTTPSERVER_MAX_HEADER_BYTES) {
        return refuse(head, 431, "sent too long a header");
    }
    return HTTPSERVER_NEED_MORE;
}

// Splits in place: every LF and CR of the head becomes a NUL, and method, uri and the header lines
// all point into buf, so they stay valid only as long as the buffer does. Answers 0 when there is
// no request line or its URI is empty.
int httpserver_split(char *buf, size_t body_start, size_t total, httpserver_request_text *out)
{
    SDL_zerop(out);
    // Lines up to the blank one, each ending in LF (CR removed).
    char *line = buf;
    char *end = buf + body_start;
    int index = 0;
    while (line < end) {
        char *lf = (char *)memchr(line, '\n', (size_t)(end - line));
        if (!lf) {
            break;
        }
        *lf = '\0';
        if (lf > line && lf[-1] == '\r') {
            lf[-1] = '\0';
        }
        if (*line == '\0') {
            break; // the blank line
        }
        // The request line is cut at its first space into the method and at the next space after
        // the URI; whatever follows (the protocol version) is not kept.
        if (index == 0) {
            char *space = strchr(line, ' ');
            if (!space) {
                return 0;
            }
            *space = '\0';
            out->method = line;
            char *uri = space + 1;
            char *next = strchr(uri, ' ');
            if (next) {
                *next = '\0';
            }
            if (*uri == '\0') {
                return 0;
            }
            out->uri = uri;
        } else if (out->header_count < HTTPSERVER_MAX_HEADER_LINES) {
            // Header lines beyond HTTPSERVER_MAX_HEADER_LINES are left out of headers without any
            // error.
            out->headers[out->header_count++] = line;
        }
        ++index;
        line = lf + 1;
    }
    if (!out->method) {
        return 0;
    }
    // The body follows the blank line; request_complete writes a NUL at total, so the body can
    // also be read as a string.
    out->body = buf + body_start;
    out->body_len = total - body_start;
    return 1;
}

// Splits a line that httpserver_split has already cut: the name runs up to the first colon, with
// no trimming; the value starts after the blanks that follow the colon, and its own trailing
// blanks are kept.
void httpserver_header_pair(const char *line, const char **name, size_t *name_len,
                            const char **value)
{
    const char *colon = strchr(line, ':');
    *name = line;
    // No colon: the whole line is the name and the value points at its terminating NUL, so the
    // value is an empty string and never null.
    if (!colon) {
        *name_len = SDL_strlen(line);
        *value = line + *name_len;
        return;
    }
    *name_len = (size_t)(colon - line);
    const char *v = colon + 1;
    while (*v == ' ' || *v == '\t') {
        ++v;
    }
    *value = v;
}

// ---- The server --------------------------------------------------------------------

namespace
{

// A connection moves forward through these states only: reading the head, reading the body,
// waiting for the owner's answer, sending, closing the socket, then closed, after which step frees
// it.
enum conn_state {
    state_read_head = 0,
    state_read_body = 1,
    state_waiting = 2,
    state_sending = 3,
    state_closing = 4,
    state_closed = 5,
};

// One client socket and the single buffer it uses, first for the request it reads and then for the
// answer it sends.
struct connection {
    int socket;
    int state;
    char *buffer;
    size_t capacity, used, sent;
    // The idle limit, pushed HTTPSERVER_IDLE_MS ahead by every read or write; it is checked only
    // when the socket has nothing to give or take.
    uint32_t deadline;
    uint32_t opened;    // when it was accepted
    uint32_t last_read; // when it last sent a byte (or was accepted)
    // The resumable scan state of httpserver_scan_head; calloc leaves it zeroed, which the scan
    // needs.
    httpserver_head head;
    // Set for a HEAD request so that build_response sends the Content-Length of the answer but not
    // its body.
    int head_request;
    char peer[64];
    // The request handed to the owner while the state is waiting; it is freed whenever the
    // connection leaves that path.
    httpserver_request *request;
    connection *next;
};

// The one server of the process; all its state is reached on the thread that calls
// httpserver_tick.
struct server_state {
    int running;
    int listener;
    int port;
    int allow_remote;
    connection *connections;
    int connection_count;
    httpserver_request *requests; // live: waiting for an answer
    int notice_shown;
    int sigpipe_ignored;
    int accept_failures;
    int evicted; // connections closed by this step's accepts, freed by its walk
};

// listener starts at -1, which marks no socket; each other field starts at zero.
server_state g_server = {0, -1, 0, 0, nullptr, 0, nullptr, 0, 0, 0, 0};

// Compares through a signed difference, so it still holds when the tick counter wraps: with now 5
// and deadline 0xFFFFFFF0, now - deadline is 21 as uint32_t, which is positive, so the deadline
// has passed.
bool passed(uint32_t now, uint32_t deadline)
{
    return (int32_t)(now - deadline) > 0; // wrap-safe
}

void close_listener(void)
{
    if (g_server.listener >= 0) {
        close(g_server.listener);
        g_server.listener = -1;
    }
}

// Keeps the socket's other flags and only adds O_NONBLOCK; it answers 1 only when both fcntl calls
// succeed.
int set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Tries each address of a lookup; the listening socket or -1.
int listen_on(struct addrinfo *list)
{
    // Each failed step closes its socket and goes on to the next address, so at most one socket is
    // left open: the one returned.
    for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
        const int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) {
            log_error("HTTPServer",
                      "socket() didn't create a listen socket! Will try other options! (%s)",
                      strerror(errno));
            continue;
        }
        // IPV6_V6ONLY off lets one IPv6 socket accept IPv4 clients too; they show up as ::ffff:
        // addresses, which accept_connections strips.
        const int one = 1, zero = 0;
        const char *failed = nullptr;
        if (!set_nonblocking(fd)) {
            failed = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
        } else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            failed = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other "
                     "options! (%s)";
        } else if (ai->ai_family == AF_INET6 &&
                   setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)) != 0) {
            failed = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other "
                     "options! (%s)";
        } else if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            failed = "Failed to bind() the listen socket! Will try other options! (%s)";
        } else if (listen(fd, HTTPSERVER_BACKLOG) != 0) {
            failed = "Failed to listen() on the listen socket! Will try other options! (%s)";
        }
        if (!failed) {
            return fd;
        }
        log_error("HTTPServer", failed, strerror(errno));
        close(fd);
    }
    return -1;
}

// Unlinks r from the live list if it is there, and frees it either way.
void free_request(httpserver_request *r)
{
    for (httpserver_request **link = &g_server.requests; *link; link = &(*link)->next) {
        if (*link == r) {
            *link = r->next;
            break;
        }
    }
    SDL_free(r);
}

// Frees the pending request first, so that httpserver_is_live no longer finds it and a later
// httpserver_respond on it does nothing.
void to_closing(connection *c)
{
    if (c->request) {
        free_request(c->request);
        c->request = nullptr;
    }
    c->state = state_closing;
}

// Logs the reason for the drop and closes the connection without sending any answer.
void drop(connection *c, const char *why)
{
    log_error("HTTPServer", "%s %s, dropping.", c->peer, why);
    to_closing(c);
}

// Writes a short answer of the server's own (a refusal) and sends it.
void answer_directly(connection *c, int status, const char *text);

// With every connection taken and a client waiting to connect: closes the
// reading connection that has sent nothing for longest, if that is at least
// HTTPSERVER_EVICT_IDLE_MS, so that clients that trickle bytes (or send
// none) cannot keep the others out. Answers whether one was closed.
int evict_idle_connection(uint32_t now)
{
    // A poll with a zero timeout only checks whether a client is waiting; without one, no
    // connection is evicted.
    struct pollfd waiting = {g_server.listener, POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) {
        return 0;
    }
    // Only connections still reading are candidates; those waiting for an answer or sending one
    // are never evicted. The signed difference picks the oldest last_read even across a wrap of
    // the counter.
    connection *idlest = nullptr;
    for (connection *c = g_server.connections; c; c = c->next) {
        if ((c->state == state_read_head || c->state == state_read_body) &&
            (!idlest || (int32_t)(c->last_read - idlest->last_read) < 0)) {
            idlest = c;
        }
    }
    // For example, with an eviction limit of 5000 ms, a reader idle for 4999 ms is kept and
    // nothing is accepted this tick.
    if (!idlest || (uint32_t)(now - idlest->last_read) < HTTPSERVER_EVICT_IDLE_MS) {
        return 0;
    }
    log_info("HTTPServer", "Every connection is taken: closing the one from %s, idle for %u ms.",
             idlest->peer, (unsigned)(now - idlest->last_read));
    // Closed here and marked closed but left in the list: step's walk frees it, and
    // accept_connections counts it in evicted in the meantime.
    close(idlest->socket);
    idlest->socket = -1;
    idlest->state = state_closed;
    return 1;
}

void accept_connections(void)
{
    const uint32_t now = SDL_GetTicks();
    while (g_server.listener >= 0) {
        // Connections evicted in this step are still in connection_count until the walk frees
        // them, so they are subtracted. With a limit of 8, count 8 and one eviction, 8 - 1 = 7, so
        // one more client is accepted.
        if (g_server.connection_count - g_server.evicted >= HTTPSERVER_MAX_CONNECTIONS) {
            if (!evict_idle_connection(now)) {
                return;
            }
            ++g_server.evicted;
        }
        struct sockaddr_storage addr;
        socklen_t len = sizeof(addr);
        // The loop accepts until the listener would block, so every client already waiting is
        // taken in one step.
        const int fd = accept(g_server.listener, (struct sockaddr *)&addr, &len);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ||
                errno == ECONNABORTED || errno == EINTR || errno == EPROTO || errno == EPERM) {
                // Passing: the same socket accepts again later.
                log_limited(&g_server.accept_failures, "HTTPServer", LOG_ERROR,
                            "accept() failed for now (%s); trying again next tick.",
                            strerror(errno));
                return;
            }
            log_error("HTTPServer",
                      "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                      strerror(errno));
            close_listener();
            return;
        }
        char host[NI_MAXHOST];
        const char *peer = "???";
        if (getnameinfo((struct sockaddr *)&addr, len, host, sizeof(host), nullptr, 0,
                        NI_NUMERICHOST) == 0) {
            peer = host;
            // An IPv4 client reaching the dual-stack socket appears as ::ffff:a.b.c.d; dropping
            // the prefix lets the loopback check and the logs see the plain IPv4 address.
            if (SDL_strncasecmp(peer, "::ffff:", 7) == 0) {
                peer += 7;
            }
        }
        log_debug("HTTPServer", "New HTTP connection from %s!", peer);
        // Without remote clients allowed, only the loopback addresses are kept; any other peer is
        // closed at once, before any byte is read from it.
        if (!g_server.allow_remote && SDL_strcasecmp(peer, "127.0.0.1") != 0 &&
            SDL_strcasecmp(peer, "::1") != 0 && SDL_strcasecmp(peer, "localhost") != 0) {
            close(fd);
            // notice_shown is set here and never cleared in this file, so the hint is logged once
            // per process.
            if (!g_server.notice_shown) {
                g_server.notice_shown = 1;
                log_warn("HTTPServer",
                         "Dropping connection from %s, not localhost.\nTo allow for remote http "
                         "connections, set webserver.remote_clients=true in metadata/cvars.txt.",
                         peer);
            }
            continue;
        }
        if (!set_nonblocking(fd)) {
            log_error("HTTPServer", "failed to make socket for %s non-blocking: %s", peer,
                      strerror(errno));
            close(fd);
            continue;
        }
        connection *c = (connection *)SDL_calloc(1, sizeof(connection));
        if (!c) {
            log_error("HTTPServer", "out of memory setting up new connection for %s", peer);
            close(fd);
            continue;
        }
        c->socket = fd;
        c->state = state_read_head;
        c->deadline = now + HTTPSERVER_IDLE_MS;
        c->opened = now;
        c->last_read = now;
        SDL_strlcpy(c->peer, peer, sizeof(c->peer));
        // New connections go at the head of the list, so each step visits the newest ones first.
        c->next = g_server.connections;
        g_server.connections = c;
        ++g_server.connection_count;
    }
}

int grow(connection *c, size_t wanted)
{
    if (c->capacity >= wanted) {
        return 1;
    }
    // Doubles from 1024 until the wanted size fits: for 3000 bytes, 1024 becomes 2048 and then
    // 4096. On failure the old buffer and capacity are kept.
    size_t capacity = c->capacity ? c->capacity : 1024;
    while (capacity < wanted) {
        capacity *= 2;
    }
    char *grown = (char *)SDL_realloc(c->buffer, capacity);
    if (!grown) {
        return 0;
    }
    c->buffer = grown;
    c->capacity = capacity;
    return 1;
}

void request_complete(connection *c)
{
    // step_reading always grows the buffer one byte past what it reads, so this NUL fits and ends
    // the last header line and the body.
    c->buffer[c->head.total] = '\0';
    httpserver_request *r = (httpserver_request *)SDL_calloc(1, sizeof(httpserver_request));
    if (!r) {
        log_error("HTTPServer", "Out of memory allocating a HttpServerRequest!");
        to_closing(c);
        return;
    }
    // A split failure is answered with a 400, which build_response writes over the same buffer.
    if (!httpserver_split(c->buffer, c->head.body_start, c->head.total, &r->text)) {
        SDL_free(r);
        log_error("HTTPServer", "%s sent a bogus request line, dropping.", c->peer);
        answer_directly(c, 400, "Bad request line.\n");
        return;
    }
    // HEAD is matched without regard to case, so "head" also gets an answer without its body.
    c->head_request = SDL_strcasecmp(r->text.method, "HEAD") == 0;
    r->peer = c->peer;
    r->connection = c;
    c->request = r;
    c->state = state_waiting;
    // Oldest first: a list in the order they completed.
    httpserver_request **link = &g_server.requests;
    // Appended at the tail so that httpserver_tick returns the oldest undelivered request first.
    while (*link) {
        link = &(*link)->next;
    }
    *link = r;
}

// After a failed recv or send: 1 to try again at once (interrupted), 0 to
// stop for this tick (nothing to do yet, or the connection is dropped).
int io_failed(connection *c, uint32_t now, const char *what)
{
    // EINTR means that no data moved, so the call is retried at once within the same budget.
    if (errno == EINTR) {
        return 1;
    }
    // A socket that would block is dropped only when its idle deadline has passed; otherwise it is
    // tried again on the next tick.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (passed(now, c->deadline)) {
            drop(c, "appears to have stalled out");
        }
        return 0;
    }
    log_error("HTTPServer", "%s socket %s error (%s), dropping.", c->peer, what, strerror(errno));
    to_closing(c);
    return 0;
}

void step_reading(connection *c, uint32_t now)
{
    // This limit runs from the accept, not from the last byte: a client that trickles bytes is
    // still dropped once HTTPSERVER_REQUEST_MS has passed since it connected.
    if (passed(now, c->opened + HTTPSERVER_REQUEST_MS)) {
        drop(c, "took too long to send its request");
        return;
    }
    // Bounds the bytes read per connection per tick, so one fast client cannot take up a whole
    // tick.
    size_t budget = HTTPSERVER_READ_PER_TICK;
    while (budget > 0 && (c->state == state_read_head || c->state == state_read_body)) {
        // While the head is being read, bytes are read up to the request limit, so body bytes can
        // arrive with the head; once the head is done, reading stops at total and nothing past the
        // request is read.
        const size_t limit = c->state == state_read_body ? c->head.total : HTTPSERVER_MAX_REQUEST;
        if (c->used >= limit) {
            break;
        }
        size_t want = limit - c->used;
        want = want < budget ? want : budget;
        // Reads go in chunks of at most 16384 bytes; the + 1 in the grow below is room for
        // request_complete's NUL.
        want = want < 16384 ? want : 16384;
        if (!grow(c, c->used + want + 1)) {
            log_error("HTTPServer", "%s out of memory on read, dropping.", c->peer);
            to_closing(c);
            return;
        }
        const ssize_t got = recv(c->socket, c->buffer + c->used, want, 0);
        // recv answers 0 when the peer has closed its end, so the connection is closed with no
        // answer.
        if (got == 0) {
            log_debug("HTTPServer", "%s appears to have dropped us.", c->peer);
            to_closing(c);
            return;
        }
        if (got < 0) {
            if (io_failed(c, now, "read")) {
                continue;
            }
            return;
        }
        log_spam("HTTPServer", "Read %d more bytes from %s.", (int)got, c->peer);
        c->used += (size_t)got;
        budget -= (size_t)got;
        c->deadline = now + HTTPSERVER_IDLE_MS;
        c->last_read = now;
        // The head is rescanned after every read; a refusal is answered straight away with the
        // status that the scan chose.
        if (c->state == state_read_head) {
            const int scan = httpserver_scan_head(c->buffer, c->used, &c->head);
            if (scan == HTTPSERVER_REFUSED) {
                log_error("HTTPServer", "%s %s! Dropping.", c->peer, c->head.why);
                answer_directly(c, c->head.status, "Request refused.\n");
                return;
            }
            if (scan == HTTPSERVER_HEAD_DONE) {
                c->state = state_read_body;
            }
        }
        // Also reached right after the head is done when its body came in the same read, so a
        // request sent in one packet completes in one tick.
        if (c->state == state_read_body && c->used >= c->head.total) {
            request_complete(c);
            return;
        }
    }
}

// Sends from c->sent onwards, so a send that would block picks up where it stopped on the next
// tick.
void step_sending(connection *c, uint32_t now)
{
    while (c->sent < c->used) {
        // MSG_NOSIGNAL, together with SIGPIPE being ignored in httpserver_init, makes a peer that
        // has gone away show up as an error from send instead of a signal that ends the process.
        const ssize_t n = send(c->socket, c->buffer + c->sent, c->used - c->sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (io_failed(c, now, "write")) {
                continue;
            }
            return;
        }
        log_spam("HTTPServer", "Wrote %d more bytes to %s.", (int)n, c->peer);
        c->sent += (size_t)n;
        c->deadline = now + HTTPSERVER_IDLE_MS;
    }
    log_spam("HTTPServer", "We've written the whole response to %s! Moving to close.", c->peer);
    // Each connection carries a single request and answer (Connection: close), so a finished send
    // always leads to closing.
    c->state = state_closing;
}

// The response into the connection's buffer; then it is sent.
void build_response(connection *c, int status, const char *const *headers, size_t header_count,
                    const void *body, uint64_t body_len)
{
    // A caller's Content-Type is kept; when there is none, the default text/html one is added to
    // the fixed head.
    bool typed = false;
    for (size_t i = 0; i < header_count; ++i) {
        typed = typed || starts_nocase(headers[i], SDL_strlen(headers[i]), "Content-Type:");
    }
    // For HEAD, Content-Length below still gives body_len, but no body bytes are sent.
    const uint64_t sent_body = c->head_request ? 0 : body_len;
    // 512 bytes are kept for the status line and the fixed headers, plus each caller header with
    // its CRLF; the buffer grows to this head, the body and one spare byte.
    size_t head_size = 512;
    for (size_t i = 0; i < header_count; ++i) {
        head_size += SDL_strlen(headers[i]) + 2;
    }
    if (!grow(c, head_size + (size_t)sent_body + 1)) {
        log_error("HTTPServer", "Out of memory allocating response buffer!");
        c->state = state_closing;
        return;
    }
    // Caps the fixed part at head_size; n is the count of bytes written, and the caller's lines
    // follow it in the same buffer.
    int n = SDL_snprintf(c->buffer, head_size,
                         "HTTP/1.0 %d %s\r\nServer: orvane-httpd/%s\r\n%s"
                         "Cross-Origin-Embedder-Policy: require-corp\r\n"
                         "Cross-Origin-Opener-Policy: same-origin\r\n"
                         "Content-Length: %llu\r\nConnection: close\r\n",
                         status, status > 399 ? "sad face" : "happy face", ORV_GIT_HASH,
                         typed ? "" : "Content-Type: text/html; charset=utf-8\r\n",
                         (unsigned long long)body_len);
    size_t used = (size_t)n;
    for (size_t i = 0; i < header_count; ++i) {
        const size_t len = SDL_strlen(headers[i]);
        // The server writes its own Content-Length and Connection: close, so a caller's lines of
        // those names are skipped rather than sent twice.
        if (starts_nocase(headers[i], len, "Content-Length:") ||
            starts_nocase(headers[i], len, "Connection:")) {
            continue;
        }
        SDL_memcpy(c->buffer + used, headers[i], len);
        used += len;
        c->buffer[used++] = '\r';
        c->buffer[used++] = '\n';
    }
    c->buffer[used++] = '\r';
    c->buffer[used++] = '\n';
    // The body is copied after the blank line; its bytes are not scanned, so it may hold NULs.
    if (sent_body) {
        SDL_memcpy(c->buffer + used, body, (size_t)sent_body);
        used += (size_t)sent_body;
    }
    c->used = used;
    c->sent = 0;
    c->deadline = SDL_GetTicks() + HTTPSERVER_IDLE_MS;
    c->state = state_sending;
}

// Frees any pending request first, so the owner can no longer answer this connection; the answer
// is then a plain-text body.
void answer_directly(connection *c, int status, const char *text)
{
    if (c->request) {
        free_request(c->request);
        c->request = nullptr;
    }
    const char *type = "Content-Type: text/plain; charset=utf-8";
    build_response(c, status, &type, 1, text, SDL_strlen(text));
}

void step_closing(connection *c)
{
    if (close(c->socket) == 0) {
        log_spam("HTTPServer", "Socket closed for %s.", c->peer);
    } else if (errno != EINTR) {
        log_error("HTTPServer", "Error closing socket for %s: %s", c->peer, strerror(errno));
    }
    // Closed once, whatever close answered.
    c->socket = -1;
    // Marked closed even when close reported an error, so the socket is never closed a second time
    // and step frees the record.
    c->state = state_closed;
}

// One pass: accept new clients, then step each connection once by its state. Connections that are
// waiting are skipped until they are answered.
void step(uint32_t now)
{
    // evicted counts only the connections evicted in this step; the walk below frees every one of
    // them before the step ends.
    g_server.evicted = 0;
    accept_connections();
    // The walk goes through link pointers, so a connection that is closed can be unlinked in place
    // without restarting the walk.
    connection **link = &g_server.connections;
    while (*link) {
        connection *c = *link;
        switch (c->state) {
        case state_read_head:
        case state_read_body:
            step_reading(c, now);
            break;
        case state_sending:
            step_sending(c, now);
            break;
        // Waiting connections do nothing here; a closing one is still closed by the check below in
        // this same pass.
        default:
            break;
        }
        if (c->state == state_closing) {
            step_closing(c);
        }
        if (c->state == state_closed) {
            log_spam("HTTPServer", "%s cleaned up.", c->peer);
            *link = c->next;
            --g_server.connection_count;
            SDL_free(c->buffer);
            SDL_free(c);
            continue;
        }
        link = &c->next;
    }
}

// The 503 answer given to requests when the server shuts down or the interpreter is replaced.
const char *const shutdown_header = "Content-Type: text/plain; charset=utf-8";
const char shutdown_text[] = "This server is shutting down, sorry.\n";

} // namespace

// Answers 1 when listening, else 0 with the reason written into why. Calling it again with the
// same port and remote setting changes nothing; other settings first shut the current server down.
int httpserver_init(int64_t port, int allow_remote, char *why, size_t why_size)
{
    if (port < 1 || port > 65535) {
        SDL_snprintf(why, why_size, "%lld is not a port (1 to 65535)", (long long)port);
        log_error("HTTPServer", "Web server could not start: %s", why);
        return 0;
    }
    if (g_server.running && g_server.listener >= 0 && g_server.port == (int)port &&
        g_server.allow_remote == (allow_remote ? 1 : 0)) {
        return 1; // already listening like that
    }
    // Any current server is shut down first, answering its pending requests with 503, before a new
    // socket is bound.
    httpserver_quit();
    // SIGPIPE is ignored once for the whole process, since a write to a closed socket would
    // otherwise end it.
    if (!g_server.sigpipe_ignored) {
        signal(SIGPIPE, SIG_IGN);
        g_server.sigpipe_ignored = 1;
    }
    char service[16];
    SDL_snprintf(service, sizeof(service), "%d", (int)port);
    struct addrinfo hints;
    SDL_zero(hints);
    // A wildcard IPv6 socket is tried first, since with V6ONLY off it takes both IPv4 and IPv6
    // clients; IPv4 alone is tried only when that fails.
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE with a null host gives the wildcard address; AI_NUMERICSERV makes the port string
    // be read as a number with no service lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *list = nullptr;
    int fd = -1;
    int rc = getaddrinfo(nullptr, service, &hints, &list);
    if (rc == 0) {
        fd = listen_on(list);
        freeaddrinfo(list);
        list = nullptr;
    }
    if (fd < 0) {
        // No usable IPv6 (the lookup can succeed where the sockets fail).
        hints.ai_family = AF_INET;
        rc = getaddrinfo(nullptr, service, &hints, &list);
        if (rc == 0) {
            fd = listen_on(list);
            freeaddrinfo(list);
        } else {
            log_error("HTTPServer", "getaddrinfo() failed to find where we should bind! (%s)",
                      gai_strerror(rc));
        }
    }
    if (fd < 0) {
        log_error("HTTPServer", "Failed to create a listen socket on any reasonable interface.");
        // why gets the text of errno left by the last failed socket call, or a fixed text when
        // errno is 0.
        SDL_snprintf(why, why_size, "%s", errno ? strerror(errno) : "no interface to listen on");
        return 0;
    }
    g_server.listener = fd;
    g_server.port = (int)port;
    g_server.allow_remote = allow_remote ? 1 : 0;
    g_server.running = 1;
    return 1;
}

// Steps the server, then returns the oldest request whose delivered flag is unset, or null. This
// function only reads delivered, so the same request is returned on later ticks until that flag is
// set.
struct httpserver_request *httpserver_tick(void)
{
    if (!g_server.running) {
        return nullptr;
    }
    step(SDL_GetTicks());
    // The list is in the order requests completed, so this is the oldest one not yet delivered.
    for (httpserver_request *r = g_server.requests; r; r = r->next) {
        if (!r->delivered) {
            return r;
        }
    }
    return nullptr;
}

int httpserver_is_live(const struct httpserver_request *r)
{
    // A null r never matches, since the loop condition checks r, so it answers 0; a request that
    // has been freed is no longer in the list and also answers 0.
    for (httpserver_request *x = g_server.requests; r && x; x = x->next) {
        if (x == r) {
            return 1;
        }
    }
    return 0;
}

// Answers a live request once; a request that is not live (already answered, or dropped with its
// connection) is ignored, so answering twice does nothing.
void httpserver_respond(struct httpserver_request *r, int status, const char *const *headers,
                        size_t header_count, const void *body, uint64_t body_len)
{
    // This check must come before r is read, since a request that is no longer live has already
    // been freed.
    if (!httpserver_is_live(r)) {
        return;
    }
    connection *c = (connection *)r->connection;
    // The request is freed before the answer is built, so it stops being live even when the
    // connection turns out not to be waiting.
    c->request = nullptr;
    free_request(r);
    if (c->state != state_waiting) {
        return;
    }
    // A body over HTTPSERVER_MAX_ANSWER is not sent; the client gets a short 500 in its place.
    if (body_len > HTTPSERVER_MAX_ANSWER) {
        log_error("HTTPServer",
                  "An answer of %llu bytes to %s is more than the %llu the server "
                  "sends: answering 500 instead.",
                  (unsigned long long)body_len, c->peer, (unsigned long long)HTTPSERVER_MAX_ANSWER);
        static const char too_big[] = "The answer was too large to send.\n";
        static const char *const text_type[] = {"Content-Type: text/plain; charset=utf-8"};
        build_response(c, 500, text_type, 1, too_big, sizeof(too_big) - 1);
    } else {
        build_response(c, status, headers, header_count, body, body_len);
    }
    // Sent at once as far as the socket takes it: the answer leaves in the
    // tick that made it, not the next one.
    if (c->state == state_sending) {
        step_sending(c, SDL_GetTicks());
    }
    if (c->state == state_closing) {
        step_closing(c); // freed by the next step
    }
}

// Answers with 503 every request already handed out, which the new interpreter cannot answer;
// requests not yet delivered stay queued for it.
void httpserver_interpreter_replaced(void)
{
    httpserver_request *r = g_server.requests;
    while (r) {
        httpserver_request *next = r->next;
        // next is saved first, since httpserver_respond frees r and unlinks it from the list.
        if (r->delivered) {
            httpserver_respond(r, 503, &shutdown_header, 1, shutdown_text,
                               sizeof(shutdown_text) - 1);
        }
        r = next;
    }
}

int httpserver_running(void)
{
    return g_server.running;
}

// Stops taking clients, answers each pending request with 503, and spends up to 300 ms in 10 ms
// steps letting the answers go out, then closes whatever is left.
void httpserver_quit(void)
{
    if (!g_server.running) {
        return;
    }
    // The listener is closed first, so the steps below accept nobody new.
    close_listener();
    const uint32_t deadline = SDL_GetTicks() + 300;
    for (;;) {
        step(SDL_GetTicks());
        // Each call frees the request at the head of the list, so this loop ends once every
        // pending request has been answered.
        while (g_server.requests) {
            httpserver_respond(g_server.requests, 503, &shutdown_header, 1, shutdown_text,
                               sizeof(shutdown_text) - 1);
        }
        if (!g_server.connections) {
            break;
        }
        // Past 300 ms, the remaining connections are closed and freed at once, answers still
        // unsent or not.
        if (passed(SDL_GetTicks(), deadline)) {
            while (g_server.connections) {
                connection *c = g_server.connections;
                g_server.connections = c->next;
                if (c->socket >= 0) {
                    close(c->socket);
                }
                SDL_free(c->buffer);
                SDL_free(c);
            }
            break;
        }
        SDL_Delay(10);
    }
    // Every connection record has been freed by now, so the count is reset to match the empty
    // list.
    g_server.connection_count = 0;
    g_server.running = 0;
}
