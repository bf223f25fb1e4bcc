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

// The mixing rate of the silent output. It serves both as the loopback context's frequency and as
// the pace at which audio_tick mixes.
constexpr ALCint silent_rate = 44100;
// The most frames one render_samples call writes into g_audio.silent.mixed.
constexpr int silent_chunk_frames = AUDIO_SILENT_CHUNK_FRAMES;

// Casts and stores the pointer that was found. A null lookup leaves the slot holding its earlier
// value.
template <typename F> void look_up(F *slot, void *found)
{
    if (found) {
        *slot = (F)found;
    }
}

// Opens a loopback device, which mixes only when asked to through alcRenderSamplesSOFT, with a
// stereo 16-bit context at silent_rate. On success it sets silent.on and starts rendered_ms now,
// so the first audio_tick mixes only the time since opening. On failure the device pointer is
// cleared so that it is never closed twice.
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
    g_audio.device.device = open_loopback(nullptr);
    if (!g_audio.device.device) {
        return 0;
    }
    // A zero-terminated attribute list; loopback contexts need the channels, the sample type and
    // the frequency given.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,
                                 silent_rate,
                                 0};
    g_audio.device.context = alcCreateContext(g_audio.device.device, attributes);
    if (!g_audio.device.context) {
        alcCloseDevice(g_audio.device.device);
        g_audio.device.device = nullptr;
        return 0;
    }
    g_audio.silent.on = 1;
    g_audio.silent.render_samples = render;
    g_audio.silent.rendered_ms = SDL_GetTicks();
    return 1;
}

// Opens a device by name (null for the default) and creates a context on it.
int open_device(const char *name)
{
    g_audio.device.device = alcOpenDevice(name);
    if (!g_audio.device.device) {
        return 0;
    }
    g_audio.device.context = alcCreateContext(g_audio.device.device, nullptr);
    if (!g_audio.device.context) {
        alcCloseDevice(g_audio.device.device);
        g_audio.device.device = nullptr;
        return 0;
    }
    return 1;
}

} // namespace

struct audio_module g_audio;

// No-op functions with the signatures of the trace hook slots.
void AL_APIENTRY audio_trace_text_nothing(const ALchar *) {}
void AL_APIENTRY audio_trace_pop_nothing(void) {}
void AL_APIENTRY audio_trace_label_nothing(ALuint, const ALchar *) {}
void ALC_APIENTRY audio_trace_device_label_nothing(ALCdevice *, const ALCchar *) {}
void ALC_APIENTRY audio_trace_context_label_nothing(ALCcontext *, const ALCchar *) {}

// Resets the hooks and then looks up the device-level and context-level trace functions.
// alIsExtensionPresent queries the current context, so this must run after alcMakeContextCurrent,
// as audio_init does.
void audio_trace_init(void)
{
    g_audio.trace = audio_trace_hooks{};
    if (alcIsExtensionPresent(g_audio.device.device, "ALC_EXT_trace_info")) {
        look_up(&g_audio.trace.device_label,
                alcGetProcAddress(g_audio.device.device, "alcTraceDeviceLabel"));
        look_up(&g_audio.trace.context_label,
                alcGetProcAddress(g_audio.device.device, "alcTraceContextLabel"));
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        look_up(&g_audio.trace.push_scope, alGetProcAddress("alTracePushScope"));
        look_up(&g_audio.trace.pop_scope, alGetProcAddress("alTracePopScope"));
        look_up(&g_audio.trace.message, alGetProcAddress("alTraceMessage"));
        look_up(&g_audio.trace.buffer_label, alGetProcAddress("alTraceBufferLabel"));
        look_up(&g_audio.trace.source_label, alGetProcAddress("alTraceSourceLabel"));
    }
    // These are called without a null check, so the reset hooks must already be callable when the
    // extension is absent.
    g_audio.trace.device_label(g_audio.device.device, "Main output device");
    g_audio.trace.context_label(g_audio.device.context, "Main output context");
}

void audio_trace_push(const char *scope)
{
    g_audio.trace.push_scope(scope);
}

void audio_trace_pop(void)
{
    g_audio.trace.pop_scope();
}

void audio_trace_message(const char *message)
{
    g_audio.trace.message(message);
}

void audio_trace_buffer_label(ALuint buffer, const char *label)
{
    g_audio.trace.buffer_label(buffer, label);
}

int audio_init(void)
{
    g_audio.silent = audio_silent_output{};
    g_audio.device = audio_device_state{};
    // Tries the default device first. If that fails, it forces SDL's dummy driver (overwriting any
    // earlier value) and retries, and only then tries the loopback output.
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
    // If the context can't be made current, everything is torn down and both structs are reset, so
    // audio_quit later finds nothing to close.
    if (!alcMakeContextCurrent(g_audio.device.context)) {
        alcDestroyContext(g_audio.device.context);
        alcCloseDevice(g_audio.device.device);
        g_audio.silent = audio_silent_output{};
        g_audio.device = audio_device_state{};
        return 0;
    }
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        g_audio.device.float32 = 1;
        g_audio.device.format_mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        g_audio.device.format_stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    audio_trace_init();
    const ALCchar *name = alcGetString(g_audio.device.device, ALC_DEVICE_SPECIFIER);
    log_info("Engine", "Audio device: %s", name ? name : "(unknown)");
    return 1;
}

void audio_tick(void)
{
    if (!g_audio.silent.on) {
        return;
    }
    // Mix as much as a sound card would have consumed since the last call,
    // in bounded chunks, so playback positions follow the clock.
    const uint32_t now = SDL_GetTicks();
    // The subtraction is done in 32 bits, so it stays correct when SDL_GetTicks wraps. For
    // example, 20 ms elapsed gives 20 * 44100 / 1000 = 882 frames due.
    const uint64_t elapsed_ms = (uint32_t)(now - g_audio.silent.rendered_ms);
    uint64_t due = elapsed_ms * (uint64_t)silent_rate / 1000;
    if (due > (uint64_t)silent_rate) {
        due = silent_rate; // after a long stall, one second is enough
    }
    g_audio.silent.rendered_ms = now;
    while (due > 0) {
        // The due frames are taken one chunk at a time, with the remainder last, so no call writes
        // more than silent_chunk_frames.
        const ALCsizei frames = (ALCsizei)(due < silent_chunk_frames ? due : silent_chunk_frames);
        g_audio.silent.render_samples(g_audio.device.device, g_audio.silent.mixed, frames);
        due -= (uint64_t)frames;
        g_audio.silent.frames_done += (uint64_t)frames;
    }
}

int audio_is_silent(void)
{
    return g_audio.silent.on;
}

// Stops the sources while the context is still current, then releases and destroys the context,
// and closes the device last. Resetting all three structs at the end makes a second call, or a
// call after a failed init, find null pointers and do nothing.
void audio_quit(void)
{
    if (g_audio.device.context) {
        audio_sources_quit();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_audio.device.context);
    }
    if (g_audio.device.device) {
        alcCloseDevice(g_audio.device.device);
    }
    g_audio.silent = audio_silent_output{};
    g_audio.device = audio_device_state{};
    g_audio.trace = audio_trace_hooks{};
}
