// The smaller natives: Zlib, identifiers, the locale, FFI::CPtr, MRB, Array#value,
// load_image and mount, and the confinement of every writing native.
#include <stdlib.h>

#include "natives_fixture.h"

namespace
{

using MoreNativesTest = NativesTest;

TEST_F(MoreNativesTest, ZlibRoundTripsAndRefusesBadData)
{
    // The inputs run from empty to one byte, to 1 MiB of bytes built by a formula, to 10 MiB of
    // zeros. Each is built in Ruby, so the large ones never appear in the C++ source.
    const char *inputs[] = {"''", "'x'",
                            "Array.new(1 << 20) { |i| ((i * 31 + i / 7) % 256).chr }.join",
                            "\"\\0\" * (10 << 20)"};
    for (const char *input : inputs) {
        // All three checks come back in one array, so a single inspect compares them. The last
        // check bounds deflate's output at fewer than 64 bytes over the input, even for input that
        // compresses poorly.
        const std::string code =
            std::string("s = ") + input +
            "; z = Zlib.deflate(s); [Zlib.inflate(z) == s, "
            "Zlib.uncompress(Zlib.compress(s)) == s, z.bytesize < s.bytesize + 64]";
        EXPECT_EQ(inspect(code), "[true, true, true]") << input;
    }
    // Zeros shrink about a thousandfold.
    EXPECT_EQ(inspect("Zlib.deflate(\"\\0\" * (10 << 20)).bytesize < 20_000"), "true");
    // Earlier output is discarded here, so the log holds only what the refusal cases below
    // produce.
    drain_log();
    const char *bad[] = {"Zlib.inflate('')",
                         "Zlib.inflate('not zlib data')",
                         "Zlib.inflate(Zlib.deflate('hello world')[0, 6])",
                         "Zlib.inflate(5)",
                         "Zlib.deflate(5)",
                         "Zlib.inflate(nil)"};
    // Bad input gives nil, not an exception. This covers empty data, bytes that are not zlib data,
    // a stream cut to its first 6 bytes, and non-String arguments such as 5 and nil, for deflate
    // as well as inflate.
    for (const char *call : bad) {
        EXPECT_EQ(inspect(call), "nil") << call;
    }
    // A wrong number of arguments does raise ArgumentError, unlike a wrong type. rfind(prefix, 0)
    // == 0 is a test for a prefix.
    EXPECT_EQ(inspect("Zlib.deflate").rfind("<raised ArgumentError", 0), 0u);
    EXPECT_EQ(inspect("Zlib.inflate('a', 'b')").rfind("<raised ArgumentError", 0), 0u);
    // 100 MB of zeros inflate past the 64 MiB cap: nil and a warning, and the
    // next call works.
    drain_log();
    // 100 << 20 is 104,857,600 bytes, against a cap of 64 << 20 = 67,108,864 bytes.
    EXPECT_EQ(inspect("Zlib.inflate(Zlib.deflate(\"\\0\" * (100 << 20)))"), "nil");
    const std::vector<std::string> lines = drain_log();
    // The ASSERT stops the test before lines[0] is read when the count is wrong.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "3 [Engine] Zlib.inflate: the data inflates to more than 64 MiB");
    // A small round trip right after the refusal shows that the failed call leaves nothing behind.
    EXPECT_EQ(inspect("Zlib.inflate(Zlib.deflate('again'))"), "\"again\"");
}

TEST_F(MoreNativesTest, CodegenDumpRefusesSyntaxErrorsQuietly)
{
    drain_log();
    EXPECT_EQ(inspect("Zel::Codegen.dump('def broken(')"), "nil");
    // A null exc shows that the syntax error came back as nil and a log line, with no Ruby
    // exception left pending.
    EXPECT_EQ(mrb->exc, nullptr);
    const std::vector<std::string> lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind("3 [Engine] Zel::Codegen.dump: the source has syntax errors:\nline 1:", 0),
        0u)
        << lines[0];
    // A non-String source raises TypeError, unlike a source with syntax errors.
    EXPECT_EQ(inspect("Zel::Codegen.dump(5)").rfind("<raised TypeError", 0), 0u);
    EXPECT_EQ(inspect("FFI::Compiler.new.dump_codegen('def broken(')"), "nil");
    const std::vector<std::string> warned = drain_log();
    // The deprecated method logs two lines. The deprecation notice comes first, and the second
    // line is not checked.
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0], "3 [Engine] * WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use "
                         "~Zel::Codegen.dump~ instead.");
}

TEST_F(MoreNativesTest, IdentifiersAreRandomVersionFourUuids)
{
    // Index 14 is the first character of the third group (8 + 1 + 4 + 1), which must be '4'. Index
    // 19 is the first character of the fourth group (14 + 4 + 1), which must be one of 8, 9, a or
    // b.
    const std::string code =
        "ids = Array.new(1000) { FFI::Misc.new.create_uuid }; "
        "[ids.uniq.size, ids.all? { |u| u.size == 36 && u.split('-').map(&:size) == [8, 4, 4, 4, "
        "12] "
        "&& u[14] == '4' && '89ab'.include?(u[19]) && u.delete('-').each_char.all? { |c| "
        "'0123456789abcdef'.include?(c) } }]";
    EXPECT_EQ(inspect(code), "[1000, true]");
}

