#pragma once
// The browser's physical keys (KeyboardEvent.code: "ArrowUp", "KeyH",
// "Numpad0", ...) as the game's keys. The page hands every code over; only
// the codes that map to a key of the game have their default action
// prevented, so Tab and the browser's own keys keep working.

#include <span>
#include <string_view>

#include "play/activity.h"

struct KeyCode {
    std::string_view code;
    Key key;
};

// Every code the game takes, with its key (a key may have several codes).
std::span<const KeyCode> key_codes();

// Key::other for a code the game does not use.
Key key_from_code(std::string_view code);

// A number naming the physical key, the same on key-down and key-up, for the
// host's filter of held keys (a hash of the code: the few dozen codes of a
// keyboard do not collide).
int key_id_from_code(std::string_view code);
