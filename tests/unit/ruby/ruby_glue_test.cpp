// The calls every interpreter module shares: a protected call leaves no
// exception pending whatever the body did, a reported call says it failed,
// and texts copied out of the interpreter never overrun or raise.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include "ruby/ruby_glue.h"

namespace
{

// Each test gets a fresh interpreter with a Probe object. Its fine method doubles its argument,
// boom raises with the argument in the message, and deep recurses without end.
class RubyGlue : public ::testing::Test
{
  protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        mrb_load_string(mrb, "class Probe\n"
                             "  def fine(a); a * 2; end\n"
                             "  def boom(a); raise ArgumentError, \"bad #{a}\"; end\n"
                             "  def deep(n); deep(n + 1); end\n"
                             "end\n"
                             "$probe = Probe.new\n");
        // Loading the script must leave no exception pending, or the checks below would see a
        // leftover one.
        ASSERT_EQ(mrb->exc, nullptr);
    }

    void TearDown() override
    {
        mrb_close(mrb);
    }

    mrb_value probe()
    {
        return mrb_gv_get(mrb, mrb_intern_lit(mrb, "$probe"));
    }
};

TEST_F(RubyGlue, ProtectedCallsAnswerOrHandBackTheExceptionAndLeaveNothingPending)
{
    mrb_value exc;
    const mrb_value two = mrb_int_value(mrb, 2);
    // On success the exception slot is nil and the result is the method's return value: 2 * 2 = 4.
    mrb_value r = ruby_protect_call(mrb, probe(), mrb_intern_lit(mrb, "fine"), 1, &two, &exc);
    EXPECT_TRUE(mrb_nil_p(exc));
    EXPECT_EQ(mrb_integer(r), 4);

    // On a raise the result is nil and the exception is handed back, while the interpreter's own
    // pending exception is cleared.
    r = ruby_protect_call(mrb, probe(), mrb_intern_lit(mrb, "boom"), 1, &two, &exc);
    EXPECT_TRUE(mrb_nil_p(r));
    ASSERT_FALSE(mrb_nil_p(exc));
    EXPECT_EQ(mrb->exc, nullptr);
    char text[256];
    ruby_describe_exception(mrb, exc, text, sizeof text);
    EXPECT_NE(strstr(text, "bad 2"), nullptr) << text;

    // Errors the interpreter raises itself (a stack overflow) are caught too.
    r = ruby_protect_call(mrb, probe(), mrb_intern_lit(mrb, "deep"), 1, &two, &exc);
    EXPECT_FALSE(mrb_nil_p(exc));
    EXPECT_EQ(mrb->exc, nullptr);

    int failed = -1;
    // The reported form only flags whether the call failed: 1 after a raise, 0 after success.
    r = ruby_call_reported(mrb, probe(), mrb_intern_lit(mrb, "boom"), 1, &two, &failed);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(mrb_nil_p(r));
    EXPECT_EQ(mrb->exc, nullptr);
    ruby_call_reported(mrb, probe(), mrb_intern_lit(mrb, "fine"), 1, &two, &failed);
    EXPECT_EQ(failed, 0);
}

TEST_F(RubyGlue, CopiedTextsAreCutToFitAndShowNulBytes)
{
    const char bytes[] = {'a', '\0', 'b', 'c', 'd'};
    char out[8];
    // A NUL byte is copied as the two characters backslash and 0. "a\0bcd" is 6 characters, which
    // fits in 8 bytes with its terminator, and that length is returned.
    EXPECT_EQ(ruby_copy_text(out, sizeof out, bytes, sizeof bytes), strlen("a\\0bcd"));
    EXPECT_STREQ(out, "a\\0bcd");
    char small[4];
    // A 4-byte buffer keeps 3 characters plus the terminator.
    ruby_copy_text(small, sizeof small, bytes, sizeof bytes);
    EXPECT_EQ(strlen(small), 3u);
    EXPECT_EQ(small[0], 'a');

    // Nothing pending: an empty description.
    char text[16] = "x";
    // With no exception pending, the call returns 0 and empties the buffer.
    EXPECT_EQ(ruby_describe_pending_exception(mrb, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
}

} // namespace
