// JSON and XML documents into Ruby values through FFI::Misc: exact values of
// valid documents, nil and one warn line for every invalid one, and the files'
// variants agreeing with the texts'.
#include "natives_fixture.h"

namespace
{

using ParseTest = NativesTest;

struct doc_case {
    const char *text; // a Ruby expression for the document
    const char *want; // inspect text of the result
};

TEST_F(ParseTest, JsonValuesAreExact)
{
    const doc_case cases[] = {
        {"'12'", "12"},
        {"'1.5'", "1.5"},
        {"'[1, \"two\", null]'", "[1, \"two\", nil]"},
        {"' ' + 10.chr + '{\"a\": [true, false, {}], \"b\": []}' + 9.chr",
         "{\"a\"=>[true, false, {}], \"b\"=>[]}"},
        {"'\"\\\\u00e9\\\\n\\\\\"\\\\\\\\ \\\\ud83d\\\\ude00\"'",
         "\"\\xc3\\xa9\\n\\\"\\\\ \\xf0\\x9f\\x98\\x80\""},
        // A number with a fraction or an exponent is a Float, as Python reads it.
        {"'[-0, 1e2, 2.5E-1, -3, 1.0, -0.0]'", "[0, 100.0, 0.25, -3, 1.0, -0.0]"},
        // A repeated name keeps its first position and its last value.
        {"'{\"a\": 1, \"b\": 2, \"a\": 3}'", "{\"a\"=>3, \"b\"=>2}"},
        // Whole numbers are exact Integers in the 64-bit range, Floats past it.
        {"'[9007199254740993, 4611686018427387903, -9223372036854775808]'",
         "[9007199254740993, 4611686018427387903, -9223372036854775808]"},
        {"'[9223372036854775808, 1e300, -1e400]'", "[9.22337203685478e+18, 1.0e+300, -Infinity]"},
        // Strings keep every character, NUL included, in names too.
        {"'{\"a\\\\u0000b\": \"c\\\\u0000\"}'", "{\"a\\x00b\"=>\"c\\x00\"}"},
        // A lone surrogate keeps its three-byte form; no crash on what RFC
        // 8259 leaves to the reader.
        {"'[\"\\\\ud800\", \"\\\\udc00x\"]'", "[\"\\xed\\xa0\\x80\", \"\\xed\\xb0\\x80x\"]"},
        {"'[' + '1' * 30 + ', ' + '1' * 400 + ']'", "[1.11111111111111e+29, Infinity]"},
    };
    for (const doc_case &c : cases) {
        EXPECT_EQ(inspect(std::string("FFI::Misc.new.parse_json(") + c.text + ")"), c.want)
            << c.text;
    }
    drain_log();
}

TEST_F(ParseTest, InvalidJsonIsNilWithAWarning)
{
    const char *bad[] = {
        "'{'",
        "'[1]]'",
        "'{\"a\":1}x'",
        "'[1, 2'",
        "'tru'",
        "'nul'",
        "''",
        "'   '",
        "\"123\\0\"",
        "'[' * 1001 + ']' * 1001",
        "'[' * 100_000 + ']' * 100_000",
        // What a strict reader refuses (the n_ cases of JSONTestSuite that a
        // lenient one took): leading zeros, bare dots, raw control characters
        // in strings, white space JSON does not have, bad escapes.
        "'[-01]'",
        "'[01]'",
        "'[2.]'",
        "'[-.123]'",
        "'[.5]'",
        "'[1.e1]'",
        "'[1e]'",
        "'[+1]'",
        "'[0x1]'",
        "'[NaN]'",
        "'[Infinity]'",
        "'[\"a' + 9.chr + '\"]'",
        "'[\"a' + 10.chr + '\"]'",
        "'[\"a' + 0.chr + '\"]'",
        "12.chr + '[1]'",
        "'[\"\\\\uqqqq\"]'",
        "'[\"\\\\u00\"]'",
        "'[\"\\\\a\"]'",
        "'[1,]'",
        "'{\"a\": 1,}'",
        "'[1 2]'",
        "'{a: 1}'",
        "\"['single']\"",
        "'[\"open]'",
    };
    for (const char *text : bad) {
        EXPECT_EQ(inspect(std::string("FFI::Misc.new.parse_json(") + text + ")"), "nil") << text;
        const std::vector<std::string> lines = drain_log();
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].rfind("3 [Engine] parse_json: invalid JSON at byte ", 0), 0u)
            << lines[0];
    }
    // 1000 levels are the most it reads.
    EXPECT_EQ(inspect("d = FFI::Misc.new.parse_json('[' * 1000 + ']' * 1000); n = 1; "
                      "while d[0]; d = d[0]; n += 1; end; n"),
              "1000");
    EXPECT_EQ(inspect("FFI::Misc.new.parse_json(5)").rfind("<raised TypeError", 0), 0u);
}

