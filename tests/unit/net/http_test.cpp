// The HTTP client's pure parts: header lines, url-encoded forms, and the
// header lines refused.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"

namespace
{

TEST(HttpHeaderLineTest, SplitsAtTheFirstColonAndTrims)
{
    struct {
        const char *line;
        const char *name;
        const char *value;
        int answer;
    } const cases[] = {
        {"Content-Type: text/plain\r\n", "Content-Type", "text/plain", 1},
        {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK", "", 1},
        {"  X-Spaced  :   a: b  \r\n", "X-Spaced", "a: b", 1},
        {":colon-first", ":colon-first", "", 1},
        {"Empty:", "Empty", "", 1},
        {"\r\n", "", "", 0},
        {" \t ", "", "", 0},
    };
    for (const auto &c : cases) {
        const char *name, *value;
        size_t name_len, value_len;
        const int answer = http_split_header_line(c.line, SDL_strlen(c.line), &name, &name_len,
                                                  &value, &value_len);
        EXPECT_EQ(answer, c.answer) << c.line;
        EXPECT_EQ(std::string(name, name_len), c.name) << c.line;
        EXPECT_EQ(std::string(value, value_len), c.value) << c.line;
    }
}

TEST(HttpFormTest, PercentEncodesAllButUnreservedBytes)
{
    // Names and values alternate. With an odd count of 5, the last name "odd" gets an empty value.
    const char *pairs[] = {"name", "a & b", "text", "x y=z~_.-", "odd"};
    size_t len = 0;
    char *body = http_form_urlencode(pairs, 5, &len);
    ASSERT_NE(body, nullptr);
    // A space becomes %20 rather than '+'. Only letters, digits and ~ _ . - are left as they are,
    // and hex digits are upper case.
    EXPECT_STREQ(body, "name=a%20%26%20b&text=x%20y%3Dz~_.-&odd=");
    EXPECT_EQ(len, SDL_strlen(body));
    SDL_free(body);
    const char *utf8[] = {"\xc3\xa9", ""};
    body = http_form_urlencode(utf8, 2, &len);
    EXPECT_STREQ(body, "%C3%A9=");
    SDL_free(body);
    // With no pairs, the result is still a heap string, empty, and must be freed.
    body = http_form_urlencode(nullptr, 0, &len);
    EXPECT_STREQ(body, "");
    SDL_free(body);
}

TEST(HttpHeaderSafetyTest, LineBreaksAreRefused)
{
    EXPECT_TRUE(http_header_is_safe("X-Ok: yes"));
    // A CR or LF anywhere refuses the header, as does a null pointer.
    EXPECT_FALSE(http_header_is_safe("X-Bad: a\r\nX-Injected: b"));
    EXPECT_FALSE(http_header_is_safe("X-Bad: a\n"));
    EXPECT_FALSE(http_header_is_safe(nullptr));
}

} // namespace
