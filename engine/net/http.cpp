// The HTTP client: libcurl opened at run time, a network thread that runs the
// transfers, and the per-tick application of what happened.
#include "net/http.h"

#include "config/config.h"
#include "log/log.h"
#include "util/util.h"

#include <SDL.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <physfs.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>

namespace
{

// ---- libcurl, looked up by name ----------------------------------------------------

struct curl_api {
    // A non-null handle means libcurl is loaded: load_curl returns early on it, and http_quit
    // unloads the library and zeroes the whole table.
    void *library;
    // Each pointer is typed with decltype of curl's own declaration, so every call through the
    // table is checked against the curl header this file is compiled with.
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_slist_append) slist_append;
    // Looked up with the others; forms are sent url-encoded, without them.
    void *formadd;
    void *formfree;
    // Not among the 21: the network thread sleeps in poll and is woken by
    // new work when the library has them (7.68 and later), else it naps.
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
};

// Filled in one assignment, and only after every required symbol was found, so a failed load never
// leaves a half-filled table behind.
curl_api g_curl;

constexpr const char *curl_library = "libcurl.so.4";

// Opens libcurl and looks up its functions, in the documented order; 0 (the
// library closed again) when one is missing.
int load_curl(void)
{
    if (g_curl.library) {
        return 1;
    }
    void *lib = SDL_LoadObject(curl_library);
    if (!lib) {
        log_error("Engine", "Loading library '%s' failed: %s", curl_library, SDL_GetError());
        return 0;
    }
    // Lookups fill a local copy, so g_curl stays zero if any required symbol is missing.
    curl_api api = {};
    api.library = lib;
    struct entry {
        const char *name;
        void **slot;
    };
    const entry entries[] = {
        {"curl_easy_init", (void **)&api.easy_init},
        {"curl_easy_cleanup", (void **)&api.easy_cleanup},
        {"curl_easy_setopt", (void **)&api.easy_setopt},
        {"curl_global_init", (void **)&api.global_init},
        {"curl_global_cleanup", (void **)&api.global_cleanup},
        {"curl_multi_init", (void **)&api.multi_init},
        {"curl_multi_cleanup", (void **)&api.multi_cleanup},
        {"curl_multi_perform", (void **)&api.multi_perform},
        {"curl_multi_info_read", (void **)&api.multi_info_read},
        {"curl_multi_add_handle", (void **)&api.multi_add_handle},
        {"curl_multi_remove_handle", (void **)&api.multi_remove_handle},
        {"curl_share_init", (void **)&api.share_init},
        {"curl_share_setopt", (void **)&api.share_setopt},
        {"curl_share_cleanup", (void **)&api.share_cleanup},
        {"curl_version_info", (void **)&api.version_info},
        {"curl_easy_strerror", (void **)&api.easy_strerror},
        {"curl_easy_getinfo", (void **)&api.easy_getinfo},
        {"curl_easy_pause", (void **)&api.easy_pause},
        {"curl_slist_free_all", (void **)&api.slist_free_all},
        {"curl_slist_append", (void **)&api.slist_append},
        {"curl_formadd", &api.formadd},
        {"curl_formfree", &api.formfree},
    };
    for (const entry &e : entries) {
        *e.slot = SDL_LoadFunction(lib, e.name);
        if (!*e.slot) {
            log_error("Engine", "Failed to load libcurl symbol '%s', giving up.", e.name);
            SDL_UnloadObject(lib);
            return 0;
        }
    }
    // These two may be null without failing the load. SDL_ClearError drops the error a failed
    // lookup sets, so it does not show up in a later SDL_GetError.
    api.multi_poll = (decltype(api.multi_poll))SDL_LoadFunction(lib, "curl_multi_poll");
    api.multi_wakeup = (decltype(api.multi_wakeup))SDL_LoadFunction(lib, "curl_multi_wakeup");
    SDL_ClearError();
    g_curl = api;
    return 1;
}

// ---- Events: the network thread's reports ------------------------------------------

enum event_type {
    event_progress = 0, // value: bytes sent so far, value2: bytes to send
    event_code = 1,     // value: status code, or -1 (data: the error text)
    event_total = 2,    // value: announced body length
    event_header = 3,   // name, data: the header
    event_chunk = 4,    // data: a body chunk
    event_done = 5,
};

// A report from the network thread, queued FIFO in g_net through next. name and data are
// NUL-terminated copies owned by the event and released by free_event.
struct http_event {
    uint32_t number;
    int type;
    int64_t value, value2;
    char *name;
    size_t name_len;
    char *data;
    size_t len;
    http_event *next;
};

// A transfer as the network thread runs it.
struct transfer {
    uint32_t number;
    int32_t kind;
    char *url;
    curl_slist *headers;
    char *body;
    size_t body_len;
    PHYSFS_File *upload;
    int64_t upload_len;
    char *ca_file;
    CURL *easy;
    char error[CURL_ERROR_SIZE];
    // The last status code queued for this transfer, compared against so the same code is not
    // reported twice.
    long last_code;
    // The upload progress and announced download length last reported, so on_progress queues only
    // on a change.
    int64_t written, download_total;
    int failed; // an event could not be queued
    int paused; // its body waits until the game has taken what is queued
    transfer *next;
};

