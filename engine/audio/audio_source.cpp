// Sources: starting, updating and stopping the game's sounds, the cache of
// decoded files, and the streaming of long Ogg and MP3 files.
#include "audio/audio.h"
#include "audio/audio_decode.h"
#include "audio/audio_internal.h"

#include "janitor/janitor.h"
#include "log/log.h"
#include "util/util.h"

#include <SDL.h>
#include <math.h>
#include <physfs.h>

struct audio_source **audio_playlist_head(void)
{
    return &g_audio.playlist;
}

namespace
{
struct load_request;
}

struct audio_cache_entry {
    char *path;
    ALuint buffer;
    int32_t loaded;  // a buffer, or the file bytes of a streamed sound
    int32_t missing; // the file was not there (looked for again at each start)
    int32_t users;
    size_t bytes; // decoded bytes in the buffer, or file bytes kept for streaming
    int32_t bits, channels, rate;
    int64_t frames;
    int32_t stream_codec; // AUDIO_CODEC_OGG or _MP3 for a streamed sound, else 0
    char *file_bytes;
    size_t file_length;
    load_request *pending; // a worker reads and decodes the file
    struct audio_cache_entry *next;
};

namespace
{

constexpr int32_t max_rate = AUDIO_MAX_RATE;
// Files larger than this are read and decoded by a worker (a long track starts
// a tick later instead of stalling the tick); smaller ones at once.
constexpr size_t async_load_min = 256 * 1024;
constexpr int32_t stream_buffers = 4;
constexpr int32_t stream_parts_per_second = AUDIO_STREAM_PARTS_PER_SECOND;
// A stream (re)starts with this many buffers; the next reconciliations queue
// the rest, one decoded buffer at a time, so no tick pays for them all.
constexpr int32_t stream_start_buffers = 2;

// ---- The record pool ---------------------------------------------------------------
// Records come from chunks that live until audio_quit, so any pointer can be
// checked against them (audio_source_lookup) without touching freed memory.

constexpr int pool_chunk_slots = 64;

} // namespace

struct audio_pool_chunk {
    audio_source slots[pool_chunk_slots];
    audio_pool_chunk *next;
};

