// Zel::Codegen.eval_hash reads literal text and refuses everything else
// before anything runs; Zel::Codegen.float_literal writes Floats that read
// back exactly.
#include "natives_fixture.h"

#include <math.h>
#include <mruby/variable.h>
#include <string.h>

#include "natives/eval_hash.h"

namespace
{

using EvalHashTest = NativesTest;

// The node numbers the reader relies on are the linked parser's: a sample of
// each parses to the number in the reader's table.
TEST_F(EvalHashTest, NodeNumbersAreTheLinkedParsers)
{
    // A Ruby text and the parser node name its refusal must report.
    const struct {
        const char *text;
        const char *name;
    } samples[] = {
        {"1 + 2", "NODE_CALL"},
        {"x", "NODE_FCALL"},
        {"$a = 1", "NODE_ASGN"},
        {"$a", "NODE_GVAR"},
        {"A", "NODE_CONST"},
        {"1..2", "NODE_DOT2"},
        {"1...2", "NODE_DOT3"},
        {"\"#{1}\"", "NODE_DSTR"},
        {"`ls`", "NODE_XSTR"},
        {"def f; end", "NODE_DEF"},
        {"self", "NODE_SELF"},
        {":\"a#{1}\"", "NODE_DSYM"},
        {"%w[a]", "NODE_WORDS"},
        {"/a/", "NODE_REGX"},
        {"{**h}", "NODE_KW_REST_ARGS"},
        {"[*a]", "NODE_SPLAT"},
        {"A::B", "NODE_COLON2"},
        {"@a", "NODE_IVAR"},
        {"<<~E\nx\nE\n", "NODE_HEREDOC"},
        {"if 1 then 2 end", "NODE_IF"},
        {"--1", "NODE_NEGATE"},
        {"->{}", "NODE_LAMBDA"},
    };
    for (const auto &s : samples) {
        mrb_value text = mrb_str_new_cstr(mrb, s.text);
        // The text goes in through $text, so no sample needs quoting inside the Ruby source.
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), text);
        // The fixture's inspect yields "<raised Class: message>" when the call raises.
        std::string got = inspect("Zel::Codegen.eval_hash($text)");
        // The message is fixed only up to the node name and " ("; whatever follows is not
        // compared.
        std::string want =
            std::string("<raised RuntimeError: * EXCEPTION: ~Zel::Codegen.eval_hash~ "
                        "failed.\nEncountered disallowed node of type: ") +
            s.name + " (";
        // rfind at position 0 checks that the refusal text starts with the expected prefix.
        EXPECT_EQ(got.rfind(want, 0), 0u) << s.text << " gave " << got;
        // NODE_UNKNOWN would mean the reader's table has no name for the number the linked parser
        // produced.
        EXPECT_EQ(got.find("NODE_UNKNOWN"), std::string::npos) << s.text;
    }
    // The accepted literals are the numbers in the header.
    EXPECT_EQ(
        inspect("Zel::Codegen.eval_hash('[{1 => 2.5}, :s, \"t\", nil, true, false, -1, (2)]')"),
        "[{1=>2.5}, :s, \"t\", nil, true, false, -1, 2]");
}

