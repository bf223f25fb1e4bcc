// The reconciliation of a game's audio entries with the sources, on OpenAL's
// loopback output (no sound card: the engine mixes itself, so sounds advance
// and end as time passes), and the cache of decoded files.
#include <SDL.h>
#include <math.h>

#include "../natives/natives_fixture.h"
#include "audio/audio.h"
#include "natives/audio_natives.h"
#include "../audio/wav_tone.h"

#include <mruby/variable.h>

namespace
{

class AudioReconcileTest : public NativesTest
{
  protected:
    mrb_value runtime;

    void SetUp() override
    {
        // No usable output: the engine's own loopback mixing.
        setenv("ALSOFT_DRIVERS", "none", 1);
        NativesTest::SetUp();
        ASSERT_TRUE(audio_init());
        ASSERT_TRUE(audio_is_silent());
        write_real(game_dir / "sounds/short.wav", wav_tone(0.1, 1));
        write_real(game_dir / "sounds/long.wav", wav_tone(2.0, 1));
        eval("class Runtime\n"
             "  attr_accessor :audio\n"
             "  def pretty_print_exception_and_export! e; $reported = e.message; end\n"
             "end\n"
             "class Sounds < Hash\n"
             "  attr_accessor :volume\n"
             "end\n"
             "$runtime = Runtime.new\n"
             "$runtime.audio = Sounds.new\n"
             "$audio = $runtime.audio\n");
        runtime = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$runtime"));
        audio_natives_register(mrb, mrb_class_get(mrb, "Runtime"));
    }

    void TearDown() override
    {
        audio_quit();
        NativesTest::TearDown();
    }

    void reconcile()
    {
        audio_natives_reconcile(mrb, runtime);
    }

    int playing()
    {
        int n = 0;
        for (audio_source *s = *audio_playlist_head(); s; s = s->next) {
            ++n;
        }
        return n;
    }

    // Lets the loopback output mix `seconds` of sound.
    void advance(double seconds)
    {
        const uint32_t until = SDL_GetTicks() + (uint32_t)(seconds * 1000);
        while ((int32_t)(until - SDL_GetTicks()) > 0) {
            SDL_Delay(10);
            audio_tick();
        }
        audio_tick();
    }
};

TEST_F(AudioReconcileTest, EntriesStartUpdateEndAndGo)
{
    eval("$audio[:file] = { input: 'sounds/short.wav' }\n"
         "$audio[:same] = { input: 'sounds/short.wav', looping: true }\n"
         "$audio[:samples] = { input: [1, 44100, [0.25] * 441 + [1, :x, nil]] }\n"
         "$audio[:gen] = { input: [2, 22050, lambda { [0.1] * 2205 }] }\n"
         "$audio[:number] = 5\n"
         "$audio[:no_input] = { gain: 1 }\n"
         "$audio[:missing] = { input: 'sounds/none.wav' }\n"
         "$audio[:rate0] = { input: [1, 0, [0.5]] }\n"
         "$audio[:rate_high] = { input: [1, 192001, [0.5]] }\n"
         "$audio[:three] = { input: [3, 44100, [0.5] * 3] }\n"
         "$audio[:short] = { input: [1, 44100] }\n"
         "$audio[:not_callable] = { input: [1, 44100, 5] }\n"
         "$audio[:symbol] = { input: :sound }\n");
    drain_log();
    reconcile();
    EXPECT_EQ(inspect("$audio.keys"), "[:file, :same, :samples, :gen]");
    EXPECT_EQ(playing(), 4);
    EXPECT_EQ(inspect("$audio[:file].values_at(:length, :playlength, :playtime)"),
              "[0.1, 0.1, 0.0]");
    EXPECT_EQ(inspect("$audio[:file][:cptr].class"), "FFI::CPtr");
    // 444 samples: the last three are 1, and 0 for what is not a number.
    EXPECT_EQ(inspect("$audio[:samples][:length].round(5)"), "0.01007");
    EXPECT_EQ(inspect("$audio[:gen][:length]"), "0.0");
    const std::vector<std::string> lines = drain_log();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) {
                                return l.find("'sounds/none.wav': there is no such file.") !=
                                       std::string::npos;
                            }),
              1);
    // Two entries of one file share one decoded sound.
    int entries = 0, loaded = 0;
    size_t bytes = 0;
    audio_cache_stats(&entries, &loaded, &bytes);
    EXPECT_EQ(entries, 2); // short.wav, and none.wav remembered as missing
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(bytes, 4410u * 2);

    // Updated: properties reach the record; a vanished entry's source stops;
    // the cptr of a copied entry is not taken over.
    eval("$audio[:file][:gain] = 0.5\n"
         "$audio.delete :samples\n"
         "$audio[:copy] = $audio[:gen].dup\n");
    const mrb_value file_cptr = eval("$audio[:file][:cptr]");
    reconcile();
    EXPECT_EQ(playing(), 4); // file, same, gen, copy
    audio_source *file = (audio_source *)ffi_cptr_get(file_cptr);
    ASSERT_EQ(audio_source_lookup(file), file);
    EXPECT_FLOAT_EQ(file->gain, 0.5f);
    EXPECT_EQ(inspect("$audio[:copy][:cptr].equal?($audio[:gen][:cptr])"), "false");

    // Ended: a plain sound's entry goes, a looping one's stays and wraps.
    advance(0.25);
    reconcile();
    EXPECT_EQ(inspect("[$audio.key?(:file), $audio.key?(:same), $audio[:same][:playtime] < 0.1]"),
              "[false, true, true]");
    EXPECT_EQ(audio_source_lookup(file), nullptr);
    // A cptr naming a stopped source, or not a source at all, counts as
    // absent: the entry gets a source of its own.
    eval("$audio[:stale] = { input: 'sounds/short.wav', cptr: $stale = $audio[:same][:cptr] }\n"
         "$audio.delete :same\n");
    reconcile();
    eval("$audio[:revived] = { input: 'sounds/long.wav', cptr: $stale }\n"
         "$audio[:other] = { input: 'sounds/long.wav', cptr: 5 }\n");
    reconcile();
    EXPECT_EQ(inspect("[:stale, :revived, :other].map { |k| $audio[k][:cptr].class }"),
              "[FFI::CPtr, FFI::CPtr, FFI::CPtr]");
    EXPECT_EQ(playing(), 5); // gen, copy, stale, revived, other
    eval("$audio.clear");
    reconcile();
    EXPECT_EQ(playing(), 0);
}