namespace
{

audio_source *pool_take(void)
{
    if (!g_audio.free_slots) {
        audio_pool_chunk *chunk = (audio_pool_chunk *)SDL_calloc(1, sizeof(audio_pool_chunk));
        if (!chunk) {
            return nullptr;
        }
        chunk->next = g_audio.pool;
        g_audio.pool = chunk;
        for (int i = pool_chunk_slots - 1; i >= 0; --i) {
            chunk->slots[i].next = g_audio.free_slots;
            g_audio.free_slots = &chunk->slots[i];
        }
    }
    audio_source *slot = g_audio.free_slots;
    g_audio.free_slots = slot->next;
    return slot;
}

void pool_give(audio_source *slot)
{
    SDL_zerop(slot);
    slot->next = g_audio.free_slots;
    g_audio.free_slots = slot;
}

void pool_free_all(void)
{
    while (g_audio.pool) {
        audio_pool_chunk *next = g_audio.pool->next;
        SDL_free(g_audio.pool);
        g_audio.pool = next;
    }
    g_audio.free_slots = nullptr;
}

// ---- Formats -----------------------------------------------------------------------

ALenum al_format(int32_t bits, int32_t channels)
{
    if (bits == 32) {
        return channels == 1 ? g_audio.device.format_mono_float32
                             : g_audio.device.format_stereo_float32;
    }
    if (bits == 16) {
        return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    }
    return channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
}

// Uploads interleaved floats into a buffer; 0 when OpenAL refuses them.
int upload_floats(ALuint buffer, const float *samples, size_t frames, int32_t channels,
                  int32_t rate)
{
    alGetError();
    alBufferData(buffer, al_format(32, channels), samples,
                 (ALsizei)(frames * (size_t)channels * sizeof(float)), rate);
    return alGetError() == AL_NO_ERROR;
}

// ---- The cache ---------------------------------------------------------------------

void load_request_abandon(load_request *r);

void cache_release(audio_cache_entry *e)
{
    if (e->pending) {
        load_request_abandon(e->pending);
    }
    if (e->loaded && !e->stream_codec) {
        alDeleteBuffers(1, &e->buffer);
    }
    SDL_free(e->file_bytes);
    SDL_free(e->path);
    g_audio.cache_bytes -= e->bytes;
    SDL_free(e);
}

// Over budget: sounds no source plays go, oldest first.
void cache_trim(void)
{
    while (g_audio.cache_bytes > AUDIO_CACHE_BUDGET) {
        audio_cache_entry **victim = nullptr;
        for (audio_cache_entry **link = &g_audio.cache; *link; link = &(*link)->next) {
            if ((*link)->users == 0 && (*link)->bytes > 0) {
                victim = link; // the list is newest first: keep the last one found
            }
        }
        if (!victim) {
            return;
        }
        audio_cache_entry *e = *victim;
        *victim = e->next;
        cache_release(e);
    }
}

void log_refused(const char *path, const char *why)
{
    log_warn("Engine", "Couldn't play the sound '%s': %s", path, why);
}

// A game that starts hundreds of sounds in a tick while no OpenAL source is
// free hears of it once, not once a sound, until a source is made again.

void log_sources_exhausted(void)
{
    if (g_audio.sources_exhausted) {
        return;
    }
    g_audio.sources_exhausted = 1;
    int playing = 0;
    for (const audio_source *p = g_audio.playlist; p; p = p->next) {
        playing++;
    }
    log_warn("Engine",
             "All %d sound sources are in use: new sounds are dropped until one ends "
             "(said once until then).",
             playing);
}

// What reading and decoding a file gave: made on any thread, taken into the
// cache on the simulation thread.
struct load_result {
    int missing;
    int result; // AUDIO_DECODE_*
    audio_pcm pcm;
    char *bytes; // the file, kept for a streamed sound
    size_t length;
};

void load_file(const char *path, int float32, load_result *out)
{
    SDL_zerop(out);
    out->bytes = loadfile(path, &out->length);
    if (!out->bytes) {
        out->missing = 1;
        return;
    }
    out->result =
        audio_decode(path, out->bytes, out->length, float32, AUDIO_STREAM_THRESHOLD, &out->pcm);
    if (out->result != AUDIO_DECODE_STREAM) {
        SDL_free(out->bytes);
        out->bytes = nullptr;
    }
}

void load_result_free(load_result *r)
{
    audio_pcm_free(&r->pcm);
    SDL_free(r->bytes);
    r->bytes = nullptr;
}

// A file read and decoded by a worker. state: 0 under way, 1 done, 2 given up
// (the audio system went first; the worker frees the request).
struct load_request {
    char *path;
    int float32;
    load_result done;
    SDL_atomic_t state;
};

void load_request_free(load_request *r)
{
    load_result_free(&r->done);
    SDL_free(r->path);
    SDL_free(r);
}

// The audio system goes before the worker is done: the worker frees it.
void load_request_abandon(load_request *r)
{
    if (!SDL_AtomicCAS(&r->state, 0, 2)) {
        load_request_free(r); // it was done already
    }
}

void load_job(void *arg)
{
    load_request *r = (load_request *)arg;
    load_file(r->path, r->float32, &r->done);
    if (!SDL_AtomicCAS(&r->state, 0, 1)) {
        load_request_free(r); // nobody waits for it any more
    }
}

// Takes a load's result into the entry (logging a failure once), on the
// simulation thread.
void cache_finish(audio_cache_entry *e, load_result *r)
{
    if (r->missing) {
        if (!e->missing) {
            log_refused(e->path, "there is no such file.");
        }
        e->missing = 1;
        return;
    }
    e->missing = 0;
    audio_trace_message("Load new audio file:");
    audio_trace_message(e->path);
    static const char *const codec_names[] = {"", "WAV", "Ogg Vorbis", "MP3"};
    if (r->result == AUDIO_DECODE_UNKNOWN || r->result == AUDIO_DECODE_TOO_MANY_CHANNELS) {
        audio_trace_message("Unsupported or corrupted audio file.");
        log_refused(e->path, r->result == AUDIO_DECODE_UNKNOWN
                                 ? "it is not a WAV, Ogg Vorbis or MP3 file that can be decoded."
                                 : "it has more than two channels.");
        load_result_free(r);
        return;
    }
    const audio_pcm &pcm = r->pcm;
    e->bits = pcm.bits;
    e->channels = pcm.channels;
    e->rate = pcm.rate;
    e->frames = pcm.frames;
    if (r->result == AUDIO_DECODE_STREAM) {
        e->stream_codec = pcm.codec;
        e->file_bytes = r->bytes;
        e->file_length = r->length;
        e->bytes = r->length;
        e->loaded = 1;
        r->bytes = nullptr;
    } else {
        alGetError();
        alGenBuffers(1, &e->buffer);
        if (alGetError() != AL_NO_ERROR) {
            audio_trace_message("Failed to generate AL buffer!");
            log_refused(e->path, "the sound system has no buffer left.");
            load_result_free(r);
            return;
        }
        audio_trace_buffer_label(e->buffer, e->path);
        alBufferData(e->buffer, al_format(pcm.bits, pcm.channels), pcm.data, (ALsizei)pcm.bytes,
                     pcm.rate);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &e->buffer);
            log_refused(e->path, "the sound system refused its samples.");
            load_result_free(r);
            return;
        }
        e->bytes = pcm.bytes;
        e->loaded = 1;
    }
    g_audio.cache_bytes += e->bytes;
    log_debug("Engine", "Decoded the sound '%s' (%s, %d channel%s, %d Hz, %.3f s%s).", e->path,
              codec_names[pcm.codec], e->channels, e->channels == 1 ? "" : "s", e->rate,
              (double)e->frames / (double)e->rate, e->stream_codec ? ", streamed" : "");
    load_result_free(r);
    cache_trim();
}