TEST_F(EvalHashTest, LiteralsComeBackAsWritten)
{
    // Input text and the inspect text of the value read. Blank text reads as nil, and a repeated
    // key keeps its last value: {a: 1, a: 2} gives {:a=>2}.
    const struct {
        const char *text;
        const char *value;
    } cases[] = {
        {"", "nil"},
        {"  \n", "nil"},
        {"{a: -1}", "{:a=>-1}"},
        {"{:a=>1, :b=>[1, 2.5, :c, \"d\", nil, true]}",
         "{:a=>1, :b=>[1, 2.5, :c, \"d\", nil, true]}"},
        {"{\"k\" => {1 => [[], {}]}, nil => false}", "{\"k\"=>{1=>[[], {}]}, nil=>false}"},
        {"[0x1f, 0b101, 0o17, 1_000, -0x10]", "[31, 5, 15, 1000, -16]"},
        {"[1.5e3, -2.25, 1e-300, 10_0.5]", "[1500.0, -2.25, 1.0e-300, 100.5]"},
        {"{:\"odd-name\"=>:\"x y\", \"b\": 2}", "{:\"odd-name\"=>:\"x y\", :b=>2}"},
        {"[\"q\\\"uote\", \"\\#{x}\", \"a\\nb\", \"\\xc3\\xa9\"]",
         "[\"q\\\"uote\", \"\\#{x}\", \"a\\nb\", \"\\xc3\\xa9\"]"},
        {"{a: 1, a: 2}", "{:a=>2}"},
        {"[:textinput, \",\", nil, 1, 5, 40]", "[:textinput, \",\", nil, 1, 5, 40]"},
    };
    for (const auto &c : cases) {
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new_cstr(mrb, c.text));
        EXPECT_EQ(inspect("Zel::Codegen.eval_hash($text)"), c.value) << c.text;
    }
    // Integers at the edges of the build's range, and one past them.
    const std::string max = std::to_string((long long)MRB_INT_MAX);
    // MRB_INT_MAX and MRB_INT_MIN follow the build, so the edges are computed rather than written
    // out.
    const std::string min = std::to_string((long long)MRB_INT_MIN);
    // The largest and smallest Integers must read back to the same digits.
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash('" + max + "').to_s"), "\"" + max + "\"");
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash('" + min + "').to_s"), "\"" + min + "\"");
    // Appending "0" multiplies each edge by ten, and the 20-digit value is above 2^64, so all
    // three must raise "Integer out of range" naming the text.
    for (const std::string &past : {max + "0", min + "0", std::string("99999999999999999999")}) {
        std::string got = inspect("Zel::Codegen.eval_hash('" + past + "')");
        EXPECT_EQ(got, "<raised RuntimeError: * EXCEPTION: ~Zel::Codegen.eval_hash~ failed.\n"
                       "Integer out of range: " +
                           past + ">");
    }
    // 1e400 is above the largest double, about 1.8e308, so it raises rather than becoming
    // Infinity.
    EXPECT_EQ(
        inspect("Zel::Codegen.eval_hash('[1e400]')"),
        "<raised RuntimeError: * EXCEPTION: ~Zel::Codegen.eval_hash~ failed.\nFloat out of range: "
        "1e400>");
}

TEST_F(EvalHashTest, RefusalsRunNothing)
{
    // Each text holds at least one node outside the literals: calls, assignments, interpolation,
    // backticks, ranges, splats, or unary minus on a variable. The reader must refuse before
    // anything is evaluated.
    const char *refused[] = {
        "{a: 1 + 2}",
        "{a: File.open('made_by_eval_hash', 'w')}",
        "IO.popen('touch made_by_eval_hash')",
        "`touch made_by_eval_hash`",
        "{a: \"#{$touched = 1}\"}",
        "$touched = 1",
        "$touched = 1; {a: 1}",
        "{a: 1}; $touched = 1",
        "exit",
        "{a: Infinity}",
        "{a: 1..2}",
        "{a: eval('$touched = 1')}",
        "[*$touched]",
        "{**$touched}",
        "{a: -$x}",
    };
    for (const char *text : refused) {
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new_cstr(mrb, text));
        std::string got = inspect("Zel::Codegen.eval_hash($text)");
        EXPECT_EQ(got.rfind("<raised RuntimeError: * EXCEPTION: ~Zel::Codegen.eval_hash~ failed.\n"
                            "Encountered disallowed node of type: NODE_",
                            0),
                  0u)
            << text << " gave " << got;
    }
    // $touched is still nil, so no assignment ran, including those placed before or after a valid
    // Hash.
    EXPECT_EQ(inspect("$touched"), "nil");
    // The file must be absent both from the working directory and under base_dir.
    EXPECT_FALSE(fs::exists("made_by_eval_hash"));
    EXPECT_FALSE(fs::exists(base_dir / "made_by_eval_hash"));
}

