#pragma once
// MixerBackend on SDL2_mixer: 44100 Hz, signed 16-bit, stereo, 512-frame
// buffer, 24 channels of which the first three are reserved.

#include <array>
#include <atomic>

#include "sound/audio_mixer_backend.h"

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
    void ramp_volume(int channel, double left, double right, double seconds) override;

private:
    // The chunk header the mixer reads and the samples it points into.
    struct Slot {
        Mix_Chunk* chunk = nullptr;
        PlayableSound sound;
    };
    // A channel's volume, applied by a mixer effect on the audio thread:
    // the main thread sets the targets and the steps, the effect moves its
    // own gains towards the targets by at most a step per frame.
    struct Gain {
        std::atomic<float> target_left{1.0f};
        std::atomic<float> target_right{1.0f};
        std::atomic<float> step_left{2.0f};  // 2 or more: at once
        std::atomic<float> step_right{2.0f};
        float left = 1.0f;  // audio thread only
        float right = 1.0f;
        bool registered = false;  // main thread: the effect is on the channel
    };
    static void apply_gain(int channel, void* stream, int bytes, void* gain);
    // The mixer drops a channel's effects when it plays or stops: the next
    // volume registers the effect again, starting from full volume.
    void forget_gain(int channel);

    void release(Slot& slot);
    void release_finished();

    std::array<Slot, CHANNEL_COUNT> slots_{};
    std::array<Gain, CHANNEL_COUNT> gains_{};
    int output_channels_ = 2;
};

}  // namespace audio_engine
