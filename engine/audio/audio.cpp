// OpenAL device and context lifetime, the silent output, and the trace hooks.
#include "audio/audio.h"
#include "audio/audio_internal.h"

#include "log/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL.h>
#include <stdint.h>
#include <stdlib.h>

namespace
{

constexpr ALCint silent_rate = 44100;
constexpr int silent_chunk_frames = 2048;

struct audio_state {
    // Silent output: a loopback device the engine mixes itself, so sources
    // play, advance and finish as they would on a sound card.
    int silent;
    LPALCRENDERSAMPLESSOFT render_samples;
    uint32_t silent_rendered_ms;
    uint64_t silent_frames_done;
};

struct audio_state g_audio;

// Trace functions of implementations that record scopes and labels.
using trace_label_fn = void(AL_APIENTRY *)(ALuint, const ALchar *);
using trace_text_fn = void(AL_APIENTRY *)(const ALchar *);
using trace_pop_fn = void(AL_APIENTRY *)(void);
using trace_device_label_fn = void(ALC_APIENTRY *)(ALCdevice *, const ALCchar *);
using trace_context_label_fn = void(ALC_APIENTRY *)(ALCcontext *, const ALCchar *);

void AL_APIENTRY trace_text_nothing(const ALchar *) {}
void AL_APIENTRY trace_pop_nothing(void) {}
void AL_APIENTRY trace_label_nothing(ALuint, const ALchar *) {}
void ALC_APIENTRY trace_device_label_nothing(ALCdevice *, const ALCchar *) {}
void ALC_APIENTRY trace_context_label_nothing(ALCcontext *, const ALCchar *) {}

struct trace_hooks {
    trace_text_fn push_scope = trace_text_nothing;
    trace_pop_fn pop_scope = trace_pop_nothing;
    trace_text_fn message = trace_text_nothing;
    trace_label_fn buffer_label = trace_label_nothing;
    trace_label_fn source_label = trace_label_nothing;
    trace_device_label_fn device_label = trace_device_label_nothing;
    trace_context_label_fn context_label = trace_context_label_nothing;
};

trace_hooks g_trace;

template <typename F> void look_up(F *slot, void *found)
{
    if (found) {
        *slot = (F)found;
    }
}

int open_silent_device(void)
{
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        return 0;
    }
    auto open_loopback =
        (LPALCLOOPBACKOPENDEVICESOFT)alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT");
    auto render = (LPALCRENDERSAMPLESSOFT)alcGetProcAddress(nullptr, "alcRenderSamplesSOFT");
    if (!open_loopback || !render) {
        return 0;
    }
    g_audio_device.device = open_loopback(nullptr);
    if (!g_audio_device.device) {
        return 0;
    }
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,
                                 silent_rate,
                                 0};
    g_audio_device.context = alcCreateContext(g_audio_device.device, attributes);
    if (!g_audio_device.context) {
        alcCloseDevice(g_audio_device.device);
        g_audio_device.device = nullptr;
        return 0;
    }
    g_audio.silent = 1;
    g_audio.render_samples = render;
    g_audio.silent_rendered_ms = SDL_GetTicks();
    return 1;
}

// Opens a device by name (null for the default) and creates a context on it.
int open_device(const char *name)
{
    g_audio_device.device = alcOpenDevice(name);
    if (!g_audio_device.device) {
        return 0;
    }
    g_audio_device.context = alcCreateContext(g_audio_device.device, nullptr);
    if (!g_audio_device.context) {
        alcCloseDevice(g_audio_device.device);
        g_audio_device.device = nullptr;
        return 0;
    }
    return 1;
}

} // namespace

struct audio_device_state g_audio_device;

void audio_trace_init(void)
{
    g_trace = trace_hooks{};
    if (alcIsExtensionPresent(g_audio_device.device, "ALC_EXT_trace_info")) {
        look_up(&g_trace.device_label,
                alcGetProcAddress(g_audio_device.device, "alcTraceDeviceLabel"));
        look_up(&g_trace.context_label,
                alcGetProcAddress(g_audio_device.device, "alcTraceContextLabel"));
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        look_up(&g_trace.push_scope, alGetProcAddress("alTracePushScope"));
        look_up(&g_trace.pop_scope, alGetProcAddress("alTracePopScope"));
        look_up(&g_trace.message, alGetProcAddress("alTraceMessage"));
        look_up(&g_trace.buffer_label, alGetProcAddress("alTraceBufferLabel"));
        look_up(&g_trace.source_label, alGetProcAddress("alTraceSourceLabel"));
    }
    g_trace.device_label(g_audio_device.device, "Main output device");
    g_trace.context_label(g_audio_device.context, "Main output context");
}

void audio_trace_push(const char *scope)
{
    g_trace.push_scope(scope);
}

void audio_trace_pop(void)
{
    g_trace.pop_scope();
}

void audio_trace_message(const char *message)
{
    g_trace.message(message);
}

void audio_trace_buffer_label(ALuint buffer, const char *label)
{
    g_trace.buffer_label(buffer, label);
}

int audio_init(void)
{
    g_audio = audio_state{};
    g_audio_device = audio_device_state{};
    if (!open_device(nullptr)) {
        // No sound card must not stop the game. Back ends that go through the
        // platform's audio get its dummy driver; otherwise the engine mixes
        // into nothing itself.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!open_device(nullptr) && !open_silent_device()) {
            return 0;
        }
        log_warn("Engine", "Couldn't open an audio device; the game runs silent.");
    }
    if (!alcMakeContextCurrent(g_audio_device.context)) {
        alcDestroyContext(g_audio_device.context);
        alcCloseDevice(g_audio_device.device);
        g_audio = audio_state{};
        g_audio_device = audio_device_state{};
        return 0;
    }
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        g_audio_device.float32 = 1;
        g_audio_device.format_mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        g_audio_device.format_stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    audio_trace_init();
    const ALCchar *name = alcGetString(g_audio_device.device, ALC_DEVICE_SPECIFIER);
    log_info("Engine", "Audio device: %s", name ? name : "(unknown)");
    return 1;
}

void audio_tick(void)
{
    if (!g_audio.silent) {
        return;
    }
    // Mix as much as a sound card would have consumed since the last call,
    // in bounded chunks, so playback positions follow the clock.
    static int16_t scratch[silent_chunk_frames * 2];
    const uint32_t now = SDL_GetTicks();
    const uint64_t elapsed_ms = (uint32_t)(now - g_audio.silent_rendered_ms);
    uint64_t due = elapsed_ms * (uint64_t)silent_rate / 1000;
    if (due > (uint64_t)silent_rate) {
        due = silent_rate; // after a long stall, one second is enough
    }
    g_audio.silent_rendered_ms = now;
    while (due > 0) {
        const ALCsizei frames = (ALCsizei)(due < silent_chunk_frames ? due : silent_chunk_frames);
        g_audio.render_samples(g_audio_device.device, scratch, frames);
        due -= (uint64_t)frames;
        g_audio.silent_frames_done += (uint64_t)frames;
    }
}

int audio_is_silent(void)
{
    return g_audio.silent;
}

void audio_quit(void)
{
    if (g_audio_device.context) {
        audio_sources_quit();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_audio_device.context);
    }
    if (g_audio_device.device) {
        alcCloseDevice(g_audio_device.device);
    }
    g_audio = audio_state{};
    g_audio_device = audio_device_state{};
    g_trace = trace_hooks{};
}
