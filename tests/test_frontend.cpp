// Front end: the shell and key map, the menu, the throw and beacon, the shot
// flow, game start and end, league series and alley selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <wx/defs.h>

#include "records/history.h"
#include "support/frame_fixture.h"

namespace {

// True when piece occurs anywhere in text. An empty piece always matches, because find returns 0
// for it.
bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The words the menu speaks on arrival. Tests append the selected entry's text, since boot and
// Escape speak this intro followed by the current entry; the trailing space keeps the two joined
// as one sentence.
const std::string MENU_INTRO =
    "Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. ";

}  // namespace

// One rise and fall spans twice the second argument: half at a quarter of the span, full at the
// half, back to zero at the end. The last check uses a tolerance because floating arithmetic may
// leave a tiny residue instead of an exact 0.
TEST(PowerWave, RisesAndFallsWithTheStyleCharge) {
    EXPECT_DOUBLE_EQ(LaneThrow::power_wave(0.8, 1.6), 0.5);
    EXPECT_DOUBLE_EQ(LaneThrow::power_wave(1.6, 1.6), 1.0);
    EXPECT_DOUBLE_EQ(LaneThrow::power_wave(2.4, 1.6), 0.5);
    EXPECT_NEAR(LaneThrow::power_wave(3.2, 1.6), 0.0, 1e-12);
}

// Counts 2, 3, 4 and 9 have their own names. Other counts of 2 or more, such as 5 and 12, fall
// back to the "Racha de N" wording, and a single strike gives an empty string.
TEST(StreakNickname, FollowsTheTableThenTheRacha) {
    EXPECT_EQ(streak_nickname(1), "");
    EXPECT_EQ(streak_nickname(2), "¡Doble!");
    EXPECT_EQ(streak_nickname(3), "¡Pavo!");
    EXPECT_EQ(streak_nickname(4), "¡Hambone!");
    EXPECT_EQ(streak_nickname(5), "¡Racha de 5 strikes seguidos!");
    EXPECT_EQ(streak_nickname(9), "¡Golden Turkey!");
    EXPECT_EQ(streak_nickname(12), "¡Racha de 12 strikes seguidos!");
}

TEST(TextHelpers, CapitalizeAndRoundHalfEven) {
    EXPECT_EQ(capitalize_text("los diez pines en pie"), "Los diez pines en pie");
    EXPECT_EQ(capitalize_text("él QUEDÓ"), "Él quedó");
    EXPECT_EQ(round_half_even(2.5), 2);
    EXPECT_EQ(round_half_even(3.5), 4);
    EXPECT_EQ(round_half_even(199.67), 200);
}

// ------------------------------------------------------------------ shell

class ShellTest : public FrameFixture {};

// Before boot runs, both panel labels show a dash and nothing is spoken, since make_frame only
// posts the boot to the event loop.
TEST_F(ShellTest, BuildsTheWindowAndItsPanel) {
    GameFrame& f = make_frame();
    EXPECT_EQ(f.GetTitle().utf8_string(), "Ecopista");
    EXPECT_EQ(f.GetSize(), wxSize(480, 460));
    EXPECT_EQ(f.phase(), Phase::menu);
    EXPECT_EQ(f.label_text("frame"), "—");
    EXPECT_EQ(f.label_text("phase"), "—");
    EXPECT_TRUE(spoken().empty());  // boot waits for the event loop
}

// With no settings file, timing_calibrated is not set, so the posted boot enters calibration
// instead of the menu.
TEST_F(ShellTest, BootsIntoCalibrationUntilCalibratedOnce) {
    make_frame();
    scheduler.run_posted();
    EXPECT_EQ(frame->phase(), Phase::calibrating);
    EXPECT_TRUE(contains(last_spoken(), "Antes de empezar, vamos a calibrar"));
}

