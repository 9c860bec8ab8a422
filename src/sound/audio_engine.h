#pragma once
// The game's sound engine: eight recordings decoded once into float buffers,
// played as panned and pitched one-shots, three long-running loops on
// channels of their own, synthesized cues and the mute switch. Muting
// silences the recordings and the loops only: the synthesized cues (power
// tone, ticks, aim tones, beacon, footsteps, wall) carry the throw and the
// hall, so they always sound.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "sound/audio_dsp.h"
#include "sound/audio_mixer_backend.h"
#include "sound/audio_output.h"

class RandomSource;

namespace audio_engine {

struct SoundFile {
    std::string_view name;
    std::string_view file;
};

// Sound name to file name; also the order of decoding.
inline constexpr std::array<SoundFile, 8> SOUND_FILES{{
    {"roll", "roll.mp3"},
    {"gutter", "gutter.mp3"},
    {"strike", "strike.mp3"},
    {"pins_hit", "pins_hit.mp3"},
    {"ball_return", "ball_return.mp3"},
    {"crowd_cheer", "crowd_cheer.mp3"},
    {"alley_ambience", "alley_ambience.mp3"},
    {"menu_music", "menu_music.mp3"},
}};

// Longest a decoded sound may last, in seconds; sounds not listed keep their
// full length.
inline constexpr std::array<std::pair<std::string_view, double>, 1> ONE_SHOT_MAX_SECONDS{{
    {"ball_return", 3.0},
}};

}  // namespace audio_engine

// The engine cannot be built: no audio output, or a sound file missing or
// broken. what() is a Spanish sentence fit to be spoken to the player.
class AudioEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioEngine final : public AudioOutput {
public:
    static constexpr int AMBIENCE_CHANNEL = 0;
    static constexpr int ROLL_CHANNEL = 1;
    static constexpr int MENU_MUSIC_CHANNEL = 2;
    static constexpr int RESERVED_CHANNELS = 3;
    static constexpr int CHANNEL_COUNT = audio_engine::MixerBackend::CHANNEL_COUNT;
    static constexpr double AMBIENCE_LEVEL = 0.2;
    static constexpr double MENU_MUSIC_LEVEL = 0.25;
    // Fades of the ducking: quick down, so the first syllable is clear;
    // slower back up, so a pause between two messages does not pump.
    static constexpr double DUCK_DOWN_SECONDS = 0.08;
    static constexpr double DUCK_UP_SECONDS = 0.5;

    // Opens the audio output on the host's mixer and decodes every sound of
    // sound_dir. rng feeds the footstep noise and must outlive the engine.
    // Throws AudioEngineError. One engine at a time per process.
    AudioEngine(std::unique_ptr<audio_engine::MixerBackend> mixer,
                const std::filesystem::path& sound_dir, RandomSource& rng);
    ~AudioEngine() override;

    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    std::optional<int> play_one_shot(const std::string& name, double pan = 0.0, double gain = 1.0,
                                     double rate = 1.0) override;
    void play_roll(double pan = 0.0, double gain = 0.8, double rate = 1.0) override;
    void stop_roll() override;

    void play_tone(double freq = 440.0, std::optional<double> freq_end = std::nullopt,
                   double duration = 0.08, const std::string& wave = "sine", double pan = 0.0,
                   double gain = 0.2) override;
    void play_bell(double freq = 1000.0, double pan = 0.0, double gain = 0.16,
                   double duration = 0.26) override;
    void play_footstep(double pan = 0.0, double gain = 0.18, bool behind = false) override;

    void start_ambience() override;
    void stop_ambience() override;
    void start_menu_music() override;
    void stop_menu_music() override;
    bool menu_music_playing() const override { return _menu_music_playing; }

    void set_group_volume(SoundGroup group, double level) override;
    double group_volume(SoundGroup group) const override {
        return group_volume_[static_cast<std::size_t>(group)];
    }

    void duck_music(bool ducked) override;
    bool music_ducked() const override { return ducked_; }

    bool toggle_mute() override;
    bool is_muted() const override { return muted; }

    // Read-only views for tests and diagnostics.
    const std::map<std::string, int>& ambience_channels_view() const { return ambience_channels; }
    std::optional<int> menu_music_channel_view() const { return menu_music_channel; }
    std::optional<int> roll_channel_view() const { return _roll_channel; }
    // The decoded buffer of a sound name, or null.
    audio_engine::SharedBuffer buffer(std::string_view name) const;
    // Bytes held by the decoded buffers.
    std::size_t buffer_bytes() const;

private:
    void _load(const std::filesystem::path& sound_dir);
    int _choose_channel() const;
    // recording: a decoded sound (silenced by muting), not a synthesized cue.
    int _play_once(audio_engine::PlayableSound sound, bool recording);
    void _play_cue(const std::vector<float>& signal, double pan, double gain);
    void _play_loop(int channel, const audio_engine::PlayableSound& sound, double level);
    // Sets a loop channel's volume from its designed level, the music group's
    // volume, the ducking and the mute switch, over ramp_seconds.
    void _apply_loop_volume(int channel, double level, double ramp_seconds = 0.0);
    // _apply_loop_volume on every loop of the music group that plays.
    void _apply_music_volume(double ramp_seconds);

    std::unique_ptr<audio_engine::MixerBackend> mixer_;
    RandomSource& rng_;

    bool muted = false;
    bool ducked_ = false;
    // Per SoundGroup, 0..1.
    std::array<double, SOUND_GROUP_COUNT> group_volume_{1.0, 1.0, 1.0};
    std::map<std::string, audio_engine::SharedBuffer, std::less<>> buffers;
    std::map<std::string, int> ambience_channels;
    std::optional<int> menu_music_channel;
    bool _menu_music_playing = false;
    std::optional<int> _roll_channel;

    // 16-bit forms of the two background loops, converted once: every start
    // plays the same samples.
    audio_engine::PlayableSound ambience_sound_;
    audio_engine::PlayableSound menu_music_sound_;

    // Order in which each channel's current sound was started; the earliest
    // one-shot is the one taken over when every one-shot channel is busy.
    std::array<std::uint64_t, CHANNEL_COUNT> started_at_{};
    std::uint64_t start_counter_ = 0;
    // Whether each one-shot channel's last sound was a recording.
    std::array<bool, CHANNEL_COUNT> holds_recording_{};
};
