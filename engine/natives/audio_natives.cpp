// The reconciliation of args.audio with the sources: after every tick (the
// simulation loop), after the simulations of each engine tick and when a tick
// added entries (the framework, through update_simulation_audio_state), and
// whenever the game calls args.audio.sync!. Each is complete on its own; the
// ones that find nothing changed cost a walk of the entries.
#include "natives/audio_natives.h"
#include "audio/audio.h"
#include "audio/audio_decode.h"

#include "log/log.h"
#include "natives/natives.h"
#include "ruby/ruby_glue.h"

#include <SDL.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

namespace
{

static_assert(sizeof(mrb_value) <= sizeof(((audio_source *)nullptr)->handle),
              "a record's handle holds a value");

struct audio_symbols {
    mrb_sym input, gain, pitch, looping, paused, playtime, x, y, cptr, length, playlength;
    mrb_sym audio, volume, call, report;
};

audio_symbols g_sym;
mrb_value g_runtime;   // the runtime of the reconciliation under way
uint32_t g_claim_mark; // marks the records claimed by the reconciliation under way
int g_reconciling;
// The playlist as it was when the reconciliation began: records move from it
// to the new playlist; what is left is stopped.
audio_source *g_old;

mrb_value entry_get(mrb_state *mrb, mrb_value entry, mrb_sym key)
{
    return mrb_hash_get(mrb, entry, mrb_symbol_value(key));
}

void entry_set(mrb_state *mrb, mrb_value entry, mrb_sym key, mrb_value v)
{
    mrb_hash_set(mrb, entry, mrb_symbol_value(key), v);
}

// gain and pitch: a number as is, absent 1.0, anything else 0.0.
float factor(mrb_value v)
{
    if (mrb_nil_p(v)) {
        return 1.0f;
    }
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    return mrb_integer_p(v) ? (float)mrb_integer(v) : 0.0f;
}

// playtime, x and y: a number as is, anything else 0.0.
double number(mrb_value v)
{
    if (mrb_float_p(v)) {
        return mrb_float(v);
    }
    return mrb_integer_p(v) ? (double)mrb_integer(v) : 0.0;
}

int32_t whole_number(mrb_value v)
{
    const double d = number(v);
    return isfinite(d) && d > -2147483648.0 && d < 2147483648.0 ? (int32_t)d : 0;
}

void read_properties(mrb_state *mrb, mrb_value entry, audio_source *s)
{
    s->x = (float)number(entry_get(mrb, entry, g_sym.x));
    s->y = (float)number(entry_get(mrb, entry, g_sym.y));
    s->requested_playtime = number(entry_get(mrb, entry, g_sym.playtime));
    s->gain = factor(entry_get(mrb, entry, g_sym.gain));
    s->pitch = factor(entry_get(mrb, entry, g_sym.pitch));
    s->looping = mrb_test(entry_get(mrb, entry, g_sym.looping));
    s->paused = mrb_test(entry_get(mrb, entry, g_sym.paused));
}

// The third element of an input Array of at least three elements, else nil.
mrb_value input_third(mrb_value input)
{
    if (!mrb_array_p(input) || RARRAY_LEN(input) < 3) {
        return mrb_nil_value();
    }
    return RARRAY_PTR(input)[2];
}

void store_generator(audio_source *s, mrb_value generator)
{
    SDL_memcpy(s->handle, &generator, sizeof(generator));
}

mrb_value stored_generator(const audio_source *s)
{
    mrb_value v;
    SDL_memcpy(&v, s->handle, sizeof(v));
    return v;
}

// A sample element: Float or Integer, anything else 0.
float sample_value(mrb_value v)
{
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    return mrb_integer_p(v) ? (float)mrb_integer(v) : 0.0f;
}

// The floats of a sample Array (SDL_malloc'd; at least one float), or null.
float *samples_of(mrb_value array, size_t *count)
{
    const mrb_int n = RARRAY_LEN(array);
    float *out = (float *)SDL_malloc(((size_t)n + 1) * sizeof(float));
    if (!out) {
        return nullptr;
    }
    const mrb_value *values = RARRAY_PTR(array);
    for (mrb_int i = 0; i < n; ++i) {
        out[i] = sample_value(values[i]);
    }
    audio_clean_samples(out, (size_t)n);
    *count = (size_t)n;
    return out;
}

// An exception of the game's code goes to the runtime's exception report
// (logged and exported); the game goes on.
void report(mrb_state *mrb, mrb_value exc)
{
    if (!mrb_nil_p(g_runtime) && mrb_respond_to(mrb, g_runtime, g_sym.report)) {
        mrb_value failure;
        ruby_protect_call(mrb, g_runtime, g_sym.report, 1, &exc, &failure);
        if (mrb_nil_p(failure)) {
            return;
        }
    }
    ruby_report_exception(mrb, exc, "the audio generator");
}

struct generator_call {
    mrb_value generator;
    mrb_sym call;
};

mrb_value call_generator(mrb_state *mrb, void *ud)
{
    const generator_call *c = (const generator_call *)ud;
    return mrb_funcall_argv(mrb, c->generator, c->call, 0, nullptr);
}

// The fill function of generated sounds: the entry's callable answers the
// next samples (an Array); anything else, or an exception, ends the sound.
int fill_from_generator(audio_source *s, float **samples, size_t *count)
{
    mrb_state *mrb = (mrb_state *)s->fill_context;
    const mrb_value generator = stored_generator(s);
    if (!mrb || mrb_nil_p(generator) || !mrb_respond_to(mrb, generator, g_sym.call)) {
        return 0;
    }
    const int ai = mrb_gc_arena_save(mrb);
    generator_call c{generator, g_sym.call};
    mrb_value exc;
    const mrb_value result = ruby_protect(mrb, call_generator, &c, &exc);
    int ok = 0;
    if (!mrb_nil_p(exc)) {
        report(mrb, exc);
    } else if (mrb_array_p(result)) {
        *samples = samples_of(result, count);
        ok = *samples != nullptr;
    }
    mrb_gc_arena_restore(mrb, ai);
    return ok;
}

// Starts the entry's sound; null when it cannot play (the caller removes
// the key).
audio_source *start_entry(mrb_state *mrb, mrb_value entry, float master_gain)
{
    const mrb_value input = entry_get(mrb, entry, g_sym.input);
    audio_source wanted;
    SDL_zero(wanted);
    char *path = nullptr;
    float *samples = nullptr;
    if (mrb_string_p(input)) {
        const mrb_int n = RSTRING_LEN(input);
        if (memchr(RSTRING_PTR(input), '\0', (size_t)n)) {
            return nullptr;
        }
        path = (char *)SDL_malloc((size_t)n + 1);
        if (!path) {
            return nullptr;
        }
        ruby_copy_text(path, (size_t)n + 1, RSTRING_PTR(input), (size_t)n);
        wanted.kind = AUDIO_KIND_FILE;
        wanted.path = path;
    } else if (mrb_array_p(input) && RARRAY_LEN(input) >= 3) {
        wanted.channels = whole_number(RARRAY_PTR(input)[0]);
        wanted.rate = whole_number(RARRAY_PTR(input)[1]);
        const mrb_value third = RARRAY_PTR(input)[2];
        if (mrb_array_p(third)) {
            size_t count = 0;
            samples = samples_of(third, &count);
            if (!samples) {
                return nullptr;
            }
            wanted.kind = AUDIO_KIND_SAMPLES;
            wanted.samples = samples;
            wanted.sample_count = (int64_t)count;
            wanted.input_id = (uint64_t)(uintptr_t)mrb_ptr(third);
        } else if (mrb_respond_to(mrb, third, g_sym.call)) {
            wanted.kind = AUDIO_KIND_GENERATOR;
            wanted.fill = fill_from_generator;
            wanted.fill_context = mrb;
            store_generator(&wanted, third);
        } else {
            return nullptr;
        }
    } else {
        return nullptr; // nil, a short Array or anything else
    }
    read_properties(mrb, entry, &wanted);
    audio_source *s = audio_play_source(&wanted, master_gain);
    SDL_free(path);
    SDL_free(samples);
    return s;
}

// True when the entry now asks for another sound than the record plays: a
// changed path, another sample Array, or another kind of input.
bool input_changed(mrb_state *mrb, mrb_value entry, const audio_source *s)
{
    const mrb_value input = entry_get(mrb, entry, g_sym.input);
    switch (s->kind) {
    case AUDIO_KIND_FILE:
        return !mrb_string_p(input) || (size_t)RSTRING_LEN(input) != SDL_strlen(s->path) ||
               SDL_memcmp(RSTRING_PTR(input), s->path, (size_t)RSTRING_LEN(input)) != 0;
    case AUDIO_KIND_SAMPLES: {
        const mrb_value third = input_third(input);
        return !mrb_array_p(third) || (uint64_t)(uintptr_t)mrb_ptr(third) != s->input_id;
    }
    default:
        return false;
    }
}

// The record an entry's cptr names, when it is this entry's live source
// not yet claimed in this reconciliation; else null (a copied entry, a stale
// handle, another object's pointer).
audio_source *claimable(mrb_state *mrb, mrb_value entry)
{
    const mrb_value cptr = entry_get(mrb, entry, g_sym.cptr);
    if (mrb_nil_p(cptr)) {
        return nullptr;
    }
    audio_source *s = audio_source_lookup(ffi_cptr_get(cptr));
    if (!s || s->claim == g_claim_mark || s->owner != mrb_ptr(entry)) {
        return nullptr;
    }
    return s;
}

struct reconcile_state {
    mrb_value runtime;
};

mrb_value reconcile_body(mrb_state *mrb, void *ud)
{
    const reconcile_state *r = (const reconcile_state *)ud;
    const mrb_value audio = mrb_funcall_argv(mrb, r->runtime, g_sym.audio, 0, nullptr);
    g_old = *audio_playlist_head();
    *audio_playlist_head() = nullptr;
    if (++g_claim_mark == 0) {
        g_claim_mark = 1;
    }
    if (mrb_hash_p(audio)) {
        float master_gain = 1.0f;
        if (mrb_respond_to(mrb, audio, g_sym.volume)) {
            const mrb_value v = mrb_funcall_argv(mrb, audio, g_sym.volume, 0, nullptr);
            master_gain = mrb_float_p(v)     ? (float)mrb_float(v)
                          : mrb_integer_p(v) ? (float)mrb_integer(v)
                                             : 1.0f;
        }
        // The keys first: entries are deleted on the way.
        const mrb_value keys = mrb_hash_keys(mrb, audio);
        const mrb_int n = RARRAY_LEN(keys);
        for (mrb_int i = 0; i < n; ++i) {
            const int ai = mrb_gc_arena_save(mrb);
            const mrb_value key = RARRAY_PTR(keys)[i];
            const mrb_value entry = mrb_hash_get(mrb, audio, key);
            if (!mrb_hash_p(entry)) {
                mrb_hash_delete_key(mrb, audio, key);
                mrb_gc_arena_restore(mrb, ai);
                continue;
            }
            audio_source *s = claimable(mrb, entry);
            if (s && input_changed(mrb, entry, s)) {
                s = nullptr; // stays in the old list and stops there
            }
            if (s) {
                read_properties(mrb, entry, s);
                if (s->kind == AUDIO_KIND_GENERATOR) {
                    store_generator(s, input_third(entry_get(mrb, entry, g_sym.input)));
                }
                audio_unlink(&g_old, s);
                audio_link(audio_playlist_head(), s);
                s->claim = g_claim_mark;
                audio_update_source(s, master_gain);
            } else {
                s = start_entry(mrb, entry, master_gain);
                if (!s) {
                    mrb_hash_delete_key(mrb, audio, key);
                    mrb_gc_arena_restore(mrb, ai);
                    continue;
                }
                s->claim = g_claim_mark;
                s->owner = mrb_ptr(entry);
                entry_set(mrb, entry, g_sym.cptr, ffi_cptr_new(mrb, s));
            }
            // Once known (a long file is read by a worker first).
            if (!s->waiting && !s->reported && !s->failed) {
                s->reported = 1;
                entry_set(mrb, entry, g_sym.length, mrb_float_value(mrb, s->length));
                entry_set(mrb, entry, g_sym.playlength, mrb_float_value(mrb, s->length));
            }
            // The entry keeps the time as the interpreter stores Floats (it may
            // drop low bits): the record remembers that value, so that only a
            // time the game changes reads as a seek.
            const mrb_value playtime = mrb_float_value(mrb, s->applied_playtime);
            s->applied_playtime = s->requested_playtime = mrb_float(playtime);
            entry_set(mrb, entry, g_sym.playtime, playtime);
            if (s->finished) {
                // Back to the old list, where it is stopped below.
                audio_unlink(audio_playlist_head(), s);
                audio_link(&g_old, s);
                mrb_hash_delete_key(mrb, entry, mrb_symbol_value(g_sym.cptr));
                if (!s->looping || s->failed) {
                    mrb_hash_delete_key(mrb, audio, key);
                }
            }
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    // What is left of the old list: entries that went, could not go on, or
    // ended.
    while (g_old) {
        audio_source *s = g_old;
        audio_unlink(&g_old, s);
        audio_link(audio_playlist_head(), s);
        audio_stop_source(s);
    }
    return mrb_nil_value();
}

mrb_value runtime_m_update_simulation_audio_state(mrb_state *mrb, mrb_value self)
{
    audio_natives_reconcile(mrb, self);
    return mrb_nil_value();
}

} // namespace

void audio_natives_register(mrb_state *mrb, struct RClass *runtime_class)
{
    g_sym = audio_symbols{
        mrb_intern_lit(mrb, "input"),
        mrb_intern_lit(mrb, "gain"),
        mrb_intern_lit(mrb, "pitch"),
        mrb_intern_lit(mrb, "looping"),
        mrb_intern_lit(mrb, "paused"),
        mrb_intern_lit(mrb, "playtime"),
        mrb_intern_lit(mrb, "x"),
        mrb_intern_lit(mrb, "y"),
        mrb_intern_lit(mrb, "cptr"),
        mrb_intern_lit(mrb, "length"),
        mrb_intern_lit(mrb, "playlength"),
        mrb_intern_lit(mrb, "audio"),
        mrb_intern_lit(mrb, "volume"),
        mrb_intern_lit(mrb, "call"),
        mrb_intern_lit(mrb, "pretty_print_exception_and_export!"),
    };
    mrb_define_method(mrb, runtime_class, "update_simulation_audio_state",
                      runtime_m_update_simulation_audio_state, MRB_ARGS_NONE());
}

void audio_natives_reconcile(mrb_state *mrb, mrb_value runtime)
{
    if (g_reconciling) {
        return; // called again from a generator: the one under way goes on
    }
    g_reconciling = 1;
    g_runtime = runtime;
    reconcile_state r{runtime};
    mrb_value exc;
    const int ai = mrb_gc_arena_save(mrb);
    ruby_protect(mrb, reconcile_body, &r, &exc);
    if (!mrb_nil_p(exc)) {
        // Interrupted: the sources not reached yet play on.
        while (g_old) {
            audio_source *s = g_old;
            audio_unlink(&g_old, s);
            audio_link(audio_playlist_head(), s);
        }
        report(mrb, exc);
    }
    mrb_gc_arena_restore(mrb, ai);
    g_runtime = mrb_nil_value();
    g_reconciling = 0;
}