// After boot, key presses are ignored for 500 ms. At 499 ms a Down neither moves the selection nor
// counts as held. That is why the same key's next repeat at 500 ms is taken as a fresh press and
// moves to entry 1.
TEST_F(ShellTest, BootsIntoTheMenuAndGatesInputForHalfASecond) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
    make_frame();
    scheduler.run_posted();
    EXPECT_EQ(frame->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(), MENU_INTRO + "Jugar una partida nueva");
    EXPECT_EQ(frame->label_text("phase"), "Menú principal");
    EXPECT_EQ(audio.count("start_menu_music"), 1);

    advance(499);
    frame->on_key_down(WXK_DOWN);
    EXPECT_EQ(frame->menu().selected(), 0);
    EXPECT_TRUE(frame->keys_held().empty());  // not recorded as held
    advance(1);
    // The key still held when the gate opens acts on its next repeat.
    frame->on_key_down(WXK_DOWN);
    EXPECT_EQ(frame->menu().selected(), 1);
}

// Boot::before_window runs the boot during construction. The later run_posted must not boot again,
// so exactly one line is spoken and the menu music starts once.
TEST_F(ShellTest, BootingBeforeTheWindowSpeaksAtOnceAndThePanelShowsWhatTheBootSet) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
    make_frame(GameFrame::Boot::before_window);
    // Nothing posted has run: the first words came with the window.
    EXPECT_EQ(last_spoken(), MENU_INTRO + "Jugar una partida nueva");
    EXPECT_EQ(frame->label_text("phase"), "Menú principal");
    EXPECT_NE(frame->menu_label_text().find("Jugar una partida nueva"), std::string::npos);
    // And the boot is not run again on the loop's next turn.
    scheduler.run_posted();
    EXPECT_EQ(spoken().size(), 1u);
    EXPECT_EQ(audio.count("start_menu_music"), 1);
}

// Repeated key-downs without a key-up count as one press: three Downs move 0 to 1 only. After the
// key-up, the next Down moves to 2.
TEST_F(ShellTest, RepeatFilterIgnoresAHeldKeyUntilReleased) {
    boot_to_menu();
    frame->on_key_down(WXK_DOWN);
    frame->on_key_down(WXK_DOWN);
    frame->on_key_down(WXK_DOWN);
    EXPECT_EQ(frame->menu().selected(), 1);
    frame->on_key_up(WXK_DOWN);
    frame->on_key_down(WXK_DOWN);
    EXPECT_EQ(frame->menu().selected(), 2);
}

// M is left out of this list because it toggles mute, which the last check says did not happen.
TEST_F(ShellTest, KeysOutsideTheirPhaseSaySomethingNever) {
    boot_to_menu();
    speech.clear();
    for (int key : std::vector<int>{'C', 'P', 'I', 'T', '0', WXK_LEFT, WXK_RIGHT, WXK_ESCAPE, WXK_BACK, 'X'})
        press(key);
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(frame->phase(), Phase::menu);
    EXPECT_FALSE(audio.muted);

    // H and F1 say the menu's own keys; its Controls entry the game's.
    press(WXK_F1);
    ASSERT_EQ(spoken().size(), 1u);
    EXPECT_EQ(last_spoken(), frame->menu().help_text());
    // rfind with position 0 can only match at the start, so this is a prefix check on the help
    // text.
    EXPECT_EQ(last_spoken().rfind("Menú principal: flecha arriba y flecha abajo recorren las opciones", 0), 0u);
    press('H');
    EXPECT_EQ(spoken().size(), 2u);
    EXPECT_EQ(last_spoken(), frame->menu().help_text());
    while (frame->menu().item_text(frame->menu().selected()) != "Controles") press(WXK_DOWN);
    press(WXK_RETURN);
    EXPECT_EQ(last_spoken(), CONTROLS_TEXT);
}

