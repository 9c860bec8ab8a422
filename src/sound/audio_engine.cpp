/*
 * Decodes the eight sound files into shared float buffers at construction, then plays them through
 * a MixerBackend: one-shots and synthesized cues go on the first idle one-shot channel (or the one
 * started earliest), while the roll and the two background loops use reserved channels. Group
 * volumes are baked into one-shot and cue samples when they are made, but set on the channel for
 * the roll and the loops, so later volume changes, ducking and muting reach only those.
 * started_at_ and holds_recording_ record per channel what was started and when, for channel
 * choice and for muting.
 */
#include "sound/audio_engine.h"

#include <algorithm>

#include "base/random_source.h"

using namespace audio_engine;

namespace {

// Linear scan of ONE_SHOT_MAX_SECONDS; "ball_return" gives 3.0, so that sound is cut to 3 s with
// its last 0.3 s faded out, and every other name gives nothing.
std::optional<double> max_seconds_for(std::string_view name) {
    for (const auto& [sound, seconds] : ONE_SHOT_MAX_SECONDS) {
        if (sound == name) return seconds;
    }
    return std::nullopt;
}

}  // namespace

AudioEngine::AudioEngine(std::unique_ptr<MixerBackend> mixer, const std::filesystem::path& sound_dir,
                         RandomSource& rng)
    : mixer_(std::move(mixer)), rng_(rng) {
    _load(sound_dir);
}

AudioEngine::~AudioEngine() {
    if (mixer_) mixer_->stop_all();
}

void AudioEngine::_load(const std::filesystem::path& sound_dir) {
    for (const SoundFile& entry : SOUND_FILES) {
        const std::filesystem::path file = sound_dir / entry.file;
        // Checked before decoding so the player is told a missing file apart from a broken one.
        if (!mixer_->has_file(file)) {
            throw AudioEngineError("Falta el archivo de sonido " + std::string(entry.file) +
                                   " en la carpeta " + sound_dir.string() + ".");
        }
        std::optional<DecodedSound> decoded = mixer_->decode(file);
        StereoBuffer buffer;
        // Any channel count other than 1 or 2 leaves the buffer empty, so it is reported as broken
        // just below.
        if (decoded && (decoded->channels == 1 || decoded->channels == 2)) {
            buffer = _to_stereo_float(decoded->samples, decoded->channels);
        }
        // A file that decodes to nothing cannot be played, resampled or
        // looped; it is as broken as one that does not decode.
        if (buffer.frames() == 0) {
            throw AudioEngineError("El archivo de sonido " + std::string(entry.file) +
                                   " de la carpeta " + sound_dir.string() +
                                   " está dañado o no se puede leer.");
        }
        if (const auto max_seconds = max_seconds_for(entry.name)) {
            buffer = _trim_with_fade(buffer, *max_seconds);
        }
        // Stored as shared const buffers; the roll's renderer keeps its buffer alive through this
        // pointer.
        buffers.emplace(std::string(entry.name), std::make_shared<const StereoBuffer>(std::move(buffer)));
    }
}

SharedBuffer AudioEngine::buffer(std::string_view name) const {
    // buffers compares with std::less<>, so a string_view is looked up without building a
    // std::string.
    const auto it = buffers.find(name);
    return it == buffers.end() ? nullptr : it->second;
}

std::size_t AudioEngine::buffer_bytes() const {
    std::size_t bytes = 0;
    // Counts capacity, not size, so the figure is what is allocated.
    for (const auto& [name, buffer] : buffers) bytes += buffer->samples.capacity() * sizeof(float);
    return bytes;
}

// Reserved channels 0..2 are never chosen. The first idle one-shot channel wins; if all are busy,
// the one with the lowest start stamp is taken over, e.g. stamps 12, 7 and 30 pick the one stamped
// 7.
int AudioEngine::_choose_channel() const {
    int earliest = RESERVED_CHANNELS;
    for (int channel = RESERVED_CHANNELS; channel < CHANNEL_COUNT; ++channel) {
        if (!mixer_->playing(channel)) return channel;
        if (started_at_[channel] < started_at_[earliest]) earliest = channel;
    }
    return earliest;
}

