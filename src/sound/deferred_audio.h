#pragma once
// An AudioOutput that stands in for one still being made (a host opening its
// output device and decoding the recordings while the game already speaks).
// Until attach(), it keeps what the activities set (the group volumes, the
// mute switch, the ducking, which loops run) and answers for it as the engine
// would; sounds of a moment (one-shots, the roll, tones, bells, footsteps)
// are dropped, since played late they would be heard out of place. attach()
// hands that state to the real output and from then on every call goes
// straight through.
//
// Everything runs on the user-interface thread; the host builds the real
// output wherever it likes and attaches it from that thread.

#include <array>

#include "sound/audio_output.h"

class DeferredAudio final : public AudioOutput {
public:
    // output must outlive this object. Attaching twice keeps the first.
    void attach(AudioOutput& output);
    bool attached() const { return output_ != nullptr; }

    std::optional<int> play_one_shot(const std::string& name, double pan, double gain, double rate) override;
    void play_roll(double pan, double gain, double rate) override;
    void stop_roll() override;
    void play_tone(double freq, std::optional<double> freq_end, double duration, const std::string& wave,
                   double pan, double gain) override;
    void play_bell(double freq, double pan, double gain, double duration) override;
    void play_footstep(double pan, double gain, bool behind) override;
    void start_ambience() override;
    void stop_ambience() override;
    void start_menu_music() override;
    void stop_menu_music() override;
    bool menu_music_playing() const override;
    void set_group_volume(SoundGroup group, double level) override;
    double group_volume(SoundGroup group) const override;
    void duck_music(bool ducked) override;
    bool music_ducked() const override;
    bool toggle_mute() override;
    bool is_muted() const override;

private:
    AudioOutput* output_ = nullptr;
    // What the activities asked for before the output came.
    std::array<double, SOUND_GROUP_COUNT> volumes_{1.0, 1.0, 1.0};
    bool muted_ = false;
    bool ducked_ = false;
    bool ambience_ = false;
    bool menu_music_ = false;
};
