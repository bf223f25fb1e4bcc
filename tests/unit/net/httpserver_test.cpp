// The web server's request reading without sockets: the head scan over a
// table of requests (resumed byte by byte as a slow client sends them), the
// Content-Length rules, and the split into method, URI, headers and body.
#include <SDL.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/httpserver.h"

namespace
{

struct scan_case {
    const char *name;
    std::string request;
    // result is the scan's answer. status is checked only for refusals and total only when the
    // head is done.
    int result;
    int status; // for refusals
    size_t total;
};

int scan_all_at_once(const std::string &text, httpserver_head *head)
{
    // head is zeroed before the first scan. The byte-by-byte variant passes the same head to every
    // call as the request grows.
    SDL_zerop(head);
    return httpserver_scan_head(text.data(), text.size(), head);
}

// The same bytes one at a time, as a trickling client sends them.
int scan_byte_by_byte(const std::string &text, httpserver_head *head)
{
    SDL_zerop(head);
    int r = HTTPSERVER_NEED_MORE;
    // The loop stops at the first answer other than NEED_MORE. If the bytes run out first, it
    // returns NEED_MORE.
    for (size_t used = 1; used <= text.size() && r == HTTPSERVER_NEED_MORE; ++used) {
        r = httpserver_scan_head(text.data(), used, head);
    }
    return r;
}

TEST(HttpServerHeadTest, FindsTheHeadAndItsLengthOrRefuses)
{
    const std::string big(40000, 'a');
    const scan_case cases[] = {
        {"plain GET", "GET / HTTP/1.0\r\nHost: x\r\n\r\n", HTTPSERVER_HEAD_DONE, 0, 27},
        {"LF only", "GET / HTTP/1.0\nHost: x\n\n", HTTPSERVER_HEAD_DONE, 0, 24},
        {"a body", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", HTTPSERVER_HEAD_DONE, 0,
         43},
        {"lower case", "POST / HTTP/1.0\r\ncontent-length:  3 \r\n\r\n", HTTPSERVER_HEAD_DONE, 0,
         43},
        {"not yet", "GET / HTTP/1.0\r\nHost: x\r\n", HTTPSERVER_NEED_MORE, 0, 0},
        {"600000", "POST / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n", HTTPSERVER_REFUSED, 413, 0},
        {"two lengths", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
         HTTPSERVER_REFUSED, 400, 0},
        {"abc", "POST / HTTP/1.0\r\nContent-Length: abc\r\n\r\n", HTTPSERVER_REFUSED, 400, 0},
        {"-1", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", HTTPSERVER_REFUSED, 400, 0},
        {"+5", "POST / HTTP/1.0\r\nContent-Length: +5\r\n\r\n", HTTPSERVER_REFUSED, 400, 0},
        {"5x", "POST / HTTP/1.0\r\nContent-Length: 5x\r\n\r\n", HTTPSERVER_REFUSED, 400, 0},
        {"empty", "POST / HTTP/1.0\r\nContent-Length:\r\n\r\n", HTTPSERVER_REFUSED, 400, 0},
        {"2^32-1", "POST / HTTP/1.0\r\nContent-Length: 4294967295\r\n\r\n", HTTPSERVER_REFUSED, 413,
         0},
        {"2^64-1", "POST / HTTP/1.0\r\nContent-Length: 18446744073709551615\r\n\r\n",
         HTTPSERVER_REFUSED, 413, 0},
        {"10^23", "POST / HTTP/1.0\r\nContent-Length: 100000000000000000000000\r\n\r\n",
         HTTPSERVER_REFUSED, 413, 0},
        {"at the limit",
         "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(524288 - 43) + "\r\n\r\n",
         HTTPSERVER_HEAD_DONE, 0, 524288},
        {"past the limit",
         "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(524288 - 42) + "\r\n\r\n",
         HTTPSERVER_REFUSED, 413, 0},
        {"header too long", "GET / HTTP/1.0\r\nX: " + big, HTTPSERVER_REFUSED, 431, 0},
    };
    for (const scan_case &c : cases) {
        for (int byte_by_byte = 0; byte_by_byte < 2; ++byte_by_byte) {
            // Requests over 1000 bytes are scanned only all at once. The 40000-byte case would
            // otherwise take 40000 calls.
            if (byte_by_byte && c.request.size() > 1000) {
                continue;
            }
            httpserver_head head;
            const int r = byte_by_byte ? scan_byte_by_byte(c.request, &head)
                                       : scan_all_at_once(c.request, &head);
            EXPECT_EQ(r, c.result) << c.name << (byte_by_byte ? " (byte by byte)" : "");
            if (r == HTTPSERVER_REFUSED) {
                EXPECT_EQ(head.status, c.status) << c.name;
            }
            if (r == HTTPSERVER_HEAD_DONE) {
                EXPECT_EQ(head.total, c.total) << c.name;
            }
        }
    }
    // Too many header lines.
    std::string many = "GET / HTTP/1.0\r\n";
    for (int i = 0; i < 120; ++i) {
        many += "X-" + std::to_string(i) + ": y\r\n";
    }
    httpserver_head head;
    // 120 short header lines stay far under the 40000-byte case in size, yet they are refused with
    // 431.
    EXPECT_EQ(scan_all_at_once(many, &head), HTTPSERVER_REFUSED);
    EXPECT_EQ(head.status, 431);
}

TEST(HttpServerSplitTest, MethodUriHeadersAndBody)
{
    std::string text = "PUT /a/b?c=1 HTTP/1.1\r\nX-Key:value\r\nHost: h\r\n\r\n";
    text += std::string("bin\0ary", 7);
    // The server writes a terminator after the request, so this extra byte gives it room, and the
    // lengths passed below leave it out.
    text.push_back('\0'); // room for the terminator the server writes
    httpserver_head head;
    SDL_zero(head);
    ASSERT_EQ(httpserver_scan_head(text.data(), text.size() - 1, &head), HTTPSERVER_HEAD_DONE);
    httpserver_request_text out;
    ASSERT_TRUE(httpserver_split(text.data(), head.body_start, text.size() - 1, &out));
    EXPECT_STREQ(out.method, "PUT");
    EXPECT_STREQ(out.uri, "/a/b?c=1");
    ASSERT_EQ(out.header_count, 2);
    const char *name, *value;
    size_t name_len;
    // header_pair splits at the colon. A line with no colon gives its whole text as the name and
    // an empty value.
    httpserver_header_pair(out.headers[0], &name, &name_len, &value);
    EXPECT_EQ(std::string(name, name_len), "X-Key");
    EXPECT_STREQ(value, "value");
    httpserver_header_pair("No colon here", &name, &name_len, &value);
    EXPECT_EQ(std::string(name, name_len), "No colon here");
    EXPECT_STREQ(value, "");
    // The body is measured by body_len, so the NUL inside it survives.
    EXPECT_EQ(std::string(out.body, out.body_len), std::string("bin\0ary", 7));

    std::string bogus = "GARBAGE\r\n\r\n";
    SDL_zero(head);
    // A head without a method, URI and version still scans as done, but httpserver_split refuses
    // it.
    ASSERT_EQ(httpserver_scan_head(bogus.data(), bogus.size(), &head), HTTPSERVER_HEAD_DONE);
    EXPECT_FALSE(httpserver_split(bogus.data(), head.body_start, bogus.size(), &out));
}

} // namespace

namespace
{

TEST(HttpServerInitTest, PortsOutsideTheRangeAreRefused)
{
    char why[128];
    for (int64_t port : {int64_t(0), int64_t(-1), int64_t(65536), int64_t(74537)}) {
        // why is cleared for each port, so the message checked comes from this call.
        why[0] = '\0';
        EXPECT_EQ(httpserver_init(port, 0, why, sizeof(why)), 0) << port;
        EXPECT_NE(std::string(why).find("is not a port"), std::string::npos) << why;
        EXPECT_FALSE(httpserver_running());
    }
}

} // namespace

namespace
{

// A request whose bytes complete while the server shuts down is answered 503.
TEST(HttpServerQuitTest, ARequestCompletingDuringShutdownGets503)
{
    int port = 0;
    {
        // Binding to port 0 lets the system choose a free loopback port. getsockname reads it
        // back, and the probe is closed so the server can bind that port.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(probe, (sockaddr *)&a, sizeof(a)), 0);
        socklen_t len = sizeof(a);
        getsockname(probe, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        close(probe);
    }
    char why[128] = "";
    ASSERT_TRUE(httpserver_init(port, 0, why, sizeof(why))) << why;
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, (sockaddr *)&to, sizeof(to)), 0);
    // Accepted and half read before the shutdown; the rest arrives after.
    const char head[] = "GET /late HTTP/1.0\r\n";
    ASSERT_EQ(send(client, head, sizeof(head) - 1, 0), (ssize_t)(sizeof(head) - 1));
    // About 100 ms of ticks let the server accept the connection and read the first line before
    // the rest is sent.
    for (int i = 0; i < 50; ++i) {
        httpserver_tick();
        SDL_Delay(2);
    }
    ASSERT_EQ(send(client, "\r\n", 2, 0), 2);
    httpserver_quit(); // reads the rest and answers within its 300 ms
    EXPECT_FALSE(httpserver_running());
    std::string reply;
    char buf[512];
    ssize_t n;
    // The reply is read until the server closes the connection and recv returns 0, or until an
    // error.
    while ((n = recv(client, buf, sizeof(buf), 0)) > 0) {
        reply.append(buf, (size_t)n);
    }
    close(client);
    // The reply must start with the 503 status line, and its body must carry the shutdown message.
    EXPECT_EQ(reply.rfind("HTTP/1.0 503 sad face\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nThis server is shutting down, sorry.\n"), std::string::npos);
}

} // namespace