// H and F1 give the practice help in practice mode. After Escape back to the menu, Enter starts a
// game, where both keys give CONTROLS_TEXT instead.
TEST_F(ShellTest, HelpFollowsTheScreenThePlayerIsIn) {
    boot_to_menu();
    while (frame->menu().item_text(frame->menu().selected()) != "Modo práctica") press(WXK_DOWN);
    press(WXK_RETURN);
    ASSERT_EQ(frame->phase(), Phase::idle);
    press('H');
    EXPECT_EQ(last_spoken().rfind("Modo práctica: T cambia el objetivo", 0), 0u) << last_spoken();
    press(WXK_F1);
    EXPECT_EQ(last_spoken(), frame->practice().help_text());
    press(WXK_ESCAPE);

    press(WXK_RETURN);  // a game: the controls as they stand
    ASSERT_EQ(frame->phase(), Phase::idle);
    press('H');
    EXPECT_EQ(last_spoken(), CONTROLS_TEXT);
    press(WXK_F1);
    EXPECT_EQ(last_spoken(), CONTROLS_TEXT);
}

// Muting in the menu must silence only the music. Within the game, the beacon bell (650 ms period,
// hence the 700 ms wait), the aim tone, the power tones and the timing ticks must still sound.
// Only the one_shot and roll recordings stay silent through the 4 s the throw is given to resolve.
TEST_F(ShellTest, MuteSilencesTheMenuMusicAndNeverTheCuesOfAThrow) {
    boot_to_menu();
    ASSERT_TRUE(audio.music);
    press('M');
    EXPECT_TRUE(audio.muted);
    EXPECT_EQ(last_spoken(), "Música silenciada.");
    EXPECT_EQ(frame->phase(), Phase::menu);

    press(WXK_RETURN);  // play, muted: the game must still be playable
    ASSERT_EQ(frame->phase(), Phase::idle);
    audio.clear();
    advance(700);
    EXPECT_GE(audio.count("bell"), 1);  // the aim beacon
    press(WXK_RIGHT);
    EXPECT_EQ(audio.count("tone"), 1);  // the aim tone
    press(WXK_SPACE);
    advance(300);
    // Power tones come every 90 ms from the press, at 0, 90, 180 and 270 ms, so 300 ms yields at
    // least four.
    EXPECT_GE(audio.count("tone"), 4);  // the power tone
    const int before_tick = audio.count("tone");
    press(WXK_SPACE);
    advance(300);
    EXPECT_GE(audio.count("tone"), before_tick + 2);  // the timing tick
    press(WXK_SPACE);
    advance(4000);
    EXPECT_EQ(audio.count("one_shot"), 0);  // the recordings stay silent
    EXPECT_EQ(audio.count("roll"), 0);

    // Back in the menu M brings the music back.
    ASSERT_TRUE(advance_to_next_ball());
    press(WXK_ESCAPE);
    ASSERT_EQ(frame->phase(), Phase::menu);
    press('M');
    EXPECT_FALSE(audio.muted);
    EXPECT_EQ(last_spoken(), "Música activada.");
}

TEST_F(ShellTest, EscapeLeavesAGameOnlyWhenReadyToThrow) {
    boot_to_menu();
    press(WXK_RETURN);  // play: only the first alley, so the game starts
    ASSERT_EQ(frame->phase(), Phase::idle);
    press(WXK_SPACE);
    ASSERT_EQ(frame->phase(), Phase::charging);
    speech.clear();
    press(WXK_ESCAPE);
    press('C');
    press(WXK_LEFT);
    EXPECT_EQ(frame->phase(), Phase::charging);
    EXPECT_TRUE(spoken().empty());
    press('I');  // the status works in every play phase
    EXPECT_TRUE(contains(last_spoken(), "Cuadro 1 de 10, tirada 1. Puntaje: 0."));
    press('M');
    EXPECT_EQ(last_spoken(), "Ambiente silenciado.");
    press('M');
    EXPECT_EQ(last_spoken(), "Ambiente activado.");
}

