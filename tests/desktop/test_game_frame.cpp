// What only the desktop window adds to the host every edition shares: its
// title and size, the panel's labels as wx shows them, and wx key codes
// turned into the game's keys. The activities behind it are tested without a
// window (tests/play).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <wx/defs.h>

#include "play/hall_visit.h"
#include "play/main_menu.h"
#include "support/frame_fixture.h"

namespace {

class GameFrameTest : public FrameFixture {};

TEST_F(GameFrameTest, BuildsTheWindowAndItsEmptyPanel) {
    GameFrame& f = make_host();
    EXPECT_EQ(f.GetTitle().utf8_string(), "Ecopista");
    EXPECT_EQ(f.GetSize(), wxSize(480, 460));
    EXPECT_EQ(f.phase(), Phase::menu);
    EXPECT_EQ(f.label_text("frame"), "—");
    EXPECT_EQ(f.label_text("phase"), "—");
    EXPECT_EQ(f.menu_label_text(), "");
    EXPECT_TRUE(spoken().empty());  // boot waits for the event loop
}

// The labels are the window's own widgets: they must follow every value the
// host sets, the list above them too.
TEST_F(GameFrameTest, ThePanelShowsWhatTheHostSets) {
    GameFrame& f = boot_to_menu();
    EXPECT_EQ(f.label_text("phase"), "Menú principal");
    ASSERT_FALSE(f.list_text().empty());
    EXPECT_EQ(f.menu_label_text(), f.list_text());

    f.on_key_down(WXK_RETURN);  // a game
    f.on_key_up(WXK_RETURN);
    ASSERT_EQ(f.phase(), Phase::idle);
    EXPECT_EQ(f.label_text("phase"), f.GameHost::label_text("phase"));
    EXPECT_EQ(f.label_text("frame"), "1 de 10");
    EXPECT_EQ(f.menu_label_text(), f.list_text());
}

// The program boots before its window is made, so that the first words wait
// for no toolkit: the window then shows what that boot set, and the boot is
// not run again on the loop's next turn.
TEST_F(GameFrameTest, BootingBeforeTheWindowSpeaksAtOnceAndThePanelShowsWhatTheBootSet) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
    host = new GameFrame(services(), GameFrame::Boot::before_window);
    // Nothing posted has run: the first words came with the window.
    ASSERT_EQ(spoken().size(), 1u);
    EXPECT_EQ(last_spoken().rfind("Menú principal.", 0), 0u) << last_spoken();
    EXPECT_NE(last_spoken().find("Jugar una partida nueva"), std::string::npos);
    EXPECT_EQ(host->label_text("phase"), "Menú principal");
    EXPECT_NE(host->menu_label_text().find("Jugar una partida nueva"), std::string::npos);
    scheduler.run_posted();
    EXPECT_EQ(spoken().size(), 1u);
    EXPECT_EQ(audio.count("start_menu_music"), 1);
}

TEST(DesktopKeys, WxKeyCodesAreTheGamesKeys) {
    const std::pair<int, Key> cases[] = {
        {WXK_UP, Key::up},          {WXK_DOWN, Key::down},       {WXK_LEFT, Key::left},
        {WXK_RIGHT, Key::right},    {WXK_RETURN, Key::enter},    {WXK_NUMPAD_ENTER, Key::enter},
        {WXK_SPACE, Key::space},    {WXK_ESCAPE, Key::escape},   {WXK_BACK, Key::backspace},
        {WXK_F1, Key::f1},          {WXK_CONTROL, Key::control}, {'0', Key::zero},          {WXK_NUMPAD0, Key::zero},
        {'H', Key::h},              {'T', Key::t},               {',', Key::comma},
        {'.', Key::period},         {'Q', Key::other},           {WXK_F2, Key::other},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(key_from_wx(code), key) << code;
}

// A held key repeats its key-down under the same wx code; only its release
// lets it act again. The keypad's Enter opens what the menu's selects.
TEST_F(GameFrameTest, KeyEventsReachTheHostByTheirCode) {
    GameFrame& f = boot_to_menu();
    f.on_key_down(WXK_DOWN);
    f.on_key_down(WXK_DOWN);
    EXPECT_EQ(f.menu().selected(), 1);
    f.on_key_up(WXK_DOWN);
    f.on_key_down(WXK_UP);
    f.on_key_up(WXK_UP);
    EXPECT_EQ(f.menu().selected(), 0);
    f.on_key_down(WXK_NUMPAD_ENTER);
    f.on_key_up(WXK_NUMPAD_ENTER);
    EXPECT_EQ(f.phase(), Phase::idle);
}

// Closing the window is the program closing: the hall visit beneath hears
// it and the server gets its goodbye.
class GameFrameHallTest : public FrameHallFixture {};

TEST_F(GameFrameHallTest, ClosingTheWindowSaysByeToTheHall) {
    GameFrame& f = boot();
    f.visit_hall();
    client().connected();
    client().deliver(R"({"type": "welcome", "lanes": [10, 15, 20, 25, 30, 40]})");
    advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
    ASSERT_EQ(f.phase(), Phase::in_hall);
    client().sent.clear();

    ASSERT_TRUE(f.Close(true));
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "bye"})"});
    EXPECT_TRUE(client().closed);
}

}  // namespace
