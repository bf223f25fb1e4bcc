// Script values packed into streams: the coercion table for ints and floats,
// and Strings by their bytes. Values are real mruby values from a live
// interpreter.
#include <gtest/gtest.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include <string>

#include "pool_fixture.h"
#include "ruby/ruby_glue.h"
#include "pack/stream_ruby.h"

namespace
{

// A nonzero default, so in every non-coercing row the or-default int packer's 77 differs from the
// plain packer's 0.
constexpr int32_t k_int_default = 77;
// Exactly representable in single precision, so the exact float comparisons below can match it.
constexpr float k_float_default = 2.5f;

// One row of the coercion table: how to build the value in the live interpreter and what the int
// and float packers must yield for it.
struct number_case {
    const char *name;
    // Runs inside the test body, after SetUp has opened mrb, so every value is made in that test's
    // own interpreter.
    mrb_value (*build)(mrb_state *);
    bool coerces; // false: the value gives 0 / the default
    // Integers keep their low 32 bits (2^32 + 5 gives 5, 2^31 wraps to INT32_MIN); Floats truncate
    // toward zero (-3.9 gives -3) and saturate at the int32 bounds (1e20 gives INT32_MAX); NaN
    // gives 0.
    int32_t as_int;
    // Otherwise the value rounded to single precision: INT32_MAX becomes 2147483648.0f, and 2^53 +
    // 1 becomes 2^53.
    float as_float; // NAN: a Float no record may carry, which gives the default instead
};

// Worked rows: INT64_MAX has all 32 low bits set, so it packs -1, and INT64_MIN's low 32 bits are
// zero, so it packs 0; 1e300 is finite as a double but overflows a float, so it carries the NAN
// marker. The String "80" is not a number and coerces to nothing.
const number_case g_numbers[] = {
    {"int_zero", [](mrb_state *) { return mrb_fixnum_value(0); }, true, 0, 0.0f},
    {"int_42", [](mrb_state *) { return mrb_fixnum_value(42); }, true, 42, 42.0f},
    {"int_minus_7", [](mrb_state *) { return mrb_fixnum_value(-7); }, true, -7, -7.0f},
    {"int_int32_max", [](mrb_state *m) { return mrb_int_value(m, INT32_MAX); }, true, INT32_MAX,
     2147483648.0f},
    {"int_int32_min", [](mrb_state *m) { return mrb_int_value(m, INT32_MIN); }, true, INT32_MIN,
     -2147483648.0f},
    {"int_2_pow_32_plus_5",
     [](mrb_state *m) { return mrb_int_value(m, (static_cast<mrb_int>(INT64_C(1)) << 32) + 5); },
     true, 5, 4294967296.0f},
    {"int_2_pow_31_wraps",
     [](mrb_state *m) { return mrb_int_value(m, static_cast<mrb_int>(INT64_C(1)) << 31); }, true,
     INT32_MIN, 2147483648.0f},
    {"int_below_int32_min_wraps",
     [](mrb_state *m) { return mrb_int_value(m, static_cast<mrb_int>(INT64_C(-2147483649))); },
     true, INT32_MAX, -2147483648.0f},
    {"int_0xffffffff",
     [](mrb_state *m) { return mrb_int_value(m, static_cast<mrb_int>(INT64_C(0xffffffff))); }, true,
     -1, 4294967296.0f},
    {"int_2_pow_53_plus_1",
     [](mrb_state *m) { return mrb_int_value(m, (static_cast<mrb_int>(INT64_C(1)) << 53) + 1); },
     true, 1, 9007199254740992.0f},
    {"int_int64_max", [](mrb_state *m) { return mrb_int_value(m, MRB_INT_MAX); }, true, -1,
     9223372036854775807.0f},
    {"int_int64_min", [](mrb_state *m) { return mrb_int_value(m, MRB_INT_MIN); }, true, 0,
     -9223372036854775808.0f},
    {"float_minus_3_9", [](mrb_state *m) { return mrb_float_value(m, -3.9); }, true, -3, -3.9f},
    {"float_3_99", [](mrb_state *m) { return mrb_float_value(m, 3.99); }, true, 3, 3.99f},
    {"float_0_4", [](mrb_state *m) { return mrb_float_value(m, 0.4); }, true, 0, 0.4f},
    {"float_minus_0_4", [](mrb_state *m) { return mrb_float_value(m, -0.4); }, true, 0, -0.4f},
    {"float_1e20", [](mrb_state *m) { return mrb_float_value(m, 1e20); }, true, INT32_MAX, 1e20f},
    {"float_minus_1e20", [](mrb_state *m) { return mrb_float_value(m, -1e20); }, true, INT32_MIN,
     -1e20f},
    {"float_just_below_2_pow_31", [](mrb_state *m) { return mrb_float_value(m, 2147483647.75); },
     true, INT32_MAX, 2147483648.0f},
    {"float_2_pow_31", [](mrb_state *m) { return mrb_float_value(m, 2147483648.0); }, true,
     INT32_MAX, 2147483648.0f},
    {"float_just_above_int32_min", [](mrb_state *m) { return mrb_float_value(m, -2147483648.75); },
     true, INT32_MIN, -2147483648.0f},
    {"float_infinity", [](mrb_state *m) { return mrb_float_value(m, INFINITY); }, true, INT32_MAX,
     NAN},
    {"float_minus_infinity", [](mrb_state *m) { return mrb_float_value(m, -INFINITY); }, true,
     INT32_MIN, NAN},
    {"float_nan", [](mrb_state *m) { return mrb_float_value(m, NAN); }, true, 0, NAN},
    {"float_1e300_overflows_single", [](mrb_state *m) { return mrb_float_value(m, 1e300); }, true,
     INT32_MAX, NAN},
    {"ruby_0_1_plus_0_2", [](mrb_state *m) { return mrb_load_string(m, "0.1 + 0.2"); }, true, 0,
     0.3f},
    {"ruby_integer_expression", [](mrb_state *m) { return mrb_load_string(m, "-(6 * 7)"); }, true,
     -42, -42.0f},
    {"nil", [](mrb_state *) { return mrb_nil_value(); }, false, 0, 0},
    {"true", [](mrb_state *) { return mrb_true_value(); }, false, 0, 0},
    {"false", [](mrb_state *) { return mrb_false_value(); }, false, 0, 0},
    {"symbol", [](mrb_state *m) { return mrb_symbol_value(mrb_intern_lit(m, "sym")); }, false, 0,
     0},
    {"numeric_string", [](mrb_state *m) { return mrb_str_new_lit(m, "80"); }, false, 0, 0},
    {"array", [](mrb_state *m) { return mrb_ary_new(m); }, false, 0, 0},
    {"hash", [](mrb_state *m) { return mrb_hash_new(m); }, false, 0, 0},
    {"object", [](mrb_state *m) { return mrb_obj_new(m, m->object_class, 0, nullptr); }, false, 0,
     0},
};

// Names each case in test listings (and so in the test runner's names).
void PrintTo(const number_case &c, std::ostream *os)
{
    *os << c.name;
}

// Gives every test a fresh mruby interpreter on top of the stream pool, so globals and pending
// exceptions never carry from one test into the next.
class Interpreter : public StreamPool
{
  protected:
    void SetUp() override
    {
        // The pool is set up before the interpreter and torn down after it, so the interpreter's
        // lifetime nests inside the pool's.
        StreamPool::SetUp();
        mrb = mrb_open();
        // A failed assertion returns from SetUp with mrb still null, which is why TearDown checks
        // it before closing.
        ASSERT_NE(mrb, nullptr);
    }
    void TearDown() override
    {
        if (mrb) {
            mrb_close(mrb);
        }
        StreamPool::TearDown();
    }
    mrb_state *mrb = nullptr;
};

// Runs the coercion test once for each row of g_numbers, each time with a fresh interpreter.
class Coercion : public Interpreter, public testing::WithParamInterface<number_case>
{
};

// A non-finite Float (or one beyond single precision) takes the default.
float wanted_float(const number_case &c, float fallback)
{
    // Example: float_infinity carries the NAN marker, so the plain packer must give 0.0f and the
    // or-default packer 2.5f; "nil" does not coerce, which gives the same two results.
    return c.coerces && !isnan(c.as_float) ? c.as_float : fallback;
}

// Packs one value four ways into the same stream, then reads the four fields back in the order
// they were packed.
TEST_P(Coercion, PacksTheCoercedValueOrTheDefault)
{
    const number_case &c = GetParam();
    mrb_value v = c.build(mrb);
    // An exception while building (for example from mrb_load_string) would leave v meaningless, so
    // the test stops before packing it.
    ASSERT_FALSE(mrb->exc);
    threadstream *s = threadstream_allocate();
    ASSERT_TRUE(threadstream_pack_ruby_int(s, v));
    ASSERT_TRUE(threadstream_pack_ruby_int_or_default(s, v, k_int_default));
    ASSERT_TRUE(threadstream_pack_ruby_float(s, v));
    ASSERT_TRUE(threadstream_pack_ruby_float_or_default(s, v, k_float_default));
    // Four fields of 4 bytes each, whether the value coerced or took a default.
    EXPECT_EQ(s->length, 16u);

    // A non-number packs 0 here but 77 in the next field, which is how the two int packers differ.
    EXPECT_EQ(threadstream_unpack_int(s), c.coerces ? c.as_int : 0);
    EXPECT_EQ(threadstream_unpack_int(s), c.coerces ? c.as_int : k_int_default);
    // The comparison is exact, and NaN never equals itself, so the NAN marker is turned into a
    // fallback rather than being expected.
    EXPECT_EQ(threadstream_unpack_float(s), wanted_float(c, 0.0f));
    EXPECT_EQ(threadstream_unpack_float(s), wanted_float(c, k_float_default));
    // Reading exactly the four packed fields must not run past the end, so the stream's error
    // stays 0.
    EXPECT_EQ(s->error, 0);
    threadstream_free(s);
}

// One test per row, each named by PrintTo after the row's name.
INSTANTIATE_TEST_SUITE_P(Values, Coercion, testing::ValuesIn(g_numbers));

// A String row: the value, the default given to the or-default packer, and the bytes each of the
// two packers must produce.
struct string_case {
    const char *name;
    mrb_value (*build)(mrb_state *);
    // May be null, as in nil_without_default, and then the or-default packer must also pack the
    // absent marker.
    const char *default_text;
    // What each operation must pack: null for the absent marker.
    const char *plain;
    // A byte count rather than a character count: "h\xc3\xa9llo" is five characters but 6 bytes.
    uint32_t plain_n;
    const char *with_default;
    uint32_t with_default_n;
};

// In these rows only Strings pack their bytes, embedded NULs included, and an empty String packs
// empty text rather than the absent marker; nil, a Symbol, an Integer and false pack absent from
// the plain packer and the default from the other, where a default of "" packs empty text.
// long_string's 1500 bytes are generated, so its pointers are null.
const string_case g_strings[] = {
    {"embedded_nuls", [](mrb_state *m) { return mrb_str_new(m, "a\0b\0", 4); }, "dflt", "a\0b\0", 4,
     "a\0b\0", 4},
    {"utf8_counts_bytes", [](mrb_state *m) { return mrb_str_new_cstr(m, "h\xc3\xa9llo"); }, "dflt",
     "h\xc3\xa9llo", 6, "h\xc3\xa9llo", 6},
    {"empty_string_is_not_absent", [](mrb_state *m) { return mrb_str_new_lit(m, ""); }, "dflt", "",
     0, "", 0},
    {"long_string", [](mrb_state *m) { return mrb_load_string(m, "'0123456789' * 150"); }, "dflt",
     nullptr, 1500, nullptr, 1500},
    {"nil", [](mrb_state *) { return mrb_nil_value(); }, "pixel", nullptr, 0, "pixel", 5},
    {"nil_without_default", [](mrb_state *) { return mrb_nil_value(); }, nullptr, nullptr, 0,
     nullptr, 0},
    {"symbol", [](mrb_state *m) { return mrb_symbol_value(mrb_intern_lit(m, "sprites")); }, "pixel",
     nullptr, 0, "pixel", 5},
    {"integer", [](mrb_state *) { return mrb_fixnum_value(12); }, "pixel", nullptr, 0, "pixel", 5},
    {"false", [](mrb_state *) { return mrb_false_value(); }, "", nullptr, 0, "", 0},
};

// Names each case in test listings (and so in the test runner's names).
void PrintTo(const string_case &c, std::ostream *os)
{
    *os << c.name;
}

class StringPacking : public Interpreter, public testing::WithParamInterface<string_case>
{
};

// Unpacks one text and checks it; n starts at 99 so that an expected length of 0 proves unpack
// really wrote it.
void expect_text(threadstream *s, const char *want, uint32_t want_n, bool long_pattern)
{
    uint32_t n = 99;
    const char *p = threadstream_unpack_string(s, &n);
    EXPECT_EQ(s->error, 0);
    // A null want means the absent marker: a null pointer with length 0, which differs from an
    // empty text's non-null pointer.
    if (!want && !long_pattern) {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(n, 0u);
        return;
    }
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(n, want_n);
    // The long text is '0'..'9' repeated: byte i must be '0' + i % 10, so byte 1499 is '9'.
    if (long_pattern) {
        for (uint32_t i = 0; i < n; i++) {
            ASSERT_EQ(p[i], '0' + static_cast<char>(i % 10)) << i;
        }
    } else {
        EXPECT_EQ(memcmp(p, want, n), 0);
    }
    // One past the counted bytes there is a NUL terminator, even for texts that hold NULs
    // themselves.
    EXPECT_EQ(p[n], 0);
}

TEST_P(StringPacking, PacksBytesAbsentOrDefault)
{
    const string_case &c = GetParam();
    // long_string is the only row whose expected bytes are generated rather than stored, and it is
    // found by its name.
    bool long_pattern = !strcmp(c.name, "long_string");
    mrb_value v = c.build(mrb);
    ASSERT_FALSE(mrb->exc);
    threadstream *s = threadstream_allocate();
    ASSERT_TRUE(threadstream_pack_ruby_string(s, v));
    ASSERT_TRUE(threadstream_pack_ruby_string_or_default(s, v, c.default_text));
    expect_text(s, c.plain, c.plain_n, long_pattern);
    expect_text(s, c.with_default, c.with_default_n, long_pattern);
    // Both packed texts were read, and nothing is left over.
    EXPECT_TRUE(threadstream_eos(s));
    threadstream_free(s);
}

INSTANTIATE_TEST_SUITE_P(Values, StringPacking, testing::ValuesIn(g_strings));

// The packers refuse a null stream and a stream already in error, returning false each time.
TEST_F(Interpreter, RubyPackingIntoNullOrErrorStreamFails)
{
    mrb_value one = mrb_fixnum_value(1);
    mrb_value text = mrb_str_new_lit(mrb, "t");
    EXPECT_FALSE(threadstream_pack_ruby_int(nullptr, one));
    EXPECT_FALSE(threadstream_pack_ruby_float_or_default(nullptr, one, 1.0f));
    EXPECT_FALSE(threadstream_pack_ruby_string(nullptr, text));
    threadstream *s = threadstream_allocate();
    // Setting error by hand puts the stream in its error state before any packing.
    s->error = 1;
    EXPECT_FALSE(threadstream_pack_ruby_int_or_default(s, one, 3));
    EXPECT_FALSE(threadstream_pack_ruby_float(s, one));
    EXPECT_FALSE(threadstream_pack_ruby_string(s, text));
    EXPECT_FALSE(threadstream_pack_ruby_string_or_default(s, mrb_nil_value(), "d"));
    // None of the refused calls wrote a byte.
    EXPECT_EQ(s->length, 0u);
    threadstream_free(s);
}

// Whole numbers the engine hands to scripts (milliseconds, sizes, epoch times)
// are Integers and compare correctly with the operators whatever their size,
// on every build (a boxed Integer past 2^30 or 2^62 once compared wrongly).
TEST_F(Interpreter, LargeWholeNumbersCompareCorrectlyInScripts)
{
    // Values on either side of 2^30, and past 2^31, 2^32 and 2^40, up to INT64_MAX; the smallest
    // is -(2^30) - 1, so v - 1 never overflows.
    const int64_t values[] = {0,
                              -5,
                              (INT64_C(1) << 30) - 1,
                              INT64_C(1) << 30,
                              -(INT64_C(1) << 30) - 1,
                              INT64_C(1797145134),
                              (INT64_C(1) << 31) + 17,
                              (INT64_C(1) << 32) - 1,
                              INT64_C(1) << 40,
                              INT64_MAX};
    // $a and $b hold equal values, and $c holds one less, so every comparison in the script has a
    // known answer.
    for (int64_t v : values) {
        // Two values made apart, as two calls of a native make them.
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$a"), ruby_int64_value(mrb, v));
        // Made by a separate call from $a, so == must compare values, not identity.
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$b"), ruby_int64_value(mrb, v));
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$c"), ruby_int64_value(mrb, v - 1));
        // In order: equal, at most, not different, not less, at least $c written two ways, and an
        // Integer rather than a Float.
        const mrb_value r =
            mrb_load_string(mrb, "[$a == $b, $a <= $b, $a != $b, $a < $b, $a > $c || $a == $c, "
                                 "$c < $a || $c == $a, $a.is_a?(Integer)]");
        // A set exception means the script raised; v names the failing value in the message.
        ASSERT_EQ(mrb->exc, nullptr) << v;
        // Comparing the inspected Array checks all seven results with one string.
        const mrb_value text = mrb_inspect(mrb, r);
        EXPECT_EQ(std::string(RSTRING_PTR(text), RSTRING_LEN(text)),
                  "[true, true, false, false, true, true, true]")
            << v;
    }
}

} // namespace
