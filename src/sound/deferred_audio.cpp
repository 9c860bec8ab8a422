/*
 * Keeps the player's sound settings and loop requests until a real AudioOutput is attached, then
 * forwards every call to it. Before attach, one-shots, the roll and cues are dropped, while the
 * group volumes, mute, ducking and the two loop flags are kept; attach replays them into the
 * output once. After attach, the getters report the output's state, not the kept values.
 */
#include "sound/deferred_audio.h"

#include <algorithm>
#include <cstddef>

void DeferredAudio::attach(AudioOutput& output) {
    // A second attach is ignored; the first output stays.
    if (output_) return;
    // The settings first, so the loops start at the loudness and in the mute
    // state the player already chose.
    for (std::size_t group = 0; group < volumes_.size(); ++group) {
        output.set_group_volume(static_cast<SoundGroup>(group), volumes_[group]);
    }
    // toggle_mute flips the state, so it is called only when the output's state differs from the
    // kept one.
    if (output.is_muted() != muted_) output.toggle_mute();
    output.duck_music(ducked_);
    if (ambience_) output.start_ambience();
    if (menu_music_) output.start_menu_music();
    // From here on every call is forwarded, and the kept values are no longer read or updated.
    output_ = &output;
}

std::optional<int> DeferredAudio::play_one_shot(const std::string& name, double pan, double gain, double rate) {
    // With no output, a one-shot is dropped and reported as not played.
    if (!output_) return std::nullopt;
    return output_->play_one_shot(name, pan, gain, rate);
}

void DeferredAudio::play_roll(double pan, double gain, double rate) {
    if (output_) output_->play_roll(pan, gain, rate);
}

void DeferredAudio::stop_roll() {
    if (output_) output_->stop_roll();
}

void DeferredAudio::play_tone(double freq, std::optional<double> freq_end, double duration, const std::string& wave,
                              double pan, double gain) {
    if (output_) output_->play_tone(freq, freq_end, duration, wave, pan, gain);
}

void DeferredAudio::play_bell(double freq, double pan, double gain, double duration) {
    if (output_) output_->play_bell(freq, pan, gain, duration);
}

void DeferredAudio::play_footstep(double pan, double gain, bool behind) {
    if (output_) output_->play_footstep(pan, gain, behind);
}

void DeferredAudio::start_ambience() {
    if (output_) return output_->start_ambience();
    // Before attach only the request is kept; attach starts the loop.
    ambience_ = true;
}

void DeferredAudio::stop_ambience() {
    if (output_) return output_->stop_ambience();
    ambience_ = false;
}

void DeferredAudio::start_menu_music() {
    if (output_) return output_->start_menu_music();
    menu_music_ = true;
}

void DeferredAudio::stop_menu_music() {
    if (output_) return output_->stop_menu_music();
    menu_music_ = false;
}

bool DeferredAudio::menu_music_playing() const { return output_ ? output_->menu_music_playing() : menu_music_; }

void DeferredAudio::set_group_volume(SoundGroup group, double level) {
    if (output_) return output_->set_group_volume(group, level);
    // Clamped to 0..1 as AudioEngine does, so group_volume reports the same value before and after
    // attach.
    volumes_[static_cast<std::size_t>(group)] = std::clamp(level, 0.0, 1.0);
}

double DeferredAudio::group_volume(SoundGroup group) const {
    return output_ ? output_->group_volume(group) : volumes_[static_cast<std::size_t>(group)];
}

void DeferredAudio::duck_music(bool ducked) {
    if (output_) return output_->duck_music(ducked);
    ducked_ = ducked;
}

bool DeferredAudio::music_ducked() const { return output_ ? output_->music_ducked() : ducked_; }

bool DeferredAudio::toggle_mute() {
    if (output_) return output_->toggle_mute();
    // Returns the new state, like an output's toggle_mute.
    muted_ = !muted_;
    return muted_;
}

bool DeferredAudio::is_muted() const { return output_ ? output_->is_muted() : muted_; }
