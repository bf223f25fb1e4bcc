// Sound file decoding: WAV (SDL), Ogg Vorbis (stb_vorbis) and MP3 (mpg123),
// recognised by content, decoded whole or opened as a stream.
// Thread: any; each stream is used by one thread at a time.
// Ownership: whole results are SDL_malloc'd and freed with audio_pcm_free; a
// stream reads the file bytes it is opened on, which the caller keeps alive
// until audio_stream_close.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AUDIO_CODEC_NONE 0
#define AUDIO_CODEC_WAV 1
#define AUDIO_CODEC_OGG 2
#define AUDIO_CODEC_MP3 3

// Outcomes of audio_decode.
#define AUDIO_DECODE_WHOLE 1   // pcm holds the sound
#define AUDIO_DECODE_STREAM 2  // too long to hold: open a stream on the bytes
#define AUDIO_DECODE_UNKNOWN 0 // no decoder recognised the bytes
#define AUDIO_DECODE_TOO_MANY_CHANNELS -1

struct audio_pcm {
    void *data; // interleaved samples
    size_t bytes;
    int32_t bits;     // 8 (unsigned), 16 (signed) or 32 (float)
    int32_t channels; // 1 or 2
    int32_t rate;
    int64_t frames;
    int32_t codec; // AUDIO_CODEC_*
};

// Decodes a sound file's bytes. WAV is always decoded whole (any sample
// format SDL reads becomes 8-bit, 16-bit or float samples); Ogg and MP3 whose
// decoded float samples would exceed stream_threshold bytes answer
// AUDIO_DECODE_STREAM with codec, channels, rate and frames filled and no
// data. float32 tells whether float samples may be produced (MP3 and streams
// need them). path is for the log only: a WAV above 44100 Hz logs the
// resampling advice and still decodes.
int audio_decode(const char *path, const void *bytes, size_t length, int float32,
                 size_t stream_threshold, struct audio_pcm *pcm);

void audio_pcm_free(struct audio_pcm *pcm);

// Makes float samples safe to mix: NaN and the infinities become 0, the rest
// is clamped to -1..1. One non-finite sample would otherwise turn every later
// frame OpenAL mixes into NaN and silence all sound for the rest of the run.
void audio_clean_samples(float *samples, size_t count);

struct audio_stream;

// A decoder reading float frames from Ogg or MP3 bytes; null when they do not
// decode. known_frames (0 when not known yet) spares measuring the length,
// which reads the whole file.
struct audio_stream *audio_stream_open(int32_t codec, const void *bytes, size_t length,
                                       int64_t known_frames);

// Reads up to frames frames of interleaved floats; returns the frames read
// (0 at the end).
int32_t audio_stream_read(struct audio_stream *stream, float *out, int32_t frames);

// Moves to a frame; returns 1, or 0 when the decoder cannot.
int audio_stream_seek(struct audio_stream *stream, int64_t frame);

void audio_stream_close(struct audio_stream *stream);