// Leaving from idle restores the menu intro and stops the ambience. No history.json is written,
// because an abandoned game is not recorded.
TEST_F(ShellTest, EscapeInIdleReturnsToTheMenuWithItsIntroduction) {
    boot_to_menu();
    press(WXK_RETURN);
    ASSERT_EQ(frame->phase(), Phase::idle);
    press(WXK_ESCAPE);
    EXPECT_EQ(frame->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(), MENU_INTRO + "Jugar una partida nueva");
    EXPECT_FALSE(audio.ambience);
    EXPECT_FALSE(std::filesystem::exists(data_dir / "history.json"));  // a left game is not saved
}

// With a single candidate the no-repeat rule cannot apply, so the same line returns. With three
// candidates, 50 consecutive picks in category y never repeat the previous one.
TEST_F(ShellTest, PickLineNeverRepeatsWithinACategory) {
    boot_to_menu();
    const std::vector<std::string> one{"solo"};
    EXPECT_EQ(frame->context().lines.pick("x", one), "solo");
    EXPECT_EQ(frame->context().lines.pick("x", one), "solo");
    const std::vector<std::string> three{"a", "b", "c"};
    std::string previous = frame->context().lines.pick("y", three);
    for (int i = 0; i < 50; ++i) {
        std::string next = frame->context().lines.pick("y", three);
        EXPECT_NE(next, previous);
        previous = next;
    }
}

// ------------------------------------------------------------------ menu

class MenuTest : public FrameFixture {};

// Up from the first entry wraps to the last (Salir). The panel marks the selection with "> " and
// indents the other entries by two spaces. Down from the last wraps back to the first.
TEST_F(MenuTest, WrapsAroundAndShowsTheSelection) {
    boot_to_menu();
    press(WXK_UP);
    EXPECT_EQ(last_spoken(), "Salir");
    EXPECT_EQ(frame->menu().selected(), static_cast<int>(MENU_ITEMS.size()) - 1);
    EXPECT_TRUE(contains(frame->menu_label_text(), "> Salir"));
    EXPECT_TRUE(contains(frame->menu_label_text(), "  Jugar una partida nueva\n"));
    press(WXK_DOWN);
    EXPECT_EQ(last_spoken(), "Jugar una partida nueva");
}

// Five Downs from entry 0 reach the bumpers entry at index 5. Enter and Space both toggle it, the
// spoken text reflects the new state, and settings.json is rewritten on each toggle, all without
// leaving the entry.
TEST_F(MenuTest, BumpersToggleSpeaksLiveTextAndSaves) {
    boot_to_menu();
    for (int i = 0; i < 5; ++i) press(WXK_DOWN);
    EXPECT_EQ(last_spoken(), "Barandas para principiantes: desactivadas. Enter para activar.");
    press(WXK_RETURN);
    EXPECT_EQ(last_spoken(), "Barandas para principiantes: activadas. Enter para desactivar.");
    EXPECT_TRUE(contains(frame->menu_label_text(), "> Barandas para principiantes: activadas."));
    EXPECT_TRUE(nlohmann::json::parse(read_file("settings.json")).at("bumpers").get<bool>());
    press(WXK_SPACE);
    EXPECT_EQ(last_spoken(), "Barandas para principiantes: desactivadas. Enter para activar.");
    EXPECT_FALSE(nlohmann::json::parse(read_file("settings.json")).at("bumpers").get<bool>());
    EXPECT_EQ(frame->phase(), Phase::menu);
    EXPECT_EQ(frame->menu().selected(), 5);
}

// ------------------------------------------------------------------ throw

class ThrowTest : public FrameFixture {
protected:
    // An ASSERT inside a void helper returns only from the helper. A failure is still recorded,
    // but the calling test keeps running.
    void start_single_game() {
        boot_to_menu();
        press(WXK_RETURN);
        ASSERT_EQ(frame->phase(), Phase::idle);
    }
};