struct net_state {
    SDL_mutex *lock;
    SDL_Thread *thread;
    // Under lock: work for the network thread and its reports.
    transfer *starting;
    // A growable array of request numbers to cancel; the network thread drains it at most 64 at a
    // time.
    uint32_t *cancels;
    size_t cancel_count, cancel_capacity;
    int quitting;
    http_event *events, *events_tail;
    size_t queued_bytes; // body bytes in events, not yet taken by the game
    CURLM *multi;        // set by the network thread; wakeup reads it under lock
    // Simulation thread only.
    http_request *live;
    // Kept across http_quit, so request numbers in the log never repeat within a run.
    uint32_t next_number;
    char *user_agent;
    // SIGPIPE is ignored on the first request only, because the signal disposition is
    // process-wide.
    int sigpipe_ignored;
};

net_state g_net;

// ---- The network thread ------------------------------------------------------------

int queue_event(uint32_t number, int type, int64_t value, int64_t value2, const char *name,
                size_t name_len, const char *data, size_t len)
{
    http_event *e = (http_event *)SDL_calloc(1, sizeof(http_event));
    if (!e) {
        return 0;
    }
    e->number = number;
    e->type = type;
    e->value = value;
    e->value2 = value2;
    if (name) {
        e->name = (char *)SDL_malloc(name_len + 1);
        if (e->name) {
            SDL_memcpy(e->name, name, name_len);
            e->name[name_len] = '\0';
        }
        e->name_len = name_len;
    }
    if (data) {
        e->data = (char *)SDL_malloc(len + 1);
        if (e->data) {
            SDL_memcpy(e->data, data, len);
            e->data[len] = '\0';
        }
        e->len = len;
    }
    // It is all or nothing: if either copy failed, the partly built event is freed rather than
    // queued with a missing field.
    if ((name && !e->name) || (data && !e->data)) {
        SDL_free(e->name);
        SDL_free(e->data);
        SDL_free(e);
        return 0;
    }
    SDL_LockMutex(g_net.lock);
    if (g_net.events_tail) {
        g_net.events_tail->next = e;
    } else {
        g_net.events = e;
    }
    g_net.events_tail = e;
    // Only chunks count toward queued_bytes, and http_tick subtracts exactly these lengths once
    // the game has taken them.
    if (type == event_chunk) {
        g_net.queued_bytes += len;
    }
    SDL_UnlockMutex(g_net.lock);
    return 1;
}

size_t queued_body_bytes(void)
{
    SDL_LockMutex(g_net.lock);
    const size_t n = g_net.queued_bytes;
    SDL_UnlockMutex(g_net.lock);
    return n;
}

void free_event(http_event *e)
{
    SDL_free(e->name);
    SDL_free(e->data);
    SDL_free(e);
}

// Runs on the network thread inside multi_perform. Pausing happens only when easy_pause was found;
// otherwise data keeps queuing. A return value other than n makes libcurl end the transfer with a
// write error.
size_t on_body(char *data, size_t size, size_t count, void *user)
{
    transfer *t = (transfer *)user;
    const size_t n = size * count;
    // A game that takes its data slower than the network brings it would
    // have every byte of a download queued here: past a few MiB the transfer
    // waits (libcurl hands the same bytes again once it goes on).
    if (g_curl.easy_pause && queued_body_bytes() > HTTP_QUEUE_PAUSE_BYTES) {
        t->paused = 1;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!queue_event(t->number, event_chunk, 0, 0, nullptr, 0, data, n)) {
        t->failed = 1;
        return 0; // libcurl ends the transfer
    }
    return n;
}

// libcurl calls this often. Events are queued only when a value changes, so their number follows
// real progress, not the number of calls. Returning 0 lets the transfer go on.
int on_progress(void *user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                curl_off_t ul_now)
{
    transfer *t = (transfer *)user;
    if (ul_now > t->written) {
        t->written = ul_now;
        queue_event(t->number, event_progress, ul_now, ul_total, nullptr, 0, nullptr, 0);
    }
    if (dl_total != t->download_total) {
        t->download_total = dl_total;
        queue_event(t->number, event_total, dl_total, 0, nullptr, 0, nullptr, 0);
    }
    return 0;
}

// For a 301 followed by a 200, every line of the 301 is skipped. The first 200 line queues a code
// event and then the status line itself as a header with an empty value. The blank line that ends
// the headers splits to nothing and is not queued.
size_t on_header_line(char *line, size_t size, size_t count, void *user)
{
    transfer *t = (transfer *)user;
    const size_t n = size * count;
    long code = 0;
    g_curl.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300 && code <= 399) {
        return n; // a redirect's headers: only the final response's are reported
    }
    if (code != t->last_code) {
        t->last_code = code;
        queue_event(t->number, event_code, code, 0, nullptr, 0, nullptr, 0);
    }
    const char *name, *value;
    size_t name_len, value_len;
    if (http_split_header_line(line, n, &name, &name_len, &value, &value_len)) {
        if (!queue_event(t->number, event_header, 0, 0, name, name_len, value, value_len)) {
            t->failed = 1;
            return 0;
        }
    }
    return n;
}

