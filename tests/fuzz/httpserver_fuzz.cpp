// Fuzz target of the web server's request reading: the head scan (whole and
// resumed in pieces) and the split, over any bytes. Built with libFuzzer by
// scripts/fuzz_httpserver.sh; the test suite replays the corpus through the
// same entry point (replay_main.cpp).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "net/httpserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > HTTPSERVER_MAX_REQUEST + 1024) {
        return 0;
    }
    char *buf = (char *)malloc(size + 1);
    if (!buf) {
        return 0;
    }
    memcpy(buf, data, size);
    buf[size] = '\0';
    // Whole, then resumed in three pieces: both must agree.
    httpserver_head whole;
    memset(&whole, 0, sizeof(whole));
    const int a = httpserver_scan_head(buf, size, &whole);
    httpserver_head pieces;
    memset(&pieces, 0, sizeof(pieces));
    int b = HTTPSERVER_NEED_MORE;
    const size_t cuts[] = {size / 3, 2 * size / 3, size};
    for (size_t cut : cuts) {
        if (b == HTTPSERVER_NEED_MORE) {
            b = httpserver_scan_head(buf, cut, &pieces);
        }
    }
    if (a != b || (a == HTTPSERVER_HEAD_DONE && whole.total != pieces.total)) {
        abort();
    }
    if (a == HTTPSERVER_HEAD_DONE) {
        if (whole.total > HTTPSERVER_MAX_REQUEST || whole.body_start > size) {
            abort();
        }
        if (whole.total <= size) {
            httpserver_request_text text;
            if (httpserver_split(buf, whole.body_start, whole.total, &text)) {
                if (!text.method || !text.uri || text.body_len != whole.total - whole.body_start) {
                    abort();
                }
                for (int i = 0; i < text.header_count; ++i) {
                    const char *name, *value;
                    size_t name_len;
                    httpserver_header_pair(text.headers[i], &name, &name_len, &value);
                }
            }
        }
    }
    free(buf);
    return 0;
}
