// FFI::Misc#parse_json(_file) and #parse_xml(_file): JSON through cJSON and
// XML through expat, turned into Ruby values. Bad input answers nil with one
// warn line naming the method and where the text went wrong.
#include "natives/natives_internal.h"

#include "log/log.h"
#include "util/util.h"

#include <SDL.h>
#include <cjson/cJSON.h>
#include <expat.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

// ---- JSON -------------------------------------------------------------------------

mrb_value json_to_ruby(mrb_state *mrb, const cJSON *node);

mrb_value json_number(mrb_state *mrb, double d)
{
    // Whole numbers the build's immediate Integers hold are Integers; the
    // rest (fractions, 1e300, 2^63, the infinities) are Floats.
    if (isfinite(d) && d == floor(d) && fabs(d) < 9.2e18) {
        return ruby_int64_value(mrb, (int64_t)d);
    }
    return mrb_float_value(mrb, (mrb_float)d);
}

mrb_value json_to_ruby(mrb_state *mrb, const cJSON *node)
{
    switch (node->type & 0xFF) {
    case cJSON_False:
        return mrb_false_value();
    case cJSON_True:
        return mrb_true_value();
    case cJSON_NULL:
        return mrb_nil_value();
    case cJSON_Number:
        return json_number(mrb, node->valuedouble);
    case cJSON_String:
        return mrb_str_new_cstr(mrb, node->valuestring ? node->valuestring : "");
    case cJSON_Array: {
        mrb_value array = mrb_ary_new(mrb);
        const int ai = mrb_gc_arena_save(mrb);
        for (const cJSON *e = node->child; e; e = e->next) {
            mrb_ary_push(mrb, array, json_to_ruby(mrb, e));
            mrb_gc_arena_restore(mrb, ai);
        }
        return array;
    }
    case cJSON_Object: {
        mrb_value hash = mrb_hash_new(mrb);
        const int ai = mrb_gc_arena_save(mrb);
        for (const cJSON *e = node->child; e; e = e->next) {
            // A repeated name keeps its first position and its last value.
            mrb_hash_set(mrb, hash, mrb_str_new_cstr(mrb, e->string ? e->string : ""),
                         json_to_ruby(mrb, e));
            mrb_gc_arena_restore(mrb, ai);
        }
        return hash;
    }
    case cJSON_Invalid:
        log_warn("Engine", "JSON: INVALID TYPE!");
        return mrb_nil_value();
    default:
        log_warn("Engine", "JSON: UNKNOWN TYPE!");
        return mrb_nil_value();
    }
}

struct json_request {
    const cJSON *root;
};

mrb_value json_body(mrb_state *mrb, void *ud)
{
    return json_to_ruby(mrb, ((json_request *)ud)->root);
}

int json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// text holds length bytes followed by a NUL.
mrb_value parse_json_text(mrb_state *mrb, const char *method, const char *text, size_t length)
{
    const char *nul = (const char *)memchr(text, '\0', length);
    if (nul) {
        log_warn("Engine", "%s: invalid JSON at byte %zu (a NUL byte)", method,
                 (size_t)(nul - text));
        return mrb_nil_value();
    }
    const char *end = nullptr;
    // The length counts the terminating NUL, or cJSON rejects every document.
    cJSON *root = cJSON_ParseWithLengthOpts(text, length + 1, &end, 0);
    if (!root) {
        const size_t at = end && end >= text ? (size_t)(end - text) : 0;
        log_warn("Engine", "%s: invalid JSON at byte %zu", method, at);
        return mrb_nil_value();
    }
    // Only white space may follow the value.
    const char *p = end ? end : text + length;
    while (p < text + length && json_space(*p)) {
        p++;
    }
    if (p < text + length) {
        log_warn("Engine", "%s: invalid JSON at byte %zu (text after the value)", method,
                 (size_t)(p - text));
        cJSON_Delete(root);
        return mrb_nil_value();
    }
    json_request r{root};
    mrb_value exc;
    mrb_value result = ruby_protect(mrb, json_body, &r, &exc);
    cJSON_Delete(root);
    if (!mrb_nil_p(exc)) {
        mrb_exc_raise(mrb, exc); // out of memory: the interpreter's own error
    }
    return result;
}