// PhysFS fills libcurl's buffer directly. A return of 0 at end of file ends the upload, and a read
// error aborts the transfer.
size_t on_upload(char *out, size_t size, size_t count, void *user)
{
    transfer *t = (transfer *)user;
    const PHYSFS_sint64 got = PHYSFS_readBytes(t->upload, out, (PHYSFS_uint64)(size * count));
    if (got < 0) {
        log_error("Engine", "[%u] file read error on upload: %s", t->number,
                  PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return CURL_READFUNC_ABORT;
    }
    return (size_t)got;
}

// Always returns 0, so tracing never stops a transfer. Text and header lines lose trailing
// newlines, carriage returns and spaces so that each fits on one log line; data blocks are logged
// only by size.
int on_trace(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (log_should_be_filtered("Engine", LOG_SPAM)) {
        return 0;
    }
    transfer *t = (transfer *)user;
    static const char *const names[] = {"TEXT",     "HEADER_IN",   "HEADER_OUT",  "DATA_IN",
                                        "DATA_OUT", "SSL_DATA_IN", "SSL_DATA_OUT"};
    const char *name = (unsigned)type < SDL_arraysize(names) ? names[type] : "???";
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
        size_t n = size;
        while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r' || data[n - 1] == ' ')) {
            --n;
        }
        if (n == 0) {
            log_spam("Engine", "[%u] CURLINFO_%s", t->number, name);
        } else {
            log_spam("Engine", "[%u] CURLINFO_%s: '%.*s'", t->number, name, (int)n, data);
        }
    } else {
        log_spam("Engine", "[%u] CURLINFO_%s: (%lld bytes)", t->number, name, (long long)size);
    }
    return 0;
}

// Handles both transfers that never began (no easy handle) and running ones. The easy handle is
// detached from the multi handle before it is cleaned up.
void free_transfer(transfer *t)
{
    if (t->easy) {
        if (g_net.multi) {
            g_curl.multi_remove_handle(g_net.multi, t->easy);
        }
        g_curl.easy_cleanup(t->easy);
    }
    if (t->headers) {
        g_curl.slist_free_all(t->headers);
    }
    if (t->upload) {
        PHYSFS_close(t->upload);
    }
    SDL_free(t->body);
    SDL_free(t->url);
    SDL_free(t->ca_file);
    SDL_free(t);
}

// Reports the end (the final status, or -1 with the reason) and frees it.
void finish(transfer *t, int failed, const char *why)
{
    long code = 0;
    if (t->easy) {
        g_curl.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    }
    if (failed || t->failed) {
        const char *text = t->error[0] ? t->error : (why ? why : "failed");
        queue_event(t->number, event_code, -1, 0, nullptr, 0, text, SDL_strlen(text));
    } else if (code != t->last_code) {
        // A final 3xx (or any code no header line reported).
        queue_event(t->number, event_code, code, 0, nullptr, 0, nullptr, 0);
    }
    queue_event(t->number, event_done, 0, 0, nullptr, 0, nullptr, 0);
    free_transfer(t);
}

// A char pointer is passed through curl_easy_setopt's variadic argument.
void setopt_string(CURL *easy, CURLoption option, const char *value)
{
    g_curl.easy_setopt(easy, option, value);
}

