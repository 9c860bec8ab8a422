#pragma once
// What the player has chosen that outlives one activity: read from the
// settings file at start and kept in step with it as the player changes it.

#include <optional>
#include <set>
#include <string>

struct PlayerSettings {
    bool bumpers = false;
    // Seconds subtracted from every release tap by a key (from the calibration).
    double timing_bias = 0.0;
    // The same for a tap by touch; none until calibrated by touch, and then
    // taps by touch take the keys' bias.
    std::optional<double> touch_timing_bias;
    // Id of the difficulty level every game and practice throw is played at.
    std::string difficulty = "facil";
    std::set<std::string> unlocked_achievements;
    // The options menu's (records/options.h), each with today's behaviour as default.
    // Loudness of each SoundGroup, percent in steps of 10.
    int effects_volume = 100;
    int music_volume = 100;
    int cues_volume = 100;
    // speech-dispatcher's rate for the game's voice; nothing keeps the voice's own.
    std::optional<int> speech_rate;
    // A few words per ball instead of the full commentary.
    bool brief_commentary = false;
    // The full commentary's frame set-up also says the score so far.
    bool running_score = false;
    // In the hall, the others' comings and goings and their lanes' strikes,
    // spares and finished games are spoken.
    bool hall_chatter = true;
    // Which of the host's voices speaks, where it offers a choice: the
    // player's screen reader or the browser's own ("screen_reader", "browser").
    std::string voice = "screen_reader";
};