// Reads and decodes the file: files up to async_load_min bytes at once, larger
// ones on a worker (the entry is pending until cache_poll finds them done).
void cache_load(audio_cache_entry *e)
{
    PHYSFS_Stat st;
    const bool large = PHYSFS_stat(e->path, &st) && st.filesize > (PHYSFS_sint64)async_load_min;
    if (large) {
        load_request *r = (load_request *)SDL_calloc(1, sizeof(load_request));
        char *path = SDL_strdup(e->path);
        if (r && path) {
            r->path = path;
            r->float32 = g_audio.device.float32;
            if (janitor_queue_job(load_job, r, JANITOR_TARGET_SHARED, 0)) {
                e->pending = r;
                return;
            }
        }
        SDL_free(path);
        SDL_free(r);
    }
    load_result result;
    load_file(e->path, g_audio.device.float32, &result);
    cache_finish(e, &result);
}

// Takes a worker's finished load into the entry. Returns 1 when the entry is
// settled (loaded or failed), 0 while its load is under way.
int cache_poll(audio_cache_entry *e)
{
    if (!e->pending) {
        return 1;
    }
    if (SDL_AtomicGet(&e->pending->state) != 1) {
        return 0;
    }
    load_request *r = e->pending;
    e->pending = nullptr;
    cache_finish(e, &r->done);
    load_request_free(r);
    return 1;
}

