// Sound file decoding: WAV through SDL, Ogg Vorbis through stb_vorbis, MP3
// through mpg123.
#include "audio/audio_decode.h"

#include "log/log.h"

#include <SDL.h>
#include <math.h>
#include <mpg123.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace
{

constexpr int wav_rate_advised = 44100;

// ---- WAV ------------------------------------------------------------------------

// The resampling advice for a WAV above 44100 Hz (the sound still plays).
void log_high_rate(const char *path, int rate)
{
    // Advice points the output beside the input; "sfx/boom.wav" has its slash at index 3, so
    // dir_len is 4 and "%.*s" prints "sfx/" before "output.wav", while a path without a slash
    // gives dir_len 0 and just "output.wav".
    const char *slash = SDL_strrchr(path, '/');
    const int dir_len = slash ? (int)(slash - path + 1) : 0;
    log_error("Engine",
              "* ERROR: Invalid sample rate for =%s=.\nFile =%s= has a sample rate of %dHz, "
              "please resample to 44100Hz.\nYou can use ~ffmpeg~ to resample "
              "audio.\n#+begin_src\n  ffmpeg -i %s -ar 44100 %.*soutput.wav\n#+end_src",
              path, path, rate, path, dir_len, path);
}

} // namespace

// Works in place; a value in -1..1 is left as it is, so 1.5 becomes 1.0, -3.0 becomes -1.0 and NaN
// becomes 0.0.
void audio_clean_samples(float *samples, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const float v = samples[i];
        if (v >= -1.0f && v <= 1.0f) {
            continue;
        }
        // Beyond the range: clamped when finite; NaN (which fails every
        // comparison) and the infinities are silence.
        samples[i] = isinf(v) || isnan(v) ? 0.0f : (v > 1.0f ? 1.0f : -1.0f);
    }
}

namespace
{

// Answers AUDIO_DECODE_UNKNOWN for bytes SDL does not read as WAV, which lets audio_decode try Ogg
// and then MP3 on them.
int decode_wav(const char *path, const void *bytes, size_t length, int float32, audio_pcm *pcm)
{
    // SDL_RWFromConstMem takes an int size, so a longer buffer would be truncated.
    if (length > (size_t)INT32_MAX) {
        return AUDIO_DECODE_UNKNOWN;
    }
    SDL_RWops *rw = SDL_RWFromConstMem(bytes, (int)length);
    SDL_AudioSpec wav;
    Uint8 *data = nullptr;
    Uint32 data_len = 0;
    // The 1 gives rw to SDL_LoadWAV_RW to close, so rw is not freed here.
    if (!rw || !SDL_LoadWAV_RW(rw, 1, &wav, &data, &data_len)) {
        return AUDIO_DECODE_UNKNOWN;
    }
    if (wav.freq > wav_rate_advised) {
        log_high_rate(path, wav.freq);
    }
    // A distinct result, so the caller can say the file has too many channels rather than that it
    // is unreadable.
    if (wav.channels > 2) {
        SDL_FreeWAV(data);
        return AUDIO_DECODE_TOO_MANY_CHANNELS;
    }
    if (wav.channels < 1 || wav.freq <= 0) {
        SDL_FreeWAV(data);
        return AUDIO_DECODE_UNKNOWN;
    }
    // These formats are kept byte for byte; native float only when the caller allows float
    // samples, else it goes to the conversion below as 16-bit.
    int bits = 0;
    if (wav.format == AUDIO_S16SYS) {
        bits = 16;
    } else if (wav.format == AUDIO_U8) {
        bits = 8;
    } else if (wav.format == AUDIO_F32SYS && float32) {
        bits = 32;
    }
    void *out = nullptr;
    size_t out_bytes = 0;
    if (bits) {
        // At least one byte, so an empty data chunk still gives a non-null buffer and a sound of 0
        // frames.
        out = SDL_malloc(data_len ? data_len : 1);
        if (out) {
            SDL_memcpy(out, data, data_len);
            out_bytes = data_len;
        }
    } else {
        // 24- and 32-bit integers, big-endian and other forms: as floats (or
        // 16-bit samples without float support), same channels and rate.
        const SDL_AudioFormat target = float32 ? AUDIO_F32SYS : AUDIO_S16SYS;
        bits = float32 ? 32 : 16;
        SDL_AudioCVT cvt;
        if (SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, target, wav.channels,
                              wav.freq) >= 0) {
            // SDL_ConvertAudio converts in place inside cvt.buf, which must hold len * len_mult
            // bytes; the extra byte keeps the allocation non-zero.
            cvt.len = (int)data_len;
            out = SDL_malloc((size_t)data_len * (size_t)(cvt.len_mult > 0 ? cvt.len_mult : 1) + 1);
            if (out) {
                SDL_memcpy(out, data, data_len);
                cvt.buf = (Uint8 *)out;
                // When cvt.needed is 0 the formats already match and the plain copy is the result.
                if (cvt.needed && SDL_ConvertAudio(&cvt) < 0) {
                    SDL_free(out);
                    out = nullptr;
                } else {
                    out_bytes = cvt.needed ? (size_t)cvt.len_cvt : data_len;
                }
            }
        }
    }
    // Every path from here on frees SDL's buffer once; the earlier returns free it themselves.
    SDL_FreeWAV(data);
    if (!out) {
        return AUDIO_DECODE_UNKNOWN;
    }
    const size_t frame_bytes = (size_t)wav.channels * (size_t)(bits / 8);
    // Only float output can hold values outside -1..1 or non-finite ones; integer samples are in
    // range by their type.
    if (bits == 32) {
        audio_clean_samples((float *)out, out_bytes / sizeof(float));
    }
    pcm->data = out;
    // For example stereo 16-bit gives frame_bytes 4, so out_bytes 10 gives 2 frames and 8 bytes.
    pcm->frames = (int64_t)(out_bytes / frame_bytes);
    pcm->bytes = (size_t)pcm->frames * frame_bytes; // a partial frame is dropped
    pcm->bits = bits;
    pcm->channels = wav.channels;
    pcm->rate = wav.freq;
    pcm->codec = AUDIO_CODEC_WAV;
    return AUDIO_DECODE_WHOLE;
}

