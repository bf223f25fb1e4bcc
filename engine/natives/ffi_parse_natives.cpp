// FFI::Misc#parse_json(_file) and #parse_xml(_file): JSON through the reader
// below and XML through expat, turned into Ruby values. Bad input answers nil with one
// warn line naming the method and where the text went wrong.
#include "natives/natives_internal.h"

#include "log/log.h"
#include "util/util.h"

#include <SDL.h>
#include <errno.h>
#include <stdlib.h>
#include <expat.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

// ---- JSON -------------------------------------------------------------------------
// A reader of RFC 8259's grammar, strict: what it refuses, and the values it
// gives, are those of Python's json module. Whole numbers are exact Integers
// within the 64-bit range; strings keep every byte, NUL included.

// Nesting deeper than this makes the document invalid.
constexpr int k_json_max_depth = 1000;

// Cursor over the JSON text. The first json_fail records why and leaves at on the failing byte,
// which parse_json_text reports.
struct json_reader {
    mrb_state *mrb;
    const char *text;
    size_t length;
    size_t at;       // the next byte to read
    const char *why; // what was wrong at `at`, once something was
    // json_value increments this before entering an array or object and decrements it afterwards,
    // so it measures current nesting, not a running total.
    int depth;
};

// Only JSON's four whitespace bytes count; vertical tab and form feed are not space here, unlike
// in xml_space.
int json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int json_digit(char c)
{
    return c >= '0' && c <= '9';
}

void json_skip_space(json_reader *r)
{
    while (r->at < r->length && json_space(r->text[r->at])) {
        r->at++;
    }
}

// Keeps only the first reason, so the callers returning through a nested failure do not overwrite
// it. Always answers 0, so callers can return its result directly.
int json_fail(json_reader *r, const char *why)
{
    if (!r->why) {
        r->why = why;
    }
    return 0;
}

// Checks the remaining length before comparing, so "tru" at the very end of the text fails instead
// of reading past it.
int json_literal(json_reader *r, const char *word)
{
    const size_t n = SDL_strlen(word);
    if (r->length - r->at < n || SDL_memcmp(r->text + r->at, word, n) != 0) {
        return json_fail(r, "not a value");
    }
    r->at += n;
    return 1;
}

// Reads exactly four hex digits of either case, so "00e9" gives 0xE9; any other character answers
// 0 and leaves *out unchanged.
int json_hex4(const char *p, uint32_t *out)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        const char c = p[i];
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= (uint32_t)(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= (uint32_t)(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= (uint32_t)(c - 'A' + 10);
        } else {
            return 0;
        }
    }
    *out = v;
    return 1;
}

