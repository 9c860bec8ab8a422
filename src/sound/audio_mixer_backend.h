#pragma once
// The few mixer operations AudioEngine needs. SdlMixerBackend provides them
// on SDL2_mixer; tests provide a fake that records what each channel plays,
// so the channel rules can be checked without an audio device.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "sound/audio_dsp.h"

namespace audio_engine {

// Interleaved signed 16-bit samples already in the output format.
struct DecodedSound {
    std::vector<std::int16_t> samples;
    int channels = 2;
};

class MixerBackend {
public:
    static constexpr int CHANNEL_COUNT = 24;

    virtual ~MixerBackend() = default;

    // Whether the sound file is there at all (a missing file and a broken
    // one are told apart to the player): a regular file on disk, unless the
    // host keeps its sounds elsewhere.
    virtual bool has_file(const std::filesystem::path& file) const {
        std::error_code ec;
        return std::filesystem::is_regular_file(file, ec);
    }
    // Decodes a sound file into the output format; nothing when the file
    // cannot be read or decoded.
    virtual std::optional<DecodedSound> decode(const std::filesystem::path& file) = 0;

    // Whether the channel is playing something right now.
    virtual bool playing(int channel) const = 0;
    // Plays the sound on the channel at full volume, once or looping without
    // end, replacing whatever the channel played. The channel keeps the
    // sound alive until it ends, is stopped or is replaced.
    virtual void play(int channel, PlayableSound sound, bool loop) = 0;
    // Frames [first, first + count) of a sound that is rendered on demand.
    using Renderer = std::function<PlayableSound(std::size_t first, std::size_t count)>;
    // As play, for a sound of `frames` frames that render makes piece by
    // piece: a mixer that must copy whatever it plays (a browser's) starts
    // the first piece at once and renders the rest while it sounds, so a
    // long sound starts as soon as a short one. The sound is the same; this
    // one renders it whole and plays it.
    virtual void play_rendered(int channel, std::size_t frames, const Renderer& render, bool loop) {
        play(channel, render(0, frames), loop);
    }
    virtual void stop(int channel) = 0;
    virtual void stop_all() = 0;
    // Left and right volume (0..1) of what the channel plays until stopped.
    virtual void set_volume(int channel, double left, double right) = 0;
    // The same, moving evenly from the channel's volume now to the new one
    // over `seconds` of output (at once when 0) so a change makes no click.
    virtual void ramp_volume(int channel, double left, double right, double seconds) = 0;
};

}  // namespace audio_engine
