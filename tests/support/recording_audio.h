#pragma once
// AudioOutput that records every call instead of playing. Mute behaves like
// the real engine: while muted, one-shots and the roll record nothing (and
// one-shots return no channel) while the synthesized cues still play; the
// loops and the music flag are tracked whatever the mute state.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sound/audio_output.h"

struct AudioCall {
    std::string kind;  // one_shot, roll, stop_roll, tone, bell, footstep, start_ambience, ...
    std::string name;  // sound name of a one-shot
    double pan = 0.0;
    double gain = 0.0;
    double rate = 1.0;
    double freq = 0.0;
    std::optional<double> freq_end;
    double duration = 0.0;
    std::string wave;
    bool behind = false;  // a footstep's variant for a step behind the listener
};

class RecordingAudio final : public AudioOutput {
public:
    static AudioCall call(std::string kind, std::string name = {}, double pan = 0.0, double gain = 0.0,
                          double rate = 1.0) {
        AudioCall c;
        c.kind = std::move(kind);
        c.name = std::move(name);
        c.pan = pan;
        c.gain = gain;
        c.rate = rate;
        return c;
    }

    std::vector<AudioCall> calls;
    bool muted = false;
    bool music = false;
    bool ambience = false;
    bool ducked = false;
    int next_channel = 3;
    std::array<double, SOUND_GROUP_COUNT> volumes{1.0, 1.0, 1.0};

    std::optional<int> play_one_shot(const std::string& name, double pan, double gain, double rate) override {
        if (muted) return std::nullopt;
        calls.push_back(call("one_shot", name, pan, gain, rate));
        return next_channel;
    }
    void play_roll(double pan, double gain, double rate) override {
        if (muted) return;
        calls.push_back(call("roll", "roll", pan, gain, rate));
    }
    void stop_roll() override { calls.push_back(call("stop_roll")); }
    void play_tone(double freq, std::optional<double> freq_end, double duration, const std::string& wave,
                   double pan, double gain) override {
        AudioCall c = call("tone", "", pan, gain);
        c.freq = freq;
        c.freq_end = freq_end;
        c.duration = duration;
        c.wave = wave;
        calls.push_back(c);
    }
    void play_bell(double freq, double pan, double gain, double duration) override {
        AudioCall c = call("bell", "", pan, gain);
        c.freq = freq;
        c.duration = duration;
        calls.push_back(c);
    }
    void play_footstep(double pan, double gain, bool behind) override {
        AudioCall c = call("footstep", "", pan, gain);
        c.behind = behind;
        calls.push_back(c);
    }
    void start_ambience() override {
        ambience = true;
        calls.push_back(call("start_ambience"));
    }
    void stop_ambience() override {
        ambience = false;
        calls.push_back(call("stop_ambience"));
    }
    void start_menu_music() override {
        music = true;
        calls.push_back(call("start_menu_music"));
    }
    void stop_menu_music() override {
        music = false;
        calls.push_back(call("stop_menu_music"));
    }
    bool menu_music_playing() const override { return music; }
    // Recorded as kind "volume", name the group's name, gain the level.
    void set_group_volume(SoundGroup group, double level) override {
        volumes[static_cast<std::size_t>(group)] = level;
        static const char* const names[] = {"effects", "music", "cues"};
        calls.push_back(call("volume", names[static_cast<std::size_t>(group)], 0.0, level));
    }
    double group_volume(SoundGroup group) const override { return volumes[static_cast<std::size_t>(group)]; }
    // Recorded as kind "duck_music", gain 1 for ducked and 0 for not.
    void duck_music(bool value) override {
        ducked = value;
        calls.push_back(call("duck_music", "", 0.0, value ? 1.0 : 0.0));
    }
    bool music_ducked() const override { return ducked; }
    // The loudness the music and the ambience play at now, 0..1.
    double music_level() const {
        return volumes[static_cast<std::size_t>(SoundGroup::music)] * (ducked ? SPEECH_DUCK_LEVEL : 1.0);
    }
    bool toggle_mute() override {
        muted = !muted;
        return muted;
    }
    bool is_muted() const override { return muted; }

    // Calls of one kind, in order.
    std::vector<AudioCall> of_kind(const std::string& kind) const {
        std::vector<AudioCall> out;
        for (const auto& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    int count(const std::string& kind) const { return static_cast<int>(of_kind(kind).size()); }
    // One-shots of one sound name, in order.
    std::vector<AudioCall> one_shots(const std::string& name) const {
        std::vector<AudioCall> out;
        for (const auto& c : calls)
            if (c.kind == "one_shot" && c.name == name) out.push_back(c);
        return out;
    }
    void clear() { calls.clear(); }
};