// ---- XML --------------------------------------------------------------------------

// Elements nested deeper than this make the document invalid.
constexpr int k_xml_max_depth = 1024;

struct xml_builder {
    mrb_state *mrb;
    XML_Parser parser;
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

void fail(xml_builder *b, const char *why)
{
    if (!b->failure) {
        b->failure = why;
    }
    XML_StopParser(b->parser, XML_FALSE);
}

int xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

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
    b->text_length = 0;
    if (b->strip) {
        while (start < end && xml_space(*start)) {
            start++;
        }
        while (end > start && xml_space(end[-1])) {
            end--;
        }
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
    if (b->depth > k_xml_max_depth) {
        fail(b, "elements nested too deeply");
        return;
    }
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
    mrb_value element = mrb_hash_new_capa(mrb, 4);
    put(mrb, element, "type", mrb_symbol_value(sym(mrb, "element")));
    put(mrb, element, "name", mrb_str_new_cstr(mrb, name));
    mrb_value children = mrb_ary_new(mrb);
    put(mrb, element, "children", children);
    if (attributes && attributes[0]) {
        mrb_value attrs = mrb_hash_new(mrb);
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

void XMLCALL on_end(void *ud, const XML_Char *)
{
    xml_builder *b = (xml_builder *)ud;
    flush_text(b);
    if (b->depth > 1) {
        b->depth--;
    }
}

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
    mrb_value root = mrb_hash_new_capa(mrb, 3);
    put(mrb, root, "type", mrb_symbol_value(sym(mrb, "element")));
    put(mrb, root, "name", mrb_nil_value());
    mrb_value children = mrb_ary_new(mrb);
    put(mrb, root, "children", children);
    r->root = root;
    b->stack[0] = children;
    b->depth = 1;
    b->arena = mrb_gc_arena_save(mrb);
    // Parsed in pieces, so a parse that is stopped stops soon.
    const size_t piece = 1 << 20;
    size_t at = 0;
    r->ok = 1;
    do {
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
    if (length > (size_t)INT32_MAX) {
        log_warn("Engine", "%s: the document is too large", method);
        return mrb_nil_value();
    }
    XML_Parser parser = XML_ParserCreate("UTF-8");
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
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    xml_request r{&b, text, length, mrb_nil_value(), 0};
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value exc;
    mrb_value root = ruby_protect(mrb, xml_body, &r, &exc);
    if (!mrb_nil_p(exc) || !r.ok) {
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
    // A copy ends in the NUL cJSON's length rule counts.
    const size_t n = (size_t)RSTRING_LEN(text);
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
    mrb_get_args(mrb, "S|b", &text, &strip);
    return parse_xml_text(mrb, "parse_xml", RSTRING_PTR(text), (size_t)RSTRING_LEN(text), strip);
}

mrb_value ffi_misc_m_parse_xml_file(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "z|b", &path, &strip);
    size_t n = 0;
    char *data = loadfile(path, &n);
    if (!data) {
        log_warn("Engine", "parse_xml_file: can't read %s", path);
        return mrb_nil_value();
    }
    mrb_value result = parse_xml_text(mrb, "parse_xml_file", data, n, strip);
    SDL_free(data);
    return result;
}

const ruby_method ffi_parse_methods[] = {
    {"parse_json", ffi_misc_m_parse_json, MRB_ARGS_REQ(1)},
    {"parse_json_file", ffi_misc_m_parse_json_file, MRB_ARGS_REQ(1)},
    {"parse_xml", ffi_misc_m_parse_xml, MRB_ARGS_ARG(1, 1)},
    {"parse_xml_file", ffi_misc_m_parse_xml_file, MRB_ARGS_ARG(1, 1)},
};

} // namespace

void ffi_parse_define(mrb_state *mrb, struct RClass *misc)
{
    ruby_define_methods(mrb, misc, ffi_parse_methods, SDL_arraysize(ffi_parse_methods), 0);
}