// The cache entry of a path, starting its load on first use; it may still be
// pending (see cache_poll). Null when it cannot play.
audio_cache_entry *cache_get(const char *path)
{
    audio_trace_push("cachenew_buffer");
    audio_cache_entry *e = g_audio.cache;
    while (e && SDL_strcmp(e->path, path) != 0) {
        e = e->next;
    }
    if (!e) {
        e = (audio_cache_entry *)SDL_calloc(1, sizeof(audio_cache_entry));
        char *copy = SDL_strdup(path);
        if (!e || !copy) {
            SDL_free(e);
            SDL_free(copy);
            audio_trace_message("Out of memory!");
            audio_trace_pop();
            return nullptr;
        }
        e->path = copy;
        e->next = g_audio.cache;
        g_audio.cache = e;
        cache_load(e);
    } else if (e->missing && !e->pending && PHYSFS_exists(path)) {
        cache_load(e); // the file has appeared since
    }
    audio_trace_pop();
    if (!cache_poll(e)) {
        return e;
    }
    if (!e->loaded) {
        audio_trace_message("get_buffer failed!");
        return nullptr;
    }
    return e;
}

// ---- Streaming -------------------------------------------------------------------------

// Decodes the next 0.1 s into the buffer and queues it; wraps to the start
// when looping. 0 at the end of the sound.
int stream_fill(audio_source *s, ALuint buffer, double *start_time)
{
    const int32_t channels = s->channels;
    const int32_t wanted = s->rate / stream_parts_per_second;
    int32_t got = 0;
    *start_time = (double)s->stream_frame / (double)s->rate;
    int wrapped = 0;
    while (got < wanted) {
        const int32_t n = audio_stream_read(
            s->stream, g_audio.stream_scratch + (size_t)got * channels, wanted - got);
        if (n > 0) {
            got += n;
            s->stream_frame += n;
            continue;
        }
        if (!s->looping || wrapped || !audio_stream_seek(s->stream, 0)) {
            break;
        }
        wrapped = 1; // once per buffer, so an empty stream cannot spin
        s->stream_frame = 0;
    }
    if (got == 0) {
        return 0;
    }
    if (!upload_floats(buffer, g_audio.stream_scratch, (size_t)got, channels, s->rate)) {
        return 0;
    }
    alSourceQueueBuffers(s->source, 1, &buffer);
    return 1;
}

// Refills up to `count` of the stream's free buffers.
void stream_top_up(audio_source *s, int32_t count)
{
    while (count-- > 0 && s->queued < stream_buffers && !s->draining) {
        const int32_t slot = (s->oldest + s->queued) % stream_buffers;
        if (!stream_fill(s, s->buffers[slot], &s->buffer_start[slot])) {
            s->draining = 1;
            break;
        }
        ++s->queued;
    }
}

// Starts the stream over at a time: stops the source, drops what is queued,
// moves the decoder and queues afresh.
void stream_restart(audio_source *s, double seconds)
{
    alSourceStop(s->source);
    alSourcei(s->source, AL_BUFFER, 0);
    s->queued = 0;
    s->oldest = 0;
    s->draining = 0;
    int64_t frame = (int64_t)(seconds * (double)s->rate);
    if (!audio_stream_seek(s->stream, frame)) {
        frame = 0;
        audio_stream_seek(s->stream, 0);
    }
    s->stream_frame = frame;
    stream_top_up(s, stream_start_buffers);
}

// Unqueues the played buffers and queues new ones.
void stream_service(audio_source *s)
{
    ALint processed = 0;
    alGetSourcei(s->source, AL_BUFFERS_PROCESSED, &processed);
    int32_t played = 0;
    while (played < processed && s->queued > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(s->source, 1, &buffer);
        s->oldest = (s->oldest + 1) % stream_buffers;
        --s->queued;
        ++played;
    }
    // One more than were played: the start's missing buffers arrive one a tick.
    stream_top_up(s, played + 1);
}

// ---- Generated sound ---------------------------------------------------------------------