int AudioEngine::_play_once(PlayableSound sound, bool recording) {
    const int channel = _choose_channel();
    mixer_->play(channel, std::move(sound), false);
    // The counter only rises, so a later start always ranks as newer in _choose_channel.
    started_at_[channel] = ++start_counter_;
    // Kept per channel, so muting stops a recording but leaves playing a cue that has replaced
    // one.
    holds_recording_[channel] = recording;
    return channel;
}

std::optional<int> AudioEngine::play_one_shot(const std::string& name, double pan, double gain,
                                              double rate) {
    if (muted) return std::nullopt;
    const SharedBuffer source = buffer(name);
    if (!source) return std::nullopt;
    // The effects volume is baked into the samples, so changing it later does not reach a one-shot
    // already playing.
    return _play_once(_render(*source, rate, pan, gain * group_volume(SoundGroup::effects)), true);
}

void AudioEngine::play_roll(double pan, double gain, double rate) {
    // Stopped first so at most one roll sounds, even when muted, where nothing new starts.
    stop_roll();
    if (muted) return;
    const SharedBuffer source = buffer("roll");
    if (!source) return;
    // Rate change, pan and conversion in one pass, as the mixer asks for
    // each piece: the release's roll starts without the whole 4 s loop made
    // first.
    mixer_->play_rendered(
        ROLL_CHANNEL, _render_length(*source, rate),
        [source, rate, pan, gain](std::size_t first, std::size_t count) {
            // The lambda holds its own copy of the shared pointer, so the buffer outlives any
            // piece the mixer asks for later.
            return _render_frames(*source, rate, pan, gain, first, count);
        },
        true);
    // The effects volume rides on the channel so that a change reaches the
    // ball already rolling.
    const double volume = group_volume(SoundGroup::effects);
    mixer_->set_volume(ROLL_CHANNEL, volume, volume);
    started_at_[ROLL_CHANNEL] = ++start_counter_;
    // set_group_volume and toggle_mute go by this record, which is only set once the roll has been
    // started.
    _roll_channel = ROLL_CHANNEL;
}

void AudioEngine::stop_roll() {
    if (!_roll_channel) return;
    mixer_->stop(*_roll_channel);
    _roll_channel.reset();
}

void AudioEngine::_play_cue(const std::vector<float>& signal, double pan, double gain) {
    // Cues pass false, so muting leaves them playing; their gain includes the cues group volume at
    // the moment of playing.
    _play_once(_to_sound(_pan_mono(signal, pan, gain * group_volume(SoundGroup::cues))), false);
}

void AudioEngine::play_tone(double freq, std::optional<double> freq_end, double duration,
                            const std::string& wave, double pan, double gain) {
    _play_cue(_tone_samples(freq, freq_end, duration, wave), pan, gain);
}

void AudioEngine::play_bell(double freq, double pan, double gain, double duration) {
    _play_cue(_bell_samples(freq, duration), pan, gain);
}

void AudioEngine::play_footstep(double pan, double gain, bool behind) {
    // Every footstep draws fresh noise from rng_.
    _play_cue(behind ? _footstep_behind_samples(rng_) : _footstep_samples(rng_), pan, gain);
}

void AudioEngine::_play_loop(int channel, const PlayableSound& sound, double level) {
    // The mixer starts the sound at full volume, so the computed level is applied right after.
    mixer_->play(channel, sound, true);
    started_at_[channel] = ++start_counter_;
    _apply_loop_volume(channel, level);
}

