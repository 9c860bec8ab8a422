// The two hosts' key maps, the desktop's wx key codes and the browser's
// KeyboardEvent.code names: every key of the game can be pressed on both, and
// one physical key is the same key of the game on both.

#include <wx/defs.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/game_frame.h"
#include "web/key_codes.h"

namespace {

// Every key of the game but Key::other, which is the last.
std::set<Key> game_keys() {
    std::set<Key> keys;
    for (int k = 0; k < static_cast<int>(Key::other); ++k) keys.insert(static_cast<Key>(k));
    return keys;
}

}  // namespace

TEST(KeyMaps, EveryKeyOfTheGameCanBePressedOnBothHosts) {
    // wx hands over ASCII for printable keys, WXK_* above them and Unicode
    // code points for other characters: every code there can be.
    std::set<Key> desktop;
    for (int code = 0; code <= 0x10FFFF; ++code) desktop.insert(key_from_wx(code));
    std::set<Key> web;
    for (const KeyCode& entry : key_codes()) {
        EXPECT_EQ(key_from_code(entry.code), entry.key) << entry.code << " is listed but not looked up";
        web.insert(entry.key);
    }
    for (const Key key : game_keys()) {
        EXPECT_TRUE(desktop.count(key)) << "no wx key code gives Key " << static_cast<int>(key);
        EXPECT_TRUE(web.count(key)) << "no browser code gives Key " << static_cast<int>(key);
    }
    EXPECT_FALSE(web.count(Key::other)) << "a code listed for no key of the game";
}

TEST(KeyMaps, OnePhysicalKeyIsTheSameKeyOfTheGameOnBothHosts) {
    // Letters, digits and numpad digits, then the named keys, used by the
    // game or not: a key the browser takes and the desktop ignores (or the
    // other way round) shows here.
    std::vector<std::pair<int, std::string>> same;
    for (char c = 'A'; c <= 'Z'; ++c) same.emplace_back(c, std::string("Key") + c);
    for (int d = 0; d <= 9; ++d) {
        same.emplace_back('0' + d, "Digit" + std::to_string(d));
        same.emplace_back(WXK_NUMPAD0 + d, "Numpad" + std::to_string(d));
    }
    for (int f = 1; f <= 12; ++f) same.emplace_back(WXK_F1 + f - 1, "F" + std::to_string(f));
    const std::pair<int, const char*> named[] = {
        {WXK_UP, "ArrowUp"},         {WXK_DOWN, "ArrowDown"},       {WXK_LEFT, "ArrowLeft"},
        {WXK_RIGHT, "ArrowRight"},   {WXK_RETURN, "Enter"},         {WXK_NUMPAD_ENTER, "NumpadEnter"},
        {WXK_SPACE, "Space"},        {WXK_ESCAPE, "Escape"},        {WXK_BACK, "Backspace"},
        {WXK_TAB, "Tab"},            {WXK_DELETE, "Delete"},        {WXK_HOME, "Home"},
        {WXK_END, "End"},            {WXK_PAGEUP, "PageUp"},        {WXK_PAGEDOWN, "PageDown"},
        {',', "Comma"},              {'.', "Period"},               {'-', "Minus"},
        {WXK_CONTROL, "ControlLeft"}, {WXK_CONTROL, "ControlRight"}, {WXK_SHIFT, "ShiftLeft"},
        {WXK_ALT, "AltLeft"},        {WXK_NUMPAD_DECIMAL, "NumpadDecimal"},
    };
    for (const auto& [code, name] : named) same.emplace_back(code, name);
    for (const auto& [wx_code, web_code] : same) {
        EXPECT_EQ(static_cast<int>(key_from_wx(wx_code)), static_cast<int>(key_from_code(web_code)))
            << "wx code " << wx_code << " and browser code " << web_code;
    }
}
