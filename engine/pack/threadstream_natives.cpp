// Coercion of script values into stream items: the packers' own inline rules
// (pack_internal.h), for every other native.
#include "pack/stream_ruby.h"
#include "pack/pack_internal.h"

#include <mruby/string.h>

int32_t threadstream_ruby_to_int(mrb_value value, int32_t fallback)
{
    return pack_int(value, fallback);
}

float threadstream_ruby_to_float(mrb_value value, float fallback)
{
    return pack_float(value, fallback);
}

int threadstream_pack_ruby_int(threadstream *stream, mrb_value value)
{
    return threadstream_pack_int(stream, threadstream_ruby_to_int(value, 0));
}

int threadstream_pack_ruby_int_or_default(threadstream *stream, mrb_value value, int32_t fallback)
{
    return threadstream_pack_int(stream, threadstream_ruby_to_int(value, fallback));
}

int threadstream_pack_ruby_float(threadstream *stream, mrb_value value)
{
    return threadstream_pack_float(stream, threadstream_ruby_to_float(value, 0.0f));
}

int threadstream_pack_ruby_float_or_default(threadstream *stream, mrb_value value, float fallback)
{
    return threadstream_pack_float(stream, threadstream_ruby_to_float(value, fallback));
}

int threadstream_pack_ruby_string(threadstream *stream, mrb_value string)
{
    if (!mrb_string_p(string)) {
        return threadstream_pack_buffer(stream, nullptr, 0);
    }
    return threadstream_pack_buffer(stream, RSTRING_PTR(string),
                                    static_cast<size_t>(RSTRING_LEN(string)));
}

int threadstream_pack_ruby_string_or_default(threadstream *stream, mrb_value string,
                                             const char *default_text)
{
    if (!mrb_string_p(string)) {
        return threadstream_pack_string(stream, default_text);
    }
    return threadstream_pack_buffer(stream, RSTRING_PTR(string),
                                    static_cast<size_t>(RSTRING_LEN(string)));
}
