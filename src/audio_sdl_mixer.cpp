#include "audio_sdl_mixer.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_engine.h"

namespace audio_engine {

namespace {

constexpr int OUTPUT_FRAMES = 512;
constexpr int RESERVED = 3;

bool valid(int channel) { return channel >= 0 && channel < MixerBackend::CHANNEL_COUNT; }

}  // namespace

SdlMixerBackend::SdlMixerBackend() {
    // The program handles SIGINT and SIGTERM itself; left to SDL they would
    // become quit events that nothing here reads, and the program would not end.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        throw AudioEngineError("No se pudo abrir ninguna salida de sonido.");
    }
    // No format changes allowed: SDL converts for the device, and every
    // decoded sound and playable sound is in exactly this format.
    if (Mix_OpenAudioDevice(SAMPLE_RATE, AUDIO_S16SYS, 2, OUTPUT_FRAMES, nullptr, 0) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw AudioEngineError("No se pudo abrir ninguna salida de sonido.");
    }
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) != 0) output_channels_ = channels;
    Mix_AllocateChannels(CHANNEL_COUNT);
    Mix_ReserveChannels(RESERVED);
}

SdlMixerBackend::~SdlMixerBackend() {
    Mix_HaltChannel(-1);
    for (Slot& slot : slots_) release(slot);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::optional<DecodedSound> SdlMixerBackend::decode(const std::filesystem::path& file) {
    Mix_Chunk* chunk = Mix_LoadWAV(file.string().c_str());
    if (chunk == nullptr) return std::nullopt;
    DecodedSound out;
    out.channels = output_channels_;
    out.samples.resize(chunk->alen / sizeof(std::int16_t));
    std::memcpy(out.samples.data(), chunk->abuf, out.samples.size() * sizeof(std::int16_t));
    Mix_FreeChunk(chunk);
    return out;
}

bool SdlMixerBackend::playing(int channel) const {
    return valid(channel) && Mix_Playing(channel) != 0;
}

void SdlMixerBackend::release(Slot& slot) {
    // Mix_FreeChunk first stops any channel still reading the chunk; the
    // samples it points into are ours (QuickLoad does not copy them).
    if (slot.chunk != nullptr) Mix_FreeChunk(slot.chunk);
    slot.chunk = nullptr;
    slot.sound = {};
}

void SdlMixerBackend::release_finished() {
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        Slot& slot = slots_[channel];
        if (slot.chunk != nullptr && Mix_Playing(channel) == 0) release(slot);
    }
}

void SdlMixerBackend::play(int channel, PlayableSound sound, bool loop) {
    if (!valid(channel) || !sound.samples || sound.samples->empty()) return;
    release_finished();
    const auto bytes = static_cast<Uint32>(sound.samples->size() * sizeof(std::int16_t));
    // The mixer only reads the samples (effects work on a copy), so a
    // shared, const sound may be handed to it.
    auto* data = reinterpret_cast<Uint8*>(const_cast<std::int16_t*>(sound.samples->data()));
    Mix_Chunk* chunk = Mix_QuickLoad_RAW(data, bytes);
    if (chunk == nullptr) return;
    Slot previous = slots_[channel];
    // Replaces what the channel played; once this returns the mixer no
    // longer reads the previous chunk.
    const int used = Mix_PlayChannel(channel, chunk, loop ? -1 : 0);
    release(previous);
    if (used < 0) {
        Mix_FreeChunk(chunk);
        slots_[channel] = {};
        return;
    }
    slots_[channel] = Slot{chunk, std::move(sound)};
}

void SdlMixerBackend::stop(int channel) {
    if (!valid(channel)) return;
    Mix_HaltChannel(channel);
    release(slots_[channel]);
}

void SdlMixerBackend::stop_all() {
    Mix_HaltChannel(-1);
    for (Slot& slot : slots_) release(slot);
}

void SdlMixerBackend::set_volume(int channel, double left, double right) {
    if (!valid(channel)) return;
    auto level = [](double v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    Mix_SetPanning(channel, level(left), level(right));
}

}  // namespace audio_engine
