// The page's physical key codes as the game's keys.

#include "web/key_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(WebKeys, EveryKeyOfTheGameHasItsCodes) {
    const struct {
        const char* code;
        Key key;
    } cases[] = {
        {"ArrowUp", Key::up},       {"ArrowDown", Key::down},     {"ArrowLeft", Key::left},
        {"ArrowRight", Key::right}, {"Enter", Key::enter},        {"NumpadEnter", Key::enter},
        {"Space", Key::space},      {"Escape", Key::escape},      {"Backspace", Key::backspace},
        {"F1", Key::f1},            {"Digit0", Key::zero},        {"Numpad0", Key::zero},
        {"KeyC", Key::c},           {"KeyH", Key::h},             {"KeyI", Key::i},
        {"KeyJ", Key::j},           {"KeyM", Key::m},             {"KeyN", Key::n},
        {"KeyP", Key::p},           {"KeyR", Key::r},             {"KeyS", Key::s},
        {"KeyT", Key::t},           {"Comma", Key::comma},        {"Period", Key::period},
        {"ControlLeft", Key::control}, {"ControlRight", Key::control},
    };
    for (const auto& c : cases) EXPECT_EQ(key_from_code(c.code), c.key) << c.code;
}

TEST(WebKeys, TheBrowsersKeysAndOtherCodesAreNotTheGames) {
    // Tab moves the focus; the other digits, letters and F-keys are not the
    // game's; codes are case-sensitive names, not characters.
    for (const char* code : {"Tab", "Digit1", "KeyA", "KeyZ", "F5", "AltLeft", "MetaLeft", "ShiftLeft", "keyh",
                             "h", "0", "", "NumpadDecimal"}) {
        EXPECT_EQ(key_from_code(code), Key::other) << code;
    }
}

TEST(WebKeys, KeyIdsTellCodesApartAndStayTheSame) {
    std::set<int> ids;
    const char* codes[] = {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", "NumpadEnter", "Space",
                           "Escape", "Backspace", "F1", "Digit0", "Numpad0", "KeyC", "KeyH", "KeyI", "KeyJ",
                           "KeyM", "KeyN", "KeyP", "KeyR", "KeyS", "KeyT", "Comma", "Period", "ControlLeft",
                           "ControlRight", "KeyA", "Tab", "ShiftLeft"};
    for (const char* code : codes) {
        EXPECT_EQ(key_id_from_code(code), key_id_from_code(std::string(code)));
        ids.insert(key_id_from_code(code));
    }
    EXPECT_EQ(ids.size(), std::size(codes));
}
