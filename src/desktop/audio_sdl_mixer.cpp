#include "desktop/audio_sdl_mixer.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/audio_engine.h"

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
    forget_gain(channel);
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
    forget_gain(channel);
    release(slots_[channel]);
}

void SdlMixerBackend::stop_all() {
    Mix_HaltChannel(-1);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) forget_gain(channel);
    for (Slot& slot : slots_) release(slot);
}

void SdlMixerBackend::set_volume(int channel, double left, double right) { ramp_volume(channel, left, right, 0.0); }

void SdlMixerBackend::ramp_volume(int channel, double left, double right, double seconds) {
    if (!valid(channel)) return;
    Gain& gain = gains_[channel];
    const auto new_left = static_cast<float>(std::clamp(left, 0.0, 1.0));
    const auto new_right = static_cast<float>(std::clamp(right, 0.0, 1.0));
    // Each side covers its way from the last target in `seconds` (a change
    // made during a fade starts from near where the fade stands).
    const double frames = seconds * SAMPLE_RATE;
    auto step = [frames](float from, float to) {
        return frames >= 1.0 ? std::max(std::abs(to - from) / static_cast<float>(frames), 1e-6f) : 2.0f;
    };
    gain.step_left.store(step(gain.target_left.load(), new_left));
    gain.step_right.store(step(gain.target_right.load(), new_right));
    gain.target_left.store(new_left);
    gain.target_right.store(new_right);
    if (!gain.registered && Mix_Playing(channel) != 0) {
        gain.registered = Mix_RegisterEffect(channel, &SdlMixerBackend::apply_gain, nullptr, &gain) != 0;
    }
}

void SdlMixerBackend::forget_gain(int channel) {
    Gain& gain = gains_[channel];
    if (gain.registered) Mix_UnregisterEffect(channel, &SdlMixerBackend::apply_gain);
    gain.registered = false;
    // No effect runs now, so the audio thread's gains may be reset here.
    gain.step_left.store(2.0f);
    gain.step_right.store(2.0f);
    gain.target_left.store(1.0f);
    gain.target_right.store(1.0f);
    gain.left = gain.right = 1.0f;
}

void SdlMixerBackend::apply_gain(int /*channel*/, void* stream, int bytes, void* data) {
    Gain& gain = *static_cast<Gain*>(data);
    const float step_left = gain.step_left.load();
    const float step_right = gain.step_right.load();
    const float target_left = gain.target_left.load();
    const float target_right = gain.target_right.load();
    auto approach = [](float now, float target, float step) {
        return now < target ? std::min(now + step, target) : std::max(now - step, target);
    };
    auto scaled = [](std::int16_t sample, float factor) {
        const float value = std::round(static_cast<float>(sample) * factor);
        return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
    };
    // The output is opened as signed 16-bit stereo with no format changes.
    auto* samples = static_cast<std::int16_t*>(stream);
    const int frames = bytes / static_cast<int>(2 * sizeof(std::int16_t));
    for (int i = 0; i < frames; ++i) {
        gain.left = approach(gain.left, target_left, step_left);
        gain.right = approach(gain.right, target_right, step_right);
        samples[2 * i] = scaled(samples[2 * i], gain.left);
        samples[2 * i + 1] = scaled(samples[2 * i + 1], gain.right);
    }
}

}  // namespace audio_engine