TEST_F(EvalHashTest, BrokenAndDeepTextRaisesClearly)
{
    // A syntax error surfaces as "Invalid hash." with the parser's line:column message.
    EXPECT_EQ(
        inspect("Zel::Codegen.eval_hash('{a: 1')"),
        "<raised RuntimeError: * EXCEPTION: Invalid hash.\nline 1:5: syntax error, unexpected "
        "end of file, expecting '}'\n>");
    // Far too deep for the parser, and deeper than the reader takes.
    std::string parser = inspect("Zel::Codegen.eval_hash('[' * 20_000)");
    // 20000 unclosed brackets fail inside the parser itself; only the start of its message is
    // checked.
    EXPECT_EQ(parser.rfind("<raised RuntimeError: * EXCEPTION: Invalid hash.\nline 1:", 0), 0u);
    // 300 balanced levels parse, but they exceed the reader's 256-level cap.
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash('[' * 300 + ']' * 300)"),
              "<raised RuntimeError: * EXCEPTION: ~Zel::Codegen.eval_hash~ failed.\nThe text nests "
              "deeper than 256 levels.>");
    // 200 levels are under the cap; flattening the nested empty Arrays gives [].
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash('[' * 200 + ']' * 200).flatten"), "[]");
    // Many errors stay within the message's bound.
    std::string many = inspect("Zel::Codegen.eval_hash(\"{a: }\\n\" * 500)");
    // 500 syntax errors still produce a message shorter than 3100 characters.
    EXPECT_LT(many.size(), 3100u);
    // A non-String argument raises TypeError; zero or two arguments raise ArgumentError.
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash(5)").rfind("<raised TypeError", 0), 0u);
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash").rfind("<raised ArgumentError", 0), 0u);
    EXPECT_EQ(inspect("Zel::Codegen.eval_hash('1', '2')").rfind("<raised ArgumentError", 0), 0u);
}

TEST_F(EvalHashTest, FloatsReadBackExactly)
{
    // The values include sums with no exact decimal form, 5e-324 as the smallest subnormal, the
    // largest double, and -0.0.
    const double values[] = {
        0.1 + 0.2, 1.0 / 3, 2.0, 1e20, -0.5, 5e-324, 1.7976931348623157e308, 123456789.125, -0.0};
    for (double v : values) {
        char text[40];
        ASSERT_TRUE(eval_hash_float_literal(v, text, sizeof text));
        // The text must hold '.' or 'e' so it reads back as a Float: 2.0 must not come out as "2".
        EXPECT_TRUE(strpbrk(text, ".e")) << text;
        // strtod of the written text must give back exactly the same double.
        EXPECT_EQ(strtod(text, nullptr), v) << text;
        // -0.0 == 0.0 is true, so the sign is checked on its own.
        EXPECT_EQ(signbit(strtod(text, nullptr)), signbit(v)) << text;
    }
    char text[40];
    // Infinity and NaN have no literal form, so the writer returns false.
    EXPECT_FALSE(eval_hash_float_literal(INFINITY, text, sizeof text));
    EXPECT_FALSE(eval_hash_float_literal(NAN, text, sizeof text));
    // From Ruby, 2.0 keeps its ".0" and 1e20 is written with an exponent.
    EXPECT_EQ(inspect("Zel::Codegen.float_literal(2.0)"), "\"2.0\"");
    EXPECT_EQ(inspect("Zel::Codegen.float_literal(1e20)"), "\"1e+20\"");
    // Through the interpreter's Floats: every value comes back equal.
    EXPECT_EQ(
        inspect(
            "r = Random.new(7); (1..2000).all? { f = (r.rand - 0.5) * 10.0 ** (r.rand(80) - 40); "
            "Zel::Codegen.eval_hash(Zel::Codegen.float_literal(f)) == f }"),
        "true");
    // From Ruby, a non-finite Float raises ArgumentError rather than returning false.
    EXPECT_EQ(
        inspect("Zel::Codegen.float_literal(Float::INFINITY)").rfind("<raised ArgumentError", 0),
        0u);
}

} // namespace
