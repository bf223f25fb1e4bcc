// Shared inside engine/audio only: the device state and the trace hooks.
// Thread: see audio.h.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

struct audio_device_state {
    ALCdevice *device;
    ALCcontext *context;
    int float32;
    ALenum format_mono_float32;
    ALenum format_stereo_float32;
};

extern struct audio_device_state g_audio_device;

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
