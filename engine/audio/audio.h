// Audio: the OpenAL device and context, the sources that play the game's
// sounds, the cache of decoded sound files, and the streaming of long ones.
// The reconciliation of the game's audio entries with these sources lives in
// natives/audio_natives.cpp (natives/audio_natives.h).
// Thread: audio_init and audio_quit on the main thread while no simulation
// thread exists; everything else on the simulation thread. OpenAL mixes on its
// own thread and locks around each call.
// Ownership: the playlist owns every source record; the cache owns every
// decoded sound and the file bytes of streamed ones. A record's path points
// into the cache.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AUDIO_KIND_FILE 0      // a sound file of the game
#define AUDIO_KIND_SAMPLES 1   // a fixed Array of samples
#define AUDIO_KIND_GENERATOR 2 // samples asked from the game, two buffers ahead

// Budget of decoded sound (and kept file bytes) in the cache: beyond it,
// sounds no source plays are dropped, oldest first.
#define AUDIO_CACHE_BUDGET (64u * 1024u * 1024u)

// Ogg and MP3 files that decode to more than this are streamed.
#define AUDIO_STREAM_THRESHOLD (1024u * 1024u)

struct audio_source;
struct audio_cache_entry;
struct audio_stream;

// Fills one buffer of a generated sound: *samples (SDL_malloc'd, freed by the
// caller) receives *count interleaved floats. Returns 1, or 0 when the sound
// is to end (nothing more is queued; what is queued plays out).
typedef int (*audio_fill_fn)(struct audio_source *source, float **samples, size_t *count);

// One playing sound. The caller fills the fields up to `claim` before
// audio_play_source (the sound wanted) and the properties before each
// audio_update_source; the engine writes the rest.
struct audio_source {
    int32_t kind;
    const char *path;       // kind 0: the file (the record's copy points into the cache)
    const float *samples;   // kind 1: only while starting
    int64_t sample_count;   // kind 1: floats in samples
    audio_fill_fn fill;     // kind 2
    void *fill_context;     // kind 2: for the fill function
    int32_t channels, rate; // kinds 1 and 2: given; kind 0: from the file
    // Properties, read from the game's entry.
    float x, y, gain, pitch;
    double requested_playtime;
    int32_t looping, paused;
    // For the caller: an opaque handle (the game's generator) and marks.
    unsigned char handle[16];
    const void *owner;
    uint32_t claim;
    uint64_t input_id; // kind 1: identity of the sample Array

    // Written by the engine.
    double length;           // seconds; 0 for kind 2 (and while waiting)
    double applied_playtime; // seconds
    int32_t finished, draining;
    int32_t waiting;        // kind 0: the file is still being read; nothing plays yet
    int32_t failed;         // the file turned out unplayable (finished is set too)
    int32_t reported;       // for the caller: length written back
    uint32_t source;        // the OpenAL source
    uint32_t buffers[4];    // kind 1: [0]; kind 2: [0], [1]; streamed files: all four
    double buffer_start[4]; // streamed: the sound time each queued buffer starts at
    int32_t queued;         // streamed: buffers queued, oldest first from `oldest`
    int32_t oldest;
    int64_t stream_frame; // streamed: the next frame the decoder gives
    double time_base;     // kind 2: seconds of the buffers already played
    struct audio_cache_entry *cache;
    struct audio_stream *stream;
    struct audio_source *previous, *next;
    int32_t in_use; // the pool slot holds a live record
};

// The head of the list of every live source record (the playlist), for
// audio_link and audio_unlink and for walking it through `next`.
struct audio_source **audio_playlist_head(void);

// Opens the default playback device and a context on it. Without a usable
// device it falls back to OpenAL's silent output so the game still runs, and
// logs a warning. Returns 1, or 0 when not even that can be opened.
int audio_init(void);

// Once per simulation tick: on the silent output, mixes the samples a sound
// card would have played since the last call.
void audio_tick(void);

// 1 when no device could be opened and the engine mixes into nothing.
int audio_is_silent(void);

// Stops every source, frees the cache, closes the context and device; safe
// when audio_init failed or never ran.
void audio_quit(void);

// Starts the sound a filled record describes (copied; its samples are uploaded
// and not kept) at the master gain. Returns the new record, linked at the
// head of the playlist, or null (a file that is missing, cannot be decoded or
// has more than two channels is logged once per path and reason).
struct audio_source *audio_play_source(const struct audio_source *wanted, float master_gain);

// Applies the record's properties, services generated and streamed sound,
// detects the end, and reads the position back into applied_playtime and
// requested_playtime.
void audio_update_source(struct audio_source *source, float master_gain);

// Unlinks, stops and frees a record.
void audio_stop_source(struct audio_source *source);

// Stops every source (before an interpreter reboot: generated sounds hold
// the old interpreter's objects).
void audio_stop_all(void);

// The record at pointer p when p is a live record of the playlist, else null
// (p may be anything: a freed record, another object's pointer).
struct audio_source *audio_source_lookup(const void *p);

// Unlinks a record from the playlist without stopping it, and links one at
// the head: the reconciliation builds its new playlist with these.
void audio_unlink(struct audio_source **list, struct audio_source *source);
void audio_link(struct audio_source **list, struct audio_source *source);

// Cache figures: entries, entries with a buffer or stream, and bytes held.
void audio_cache_stats(int *entries, int *loaded, size_t *bytes);