// ---- MP3 reading from memory ------------------------------------------------------

struct memory_file {
    const unsigned char *bytes;
    size_t length;
    size_t position;
};

// mpg123 reader callback: copies min(count, bytes left), so length 100, position 90 and count 32
// copies 10; 0 is returned at the end.
ssize_t memory_read(void *handle, void *out, size_t count)
{
    memory_file *f = (memory_file *)handle;
    const size_t left = f->length - f->position;
    const size_t n = count < left ? count : left;
    SDL_memcpy(out, f->bytes + f->position, n);
    f->position += n;
    return (ssize_t)n;
}

off_t memory_seek(void *handle, off_t offset, int whence)
{
    memory_file *f = (memory_file *)handle;
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? (int64_t)f->position
                                        : (int64_t)f->length;
    const int64_t target = base + (int64_t)offset;
    if (target < 0 || target > (int64_t)f->length) {
        return (off_t)-1;
    }
    f->position = (size_t)target;
    return (off_t)target;
}

// The spinlock lets decodes on several threads race here while mpg123_init still runs just once.
void mpg123_setup_once(void)
{
    static SDL_SpinLock lock;
    static int done;
    SDL_AtomicLock(&lock);
    if (!done) {
        mpg123_init();
        done = 1;
    }
    SDL_AtomicUnlock(&lock);
}

} // namespace

// After a successful open exactly one of vorbis and mp3 is set; file is the reader state mpg123
// holds a pointer to, so the record stays where calloc put it.
struct audio_stream {
    int32_t codec;
    int32_t channels, rate;
    int64_t frames;
    stb_vorbis *vorbis;
    mpg123_handle *mp3;
    memory_file file;
};