// Asks the game for the next samples and queues them. 0 when the sound is to
// end.
int generator_fill(audio_source *s, ALuint buffer)
{
    audio_trace_push("fill_procedural_buffer");
    float *samples = nullptr;
    size_t count = 0;
    int ok = s->fill && s->fill(s, &samples, &count);
    if (!ok) {
        audio_trace_message("Procedural callback returned NULL, we're done.");
    } else {
        // A partial stereo frame is dropped: OpenAL refuses the whole buffer.
        const size_t frames = count / (size_t)s->channels;
        ok = upload_floats(buffer, samples ? samples : g_audio.stream_scratch, frames, s->channels,
                           s->rate);
        if (ok) {
            alSourceQueueBuffers(s->source, 1, &buffer);
        }
    }
    SDL_free(samples);
    audio_trace_pop();
    return ok;
}

// ---- Properties ------------------------------------------------------------------------------

void apply_properties(audio_source *s, float master_gain)
{
    // Only finite positions; gain at least 0, pitch at least 0.01.
    const float x = isfinite(s->x) ? s->x : 0.0f;
    const float y = isfinite(s->y) ? s->y : 0.0f;
    float gain = s->gain * master_gain;
    gain = isfinite(gain) && gain > 0.0f ? gain : 0.0f;
    const float pitch = isfinite(s->pitch) && s->pitch > 0.01f ? s->pitch : 0.01f;
    alSource3f(s->source, AL_POSITION, x, 0.0f, y);
    alSourcef(s->source, AL_GAIN, gain);
    alSourcef(s->source, AL_PITCH, pitch);
}

bool is_streamed(const audio_source *s)
{
    return s->stream != nullptr;
}

// Moves to the requested time when it differs from the applied one. Returns
// 1 when that is the end of the sound (it is stopped).
int seek(audio_source *s)
{
    if (s->requested_playtime == s->applied_playtime) {
        return 0;
    }
    double t = s->requested_playtime;
    if (!isfinite(t) || t < 0.0) {
        t = 0.0;
    }
    s->applied_playtime = s->requested_playtime;
    if (s->kind == AUDIO_KIND_GENERATOR) {
        return 0; // a generated sound has no positions to move to
    }
    if (t >= s->length) {
        if (!s->looping) {
            // At or past the end: the sound has ended.
            alSourceStop(s->source);
            if (is_streamed(s)) {
                s->draining = 1;
            }
            return 1;
        }
        t = 0.0;
    }
    if (is_streamed(s)) {
        ALint state = 0;
        alGetSourcei(s->source, AL_SOURCE_STATE, &state);
        stream_restart(s, t);
        if (state == AL_PLAYING) {
            alSourcePlay(s->source);
        }
        return 0;
    }
    alSourcef(s->source, AL_SEC_OFFSET, (ALfloat)t);
    return 0;
}

// The sound's current time in seconds.
double current_time(const audio_source *s)
{
    ALfloat offset = 0.0f;
    alGetSourcef(s->source, AL_SEC_OFFSET, &offset);
    if (is_streamed(s)) {
        double t = (s->queued > 0 ? s->buffer_start[s->oldest] : 0.0) + (double)offset;
        if (s->length > 0.0 && t >= s->length) {
            t = fmod(t, s->length);
        }
        return t;
    }
    if (s->kind == AUDIO_KIND_GENERATOR) {
        return s->time_base + (double)offset;
    }
    return (double)offset;
}

void free_source_objects(audio_source *s)
{
    alSourceStop(s->source);
    alSourcei(s->source, AL_BUFFER, 0);
    alDeleteSources(1, &s->source);
    if (s->kind == AUDIO_KIND_SAMPLES) {
        alDeleteBuffers(1, &s->buffers[0]);
    } else if (s->kind == AUDIO_KIND_GENERATOR) {
        alDeleteBuffers(2, s->buffers);
    } else if (is_streamed(s)) {
        alDeleteBuffers(stream_buffers, s->buffers);
        audio_stream_close(s->stream);
    }
    if (s->cache) {
        --s->cache->users;
    }
}

