// Shared inside engine/audio only: the module's one state record (the device,
// the silent output, the trace hooks, the source records and the cache) and
// the trace functions.
// Thread: see audio.h.
// Ownership: g_audio owns the pool of source records, the cache entries and the
// device; audio_quit frees them all.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <stddef.h>
#include <stdint.h>

struct audio_source;
struct audio_cache_entry;
struct audio_pool_chunk;

struct audio_device_state {
    ALCdevice *device;
    ALCcontext *context;
    int float32;
    ALenum format_mono_float32;
    ALenum format_stereo_float32;
};

// The silent output: a loopback device the engine mixes itself, so sources
// play, advance and finish as they would on a sound card.
#define AUDIO_SILENT_CHUNK_FRAMES 2048

struct audio_silent_output {
    int on;
    LPALCRENDERSAMPLESSOFT render_samples;
    uint32_t rendered_ms;
    uint64_t frames_done;
    int16_t mixed[AUDIO_SILENT_CHUNK_FRAMES * 2]; // one chunk of the mix, discarded
};

// Trace functions of implementations that record scopes and labels; the
// defaults do nothing.
void AL_APIENTRY audio_trace_text_nothing(const ALchar *);
void AL_APIENTRY audio_trace_pop_nothing(void);
void AL_APIENTRY audio_trace_label_nothing(ALuint, const ALchar *);
void ALC_APIENTRY audio_trace_device_label_nothing(ALCdevice *, const ALCchar *);
void ALC_APIENTRY audio_trace_context_label_nothing(ALCcontext *, const ALCchar *);

struct audio_trace_hooks {
    void(AL_APIENTRY *push_scope)(const ALchar *) = audio_trace_text_nothing;
    void(AL_APIENTRY *pop_scope)(void) = audio_trace_pop_nothing;
    void(AL_APIENTRY *message)(const ALchar *) = audio_trace_text_nothing;
    void(AL_APIENTRY *buffer_label)(ALuint, const ALchar *) = audio_trace_label_nothing;
    void(AL_APIENTRY *source_label)(ALuint, const ALchar *) = audio_trace_label_nothing;
    void(ALC_APIENTRY *device_label)(ALCdevice *,
                                     const ALCchar *) = audio_trace_device_label_nothing;
    void(ALC_APIENTRY *context_label)(ALCcontext *,
                                      const ALCchar *) = audio_trace_context_label_nothing;
};

// The largest rate a sound may have, and the part of a second each streamed
// buffer holds.
#define AUDIO_MAX_RATE 192000
#define AUDIO_STREAM_PARTS_PER_SECOND 10

struct audio_module {
    struct audio_device_state device;
    struct audio_silent_output silent;
    struct audio_trace_hooks trace;
    // Every live source record (audio_playlist_head), the chunks they come
    // from and the free slots of those chunks, linked through `next`.
    struct audio_source *playlist;
    struct audio_pool_chunk *pool;
    struct audio_source *free_slots;
    // Decoded sounds and streamed files, and their bytes.
    struct audio_cache_entry *cache;
    size_t cache_bytes;
    // A sound found no free OpenAL source since one was last made (said once).
    int sources_exhausted;
    // The next part of a streamed sound, decoded before it is queued.
    float stream_scratch[AUDIO_MAX_RATE / AUDIO_STREAM_PARTS_PER_SECOND * 2];
};

extern struct audio_module g_audio;

// Trace scopes and messages for OpenAL implementations that record them; they
// do nothing on the others.
void audio_trace_push(const char *scope);
void audio_trace_pop(void);
void audio_trace_message(const char *message);
void audio_trace_buffer_label(ALuint buffer, const char *label);

// Looks the trace functions up (or installs the ones that do nothing).
void audio_trace_init(void);

// Stops every source and frees the cache (before the context goes).
void audio_sources_quit(void);
