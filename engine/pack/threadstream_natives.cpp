// Coercion of script values into stream items: the packers' own inline rules
// (pack_internal.h), for every other native.
#include "pack/stream_ruby.h"
#include "pack/pack_internal.h"

#include <mruby/string.h>

#include <cmath>

int32_t threadstream_ruby_to_int(mrb_value value, int32_t fallback)
{
    // The same rule as the packers' pack_int, so natives and records coerce alike.
    return pack_int(value, fallback);
}

uint32_t threadstream_ruby_to_pixel(mrb_value value, uint32_t fallback)
{
    if (mrb_integer_p(value)) {
        // The conversion keeps the low 32 bits: Integer -1 gives 0xFFFFFFFF.
        return (uint32_t)mrb_integer(value);
    }
    if (!mrb_float_p(value)) {
        return fallback;
    }
    const double f = (double)mrb_float(value);
    if (!std::isfinite(f)) {
        return fallback;
    }
    // fmod keeps the sign; the negative remainder wraps like an Integer's low bits.
    const double wrapped = std::fmod(std::trunc(f), 4294967296.0);
    // The value goes through int64 because a negative double cannot convert straight to uint32.
    // -1.0 stays -1 and then becomes 0xFFFFFFFF, the same pixel as Integer -1; 4294967551.0 wraps
    // to 255.
    return (uint32_t)(int64_t)wrapped;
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
    // Unlike string_bytes, the whole String is written, with no PACK_TEXT_MAX cut.
    return threadstream_pack_buffer(stream, RSTRING_PTR(string),
                                    static_cast<size_t>(RSTRING_LEN(string)));
}

int threadstream_pack_ruby_string_or_default(threadstream *stream, mrb_value string,
                                             const char *default_text)
{
    if (!mrb_string_p(string)) {
        // default_text is written through threadstream_pack_string, which turns a null default
        // into the absent marker.
        return threadstream_pack_string(stream, default_text);
    }
    return threadstream_pack_buffer(stream, RSTRING_PTR(string),
                                    static_cast<size_t>(RSTRING_LEN(string)));
}