// Attaches a loaded file: its buffer, or a stream of its own on the kept
// bytes started at the requested time. 0 on failure.
int attach_file(audio_source *s, audio_cache_entry *e)
{
    s->channels = e->channels;
    s->rate = e->rate;
    s->length = (double)e->frames / (double)e->rate;
    if (!e->stream_codec) {
        alGetError();
        alSourcei(s->source, AL_BUFFER, (ALint)e->buffer);
        return alGetError() == AL_NO_ERROR;
    }
    s->stream = audio_stream_open(e->stream_codec, e->file_bytes, e->file_length, e->frames);
    if (!s->stream) {
        return 0;
    }
    alGetError();
    alGenBuffers(stream_buffers, s->buffers);
    if (alGetError() != AL_NO_ERROR) {
        SDL_zero(s->buffers);
        return 0;
    }
    double t = isfinite(s->requested_playtime) && s->requested_playtime > 0.0
                   ? s->requested_playtime
                   : 0.0;
    if (t >= s->length) {
        t = s->looping ? 0.0 : s->length;
    }
    stream_restart(s, t);
    s->applied_playtime = s->requested_playtime;
    return s->queued > 0 || t >= s->length;
}

// Plays a started source (unless paused) from its requested time.
void begin(audio_source *s)
{
    int ended = 0;
    if (!is_streamed(s) && s->kind != AUDIO_KIND_GENERATOR) {
        alSourcei(s->source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
        ended = seek(s);
    } else if (is_streamed(s)) {
        ended = s->queued == 0;
    }
    if (!s->paused && !ended) {
        alSourcePlay(s->source);
    }
}

// The kind-specific part of a start; 0 on failure (the source and its
// buffers are released by the caller).
int start_input(audio_source *s)
{
    switch (s->kind) {
    case AUDIO_KIND_FILE: {
        audio_trace_message("audio from a file");
        audio_cache_entry *e = cache_get(s->path);
        if (!e) {
            return 0;
        }
        s->cache = e;
        ++e->users;
        s->path = e->path;
        if (e->pending) {
            s->waiting = 1; // attach_file once the worker is done
            return 1;
        }
        return attach_file(s, e);
    }
    case AUDIO_KIND_SAMPLES: {
        audio_trace_message("static procedural audio");
        const size_t frames = (size_t)s->sample_count / (size_t)s->channels;
        alGenBuffers(1, &s->buffers[0]);
        if (alGetError() != AL_NO_ERROR) {
            s->buffers[0] = 0;
            return 0;
        }
        static const float silence = 0.0f;
        if (!upload_floats(s->buffers[0], s->samples ? s->samples : &silence, frames, s->channels,
                           s->rate)) {
            return 0;
        }
        alSourcei(s->source, AL_BUFFER, (ALint)s->buffers[0]);
        s->length = (double)frames / (double)s->rate;
        return alGetError() == AL_NO_ERROR;
    }
    case AUDIO_KIND_GENERATOR:
        audio_trace_message("dynamic procedural audio");
        alGenBuffers(2, s->buffers);
        if (alGetError() != AL_NO_ERROR) {
            SDL_zero(s->buffers);
            return 0;
        }
        s->length = 0.0;
        if (!generator_fill(s, s->buffers[0])) {
            audio_trace_message("Failed to fill first procedural buffer!");
            s->finished = 1;
            s->paused = 1;
        } else if (!generator_fill(s, s->buffers[1])) {
            audio_trace_message("Failed to fill second procedural buffer!");
            s->draining = 1;
        }
        return 1;
    default:
        audio_trace_message("unknown audio source input type?!");
        return 0;
    }
}

} // namespace