// Each case builds a fresh frame and destroys it at the end. The power is power_wave of the time
// between the taps with a 1.6 s half-span, but never below 0.05. At 3200 ms the wave is zero and
// at 70 ms it is tiny, so both read 0.05.
TEST_F(ThrowTest, PowerIsSampledAtTheLockTap) {
    struct Case {
        int after_ms;
        double power;
    };
    for (const Case& c : {Case{800, 0.5}, Case{1600, 1.0}, Case{2400, 0.5}, Case{3200, 0.05}, Case{70, 0.05}}) {
        start_single_game();
        press(WXK_SPACE);
        advance(c.after_ms);
        press(WXK_SPACE);
        EXPECT_NEAR(frame->lane_game().lane_throw().charge_power(), c.power, 1e-9) << c.after_ms;
        EXPECT_EQ(frame->phase(), Phase::timing);
        EXPECT_EQ(last_spoken(), "Sincroniza el lanzamiento.");
        destroy_frame();
    }
}

// Tones start at 220 Hz on the first tap and come every 90 ms, so 800 ms gives tones at 0 through
// 720 ms, nine in all. At 90 ms the expected pitch is 220 + 660 × (0.09 / 1.6) = 257.125 Hz.
TEST_F(ThrowTest, PowerTonesFollowTheWaveEvery90Ms) {
    start_single_game();
    audio.clear();
    press(WXK_SPACE);
    advance(800);
    const auto tones = audio.of_kind("tone");
    ASSERT_GE(tones.size(), 9u);
    EXPECT_DOUBLE_EQ(tones[0].freq, 220.0);
    EXPECT_NEAR(tones[1].freq, 220.0 + 660.0 * (0.09 / 1.6), 1e-6);
    EXPECT_EQ(tones[0].wave, "sine");
    EXPECT_DOUBLE_EQ(tones[0].gain, 0.16);
    EXPECT_EQ(audio.count("bell"), 0);  // the beacon stopped at the first tap
}

// The error is the sine of the tap's place in a 0.75 s period, after the timing bias is taken off.
// At bias 0, 375 ms is half a period, giving sin π = 0. At bias 0.05 s, a tap at 425 ms gives
// 0.425 − 0.05 = 0.375 s, again 0. Taps at 187 and 563 ms land near the positive and negative
// peaks.
TEST_F(ThrowTest, SwingErrorAtTheReleaseTap) {
    struct Case {
        double bias;
        int after_ms;
        double error;
    };
    // Style recta: period 0.75 s.
    for (const Case& c : {Case{0.0, 375, 0.0}, Case{0.0, 187, std::sin(2 * M_PI * 0.187 / 0.75)},
                          Case{0.0, 563, std::sin(2 * M_PI * 0.563 / 0.75)}, Case{0.05, 425, 0.0}}) {
        start_single_game();
        frame->settings().timing_bias = c.bias;
        press(WXK_SPACE);
        advance(800);
        press(WXK_SPACE);
        advance(c.after_ms);
        press(WXK_SPACE);
        EXPECT_NEAR(frame->lane_game().lane_throw().last_swing_error(), c.error, 1e-9) << c.after_ms;
        EXPECT_EQ(frame->phase(), Phase::resolving);
        destroy_frame();
    }
    // The example quarter-period taps land on the extremes.
    EXPECT_NEAR(std::sin(2 * M_PI * 0.1875 / 0.75), 1.0, 1e-12);
}

// The ticks ignore timing_bias, here 0.1 s. The first tick sits at centre pan, and the second, 110
// ms later, pans to sin(2π·0.110/0.75), which is positive, so the swing starts to the right.
TEST_F(ThrowTest, TimingTicksSwingRightFirstAndKeepTheirPanUncorrected) {
    start_single_game();
    frame->settings().timing_bias = 0.1;
    press(WXK_SPACE);
    advance(800);
    audio.clear();
    press(WXK_SPACE);
    advance(110);
    const auto ticks = audio.of_kind("tone");
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_NEAR(ticks[0].pan, 0.0, 1e-12);
    EXPECT_NEAR(ticks[1].pan, std::sin(2 * M_PI * 0.110 / 0.75), 1e-9);
    EXPECT_DOUBLE_EQ(ticks[1].freq, 620.0);
    EXPECT_EQ(ticks[1].wave, "square");
}

