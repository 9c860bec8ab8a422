#pragma once
// The synthesized cues the player steers by, with the one set of parameters
// the throw, the calibration, the hall and the sound school all use, so a
// cue learnt in the school sounds exactly as in play.

#include "sound/audio_output.h"

// Power tone of a charge at `power` (0..1): higher pitch, harder ball.
inline void play_power_tone(AudioOutput& audio, double power) {
    audio.play_tone(220.0 + 660.0 * power, std::nullopt, 0.09, "sine", 0.0, 0.16);
}

// Timing tick at `position` (-1 left .. 1 right) of its swing.
inline void play_timing_tick(AudioOutput& audio, double position) {
    audio.play_tone(620.0, std::nullopt, 0.05, "square", position, 0.16);
}

// Aim beacon ring, panned to the side the aim should move towards.
inline void play_aim_bell(AudioOutput& audio, double pan) { audio.play_bell(1000.0, pan, 0.16); }

// The hall's wall bump: a short low square tone, centred.
inline void play_wall_bump(AudioOutput& audio) { audio.play_tone(180.0, std::nullopt, 0.12, "square", 0.0, 0.2); }
