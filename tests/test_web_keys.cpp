// The page's physical key codes as the game's keys. That every key of the
// game has its codes is checked beside the desktop's map (test_key_maps).

#include "web/key_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

TEST(WebKeys, TheBrowsersKeysAndOtherCodesAreNotTheGames) {
    // Tab moves the focus; the other digits, letters and F-keys are not the
    // game's; codes are case-sensitive names, not characters.
    for (const char* code : {"Tab", "Digit1", "KeyA", "KeyZ", "F5", "AltLeft", "MetaLeft", "ShiftLeft", "keyh",
                             "h", "0", "", "NumpadDecimal"}) {
        EXPECT_EQ(key_from_code(code), Key::other) << code;
    }
}

TEST(WebKeys, KeyIdsTellCodesApartAndStayTheSame) {
    // The game's codes and a few others a player holds down beside them.
    std::vector<std::string> codes = {"KeyA", "Tab", "ShiftLeft", "AltLeft", "Digit1"};
    for (const KeyCode& entry : key_codes()) codes.emplace_back(entry.code);
    std::set<int> ids;
    for (const std::string& code : codes) {
        EXPECT_EQ(key_id_from_code(code), key_id_from_code(std::string(code.c_str())));
        ids.insert(key_id_from_code(code));
    }
    EXPECT_EQ(ids.size(), codes.size());
}