audio_source *audio_play_source(const audio_source *wanted, float master_gain)
{
    audio_trace_push("audio_play_source");
    const bool generated =
        wanted->kind == AUDIO_KIND_SAMPLES || wanted->kind == AUDIO_KIND_GENERATOR;
    if (generated) {
        const bool bogus = (wanted->kind == AUDIO_KIND_SAMPLES ? wanted->sample_count < 0
                                                               : wanted->fill == nullptr) ||
                           (wanted->channels != 1 && wanted->channels != 2) || wanted->rate <= 0 ||
                           wanted->rate > max_rate;
        if (!g_audio.device.float32 || bogus) {
            audio_trace_message(bogus ? "bogus params supplied" : "uhoh, no float32 support!");
            audio_trace_pop();
            return nullptr;
        }
    } else if (wanted->kind != AUDIO_KIND_FILE || !wanted->path) {
        audio_trace_message("unknown audio source input type?!");
        audio_trace_pop();
        return nullptr;
    }
    audio_source *s = pool_take();
    if (!s) {
        audio_trace_message("Out of memory!");
        audio_trace_pop();
        return nullptr;
    }
    *s = *wanted;
    s->in_use = 1;
    s->length = 0.0;
    s->applied_playtime = 0.0;
    s->finished = 0;
    s->draining = 0;
    s->waiting = 0;
    s->failed = 0;
    s->reported = 0;
    SDL_zero(s->buffers);
    s->queued = 0;
    s->oldest = 0;
    s->stream_frame = 0;
    s->time_base = 0.0;
    s->cache = nullptr;
    s->stream = nullptr;
    s->previous = s->next = nullptr;
    alGetError();
    alGenSources(1, &s->source);
    if (alGetError() != AL_NO_ERROR) {
        pool_give(s);
        log_sources_exhausted();
        audio_trace_pop();
        return nullptr;
    }
    g_audio.sources_exhausted = 0;
    if (!start_input(s)) {
        free_source_objects(s);
        pool_give(s);
        audio_trace_pop();
        return nullptr;
    }
    s->samples = nullptr;
    s->sample_count = 0;
    apply_properties(s, master_gain);
    if (!s->waiting) {
        begin(s);
    } else {
        s->applied_playtime = s->requested_playtime; // kept until it can start there
    }
    audio_link(&g_audio.playlist, s);
    audio_trace_pop();
    return s;
}