// Writes the UTF-8 form of one code point in 1 to 4 bytes: 0xE9 becomes C3 A9, and 0x1F600 becomes
// F0 9F 98 80. Surrogates 0xD800..0xDFFF take the three-byte branch.
size_t json_put_utf8(char *out, uint32_t cp)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// A string from its opening quote: checked in one pass that finds its end,
// then decoded into a String of at most that many bytes (an escape never
// decodes longer than it is written). A lone surrogate is kept as its
// three-byte form, as Python keeps it.
int json_string(json_reader *r, mrb_value *out)
{
    // start is the first byte after the opening quote. The scan moves only end, so on an error at
    // names the byte that broke the rule.
    const size_t start = ++r->at;
    size_t end = start;
    while (end < r->length && r->text[end] != '"') {
        const unsigned char c = (unsigned char)r->text[end];
        // Raw bytes below 0x20, tab and newline included, must be escaped in JSON.
        if (c < 0x20) {
            r->at = end;
            return json_fail(r, "a control character inside a string");
        }
        if (c == '\\') {
            if (end + 1 >= r->length) {
                break;
            }
            const char e = r->text[end + 1];
            if (e == 'u') {
                uint32_t v;
                if (end + 6 > r->length || !json_hex4(r->text + end + 2, &v)) {
                    r->at = end;
                    return json_fail(r, "a \\u escape without four hex digits");
                }
                end += 6;
                continue;
            }
            // strchr also finds the terminating NUL of its set, so a NUL after the backslash is
            // refused by the second test.
            if (!SDL_strchr("\"\\/bfnrt", e) || e == '\0') {
                r->at = end;
                return json_fail(r, "an unknown escape");
            }
            end += 2;
            continue;
        }
        end++;
    }
    if (end >= r->length) {
        r->at = r->length;
        return json_fail(r, "a string without its closing quote");
    }
    mrb_value str = mrb_str_new(r->mrb, nullptr, (mrb_int)(end - start));
    char *dst = RSTRING_PTR(str);
    size_t n = 0;
    for (size_t i = start; i < end;) {
        const char c = r->text[i];
        if (c != '\\') {
            dst[n++] = c;
            i++;
            continue;
        }
        const char e = r->text[i + 1];
        if (e != 'u') {
            static const char from[] = "\"\\/bfnrt";
            static const char to[] = "\"\\/\b\f\n\r\t";
            // The scan accepted only these letters, so the lookup always finds e.
            dst[n++] = to[SDL_strchr(from, e) - from];
            i += 2;
            continue;
        }
        uint32_t cp = 0; // the scan checked the four digits
        json_hex4(r->text + i + 2, &cp);
        i += 6;
        uint32_t low;
        // A high surrogate joins the next escape only when that escape is a low surrogate inside
        // the string: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Otherwise each
        // half is emitted on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= end && r->text[i] == '\\' &&
            r->text[i + 1] == 'u' && json_hex4(r->text + i + 2, &low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        n += json_put_utf8(dst + n, cp);
    }
    // Shrinks the String from the written length to the decoded length.
    mrb_str_resize(r->mrb, str, (mrb_int)n);
    r->at = end + 1;
    *out = str;
    return 1;
}

// A number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?. Without a
// fraction or an exponent it is an Integer, exact in the 64-bit range (a
// Float beyond it); with either, a Float.
int json_number(json_reader *r, mrb_value *out)
{
    const char *p = r->text + r->at;
    const char *end = r->text + r->length;
    const char *q = p;
    if (q < end && *q == '-') {
        q++;
    }
    if (q >= end || !json_digit(*q)) {
        return json_fail(r, "a number without digits");
    }
    // "0" and "-0" pass; "01" and "-01" fail here, with at on the zero.
    if (*q == '0' && q + 1 < end && json_digit(q[1])) {
        r->at = (size_t)(q - r->text);
        return json_fail(r, "a number with a leading zero");
    }
    while (q < end && json_digit(*q)) {
        q++;
    }
    int whole = 1;
    if (q < end && *q == '.') {
        whole = 0;
        q++;
        if (q >= end || !json_digit(*q)) {
            r->at = (size_t)(q - r->text);
            return json_fail(r, "a fraction without digits");
        }
        while (q < end && json_digit(*q)) {
            q++;
        }
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        whole = 0;
        q++;
        if (q < end && (*q == '+' || *q == '-')) {
            q++;
        }
        if (q >= end || !json_digit(*q)) {
            r->at = (size_t)(q - r->text);
            return json_fail(r, "an exponent without digits");
        }
        while (q < end && json_digit(*q)) {
            q++;
        }
    }
    // The text ends in a NUL and the token in a byte no number holds, so the
    // C library reads exactly the token.
    if (whole) {
        errno = 0;
        // The scan has already checked the digits, so only the range matters.
        // "9223372036854775807" becomes an Integer, while "9223372036854775808" sets ERANGE and
        // becomes the Float 9.223372036854776e18.
        const long long v = strtoll(p, nullptr, 10);
        if (errno != ERANGE) {
            *out = mrb_int_value(r->mrb, (mrb_int)v);
            r->at = (size_t)(q - r->text);
            return 1;
        }
    }
    *out = mrb_float_value(r->mrb, (mrb_float)strtod(p, nullptr));
    r->at = (size_t)(q - r->text);
    return 1;
}

int json_value(json_reader *r, mrb_value *out);

// Called with at on '['. The arena is saved after the Array exists, so restoring it after each
// push drops the item's temporaries while the Array stays held, and the item lives on through the
// Array.
int json_array(json_reader *r, mrb_value *out)
{
    r->at++;
    mrb_value array = mrb_ary_new(r->mrb);
    json_skip_space(r);
    if (r->at < r->length && r->text[r->at] == ']') {
        r->at++;
        *out = array;
        return 1;
    }
    const int ai = mrb_gc_arena_save(r->mrb);
    for (;;) {
        mrb_value item;
        if (!json_value(r, &item)) {
            return 0;
        }
        mrb_ary_push(r->mrb, array, item);
        mrb_gc_arena_restore(r->mrb, ai);
        json_skip_space(r);
        if (r->at < r->length && r->text[r->at] == ',') {
            r->at++;
            continue;
        }
        if (r->at < r->length && r->text[r->at] == ']') {
            r->at++;
            *out = array;
            return 1;
        }
        // Also reached at the end of the text: "[1" fails with at equal to the length.
        return json_fail(r, "an array without , or ]");
    }
}

// A repeated name keeps its first position and its last value.
int json_object(json_reader *r, mrb_value *out)
{
    r->at++;
    mrb_value hash = mrb_hash_new(r->mrb);
    json_skip_space(r);
    if (r->at < r->length && r->text[r->at] == '}') {
        r->at++;
        *out = hash;
        return 1;
    }
    const int ai = mrb_gc_arena_save(r->mrb);
    for (;;) {
        json_skip_space(r);
        // "{,}" and "{1:2}" fail here, and so does the trailing comma in {"a":1,}.
        if (r->at >= r->length || r->text[r->at] != '"') {
            return json_fail(r, "an object name that is not a string");
        }
        mrb_value name;
        if (!json_string(r, &name)) {
            return 0;
        }
        json_skip_space(r);
        if (r->at >= r->length || r->text[r->at] != ':') {
            return json_fail(r, "an object name without :");
        }
        r->at++;
        mrb_value item;
        if (!json_value(r, &item)) {
            return 0;
        }
        mrb_hash_set(r->mrb, hash, name, item);
        mrb_gc_arena_restore(r->mrb, ai);
        json_skip_space(r);
        if (r->at < r->length && r->text[r->at] == ',') {
            r->at++;
            continue;
        }
        if (r->at < r->length && r->text[r->at] == '}') {
            r->at++;
            *out = hash;
            return 1;
        }
        return json_fail(r, "an object without , or }");
    }
}

int json_value(json_reader *r, mrb_value *out)
{
    json_skip_space(r);
    if (r->at >= r->length) {
        return json_fail(r, "no value");
    }
    switch (r->text[r->at]) {
    case '{':
    case '[': {
        // The 1000th level still opens; the 1001st '[' or '{' fails.
        if (++r->depth > k_json_max_depth) {
            return json_fail(r, "more than 1000 levels of nesting");
        }
        const int ok = r->text[r->at] == '{' ? json_object(r, out) : json_array(r, out);
        r->depth--;
        return ok;
    }
    case '"':
        return json_string(r, out);
    // *out is set before the literal is checked; on failure the value goes unused because the
    // parse answers nil.
    case 't':
        *out = mrb_true_value();
        return json_literal(r, "true");
    case 'f':
        *out = mrb_false_value();
        return json_literal(r, "false");
    case 'n':
        *out = mrb_nil_value();
        return json_literal(r, "null");
    default:
        // A leading '+' or '.' does not start a number and falls through to "not a value".
        if (r->text[r->at] == '-' || json_digit(r->text[r->at])) {
            return json_number(r, out);
        }
        return json_fail(r, "not a value");
    }
}

// Runs under ruby_protect. A valid value followed by anything but whitespace is refused, so "1 2"
// fails at byte 2 with "text after the value".
mrb_value json_body(mrb_state *mrb, void *ud)
{
    json_reader *r = (json_reader *)ud;
    mrb_value value = mrb_nil_value();
    if (!json_value(r, &value)) {
        return mrb_nil_value();
    }
    json_skip_space(r);
    if (r->at < r->length) {
        json_fail(r, "text after the value");
        return mrb_nil_value();
    }
    return value;
}

// text holds length bytes followed by a NUL.
mrb_value parse_json_text(mrb_state *mrb, const char *method, const char *text, size_t length)
{
    // A non-null why after the run marks the text as invalid; a nil result alone cannot, since
    // "null" also parses to nil.
    json_reader r{mrb, text, length, 0, nullptr, 0};
    mrb_value exc;
    mrb_value result = ruby_protect(mrb, json_body, &r, &exc);
    if (!mrb_nil_p(exc)) {
        mrb_exc_raise(mrb, exc); // out of memory: the interpreter's own error
    }
    if (r.why) {
        // at is a 0-based byte offset into the text.
        log_warn("Engine", "%s: invalid JSON at byte %zu (%s)", method, r.at, r.why);
        return mrb_nil_value();
    }
    return result;
}

// ---- XML --------------------------------------------------------------------------

// Elements nested deeper than this make the document invalid.
constexpr int k_xml_max_depth = 1024;

// Builds a tree of Hashes from expat's callbacks. stack[depth - 1] is the children Array that new
// nodes go into; stack[0] belongs to the synthetic root, so depth stays at least 1 while parsing.
// text gathers character data across callbacks until a tag or PI flushes it.
struct xml_builder {
    mrb_state *mrb;
    XML_Parser parser;
    // When nonzero, text nodes are trimmed at both ends and dropped if nothing remains.
    int strip;
    mrb_value *stack; // the children Arrays of the open elements, root first
    int depth, capacity;
    char *text; // character data since the last other token
    size_t text_length, text_capacity;
    const char *failure; // why the document was refused, besides expat's errors
    int arena;
};

mrb_sym sym(mrb_state *mrb, const char *name)
{
    return mrb_intern_cstr(mrb, name);
}

void put(mrb_state *mrb, mrb_value h, const char *key, mrb_value v)
{
    mrb_hash_set(mrb, h, mrb_symbol_value(sym(mrb, key)), v);
}

// Records the first reason and stops expat without allowing a resume, so XML_Parse answers an
// error and xml_body stops feeding pieces.
void fail(xml_builder *b, const char *why)
{
    if (!b->failure) {
        b->failure = why;
    }
    XML_StopParser(b->parser, XML_FALSE);
}

// Also counts vertical tab, form feed and NUL as space, a wider set than JSON's; used only when
// stripping.
int xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

// Nodes go into the innermost open element. Restoring the arena afterwards keeps the node alive,
// because it is now reachable from the root.
void append_child(xml_builder *b, mrb_value node)
{
    mrb_ary_push(b->mrb, b->stack[b->depth - 1], node);
    mrb_gc_arena_restore(b->mrb, b->arena);
}

// The text collected since the last tag, PI or the start, as one node.
void flush_text(xml_builder *b)
{
    if (b->text_length == 0) {
        return;
    }
    const char *start = b->text;
    const char *end = b->text + b->text_length;
    // Reset before trimming; start and end still point into the buffer, which keeps its bytes
    // until mrb_str_new copies them.
    b->text_length = 0;
    if (b->strip) {
        while (start < end && xml_space(*start)) {
            start++;
        }
        while (end > start && xml_space(end[-1])) {
            end--;
        }
        // With stripping on, "  \n " is dropped entirely, and " a b " becomes "a b".
        if (start == end) {
            return;
        }
    }
    mrb_state *mrb = b->mrb;
    mrb_value node = mrb_hash_new_capa(mrb, 2);
    put(mrb, node, "type", mrb_symbol_value(sym(mrb, "content")));
    put(mrb, node, "data", mrb_str_new(mrb, start, (mrb_int)(end - start)));
    append_child(b, node);
}

void XMLCALL on_text(void *ud, const XML_Char *s, int len)
{
    xml_builder *b = (xml_builder *)ud;
    if (len <= 0) {
        return;
    }
    // Grows by doubling from 256, so 300 buffered bytes need 512. If allocation fails, the text
    // gathered so far is kept and the parse is stopped.
    if (b->text_length + (size_t)len > b->text_capacity) {
        size_t capacity = b->text_capacity ? b->text_capacity : 256;
        while (capacity < b->text_length + (size_t)len) {
            capacity *= 2;
        }
        char *grown = (char *)SDL_realloc(b->text, capacity);
        if (!grown) {
            fail(b, "out of memory");
            return;
        }
        b->text = grown;
        b->text_capacity = capacity;
    }
    memcpy(b->text + b->text_length, s, (size_t)len);
    b->text_length += (size_t)len;
}

void XMLCALL on_start(void *ud, const XML_Char *name, const XML_Char **attributes)
{
    xml_builder *b = (xml_builder *)ud;
    flush_text(b);
    // depth counts the root, so 1024 real elements may be open, and the 1025th start fails.
    if (b->depth > k_xml_max_depth) {
        fail(b, "elements nested too deeply");
        return;
    }
    // Doubles from 64 entries, so capacity exceeds depth after this and the push below stays in
    // bounds.
    if (b->depth == b->capacity) {
        const int capacity = b->capacity * 2;
        void *grown = SDL_realloc(b->stack, (size_t)capacity * sizeof(mrb_value));
        if (!grown) {
            fail(b, "out of memory");
            return;
        }
        b->stack = (mrb_value *)grown;
        b->capacity = capacity;
    }
    mrb_state *mrb = b->mrb;
    // An element is a Hash with type :element, name and children, plus an attributes Hash of
    // name-to-value Strings when expat passes any.
    mrb_value element = mrb_hash_new_capa(mrb, 4);
    put(mrb, element, "type", mrb_symbol_value(sym(mrb, "element")));
    put(mrb, element, "name", mrb_str_new_cstr(mrb, name));
    mrb_value children = mrb_ary_new(mrb);
    put(mrb, element, "children", children);
    if (attributes && attributes[0]) {
        mrb_value attrs = mrb_hash_new(mrb);
        // expat passes attributes as a NULL-terminated list of name, value pairs.
        for (int i = 0; attributes[i]; i += 2) {
            mrb_hash_set(mrb, attrs, mrb_str_new_cstr(mrb, attributes[i]),
                         mrb_str_new_cstr(mrb, attributes[i + 1]));
        }
        put(mrb, element, "attributes", attrs);
    }
    mrb_ary_push(mrb, b->stack[b->depth - 1], element);
    // The children Array is reachable from the element, which is reachable
    // from the root, so the arena need not keep it.
    b->stack[b->depth++] = children;
    mrb_gc_arena_restore(mrb, b->arena);
}

// Pops one level; the guard keeps the root's children on the stack.
void XMLCALL on_end(void *ud, const XML_Char *)
{
    xml_builder *b = (xml_builder *)ud;
    flush_text(b);
    if (b->depth > 1) {
        b->depth--;
    }
}

// A processing instruction becomes a node with type :pi, its target as name, and its data, or ""
// when expat gives none.
void XMLCALL on_pi(void *ud, const XML_Char *target, const XML_Char *data)
{
    xml_builder *b = (xml_builder *)ud;
    flush_text(b);
    mrb_state *mrb = b->mrb;
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    put(mrb, node, "type", mrb_symbol_value(sym(mrb, "pi")));
    put(mrb, node, "name", mrb_str_new_cstr(mrb, target));
    put(mrb, node, "data", mrb_str_new_cstr(mrb, data ? data : ""));
    append_child(b, node);
}

// Any entity declaration refuses the document: no DTD entities are expanded.
void XMLCALL on_entity_decl(void *ud, const XML_Char *, int, const XML_Char *, int,
                            const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
{
    fail((xml_builder *)ud, "entity declarations are not accepted");
}

// Passed to xml_body through ruby_protect; root and ok are written there and read by
// parse_xml_text after it returns or raises.
struct xml_request {
    xml_builder *b;
    const char *text;
    size_t length;
    mrb_value root;
    int ok;
};

mrb_value xml_body(mrb_state *mrb, void *ud)
{
    xml_request *r = (xml_request *)ud;
    xml_builder *b = r->b;
    // The synthetic root has a nil name and holds the document element and any top-level
    // processing instructions as its children.
    mrb_value root = mrb_hash_new_capa(mrb, 3);
    put(mrb, root, "type", mrb_symbol_value(sym(mrb, "element")));
    put(mrb, root, "name", mrb_nil_value());
    mrb_value children = mrb_ary_new(mrb);
    put(mrb, root, "children", children);
    r->root = root;
    b->stack[0] = children;
    b->depth = 1;
    // Saved once the root exists, so each restore in the callbacks keeps the root and drops only
    // per-node temporaries.
    b->arena = mrb_gc_arena_save(mrb);
    // Parsed in pieces, so a parse that is stopped stops soon.
    const size_t piece = 1 << 20;
    size_t at = 0;
    r->ok = 1;
    do {
        // A 2.5 MiB text goes in as 1 MiB, 1 MiB and 0.5 MiB, with the last flagged final. An
        // empty text still makes one final call with 0 bytes, so expat reports the missing root.
        const size_t n = r->length - at < piece ? r->length - at : piece;
        const int last = at + n >= r->length;
        if (XML_Parse(b->parser, r->text + at, (int)n, last) != XML_STATUS_OK || b->failure) {
            r->ok = 0;
            break;
        }
        at += n;
    } while (at < r->length);
    return root;
}

mrb_value parse_xml_text(mrb_state *mrb, const char *method, const char *text, size_t length,
                         int strip)
{
    // Longer documents are refused up front with a warning.
    if (length > (size_t)INT32_MAX) {
        log_warn("Engine", "%s: the document is too large", method);
        return mrb_nil_value();
    }
    XML_Parser parser = XML_ParserCreate("UTF-8");
    // Starts with room for 64 open levels; on_start doubles it as needed.
    mrb_value *stack = (mrb_value *)SDL_malloc(64 * sizeof(mrb_value));
    if (!parser || !stack) {
        if (parser) {
            XML_ParserFree(parser);
        }
        SDL_free(stack);
        log_warn("Engine", "%s: out of memory", method);
        return mrb_nil_value();
    }
    xml_builder b = {mrb, parser, strip, stack, 0, 64, nullptr, 0, 0, nullptr, 0};
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetProcessingInstructionHandler(parser, on_pi);
    XML_SetEntityDeclHandler(parser, on_entity_decl);
    // Parameter entities and external DTD subsets are never parsed. Together with the entity
    // declaration handler, this keeps DTD entities out of the tree.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    xml_request r{&b, text, length, mrb_nil_value(), 0};
    // Saved before the tree is built and restored after cleanup, so the arena returns to its level
    // at entry.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value exc;
    mrb_value root = ruby_protect(mrb, xml_body, &r, &exc);
    if (!mrb_nil_p(exc) || !r.ok) {
        // The builder's own failure is reported in place of expat's error. A Ruby exception logs
        // nothing and is raised again after cleanup.
        if (b.failure) {
            log_warn("Engine", "%s: invalid XML at line %lu, column %lu: %s", method,
                     (unsigned long)XML_GetCurrentLineNumber(parser),
                     (unsigned long)XML_GetCurrentColumnNumber(parser), b.failure);
        } else if (mrb_nil_p(exc)) {
            log_warn("Engine", "%s: invalid XML at line %lu, column %lu: %s", method,
                     (unsigned long)XML_GetCurrentLineNumber(parser),
                     (unsigned long)XML_GetCurrentColumnNumber(parser),
                     XML_ErrorString(XML_GetErrorCode(parser)));
        }
        root = mrb_nil_value();
    }
    XML_ParserFree(parser);
    SDL_free(b.stack); // grown by on_start: the first block may be gone
    SDL_free(b.text);
    mrb_gc_arena_restore(mrb, ai);
    if (!mrb_nil_p(exc)) {
        mrb_exc_raise(mrb, exc);
    }
    return root;
}

// ---- The natives --------------------------------------------------------------------

mrb_value ffi_misc_m_parse_json(mrb_state *mrb, mrb_value self)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    // A copy ends in a NUL, where the reader's numbers stop.
    const size_t n = (size_t)RSTRING_LEN(text);
    // On allocation failure this answers nil without a warning.
    char *copy = (char *)SDL_malloc(n + 1);
    if (!copy) {
        return mrb_nil_value();
    }
    memcpy(copy, RSTRING_PTR(text), n);
    copy[n] = '\0';
    mrb_value result = parse_json_text(mrb, "parse_json", copy, n);
    SDL_free(copy);
    return result;
}

mrb_value ffi_misc_m_parse_json_file(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    size_t n = 0;
    char *data = loadfile(path, &n); // NUL-terminated
    // An unreadable file answers nil with a warning naming the path, the same result as invalid
    // JSON.
    if (!data) {
        log_warn("Engine", "parse_json_file: can't read %s", path);
        return mrb_nil_value();
    }
    mrb_value result = parse_json_text(mrb, "parse_json_file", data, n);
    SDL_free(data);
    return result;
}

mrb_value ffi_misc_m_parse_xml(mrb_state *mrb, mrb_value self)
{
    mrb_value text;
    mrb_bool strip = FALSE;
    // strip is false unless the second argument is given. No copy is made, because expat reads the
    // bytes by length and needs no NUL.
    mrb_get_args(mrb, "S|b", &text, &strip);
    return parse_xml_text(mrb, "parse_xml", RSTRING_PTR(text), (size_t)RSTRING_LEN(text), strip);
}

mrb_value ffi_misc_m_parse_xml_file(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "z|b", &path, &strip);
    size_t n = 0;
    // Only the n bytes loadfile reports are parsed.
    char *data = loadfile(path, &n);
    if (!data) {
        log_warn("Engine", "parse_xml_file: can't read %s", path);
        return mrb_nil_value();
    }
    mrb_value result = parse_xml_text(mrb, "parse_xml_file", data, n, strip);
    SDL_free(data);
    return result;
}

// MRB_ARGS_ARG(1, 1) takes the text or path plus an optional strip flag.
const ruby_method ffi_parse_methods[] = {
    {"parse_json", ffi_misc_m_parse_json, MRB_ARGS_REQ(1)},
    {"parse_json_file", ffi_misc_m_parse_json_file, MRB_ARGS_REQ(1)},
    {"parse_xml", ffi_misc_m_parse_xml, MRB_ARGS_ARG(1, 1)},
    {"parse_xml_file", ffi_misc_m_parse_xml_file, MRB_ARGS_ARG(1, 1)},
};

} // namespace

// ffi_misc_define calls this, so these methods live on FFI::Misc.
void ffi_parse_define(mrb_state *mrb, struct RClass *misc)
{
    ruby_define_methods(mrb, misc, ffi_parse_methods, SDL_arraysize(ffi_parse_methods), 0);
}
