// WAV files for the sound tests: a sine tone of 440 Hz at 44100 Hz, 16-bit,
// in any number of channels (three and more are refused by the engine).
#pragma once

#include <math.h>
#include <stdint.h>
#include <string>

inline std::string wav_tone(double seconds, int channels)
{
    const uint32_t frames = (uint32_t)(44100 * seconds);
    const uint32_t bytes = frames * 2 * (uint32_t)channels;
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back((char)((v >> (8 * i)) & 0xFF));
        }
    };
    auto u16 = [&](uint16_t v) {
        out.push_back((char)(v & 0xFF));
        out.push_back((char)(v >> 8));
    };
    out += "RIFF";
    u32(36 + bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16((uint16_t)channels);
    u32(44100);
    u32(44100 * 2 * (uint32_t)channels);
    u16((uint16_t)(2 * channels));
    u16(16);
    out += "data";
    u32(bytes);
    for (uint32_t i = 0; i < frames * (uint32_t)channels; ++i) {
        u16((uint16_t)(int16_t)(sin(2 * M_PI * 440 * (i / channels) / 44100.0) * 12000));
    }
    return out;
}