void audio_update_source(audio_source *s, float master_gain)
{
    audio_trace_push("audio_update_source");
    if (s->waiting) {
        // The game's time stays as it asked until the sound can start there.
        s->applied_playtime = s->requested_playtime;
        if (!cache_poll(s->cache)) {
            audio_trace_pop();
            return;
        }
        s->waiting = 0;
        if (!s->cache->loaded || !attach_file(s, s->cache)) {
            s->finished = 1;
            s->failed = 1;
            audio_trace_pop();
            return;
        }
        apply_properties(s, master_gain);
        if (!is_streamed(s)) {
            s->applied_playtime = -1.0; // seek to the requested time
        }
        begin(s);
        s->requested_playtime = s->applied_playtime;
        audio_trace_pop();
        return;
    }
    const bool whole = !is_streamed(s) && s->kind != AUDIO_KIND_GENERATOR;
    if (whole) {
        // A whole buffer loops in OpenAL, with no gap at the seam.
        alSourcei(s->source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    }
    seek(s);
    apply_properties(s, master_gain);
    ALint state = 0;
    alGetSourcei(s->source, AL_SOURCE_STATE, &state);
    if (s->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(s->source);
        } else if (state == AL_STOPPED) {
            audio_trace_message("Marking source as finished.");
            s->finished = 1;
        }
    } else {
        if (s->kind == AUDIO_KIND_GENERATOR && !s->draining) {
            ALint processed = 0;
            alGetSourcei(s->source, AL_BUFFERS_PROCESSED, &processed);
            while (processed-- > 0) {
                ALuint buffer = 0;
                ALint bytes = 0, bits = 32, channels = 1, rate = 1;
                alSourceUnqueueBuffers(s->source, 1, &buffer);
                alGetBufferi(buffer, AL_SIZE, &bytes);
                alGetBufferi(buffer, AL_BITS, &bits);
                alGetBufferi(buffer, AL_CHANNELS, &channels);
                alGetBufferi(buffer, AL_FREQUENCY, &rate);
                if (bits > 0 && channels > 0 && rate > 0) {
                    s->time_base += (double)bytes / (double)(bits / 8 * channels) / (double)rate;
                }
                if (!generator_fill(s, buffer)) {
                    audio_trace_message("Procedural buffer says stop. Marking source as draining "
                                        "so we don't queue more.");
                    s->draining = 1;
                    break;
                }
                if (state == AL_STOPPED) {
                    audio_trace_message(
                        "Streaming source appears to have suffered buffer queue starvation.");
                    state = AL_PAUSED;
                }
            }
        } else if (is_streamed(s)) {
            stream_service(s);
            if (state == AL_STOPPED && s->queued > 0) {
                state = AL_PAUSED; // starved: it has data again
            }
        }
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(s->source);
        } else if (state == AL_STOPPED) {
            audio_trace_message("Marking source as finished.");
            s->finished = 1;
        }
    }
    ALint now = 0;
    alGetSourcei(s->source, AL_SOURCE_STATE, &now);
    if (s->finished && s->length > 0.0 && !s->looping) {
        s->applied_playtime = s->length;
    } else if (now != AL_INITIAL) {
        // A source that never played (paused from the start) reads 0: it
        // keeps the time it will start from.
        s->applied_playtime = current_time(s);
    }
    s->requested_playtime = s->applied_playtime;
    audio_trace_pop();
}

void audio_stop_source(audio_source *s)
{
    if (!s || !s->in_use) {
        return;
    }
    audio_trace_push("audio_stop_source");
    audio_unlink(&g_audio.playlist, s);
    free_source_objects(s);
    pool_give(s);
    audio_trace_pop();
}

void audio_stop_all(void)
{
    while (g_audio.playlist) {
        audio_stop_source(g_audio.playlist);
    }
}

audio_source *audio_source_lookup(const void *p)
{
    for (audio_pool_chunk *chunk = g_audio.pool; p && chunk; chunk = chunk->next) {
        const char *first = (const char *)chunk->slots;
        const char *c = (const char *)p;
        if (c >= first && c < first + sizeof(chunk->slots) &&
            (size_t)(c - first) % sizeof(audio_source) == 0) {
            audio_source *s = (audio_source *)p;
            return s->in_use ? s : nullptr;
        }
    }
    return nullptr;
}

void audio_unlink(audio_source **list, audio_source *s)
{
    if (s->previous) {
        s->previous->next = s->next;
    } else if (*list == s) {
        *list = s->next;
    }
    if (s->next) {
        s->next->previous = s->previous;
    }
    s->previous = s->next = nullptr;
}

void audio_link(audio_source **list, audio_source *s)
{
    s->previous = nullptr;
    s->next = *list;
    if (*list) {
        (*list)->previous = s;
    }
    *list = s;
}

void audio_cache_stats(int *entries, int *loaded, size_t *bytes)
{
    int n = 0, l = 0;
    for (audio_cache_entry *e = g_audio.cache; e; e = e->next) {
        ++n;
        l += e->loaded != 0;
    }
    *entries = n;
    *loaded = l;
    *bytes = g_audio.cache_bytes;
}

void audio_sources_quit(void)
{
    audio_trace_push("audio_quit");
    audio_stop_all();
    while (g_audio.cache) {
        audio_cache_entry *next = g_audio.cache->next;
        cache_release(g_audio.cache);
        g_audio.cache = next;
    }
    g_audio.cache_bytes = 0;
    pool_free_all();
    audio_trace_pop();
}