// Makes the easy handle of a transfer the simulation thread prepared.
int begin(transfer *t, CURLSH *share)
{
    CURL *easy = g_curl.easy_init();
    if (!easy) {
        log_error("Engine", "[%u] curl_easy_init() failed! Out of memory?", t->number);
        return 0;
    }
    t->easy = easy;
    auto &set = g_curl.easy_setopt;
    set(easy, CURLOPT_PRIVATE, t);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_VERBOSE, 1L);
    set(easy, CURLOPT_DEBUGFUNCTION, on_trace);
    set(easy, CURLOPT_DEBUGDATA, t);
    set(easy, CURLOPT_ERRORBUFFER, t->error);
    set(easy, CURLOPT_SHARE, share);
    set(easy, CURLOPT_COOKIEFILE, ""); // cookies go from one request to the next
    setopt_string(easy, CURLOPT_URL, t->url);
    set(easy, CURLOPT_HTTPHEADER, t->headers);
    switch (t->kind) {
    case HTTP_KIND_POST_FORM:
    case HTTP_KIND_POST_BODY:
        // The body kind forces the method name to POST, while the form kind keeps libcurl's own
        // POST.
        if (t->kind == HTTP_KIND_POST_BODY) {
            setopt_string(easy, CURLOPT_CUSTOMREQUEST, "POST");
        }
        set(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->body_len);
        set(easy, CURLOPT_POSTFIELDS, t->body ? t->body : "");
        break;
    case HTTP_KIND_PUT:
        set(easy, CURLOPT_UPLOAD, 1L);
        set(easy, CURLOPT_READFUNCTION, on_upload);
        set(easy, CURLOPT_READDATA, t);
        set(easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t)t->upload_len);
        break;
    case HTTP_KIND_HEAD:
        set(easy, CURLOPT_NOBODY, 1L);
        break;
    default:
        break;
    }
    set(easy, CURLOPT_WRITEFUNCTION, on_body);
    set(easy, CURLOPT_WRITEDATA, t);
    set(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(easy, CURLOPT_XFERINFODATA, t);
    set(easy, CURLOPT_NOPROGRESS, 0L);
    set(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    set(easy, CURLOPT_HEADERDATA, t);
    setopt_string(easy, CURLOPT_USERAGENT, g_net.user_agent);
    set(easy, CURLOPT_FOLLOWLOCATION, 1L);
    set(easy, CURLOPT_MAXREDIRS, (long)HTTP_MAX_REDIRECTS);
    setopt_string(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setopt_string(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_CONNECTTIMEOUT, (long)HTTP_CONNECT_TIMEOUT);
    set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(easy, CURLOPT_LOW_SPEED_TIME, (long)HTTP_STALL_SECONDS);
    set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (t->ca_file && t->ca_file[0]) {
        setopt_string(easy, CURLOPT_CAINFO, t->ca_file);
    }
    return g_curl.multi_add_handle(g_net.multi, easy) == CURLM_OK;
}

// Each pass takes new transfers and up to 64 cancels under the lock, then starts, cancels, stops
// if quitting, resumes paused transfers, runs libcurl, reports finished transfers, and waits. If
// setup fails, ready stays 0 and every transfer is finished at once with -1.
int network_main(void *)
{
    transfer *running = nullptr;
    int ready = 0;
    CURLSH *share = nullptr;
    CURLM *multi = nullptr;
    const CURLcode init = g_curl.global_init(CURL_GLOBAL_ALL);
    if (init != CURLE_OK) {
        log_error("Engine", "Failed to initialize libcurl at all! (%d)", (int)init);
    } else if (!(multi = g_curl.multi_init())) {
        log_error("Engine", "Failed to initialize libcurl multi handle!");
    } else if (!(share = g_curl.share_init())) {
        log_error("Engine", "Failed to initialize libcurl share handle!");
    } else {
        g_curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        g_curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        g_curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        const curl_version_info_data *v = g_curl.version_info(CURLVERSION_NOW);
        log_debug("Engine", "Compiled against libcurl %s", LIBCURL_VERSION);
        log_debug("Engine", "Linked against libcurl %s", v && v->version ? v->version : "?");
        ready = 1;
    }
    SDL_LockMutex(g_net.lock);
    // The handle is published under the lock so that wake_network on the simulation thread sees
    // either null or a live handle.
    g_net.multi = multi;
    SDL_UnlockMutex(g_net.lock);
    for (;;) {
        SDL_LockMutex(g_net.lock);
        transfer *starting = g_net.starting;
        g_net.starting = nullptr;
        const size_t cancel_count = g_net.cancel_count;
        uint32_t cancels[64];
        // With 100 cancels queued, this pass takes 64 and shifts the other 36 to the front for the
        // next pass.
        const size_t taken = cancel_count < 64 ? cancel_count : 64;
        SDL_memcpy(cancels, g_net.cancels, taken * sizeof(uint32_t));
        SDL_memmove(g_net.cancels, g_net.cancels + taken,
                    (cancel_count - taken) * sizeof(uint32_t));
        g_net.cancel_count -= taken;
        const int quitting = g_net.quitting;
        SDL_UnlockMutex(g_net.lock);

        while (starting) {
            transfer *t = starting;
            starting = t->next;
            if (ready && begin(t, share)) {
                t->next = running;
                running = t;
            } else {
                finish(t, 1, "libcurl could not start the transfer");
            }
        }
        // Transfers started just above are already in running, so they can be cancelled in the
        // same pass. A number that matches nothing is dropped.
        for (size_t i = 0; i < taken; ++i) {
            for (transfer **link = &running; *link; link = &(*link)->next) {
                if ((*link)->number == cancels[i]) {
                    transfer *t = *link;
                    *link = t->next;
                    finish(t, 1, "cancelled");
                    break;
                }
            }
        }
        // Transfers still running at this point are freed below without finish, so no events are
        // queued for them.
        if (quitting) {
            break;
        }
        // Pausing happens above HTTP_QUEUE_PAUSE_BYTES in on_body, and resuming only once the
        // queue falls below HTTP_QUEUE_RESUME_BYTES.
        if (queued_body_bytes() < HTTP_QUEUE_RESUME_BYTES) {
            for (transfer *t = running; t; t = t->next) {
                if (t->paused) {
                    t->paused = 0;
                    g_curl.easy_pause(t->easy, CURLPAUSE_CONT);
                }
            }
        }
        if (ready) {
            int still = 0;
            const uint64_t before = SDL_GetPerformanceCounter();
            g_curl.multi_perform(multi, &still);
            const double ms = (double)(SDL_GetPerformanceCounter() - before) * 1000.0 /
                              (double)SDL_GetPerformanceFrequency();
            if (ms > 20.0) {
                log_debug("Engine", "curl_multi_perform took %.1f ms (on the network thread)", ms);
            }
            int left = 0;
            while (CURLMsg *msg = g_curl.multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) {
                    continue;
                }
                // The finished easy handle is matched to its transfer by a walk of the running
                // list, which unlinks it before finish frees it.
                for (transfer **link = &running; *link; link = &(*link)->next) {
                    if ((*link)->easy == msg->easy_handle) {
                        transfer *t = *link;
                        *link = t->next;
                        const CURLcode result = msg->data.result;
                        log_spam("Engine", "[%u] Curl handle is done! (%s)", t->number,
                                 g_curl.easy_strerror(result));
                        finish(t, result != CURLE_OK, g_curl.easy_strerror(result));
                        break;
                    }
                }
            }
        }
        if (ready && g_curl.multi_poll) {
            // The wait is 20 ms while transfers run and 200 ms when idle; wake_network ends it
            // early.
            g_curl.multi_poll(multi, nullptr, 0, running ? 20 : 200, nullptr);
        } else {
            SDL_Delay(running ? 2 : 20);
        }
    }
    while (running) {
        transfer *t = running;
        running = t->next;
        free_transfer(t);
    }
    SDL_LockMutex(g_net.lock);
    // Cleared under the lock before the multi handle is cleaned up, so wake_network cannot reach a
    // freed handle.
    g_net.multi = nullptr;
    SDL_UnlockMutex(g_net.lock);
    if (share) {
        g_curl.share_cleanup(share);
    }
    if (multi) {
        g_curl.multi_cleanup(multi);
    }
    if (init == CURLE_OK) {
        g_curl.global_cleanup();
    }
    return 0;
}

// Holding the lock keeps network_main from cleaning up the multi handle while the wakeup is being
// sent.
void wake_network(void)
{
    SDL_LockMutex(g_net.lock);
    if (g_net.multi && g_curl.multi_wakeup) {
        g_curl.multi_wakeup(g_net.multi);
    }
    SDL_UnlockMutex(g_net.lock);
}

// The network thread, libcurl and the user agent, on the first request.
int ensure_started(void)
{
    if (g_net.thread) {
        return 1;
    }
    if (!g_net.lock && !(g_net.lock = SDL_CreateMutex())) {
        log_error("Engine", "Threadstream queue creation failed.");
        return 0;
    }
    if (!load_curl()) {
        return 0;
    }
    if (!g_net.user_agent) {
        char *devid = cvar_get_string_copy("game_metadata.devid");
        char *gameid = cvar_get_string_copy("game_metadata.gameid");
        char *version = cvar_get_string_copy("game_metadata.version");
        g_net.user_agent =
            sprintf_alloc("Orvane-%s-%s/%s (%s)", devid ? devid : "", gameid ? gameid : "",
                          version ? version : "", SDL_GetPlatform());
        SDL_free(devid);
        SDL_free(gameid);
        SDL_free(version);
        if (!g_net.user_agent) {
            return 0;
        }
        log_debug("Engine", "User agent: '%s'", g_net.user_agent);
    }
    g_net.quitting = 0;
    g_net.thread = SDL_CreateThread(network_main, "network", nullptr);
    if (!g_net.thread) {
        log_error("Engine", "Couldn't start the network thread: %s", SDL_GetError());
        return 0;
    }
    return 1;
}

// The owner ended it: it reports -1 whatever is still on the way.
void give_up(http_request *r, const char *why)
{
    r->cancelled = 1;
    r->response_code = -1;
    SDL_strlcpy(r->error, why, sizeof(r->error));
    http_cancel(r);
}

// The search is linear. It returns null once the request has been freed, so any later events for
// that number are dropped.
http_request *find_live(uint32_t number)
{
    for (http_request *r = g_net.live; r; r = r->next) {
        if (r->number == number) {
            return r;
        }
    }
    return nullptr;
}

void unlink_live(http_request *r)
{
    for (http_request **link = &g_net.live; *link; link = &(*link)->next) {
        if (*link == r) {
            *link = r->next;
            return;
        }
    }
}

// Kinds 0 through HTTP_KIND_HEAD map onto these names in order; any other kind gets "?".
const char *method_name(int32_t kind)
{
    static const char *const names[] = {"GET", "POST", "POST (with body)", "PUT", "HEAD"};
    return kind >= 0 && kind <= HTTP_KIND_HEAD ? names[kind] : "?";
}

bool starts_with_nocase(const char *s, const char *prefix)
{
    return SDL_strncasecmp(s, prefix, SDL_strlen(prefix)) == 0;
}

} // namespace

