#pragma once
// MixerBackend on SDL2_mixer: 44100 Hz, signed 16-bit, stereo, 512-frame
// buffer, 24 channels of which the first three are reserved.

#include <array>

#include "audio_mixer_backend.h"

struct Mix_Chunk;

namespace audio_engine {

class SdlMixerBackend final : public MixerBackend {
public:
    // Opens the audio output; throws AudioEngineError when none can be opened.
    SdlMixerBackend();
    ~SdlMixerBackend() override;

    SdlMixerBackend(const SdlMixerBackend&) = delete;
    SdlMixerBackend& operator=(const SdlMixerBackend&) = delete;

    std::optional<DecodedSound> decode(const std::filesystem::path& file) override;
    bool playing(int channel) const override;
    void play(int channel, PlayableSound sound, bool loop) override;
    void stop(int channel) override;
    void stop_all() override;
    void set_volume(int channel, double left, double right) override;

private:
    // The chunk header the mixer reads and the samples it points into.
    struct Slot {
        Mix_Chunk* chunk = nullptr;
        PlayableSound sound;
    };
    void release(Slot& slot);
    void release_finished();

    std::array<Slot, CHANNEL_COUNT> slots_{};
    int output_channels_ = 2;
};

}  // namespace audio_engine