TEST_F(MoreNativesTest, TheLocaleIsALanguageOrNil)
{
    const char *saved_lang = getenv("LANG");
    // The value is copied into a std::string because the setenv calls below may change the memory
    // that getenv pointed to.
    const std::string old = saved_lang ? saved_lang : "";
    unsetenv("LANGUAGE");
    const struct {
        const char *lang;
        const char *want;
    } cases[] = {{"de_DE.UTF-8", "\"de\""}, {"C", "nil"}, {"POSIX", "nil"}};
    // A LANG such as "de_DE.UTF-8" gives only its language part, "de". The C and POSIX locales
    // give nil.
    for (const auto &c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(inspect("FFI::Misc.new.get_locale"), c.want) << c.lang;
    }
    // LANG is put back as it was, or removed if it was not set, so later tests see the same
    // environment.
    if (saved_lang) {
        setenv("LANG", old.c_str(), 1);
    } else {
        unsetenv("LANG");
    }
}

TEST_F(MoreNativesTest, SmallClassesAndMethods)
{
    EXPECT_EQ(inspect("c = FFI::CPtr.new; [c.class, c.is_a?(FFI::CPtr)]"), "[FFI::CPtr, true]");
    // value reads like a bounds-checked index. 0 gives the first element and -1 the last. Index 3
    // on three elements and -2 on one element are both out of range, so they give nil.
    EXPECT_EQ(inspect("[[1, 2, 3].value(0), [1, 2, 3].value(-1), [1, 2, 3].value(3), "
                      "[1].value(-2)]"),
              "[1, 3, nil, nil]");
    EXPECT_EQ(inspect("MRB.equal?(FFI::MRB)"), "true");
    // eval returns nil rather than the value 42. The global shows that the code did run.
    EXPECT_EQ(inspect("MRB.new.eval('$evaluated = 6 * 7')"), "nil");
    EXPECT_EQ(inspect("$evaluated"), "42");
    // An exception raised inside eval reaches the caller with its class and message.
    EXPECT_EQ(inspect("MRB.new.eval('raise \"inner\"')"), "<raised RuntimeError: inner>");
    EXPECT_EQ(inspect("FFI::Misc.new.say('hi')"), "nil");
    EXPECT_EQ(inspect("FFI::Misc.new.android_get_sharedPreferences(1)"), "nil");
    EXPECT_EQ(inspect("FFI::Misc.new.ios_get_standardUserDefaults(1)"), "{}");
    // A native pointer round-trips through a wrapper.
    int target = 5;
    // The wrapper holds the address of a local int, which stays valid until the test ends.
    mrb_value wrapped = ffi_cptr_new(mrb, &target);
    EXPECT_EQ(ffi_cptr_get(wrapped), &target);
    // ffi_cptr_set accepts nullptr on a real wrapper and returns true. It returns false for nil,
    // which is not a wrapper.
    EXPECT_TRUE(ffi_cptr_set(wrapped, nullptr));
    EXPECT_EQ(ffi_cptr_get(wrapped), nullptr);
    EXPECT_FALSE(ffi_cptr_set(mrb_nil_value(), &target));
}

TEST_F(MoreNativesTest, ImagesLoadAsSignedPixelsTheUploadTakesBack)
{
    // A 2x1 PNG: opaque red, then half-transparent blue.
    const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4,
        0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    write_real(game_dir / "two.png", std::string((const char *)png, sizeof(png)));
    // The result is the pixel list, then width 2 and height 1. Each pixel is one signed Integer,
    // so a pixel whose top bit is set reads as negative.
    EXPECT_EQ(inspect("FFI::File.new.load_image('two.png')"), "[[-16776961, -2130771968], 2, 1]");
    EXPECT_EQ(inspect("FFI::File.new.load_image('missing.png')"), "nil");
    EXPECT_EQ(inspect("FFI::File.new.load_image(5)").rfind("<raised TypeError", 0), 0u);
}

TEST_F(MoreNativesTest, MountAddsAHostFolderInFront)
{
    fs::create_directories(root / "extra");
    write_real(root / "extra" / "only_here.txt", "extra");
    write_real(game_dir / "both.txt", "game");
    write_real(root / "extra" / "both.txt", "extra");
    const std::string folder = (root / "extra").string();
    // mount returns nil. The next read then finds a file by the mounted folder's own host path.
    EXPECT_EQ(inspect("FFI::File.new.mount('" + folder + "')"), "nil");
    EXPECT_EQ(inspect("FFI::File.new.read('" + folder + "/only_here.txt')"), "\"extra\"");
    EXPECT_EQ(inspect("FFI::File.new.mount('" + folder + "')"), "nil"); // stays where it is
    // A folder that does not exist also gives nil. The drain below clears any log lines these
    // mounts wrote.
    EXPECT_EQ(inspect("FFI::File.new.mount('" + (root / "nowhere").string() + "')"), "nil");
    drain_log();
}

TEST_F(MoreNativesTest, WritesStayInsideTheirFolders)
{
    const char *methods[] = {"write", "append", "write_root", "append_root"};
    for (const char *m : methods) {
        const std::string call = std::string("FFI::File.new.") + m;
        // The same five paths go through each of the four natives. A leading "..", and "a/../../"
        // where the first ".." cancels "a" and the second climbs out, both give false. An absolute
        // path gives false, an embedded NUL raises ArgumentError, and only the plain name writes
        // and gives true.
        EXPECT_EQ(inspect(call + "('../escaped.txt', 'x')"), "false") << m;
        EXPECT_EQ(inspect(call + "('a/../../escaped.txt', 'x')"), "false") << m;
        EXPECT_EQ(inspect(call + "('/tmp/escaped.txt', 'x')"), "false") << m;
        EXPECT_EQ(inspect(call + "(\"a\\0b.txt\", 'x')").rfind("<raised ArgumentError", 0), 0u)
            << m;
        EXPECT_EQ(inspect(call + "('inside.txt', 'x')"), "true") << m;
    }
    // Nothing may have been created outside the folders, whether above root or in /tmp.
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
}

} // namespace
