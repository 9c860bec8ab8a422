#pragma once
// Sound seam: everything the front end asks of the sound engine. AudioEngine
// implements it on SDL2_mixer; tests implement it with a recorder.

#include <optional>
#include <string>

// The groups whose loudness the player sets apart: the recordings of the ball,
// the pins and the crowd; the music and the alley ambience; the synthesized
// cues a throw is played by (power tone, timing tick, aim bell, footsteps).
enum class SoundGroup { effects, music, cues };
inline constexpr int SOUND_GROUP_COUNT = 3;

// Share of the music group's volume that music and ambience keep while the
// game speaks: low enough that the voice stands out, high enough that the
// music is still heard to go on beneath it.
inline constexpr double SPEECH_DUCK_LEVEL = 0.35;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Recorded sounds. pan -1..1, gain linear, rate a playback-speed factor.
    // Returns the mixer channel used, or nothing when muted or unknown.
    virtual std::optional<int> play_one_shot(const std::string& name, double pan = 0.0,
                                             double gain = 1.0, double rate = 1.0) = 0;
    virtual void play_roll(double pan = 0.0, double gain = 0.8, double rate = 1.0) = 0;
    virtual void stop_roll() = 0;

    // Synthesized cues, played whether muted or not. wave: "sine", "square" or "triangle"; freq_end makes a glide.
    virtual void play_tone(double freq = 440.0, std::optional<double> freq_end = std::nullopt,
                           double duration = 0.08, const std::string& wave = "sine",
                           double pan = 0.0, double gain = 0.2) = 0;
    virtual void play_bell(double freq = 1000.0, double pan = 0.0, double gain = 0.16,
                           double duration = 0.26) = 0;
    // behind: the step is behind the listener; it sounds muffled and lower,
    // since the pan only tells left from right.
    virtual void play_footstep(double pan = 0.0, double gain = 0.18, bool behind = false) = 0;

    // Long-running loops on their reserved channels.
    virtual void start_ambience() = 0;
    virtual void stop_ambience() = 0;
    virtual void start_menu_music() = 0;
    virtual void stop_menu_music() = 0;
    // True from start_menu_music until stop_menu_music, muted or not.
    virtual bool menu_music_playing() const = 0;

    // Loudness of a group, 0..1 (1 is the sound as designed). Applies at once
    // to what the group is playing (the loops keep going, louder or softer)
    // and to every sound it plays after. Independent of the mute switch.
    virtual void set_group_volume(SoundGroup group, double level) = 0;
    virtual double group_volume(SoundGroup group) const = 0;

    // Lowers the music and the ambience to SPEECH_DUCK_LEVEL of the music
    // group's volume while the game speaks (ducked), and brings them back
    // after, each with a short fade. The effects and the cues are never
    // ducked: the throw is played by them. Independent of the group volume
    // (which may change while ducked) and of the mute switch.
    virtual void duck_music(bool ducked) = 0;
    virtual bool music_ducked() const = 0;

    // Mutes or unmutes the recordings (one-shots, roll, ambience, menu
    // music); the synthesized cues always play. Returns the new muted state.
    virtual bool toggle_mute() = 0;
    virtual bool is_muted() const = 0;
};
