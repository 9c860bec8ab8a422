#pragma once
// A WAV file of 16-bit stereo at SAMPLE_RATE whose every sample is one
// value. Through the mixer's linear gains a constant stays a constant, so
// each level of the mixed output can be read off exactly. SDL_mixer knows a
// file by its content: the file may carry the name of a shipped recording.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sound/audio_dsp.h"

inline void write_constant_wav(const std::filesystem::path& file, std::int16_t value) {
    const std::uint32_t frames = audio_engine::SAMPLE_RATE, data_bytes = frames * 4;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(frames);  // one second: frames per second
    u32(frames * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    const std::vector<std::int16_t> samples(2 * frames, value);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data_bytes));
}