TEST_F(AudioReconcileTest, SeeksPausesAndChangedInputs)
{
    eval("$audio[:music] = { input: 'sounds/long.wav', playtime: 1.5, paused: true }");
    reconcile();
    // Paused from the start: it waits at the requested time.
    advance(0.1);
    reconcile();
    EXPECT_EQ(inspect("$audio[:music][:playtime]"), "1.5");
    eval("$audio[:music][:paused] = false");
    reconcile();
    advance(0.2);
    reconcile();
    EXPECT_EQ(inspect("t = $audio[:music][:playtime]; t > 1.6 && t < 1.9"), "true");
    // Beyond the end: a plain sound ends.
    eval("$audio[:music][:playtime] = 9.0");
    reconcile();
    advance(0.05);
    reconcile();
    EXPECT_EQ(inspect("$audio.key?(:music)"), "false");

    // Another path on a live entry starts that sound instead.
    eval("$audio[:swap] = { input: 'sounds/long.wav' }");
    reconcile();
    const mrb_value before = eval("$audio[:swap][:cptr]");
    eval("$audio[:swap][:input] = 'sounds/short.wav'");
    reconcile();
    EXPECT_EQ(inspect("$audio[:swap][:length]"), "0.1");
    EXPECT_EQ(audio_source_lookup(ffi_cptr_get(before)), nullptr);
    EXPECT_EQ(playing(), 1);
}

TEST_F(AudioReconcileTest, GeneratorsEndOnNilAndOnExceptions)
{
    eval("$calls = 0\n"
         "$audio[:gen] = { input: [1, 44100, lambda { ($calls += 1) <= 3 ? [0.2] * 441 : nil }] }\n"
         "$audio[:boom] = { input: [1, 44100, lambda { raise 'generator failed' }] }\n");
    reconcile();
    EXPECT_EQ(inspect("$reported"), "\"generator failed\"");
    EXPECT_EQ(mrb->exc, nullptr);
    for (int i = 0; i < 10 && playing() > 0; ++i) {
        advance(0.03);
        reconcile();
    }
    EXPECT_EQ(playing(), 0);
    EXPECT_EQ(inspect("[$calls, $audio.keys]"), "[4, []]");
}

TEST_F(AudioReconcileTest, RebootStopsEverything)
{
    eval("$audio[:a] = { input: 'sounds/long.wav' }\n"
         "$audio[:b] = { input: [1, 44100, lambda { [0.1] * 441 }] }\n");
    reconcile();
    EXPECT_EQ(playing(), 2);
    audio_stop_all();
    EXPECT_EQ(playing(), 0);
    // The entries' cptrs now name nothing: the next reconciliation starts
    // them again.
    reconcile();
    EXPECT_EQ(playing(), 2);
}

} // namespace