// The first bell rings on entering idle, centred at 1000 Hz, and the full rack repeats every 650
// ms. Four Right presses give 20 degrees, so the aim tone pans to 20/45 while the bell pans to
// −20/45, the opposite side. For the 7-10 leave the tempo is shorter, and waiting exactly one
// tempo yields two bells: one when the beacon starts, one at the tempo.
TEST_F(ThrowTest, BeaconPanFollowsTheAimAndTempoThePins) {
    start_single_game();
    const auto bells0 = audio.of_kind("bell");
    ASSERT_EQ(bells0.size(), 1u);
    EXPECT_DOUBLE_EQ(bells0[0].pan, 0.0);
    EXPECT_DOUBLE_EQ(bells0[0].freq, 1000.0);
    audio.clear();
    advance(649);
    EXPECT_EQ(audio.count("bell"), 0);
    advance(1);
    EXPECT_EQ(audio.count("bell"), 1);  // 650 ms for a full rack

    for (int i = 0; i < 4; ++i) press(WXK_RIGHT);
    EXPECT_EQ(last_spoken(), "Puntería: " + aim_description(20) + ".");
    const auto tone = audio.of_kind("tone").back();
    EXPECT_DOUBLE_EQ(tone.freq, 580.0);
    EXPECT_NEAR(tone.pan, 20.0 / 45.0, 1e-12);
    EXPECT_EQ(tone.wave, "triangle");
    audio.clear();
    advance(650);
    ASSERT_EQ(audio.count("bell"), 1);
    EXPECT_NEAR(audio.of_kind("bell")[0].pan, -0.444444, 1e-5);

    // Spread pins ring faster: a 7-10 leave.
    frame->lane_game().state().standing_pins = {7, 10};
    audio.clear();
    frame->lane_game().start_beacon();
    advance(static_cast<int>(beacon_tempo_ms({7, 10})));
    EXPECT_EQ(audio.count("bell"), 2);
    EXPECT_LT(beacon_tempo_ms({7, 10}), 650.0);
}

// Ten Right presses of 5 degrees would reach 50, but the aim stops at 45, and the press at the
// limit still speaks and plays its tone. After 0 re-centres the aim, nine Left presses reach −45,
// so the bell pans fully right (1.0).
TEST_F(ThrowTest, AimAtTheLimitStillAnswersAndBeaconGoesFullRight) {
    start_single_game();
    for (int i = 0; i < 10; ++i) press(WXK_RIGHT);
    EXPECT_EQ(frame->lane_game().state().aim_offset, 45);
    EXPECT_EQ(last_spoken(), "Puntería: 45 grados a la derecha.");
    EXPECT_DOUBLE_EQ(audio.of_kind("tone").back().freq, 680.0);
    EXPECT_DOUBLE_EQ(audio.of_kind("tone").back().pan, 1.0);
    press('0');
    EXPECT_EQ(last_spoken(), "Puntería recta hacia el objetivo.");
    for (int i = 0; i < 9; ++i) press(WXK_LEFT);
    audio.clear();
    advance(650);
    ASSERT_GE(audio.count("bell"), 1);
    EXPECT_DOUBLE_EQ(audio.of_kind("bell")[0].pan, 1.0);
    press('C');
    EXPECT_EQ(last_spoken(), "Estilo de bola: Bola con efecto.");
    press('P');
    EXPECT_EQ(last_spoken(), "Peso de bola: Pesada, catorce libras.");
    EXPECT_EQ(frame->label_text("weight"), "Pesada, catorce libras");
}