TEST_F(ParseTest, JsonFilesAgreeWithTheirText)
{
    write_real(game_dir / "level.json", "{\"tiles\": [1, 2.5, \"x\"], \"name\": \"one\"}\n");
    EXPECT_EQ(inspect("FFI::Misc.new.parse_json_file('level.json') == "
                      "FFI::Misc.new.parse_json(FFI::File.new.read('level.json'))"),
              "true");
    EXPECT_EQ(inspect("FFI::Misc.new.parse_json_file('level.json')['tiles']"), "[1, 2.5, \"x\"]");
    EXPECT_EQ(inspect("FFI::Misc.new.parse_json_file('missing.json')"), "nil");
    drain_log();
}

const char k_xml_edge[] = "'<a x=\"1\"> hi <b/></a>'";

TEST_F(ParseTest, XmlTreesStripAndJoinTheirText)
{
    EXPECT_EQ(inspect(std::string("FFI::Misc.new.parse_xml(") + k_xml_edge + ", true)"),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", "
              ":children=>[{:type=>:content, :data=>\"hi\"}, {:type=>:element, :name=>\"b\", "
              ":children=>[]}], :attributes=>{\"x\"=>\"1\"}}]}");
    EXPECT_EQ(inspect(std::string("FFI::Misc.new.parse_xml(") + k_xml_edge +
                      ", false)[:children][0]"
                      "[:children][0][:data]"),
              "\" hi \"");
    const doc_case cases[] = {
        // References decode; text split by CDATA, references and comments is
        // one node; the declaration is no PI, a PI is.
        {"'<?xml version=\"1.0\"?><r>a &amp; b<![CDATA[ <c> ]]>d<!-- note -->e&#x41;</r>'",
         "[{:type=>:content, :data=>\"a & b <c> de"
         "A\"}]"},
        {"'<r><?go now?>\n<x a=\"1\" b=\"2\"/></r>'",
         "[{:type=>:pi, :name=>\"go\", :data=>\"now\"}, {:type=>:element, :name=>\"x\", "
         ":children=>[], :attributes=>{\"a\"=>\"1\", \"b\"=>\"2\"}}]"},
    };
    for (const doc_case &c : cases) {
        EXPECT_EQ(inspect(std::string("FFI::Misc.new.parse_xml(") + c.text +
                          ", true)[:children][0][:children]"),
                  c.want)
            << c.text;
    }
    // 1024 levels are read.
    EXPECT_EQ(inspect("d = FFI::Misc.new.parse_xml('<a>' * 1024 + '</a>' * 1024, true); "
                      "n = 0; while d[:children][0]; d = d[:children][0]; n += 1; end; n"),
              "1024");
    drain_log();
}

TEST_F(ParseTest, InvalidXmlIsNilWithAWarning)
{
    const char *bad[] = {
        "'<a></a>junk'",
        "'<a><b></a></b>'",
        "'<a>&nope;</a>'",
        "'<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>'",
        "'<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>'",
        "'<a>'",
        "''",
        "'<a x=\"1\" x=\"2\"/>'",
        "'<a>' * 1025 + '</a>' * 1025",
        "'<a>' * 100_000 + '</a>' * 100_000",
        "\"<a>\\xff</a>\"",
    };
    for (const char *text : bad) {
        EXPECT_EQ(inspect(std::string("FFI::Misc.new.parse_xml(") + text + ", true)"), "nil")
            << text;
        const std::vector<std::string> lines = drain_log();
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].rfind("3 [Engine] parse_xml: invalid XML at line ", 0), 0u) << lines[0];
    }
    write_real(game_dir / "level.xml", "<level><tile id=\"1\"/></level>");
    EXPECT_EQ(inspect("FFI::Misc.new.parse_xml_file('level.xml', true)[:children][0][:name]"),
              "\"level\"");
    EXPECT_EQ(inspect("FFI::Misc.new.parse_xml(nil, true)").rfind("<raised TypeError", 0), 0u);
}

} // namespace