// The request number is taken even when the request is refused. The game-side request and the
// network-side transfer share that number: the request goes on the live list, and the transfer on
// the starting list, which is pushed at the front, so a batch begins newest first. Returns null,
// with no callbacks, on any refusal or failure.
http_request *http_start(int32_t kind, const char *url, const char *const *headers,
                         size_t header_count, const void *body, size_t body_len,
                         const char *put_path, const struct http_callbacks *callbacks, void *user)
{
    const uint32_t number = ++g_net.next_number;
    log_info("Engine", "[%u] Starting HTTP %s for '%s'", number, method_name(kind),
             url ? url : "(null)");
    if (!g_net.sigpipe_ignored) {
        // Writing to a closed socket would otherwise end the process. libcurl's signal handling is
        // turned off in begin with NOSIGNAL.
        signal(SIGPIPE, SIG_IGN);
        g_net.sigpipe_ignored = 1;
    }
    if (!url) {
        log_error("Engine", "[%u] Bogus URL requested.", number);
        return nullptr;
    }
    if (SDL_strncmp(url, "https://", 8) != 0 && SDL_strncmp(url, "http://", 7) != 0) {
        log_error("Engine",
                  "[%u] Refusing to access URL that doesn't start with 'https://' or 'http://'",
                  number);
        return nullptr;
    }
    // Every header is checked before anything is allocated or the thread is started.
    for (size_t i = 0; i < header_count; ++i) {
        if (!headers[i] || !http_header_is_safe(headers[i])) {
            log_error("Engine", "[%u] Refusing a request header with a line break in it.", number);
            return nullptr;
        }
    }
    if (!ensure_started()) {
        return nullptr;
    }
    transfer *t = (transfer *)SDL_calloc(1, sizeof(transfer));
    http_request *r = (http_request *)SDL_calloc(1, sizeof(http_request));
    if (!t || !r) {
        SDL_free(t);
        SDL_free(r);
        return nullptr;
    }
    t->number = number;
    t->kind = kind;
    t->url = SDL_strdup(url);
    t->ca_file = cvar_get_string_copy("http.ca_file");
    // The default type depends on the kind, and a caller's Content-Type header replaces it.
    // "Content-Type:  text/plain" leaves type pointing at "text/plain", 13 characters in and past
    // the spaces.
    const char *type = kind == HTTP_KIND_POST_FORM ? "application/x-www-form-urlencoded"
                                                   : "application/octet-stream";
    int typed = 0;
    int ok = t->url != nullptr;
    for (size_t i = 0; ok && i < header_count; ++i) {
        log_debug("Engine", "[%u] Request header: '%s'", number, headers[i]);
        if (starts_with_nocase(headers[i], "Content-Type:")) {
            typed = 1;
            type = headers[i] + 13;
            while (*type == ' ') {
                ++type;
            }
        }
        // On a failed append the list built so far is kept on t, so free_transfer can still
        // release it.
        curl_slist *grown = g_curl.slist_append(t->headers, headers[i]);
        ok = grown != nullptr;
        t->headers = grown ? grown : t->headers;
    }
    log_debug("Engine", "[%u] Request mimetype: '%s'", number, type);
    if (ok && !typed) {
        char *line = sprintf_alloc("Content-Type: %s", type);
        curl_slist *grown = line ? g_curl.slist_append(t->headers, line) : nullptr;
        SDL_free(line);
        ok = grown != nullptr;
        t->headers = grown ? grown : t->headers;
    }
    if (ok &&
        (kind == HTTP_KIND_POST_FORM || kind == HTTP_KIND_POST_BODY || kind == HTTP_KIND_PUT)) {
        // An empty "Expect:" removes the header libcurl would otherwise add, along with its wait
        // for 100 Continue.
        curl_slist *grown = g_curl.slist_append(t->headers, "Expect:"); // no 100-continue wait
        ok = grown != nullptr;
        t->headers = grown ? grown : t->headers;
    }
    if (ok && (kind == HTTP_KIND_POST_FORM || kind == HTTP_KIND_POST_BODY)) {
        // Even an empty body gets a real one-byte buffer, so POSTFIELDS always points at owned
        // memory.
        t->body = (char *)SDL_malloc(body_len + 1);
        ok = t->body != nullptr;
        if (ok) {
            if (body_len) {
                SDL_memcpy(t->body, body, body_len);
            }
            t->body[body_len] = '\0';
            t->body_len = body_len;
        }
    }
    if (ok && kind == HTTP_KIND_PUT) {
        t->upload = put_path ? PHYSFS_openRead(put_path) : nullptr;
        if (!t->upload) {
            log_error("Engine", "[%u] Failed to open '%s' for read: %s", number,
                      put_path ? put_path : "(null)",
                      PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
            ok = 0;
        } else {
            // This is the length announced to libcurl as the upload size and used as the request
            // total.
            t->upload_len = (int64_t)PHYSFS_fileLength(t->upload);
        }
    }
    if (!ok) {
        free_transfer(t);
        SDL_free(r);
        return nullptr;
    }
    r->number = number;
    r->kind = kind;
    r->response_code = 0;
    r->request_total = kind == HTTP_KIND_PUT ? t->upload_len : (int64_t)body_len;
    r->callbacks = callbacks;
    r->user = user;
    r->next = g_net.live;
    g_net.live = r;
    SDL_LockMutex(g_net.lock);
    t->next = g_net.starting;
    g_net.starting = t;
    SDL_UnlockMutex(g_net.lock);
    wake_network();
    return r;
}

// Only queues the number and wakes the thread; the transfer ends later with a -1 code and a done
// event. When the array is full and cannot grow, the number is not queued.
void http_cancel(http_request *r)
{
    if (!r || !g_net.lock) {
        return;
    }
    SDL_LockMutex(g_net.lock);
    if (g_net.cancel_count == g_net.cancel_capacity) {
        const size_t capacity = g_net.cancel_capacity ? g_net.cancel_capacity * 2 : 16;
        uint32_t *grown = (uint32_t *)SDL_realloc(g_net.cancels, capacity * sizeof(uint32_t));
        if (grown) {
            g_net.cancels = grown;
            g_net.cancel_capacity = capacity;
        }
    }
    if (g_net.cancel_count < g_net.cancel_capacity) {
        g_net.cancels[g_net.cancel_count++] = r->number;
    }
    SDL_UnlockMutex(g_net.lock);
    wake_network();
}

// Runs on the simulation thread. It first asks each live request whether to cancel, then takes the
// whole event queue under the lock and applies it outside the lock within HTTP_TICK_BUDGET_MS.
void http_tick(void)
{
    if (!g_net.lock) {
        return; // no request yet
    }
    for (http_request *r = g_net.live; r; r = r->next) {
        if (r->cancelled) {
            continue; // its end is on the way
        }
        if (r->callbacks && r->callbacks->wants_cancel && r->callbacks->wants_cancel(r)) {
            give_up(r, "cancelled");
        }
    }
    SDL_LockMutex(g_net.lock);
    http_event *e = g_net.events;
    http_event *taken_tail = g_net.events_tail;
    g_net.events = g_net.events_tail = nullptr;
    SDL_UnlockMutex(g_net.lock);
    const uint64_t start = SDL_GetPerformanceCounter();
    const uint64_t budget =
        (uint64_t)(HTTP_TICK_BUDGET_MS * (double)SDL_GetPerformanceFrequency() / 1000.0);
    size_t taken_bytes = 0;
    while (e) {
        if (SDL_GetPerformanceCounter() - start > budget) {
            // The rest goes back in front of what arrived meanwhile.
            SDL_LockMutex(g_net.lock);
            // taken_tail is still the last event of the batch taken, so the events from e onward
            // go back in front of the ones that arrived meanwhile, and their order is kept.
            taken_tail->next = g_net.events;
            if (!g_net.events) {
                g_net.events_tail = taken_tail;
            }
            g_net.events = e;
            SDL_UnlockMutex(g_net.lock);
            break;
        }
        http_event *next = e->next;
        http_request *r = find_live(e->number);
        const bool aborting = r && r->cancelled;
        if (r) {
            switch (e->type) {
            case event_progress:
                r->request_written = e->value;
                // libcurl reports 0 when the upload size is unknown, so the total set in
                // http_start stays in that case.
                if (e->value2 > 0) {
                    r->request_total = e->value2;
                }
                log_spam("Engine", "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", r->number,
                         (long long)r->request_written, (long long)r->request_total,
                         (long long)r->response_read, (long long)r->response_total);
                break;
            case event_code:
                if (aborting) {
                    break; // it stays -1
                }
                r->response_code = (int32_t)e->value;
                if (e->value < 0 && e->data) {
                    SDL_strlcpy(r->error, e->data, sizeof(r->error));
                }
                log_spam("Engine", "[%u] RESPONSE CODE: %d", r->number, r->response_code);
                break;
            case event_total:
                r->response_total = e->value;
                break;
            case event_header:
                log_spam("Engine", "[%u] RESPONSE HEADER: %s: %s", r->number, e->name, e->data);
                if (!aborting && r->callbacks && r->callbacks->on_header &&
                    !r->callbacks->on_header(r, e->name, e->name_len, e->data, e->len)) {
                    log_error("Engine", "[%u] Callback requested abort!", r->number);
                    give_up(r, "the listener stopped the transfer");
                }
                break;
            case event_chunk:
                r->response_read += (int64_t)e->len;
                if (!aborting && r->callbacks && r->callbacks->on_data &&
                    !r->callbacks->on_data(r, e->data, e->len)) {
                    log_error("Engine", "[%u] Callback requested abort!", r->number);
                    give_up(r, "the listener stopped the transfer");
                }
                break;
            // on_done is the last callback, and the request is freed right after it, so its owner
            // must not keep the pointer.
            case event_done:
                log_info("Engine", "[%u] Transaction is complete (result=%d)", r->number,
                         r->response_code);
                r->complete = 1;
                unlink_live(r);
                if (r->callbacks && r->callbacks->on_done) {
                    r->callbacks->on_done(r);
                }
                SDL_free(r);
                break;
            default:
                break;
            }
        }
        // Chunk lengths are counted whether or not a live request took them, so queued_bytes drops
        // by exactly what was queued.
        if (e->type == event_chunk) {
            taken_bytes += e->len;
        }
        free_event(e);
        e = next;
    }
    if (taken_bytes) {
        SDL_LockMutex(g_net.lock);
        g_net.queued_bytes -= taken_bytes;
        SDL_UnlockMutex(g_net.lock);
        wake_network(); // a paused transfer may go on
    }
}

// The thread is joined first, so the lists below are walked without the lock. Queued transfers and
// events are freed, and live requests are freed without callbacks. Only next_number survives the
// reset.
void http_quit(void)
{
    if (g_net.thread) {
        SDL_LockMutex(g_net.lock);
        g_net.quitting = 1;
        SDL_UnlockMutex(g_net.lock);
        wake_network();
        SDL_WaitThread(g_net.thread, nullptr);
        g_net.thread = nullptr;
    }
    if (g_net.lock) {
        while (g_net.starting) {
            transfer *t = g_net.starting;
            g_net.starting = t->next;
            free_transfer(t);
        }
        http_event *e = g_net.events;
        while (e) {
            http_event *next = e->next;
            free_event(e);
            e = next;
        }
        g_net.events = g_net.events_tail = nullptr;
    }
    while (g_net.live) {
        http_request *r = g_net.live;
        g_net.live = r->next;
        SDL_free(r); // no callbacks: the owner is going away too
    }
    if (g_curl.library) {
        SDL_UnloadObject(g_curl.library);
    }
    g_curl = curl_api{};
    SDL_free(g_net.cancels);
    SDL_free(g_net.user_agent);
    if (g_net.lock) {
        SDL_DestroyMutex(g_net.lock);
    }
    const uint32_t next = g_net.next_number;
    g_net = net_state{};
    g_net.next_number = next;
}

// Picks the first IPv4 address that is not on the interface named lo and not in 127.x, and falls
// back to the first IPv6 address other than ::1. Returns 0 when no address is found or when out is
// too small for it with its NUL.
int network_get_local_address(char *out, size_t out_size)
{
    struct ifaddrs *list = nullptr;
    if (!out || out_size == 0 || getifaddrs(&list) != 0) {
        return 0;
    }
    char v4[NI_MAXHOST] = "", v6[NI_MAXHOST] = "";
    for (struct ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_name && SDL_strcmp(i->ifa_name, "lo") == 0)) {
            continue;
        }
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        char host[NI_MAXHOST];
        // getnameinfo needs the exact size of the address structure for its family.
        const socklen_t len =
            family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        if (getnameinfo(i->ifa_addr, len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        if (family == AF_INET && !v4[0] && SDL_strncmp(host, "127.", 4) != 0) {
            SDL_strlcpy(v4, host, sizeof(v4));
        } else if (family == AF_INET6 && !v6[0] && SDL_strcmp(host, "::1") != 0) {
            SDL_strlcpy(v6, host, sizeof(v6));
        }
    }
    freeifaddrs(list);
    const char *found = v4[0] ? v4 : v6;
    if (!found[0] || SDL_strlen(found) >= out_size) {
        return 0;
    }
    SDL_strlcpy(out, found, out_size);
    return 1;
}

// "Content-Length: 42\r\n" gives the name "Content-Length" (14 bytes) and the value "42" (2
// bytes). The colon search starts one past the first character, so ":authority: x" keeps
// ":authority" as the name. A line without a colon is all name. Returns 0 only when both parts are
// empty, as for "\r\n".
int http_split_header_line(const char *line, size_t len, const char **name, size_t *name_len,
                           const char **value, size_t *value_len)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t start = 0, end = len;
    while (start < end && space(line[start])) {
        ++start;
    }
    while (end > start && space(line[end - 1])) {
        --end;
    }
    size_t colon = end;
    for (size_t i = start + 1; i < end; ++i) {
        if (line[i] == ':') {
            colon = i;
            break;
        }
    }
    size_t name_end = colon;
    while (name_end > start && space(line[name_end - 1])) {
        --name_end;
    }
    size_t value_start = colon < end ? colon + 1 : end;
    while (value_start < end && space(line[value_start])) {
        ++value_start;
    }
    *name = line + start;
    *name_len = name_end - start;
    *value = line + value_start;
    *value_len = end - value_start;
    return *name_len > 0 || *value_len > 0;
}

