#pragma once
// How long a Spanish voice takes to say a text: espeak-ng's Spanish voice at
// its default rate (175 words a minute), as speech-dispatcher's default
// synthesizer speaks it. A linear model over what the voice spends time on,
// fitted to espeak-ng's own output for the game's texts (268 texts from 0.6
// to 25 s; 95 % within 16 %, none more than 0.8 s longer than the model).
//
// Used where the game cannot hear the end of a message (a voice that sends no
// end report) and by the test voices, which take this long to "say" a text.

#include <optional>
#include <string_view>

// Seconds to say `text`; 0 for an empty text.
double estimated_speech_seconds(std::string_view text);

// How much faster than the model's rate a voice speaks at the game's speech
// rate `rate` (-100..100, as speech-dispatcher counts it; nothing is the
// voice's own rate, taken as the model's): speech-dispatcher's espeak-ng
// module (as Debian 12 configures it) maps -100, 0 and 100 to 80, 170 and
// 449 words a minute, linearly between them. 1 at 0; divide
// estimated_speech_seconds by it.
double speech_speed_factor(std::optional<int> rate);
