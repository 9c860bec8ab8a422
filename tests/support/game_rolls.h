#pragma once
// Game positions for front-end tests, set up through the rules as balls would
// leave them (no physics, no keys).

#include "rules/game.h"

// Knocks down `pins` of the standing pins, lowest numbers first.
inline void roll(GameState& state, int pins) {
    PinSet knocked;
    for (int p : state.standing_pins) {
        if (static_cast<int>(knocked.size()) == pins) break;
        knocked.insert(p);
    }
    state._apply_roll(knocked, false, false);
}

// Strike and 5/ alternating over ten frames, the last bonus ball `last`:
// 200 with a strike at the end, 199 with nine.
inline void roll_dutch(GameState& state, int last) {
    for (int frame = 1; frame <= 10; ++frame) {
        if (frame % 2 == 1) {
            roll(state, 10);
        } else {
            roll(state, 5);
            roll(state, 5);
        }
    }
    roll(state, last);
}
