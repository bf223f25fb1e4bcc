// Sound without an interpreter: decoding files from their bytes, the guard
// that keeps one bad sample from silencing everything, and sources played
// through OpenAL's loopback output (no sound card: the engine mixes itself,
// so sounds advance and end as time passes).
#include <SDL.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string>

#include "audio/audio.h"
#include "audio/audio_decode.h"
#include "wav_tone.h"

namespace
{

TEST(AudioDecode, WavIsDecodedWholeAndOtherBytesAreRefusedWithTheirReason)
{
    struct case_ {
        const char *name;
        std::string bytes;
        int outcome;
        int32_t channels;
        int64_t frames;
    } cases[] = {
        {"mono", wav_tone(0.1, 1), AUDIO_DECODE_WHOLE, 1, 4410},
        {"stereo", wav_tone(0.05, 2), AUDIO_DECODE_WHOLE, 2, 2205},
        {"three channels", wav_tone(0.01, 3), AUDIO_DECODE_TOO_MANY_CHANNELS, 0, 0},
        {"not a sound", std::string("this is a text file, not a sound"), AUDIO_DECODE_UNKNOWN, 0,
         0},
        {"empty", std::string(), AUDIO_DECODE_UNKNOWN, 0, 0},
    };
    for (const case_ &c : cases) {
        SCOPED_TRACE(c.name);
        audio_pcm pcm;
        SDL_zero(pcm);
        const int outcome =
            audio_decode(c.name, c.bytes.data(), c.bytes.size(), 0, AUDIO_STREAM_THRESHOLD, &pcm);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == AUDIO_DECODE_WHOLE) {
            EXPECT_EQ(pcm.channels, c.channels);
            EXPECT_EQ(pcm.rate, 44100);
            EXPECT_EQ(pcm.frames, c.frames);
            EXPECT_EQ(pcm.bits, 16);
            EXPECT_EQ(pcm.codec, AUDIO_CODEC_WAV);
            EXPECT_EQ(pcm.bytes, (size_t)(c.frames * c.channels * 2));
        }
        audio_pcm_free(&pcm);
    }
}

TEST(AudioDecode, NonFiniteSamplesBecomeSilenceAndTheRestIsClamped)
{
    float samples[] = {NAN, INFINITY, -INFINITY, 2.0f, -3.0f, 0.5f, -0.25f};
    audio_clean_samples(samples, SDL_arraysize(samples));
    const float want[] = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.5f, -0.25f};
    for (size_t i = 0; i < SDL_arraysize(want); ++i) {
        EXPECT_EQ(samples[i], want[i]) << i;
    }
}

class AudioSources : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // No usable output: the engine's own loopback mixing.
        setenv("ALSOFT_DRIVERS", "none", 1);
        ASSERT_TRUE(audio_init());
        ASSERT_TRUE(audio_is_silent());
    }

    void TearDown() override
    {
        audio_stop_all();
        audio_quit();
    }

    // Lets the loopback output mix until done() or `seconds` have passed.
    template <typename F> bool run_until(double seconds, F done)
    {
        const uint32_t until = SDL_GetTicks() + (uint32_t)(seconds * 1000);
        while ((int32_t)(until - SDL_GetTicks()) > 0) {
            audio_tick();
            if (done()) {
                return true;
            }
            SDL_Delay(5);
        }
        return false;
    }
};

TEST_F(AudioSources, SamplesPlayForTheirLengthAndEnd)
{
    // A tenth of a second, with a NaN in it that must not stop it.
    float samples[4410];
    for (size_t i = 0; i < SDL_arraysize(samples); ++i) {
        samples[i] = (float)sin(i * 0.06) * 0.3f;
    }
    samples[100] = NAN;
    audio_source wanted;
    SDL_zero(wanted);
    wanted.kind = AUDIO_KIND_SAMPLES;
    wanted.samples = samples;
    wanted.sample_count = SDL_arraysize(samples);
    wanted.channels = 1;
    wanted.rate = 44100;
    wanted.gain = 1.0f;
    wanted.pitch = 1.0f;
    audio_source *s = audio_play_source(&wanted, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->length, 0.1, 1e-9);
    EXPECT_EQ(audio_source_lookup(s), s);
    // The caller applies the entry each tick; that is when the end is seen.
    double latest = 0.0;
    EXPECT_TRUE(run_until(3.0, [&] {
        audio_update_source(s, 1.0f);
        latest = s->finished ? latest : s->applied_playtime;
        return s->finished != 0;
    })) << "the sound never ended";
    EXPECT_LE(latest, 0.1 + 1e-6);
    audio_stop_source(s);
    EXPECT_EQ(audio_source_lookup(s), nullptr);
}

} // namespace