namespace
{

// Opens an MP3 decoder with float output and an exact length; 0 when the
// bytes hold no MP3 frames.
int open_mp3(audio_stream *s, int64_t known_frames)
{
    // The library is set up before the first handle is made.
    mpg123_setup_once();
    s->mp3 = mpg123_new(nullptr, nullptr);
    if (!s->mp3) {
        return 0;
    }
    // Output is forced to float so reads fill float buffers directly; the resync limit bounds how
    // far mpg123 searches for a frame header before giving up on bytes that are not MP3.
    mpg123_param(s->mp3, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    mpg123_param(s->mp3, MPG123_RESYNC_LIMIT, 2048, 0.0);
    long rate = 0;
    int channels = 0, encoding = 0;
    // Any failure returns 0 and audio_stream_open closes the handle; mpg123_scan reads the whole
    // file for an exact length, so it runs only when no length is known.
    if (mpg123_replace_reader_handle(s->mp3, memory_read, memory_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(s->mp3, &s->file) != MPG123_OK ||
        mpg123_getformat(s->mp3, &rate, &channels, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_FLOAT_32 ||
        (known_frames <= 0 && mpg123_scan(s->mp3) != MPG123_OK)) {
        return 0;
    }
    // One format for the whole file.
    mpg123_format_none(s->mp3);
    mpg123_format(s->mp3, rate, channels, MPG123_ENC_FLOAT_32);
    // A negative error from mpg123_length is caught by the check below.
    const off_t frames = known_frames > 0 ? (off_t)known_frames : mpg123_length(s->mp3);
    if (frames <= 0 || rate <= 0 || channels < 1) {
        return 0;
    }
    s->channels = channels;
    s->rate = (int32_t)rate;
    s->frames = (int64_t)frames;
    return 1;
}

int open_ogg(audio_stream *s, int64_t known_frames)
{
    // stb_vorbis_open_memory takes an int length.
    if (s->file.length > (size_t)INT32_MAX) {
        return 0;
    }
    int error = 0;
    s->vorbis = stb_vorbis_open_memory(s->file.bytes, (int)s->file.length, &error, nullptr);
    if (!s->vorbis) {
        return 0;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(s->vorbis);
    s->channels = info.channels;
    s->rate = (int32_t)info.sample_rate;
    // stb_vorbis gives the length in samples per channel, that is frames; 0 fails the check below.
    s->frames =
        known_frames > 0 ? known_frames : (int64_t)stb_vorbis_stream_length_in_samples(s->vorbis);
    return s->channels >= 1 && s->rate > 0 && s->frames > 0;
}

// The whole sound of an open stream as floats.
int read_all(audio_stream *s, audio_pcm *pcm)
{
    // The extra float keeps the allocation non-zero.
    const size_t floats = (size_t)s->frames * (size_t)s->channels;
    float *out = (float *)SDL_malloc(floats * sizeof(float) + sizeof(float));
    if (!out) {
        return AUDIO_DECODE_UNKNOWN;
    }
    int64_t done = 0;
    while (done < s->frames) {
        // At most 65536 frames a read; 100000 frames reads 65536 and then 34464, each written at
        // done * channels floats.
        const int64_t want = s->frames - done < 65536 ? s->frames - done : 65536;
        const int32_t got = audio_stream_read(s, out + done * s->channels, (int32_t)want);
        // A short decode ends the sound early: frames becomes what was read, not the measured
        // length.
        if (got <= 0) {
            break;
        }
        done += got;
    }
    if (done <= 0) {
        SDL_free(out);
        return AUDIO_DECODE_UNKNOWN;
    }
    pcm->data = out;
    pcm->frames = done;
    pcm->bytes = (size_t)done * (size_t)s->channels * sizeof(float);
    pcm->bits = 32;
    pcm->channels = s->channels;
    pcm->rate = s->rate;
    pcm->codec = s->codec;
    return AUDIO_DECODE_WHOLE;
}

int decode_ogg_whole(const void *bytes, size_t length, audio_pcm *pcm)
{
    // The 16-bit path; it decodes the bytes afresh, apart from the open stream, and
    // decode_compressed reaches it only after open_ogg has accepted the length as an int.
    int channels = 0, rate = 0;
    short *out = nullptr;
    const int frames =
        stb_vorbis_decode_memory((const unsigned char *)bytes, (int)length, &channels, &rate, &out);
    if (frames <= 0 || !out || channels < 1 || channels > 2 || rate <= 0) {
        free(out);
        return AUDIO_DECODE_UNKNOWN;
    }
    const size_t size = (size_t)frames * (size_t)channels * sizeof(short);
    // Copied into SDL memory so audio_pcm_free's SDL_free matches the allocator.
    void *copy = SDL_malloc(size);
    if (copy) {
        SDL_memcpy(copy, out, size);
    }
    free(out); // stb_vorbis allocates with malloc
    if (!copy) {
        return AUDIO_DECODE_UNKNOWN;
    }
    pcm->data = copy;
    pcm->bytes = size;
    pcm->frames = frames;
    pcm->bits = 16;
    pcm->channels = channels;
    pcm->rate = rate;
    pcm->codec = AUDIO_CODEC_OGG;
    return AUDIO_DECODE_WHOLE;
}

// Ogg or MP3: whole when short, else a stream the caller opens.
int decode_compressed(int32_t codec, const void *bytes, size_t length, int float32,
                      size_t stream_threshold, audio_pcm *pcm)
{
    // open_mp3 gives only float output, so MP3 cannot be decoded without float samples.
    if (codec == AUDIO_CODEC_MP3 && !float32) {
        return AUDIO_DECODE_UNKNOWN;
    }
    audio_stream *s = audio_stream_open(codec, bytes, length, 0);
    if (!s) {
        return AUDIO_DECODE_UNKNOWN;
    }
    int result;
    // Checked first, so a sound with too many channels is refused whatever its length.
    if (s->channels > 2) {
        result = AUDIO_DECODE_TOO_MANY_CHANNELS;
    } else if (float32 &&
               (uint64_t)s->frames * (uint64_t)s->channels * sizeof(float) > stream_threshold) {
        pcm->codec = codec;
        pcm->channels = s->channels;
        pcm->rate = s->rate;
        pcm->frames = s->frames;
        pcm->bits = 32;
        result = AUDIO_DECODE_STREAM;
    } else if (codec == AUDIO_CODEC_OGG) {
        // Ogg decoded whole is always 16-bit, even when float samples are allowed.
        result = decode_ogg_whole(bytes, length, pcm);
    } else {
        result = read_all(s, pcm);
    }
    // The stream is closed on every path; a streaming result carries no data, and the caller opens
    // its own stream on the bytes.
    audio_stream_close(s);
    return result;
}

} // namespace

int audio_decode(const char *path, const void *bytes, size_t length, int float32,
                 size_t stream_threshold, audio_pcm *pcm)
{
    // Zeroed first, so a failure leaves data null and audio_pcm_free harmless.
    SDL_zerop(pcm);
    // Each decoder answers UNKNOWN for bytes it does not recognise, so the next one is tried; too
    // many channels ends the chain at once.
    int result = decode_wav(path, bytes, length, float32, pcm);
    if (result != AUDIO_DECODE_UNKNOWN) {
        return result;
    }
    result = decode_compressed(AUDIO_CODEC_OGG, bytes, length, float32, stream_threshold, pcm);
    if (result != AUDIO_DECODE_UNKNOWN) {
        return result;
    }
    return decode_compressed(AUDIO_CODEC_MP3, bytes, length, float32, stream_threshold, pcm);
}

// Only data is freed; the other fields keep their values.
void audio_pcm_free(audio_pcm *pcm)
{
    if (pcm) {
        SDL_free(pcm->data);
        pcm->data = nullptr;
    }
}

audio_stream *audio_stream_open(int32_t codec, const void *bytes, size_t length,
                                int64_t known_frames)
{
    // calloc leaves both decoder pointers null, so audio_stream_close after a failed open frees
    // only what was made.
    audio_stream *s = (audio_stream *)SDL_calloc(1, sizeof(audio_stream));
    if (!s) {
        return nullptr;
    }
    s->codec = codec;
    s->file = {(const unsigned char *)bytes, length, 0};
    // An unknown codec fails and the record is freed.
    const int ok = codec == AUDIO_CODEC_OGG   ? open_ogg(s, known_frames)
                   : codec == AUDIO_CODEC_MP3 ? open_mp3(s, known_frames)
                                              : 0;
    if (!ok) {
        audio_stream_close(s);
        return nullptr;
    }
    return s;
}

int32_t audio_stream_read(audio_stream *s, float *out, int32_t frames)
{
    if (frames <= 0) {
        return 0;
    }
    if (s->vorbis) {
        // stb_vorbis takes the buffer size in floats and returns frames per channel.
        const int got = stb_vorbis_get_samples_float_interleaved(s->vorbis, s->channels, out,
                                                                 frames * s->channels);
        audio_clean_samples(out, (size_t)(got > 0 ? got : 0) * (size_t)s->channels);
        return got;
    }
    const size_t frame_bytes = (size_t)s->channels * sizeof(float);
    size_t total = 0;
    const size_t want = (size_t)frames * frame_bytes;
    // mpg123_read may return fewer bytes than asked, so it is called again; a new format
    // continues, and OK with no bytes stops to avoid looping forever.
    while (total < want) {
        size_t done = 0;
        const int rc = mpg123_read(s->mp3, (unsigned char *)out + total, want - total, &done);
        total += done;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            break; // MPG123_DONE or an error: the end
        }
        if (done == 0 && rc == MPG123_OK) {
            break;
        }
    }
    audio_clean_samples(out, total / sizeof(float));
    // A partial trailing frame is not counted: stereo has frame_bytes 8, so 20 bytes give 2
    // frames.
    return (int32_t)(total / frame_bytes);
}

int audio_stream_seek(audio_stream *s, int64_t frame)
{
    if (frame < 0) {
        frame = 0;
    }
    if (s->vorbis) {
        // stb_vorbis_seek answers non-zero on success.
        return stb_vorbis_seek(s->vorbis, (unsigned int)frame) != 0;
    }
    // mpg123_seek returns the new offset, or a negative error.
    return mpg123_seek(s->mp3, (off_t)frame, SEEK_SET) >= 0;
}

void audio_stream_close(audio_stream *s)
{
    if (!s) {
        return;
    }
    // Each decoder is freed only if it was made.
    if (s->vorbis) {
        stb_vorbis_close(s->vorbis);
    }
    if (s->mp3) {
        mpg123_close(s->mp3);
        mpg123_delete(s->mp3);
    }
    SDL_free(s);
}