void AudioEngine::_apply_loop_volume(int channel, double level, double ramp_seconds) {
    // E.g. ambience 0.2 with music at 0.5 while ducked: 0.2 × 0.5 × 0.35 = 0.035; muted gives 0
    // whatever the rest.
    const double volume =
        muted ? 0.0 : level * group_volume(SoundGroup::music) * (ducked_ ? SPEECH_DUCK_LEVEL : 1.0);
    if (ramp_seconds > 0.0) {
        mixer_->ramp_volume(channel, volume, volume, ramp_seconds);
    } else {
        mixer_->set_volume(channel, volume, volume);
    }
}

void AudioEngine::_apply_music_volume(double ramp_seconds) {
    // Only loops recorded as started are touched; the ambience is found under its name in
    // ambience_channels.
    if (ambience_channels.count("alley_ambience")) _apply_loop_volume(AMBIENCE_CHANNEL, AMBIENCE_LEVEL, ramp_seconds);
    if (menu_music_channel) _apply_loop_volume(*menu_music_channel, MENU_MUSIC_LEVEL, ramp_seconds);
}

void AudioEngine::duck_music(bool ducked) {
    // The same state again returns early, so a repeated call does not restart the fade.
    if (ducked == ducked_) return;
    ducked_ = ducked;
    _apply_music_volume(ducked ? DUCK_DOWN_SECONDS : DUCK_UP_SECONDS);
}

void AudioEngine::set_group_volume(SoundGroup group, double level) {
    level = std::clamp(level, 0.0, 1.0);
    group_volume_[static_cast<std::size_t>(group)] = level;
    if (group == SoundGroup::music) {
        // Music loops follow at once, without a ramp. The roll gets the plain effects level since
        // it is never ducked; cues only read the stored value on their next play.
        _apply_music_volume(0.0);
    } else if (group == SoundGroup::effects && _roll_channel) {
        mixer_->set_volume(*_roll_channel, level, level);
    }
}

void AudioEngine::start_ambience() {
    // Started even while muted (at volume 0) so the switch back brings it.
    if (!ambience_sound_.samples) ambience_sound_ = _to_sound(*buffer("alley_ambience"));
    _play_loop(AMBIENCE_CHANNEL, ambience_sound_, AMBIENCE_LEVEL);
    // Recorded even while muted, so volume changes and ducking find it.
    ambience_channels["alley_ambience"] = AMBIENCE_CHANNEL;
}

void AudioEngine::stop_ambience() {
    for (const auto& [name, channel] : ambience_channels) mixer_->stop(channel);
    ambience_channels.clear();
}

void AudioEngine::start_menu_music() {
    // Set before anything else and kept through muting, so toggle_mute knows to restart the music.
    _menu_music_playing = true;
    if (!menu_music_sound_.samples) menu_music_sound_ = _to_sound(*buffer("menu_music"));
    _play_loop(MENU_MUSIC_CHANNEL, menu_music_sound_, MENU_MUSIC_LEVEL);
    menu_music_channel = MENU_MUSIC_CHANNEL;
}

void AudioEngine::stop_menu_music() {
    // Cleared even when no channel is recorded, so unmuting will not restart the music.
    _menu_music_playing = false;
    if (!menu_music_channel) return;
    mixer_->stop(*menu_music_channel);
    menu_music_channel.reset();
}

bool AudioEngine::toggle_mute() {
    muted = !muted;
    if (muted) {
        // The loops' records stay: unmuting restarts what they describe. A
        // cue already sounding is left to end: the throw may depend on it.
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
            // Stops the three reserved channels and each one-shot channel whose last sound was a
            // recording; a cue on such a channel keeps playing.
            if (channel < RESERVED_CHANNELS || holds_recording_[channel]) mixer_->stop(channel);
        }
        // The roll is not restarted on unmute; the next play_roll starts it anew.
        _roll_channel.reset();
        return true;
    }
    // Unmuting starts the ambience and, when its flag is set, the menu music, through the same
    // paths as a first start.
    start_ambience();
    if (_menu_music_playing) start_menu_music();
    return false;
}