// Entries alternate key and value, and an odd count gets an empty last value, so {"x"} gives "x=".
// {"a b","c&d"} gives "a%20b=c%26d": spaces are percent-encoded, not written as +. Null entries
// count as empty.
char *http_form_urlencode(const char *const *pairs, size_t count, size_t *len)
{
    static const char hex[] = "0123456789ABCDEF";
    auto unreserved = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    };
    // The bound allows 3 bytes per character, one separator per entry, one more separator for the
    // added value when the count is odd, and the NUL.
    size_t size = 1;
    for (size_t i = 0; i < count; ++i) {
        size += (pairs[i] ? SDL_strlen(pairs[i]) * 3 : 0) + 1;
    }
    size += count % 2 ? 1 : 0;
    char *out = (char *)SDL_malloc(size);
    if (!out) {
        return nullptr;
    }
    size_t n = 0;
    const size_t items = count + count % 2;
    for (size_t i = 0; i < items; ++i) {
        if (i > 0) {
            out[n++] = i % 2 ? '=' : '&';
        }
        const char *s = i < count && pairs[i] ? pairs[i] : "";
        for (; *s; ++s) {
            const unsigned char c = (unsigned char)*s;
            if (unreserved(c)) {
                out[n++] = (char)c;
            } else {
                out[n++] = '%';
                out[n++] = hex[c >> 4];
                out[n++] = hex[c & 15];
            }
        }
    }
    out[n] = '\0';
    if (len) {
        *len = n;
    }
    return out;
}

// A null line, or one with a CR or LF anywhere, is rejected, so no header can start a new header
// line.
int http_header_is_safe(const char *line)
{
    return line && !SDL_strchr(line, '\r') && !SDL_strchr(line, '\n');
}
