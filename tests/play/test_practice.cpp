// Practice mode: entering, the throw against each kind of target, its landing
// sounds and its announcement, the target cycle, and that nothing is recorded.
//
// The throws are driven by keys against the manual clock. Power 1 is locked
// one max_charge after the first tap, and a third tap half a period after the
// lock releases dead centre (swing error 0). The scripted random source gives
// the release noise (0 here) and the chain-reaction draws.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/host_fixture.h"

namespace {

constexpr int RECTA_FULL_POWER_MS = 1600;  // max_charge of "recta"
constexpr int RECTA_CENTRE_MS = 375;       // half the period of "recta"
constexpr int EFECTO_FULL_POWER_MS = 1500;
constexpr int EFECTO_CENTRE_MS = 340;
constexpr int FULL_POWER_TRAVEL_MS = 1650;

class PracticeTest : public HostFixture {
protected:
    void enter_practice() {
        if (!host) boot_to_menu();
        for (int i = 0; i < 3; ++i) press(Key::down);
        press(Key::enter);
    }
    // Travel plus the 700 ms to the announcement, for a full-power ball.
    void until_announced() { advance(FULL_POWER_TRAVEL_MS + 700); }
};

TEST_F(PracticeTest, EnteringSpeaksTheIntroductionAndShowsThePracticePanel) {
    enter_practice();
    EXPECT_EQ(host->phase(), Phase::idle);
    EXPECT_EQ(&host->current(), &host->practice());
    EXPECT_EQ(last_spoken(),
              "Modo práctica. Tira las veces que quieras: no cuenta para el puntaje ni se guarda en el historial. "
              "Objetivo: los diez pines. Estilo de bola: Bola recta. Peso de bola: Media, doce libras. Los "
              "controles son los mismos que en una partida, más uno nuevo: T cambia el objetivo entre los diez "
              "pines y varios splits conocidos, para practicar conversiones. C cambia de estilo, P cambia el peso, "
              "las flechas ajustan la puntería, y el lanzamiento se hace con tres toques de espacio. Escape vuelve "
              "al menú principal.");
    EXPECT_EQ(audio.count("stop_menu_music"), 1);
    EXPECT_FALSE(audio.music);
    EXPECT_EQ(host->label_text("frame"), "Modo práctica");
    EXPECT_EQ(host->label_text("score"), "\u2014");
    EXPECT_EQ(host->label_text("lane"), "Práctica \u2014 objetivo: los diez pines");
    EXPECT_EQ(host->label_text("phase"), "Listo para tirar");
    // No beacon, ambience or music in practice.
    advance(3000);
    EXPECT_EQ(audio.count("bell"), 0);
    EXPECT_EQ(audio.count("start_ambience"), 0);
}

TEST_F(PracticeTest, EnteringAgainResetsStyleWeightAimAndTarget) {
    enter_practice();
    press(Key::right);
    press(Key::c);
    press(Key::p);
    press(Key::t);
    press(Key::t);
    ASSERT_EQ(host->label_text("style"), "Bola con efecto");
    press(Key::escape);
    ASSERT_EQ(host->phase(), Phase::menu);
    EXPECT_NE(&host->current(), &host->practice());
    enter_practice();
    EXPECT_EQ(host->practice().style().id, "recta");
    EXPECT_EQ(host->practice().weight().id, "media");
    EXPECT_EQ(host->practice().aim(), 0);
    EXPECT_EQ(host->practice().target().id, "full");
    EXPECT_EQ(host->label_text("aim"), "recta hacia el blanco");
    EXPECT_EQ(host->label_text("lane"), "Práctica \u2014 objetivo: los diez pines");
    EXPECT_NE(last_spoken().find("Objetivo: los diez pines. Estilo de bola: Bola recta. Peso de bola: Media, doce "
                                 "libras. Los controles"),
              std::string::npos);
}

TEST_F(PracticeTest, TCyclesTheNineTargetsAndComesBackToTheFullRack) {
    enter_practice();
    const std::vector<std::string> expected = {
        "solo el pin 7, a la izquierda",
        "solo el pin 10, a la derecha",
        "solo el pin 5, el del centro",
        "baby split, pines 2 y 7",
        "baby split, pines 3 y 10",
        "los bedposts, pines 7 y 10",
        "el árbol de navidad, pines 2, 7 y 10",
        "el big four, pines 4, 6, 7 y 10",
        "los diez pines",
    };
    for (const auto& name : expected) {
        press(Key::t);
        EXPECT_EQ(last_spoken(), "Objetivo: " + name + ".");
        EXPECT_EQ(host->label_text("lane"), "Práctica \u2014 objetivo: " + name);
    }
    EXPECT_EQ(host->practice().target().id, "full");
}

TEST_F(PracticeTest, TDoesNothingDuringAThrowNorInAGame) {
    enter_practice();
    press(Key::space);  // charging
    clear_output();
    press(Key::t);
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(host->practice().target().id, "full");

    // In a game's idle phase T is silent too.
    press(Key::space);  // lock (a weak ball)
    press(Key::space);  // release
    ASSERT_TRUE(advance_to_next_ball());
    press(Key::escape);
    press(Key::enter);  // "Jugar una partida nueva": straight into a game on the one open alley
    ASSERT_EQ(host->phase(), Phase::idle);
    ASSERT_NE(&host->current(), &host->practice());
    clear_output();
    press(Key::t);
    EXPECT_TRUE(spoken().empty());
}

TEST_F(PracticeTest, BigFourLeavingTheBedpostsIsCountedAgainstTheTarget) {
    enter_practice();
    press(Key::c);             // Bola con efecto
    press_times(Key::p, 2);    // Máxima: the widest hit radius reaches 4 and 6 from the centre
    press_times(Key::t, 8);    // el big four
    rng.push({0.0, 0.99, 0.99});  // no noise; 7 and 10 resist the chain
    throw_taps(EFECTO_FULL_POWER_MS, EFECTO_CENTRE_MS);
    until_announced();
    EXPECT_EQ(last_spoken(),
              "Derribaste 2 de 4 pines del objetivo. Quedan en pie los pines 7, 10, los bedposts, el clásico "
              "siete-diez. A 25 kilómetros por hora.");
    ASSERT_TRUE(advance_to_next_ball());
    EXPECT_EQ(host->practice().target().id, "big_four");  // the target stays for the next throw
}

TEST_F(PracticeTest, MissingASinglePinDescribesThatPin) {
    enter_practice();
    press(Key::t);                   // pin 7, far left
    press_times(Key::right, 9);    // aim 45 to the right: well away from it
    rng.push(0.0);
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    advance(FULL_POWER_TRAVEL_MS);
    EXPECT_EQ(audio.count("one_shot"), 0);  // nothing was reached
    advance(700);
    EXPECT_EQ(last_spoken(), "Derribaste 0 de 1 pin del objetivo. Queda en pie el pin 7. A 26 kilómetros por hora.");
    EXPECT_EQ(host->practice().aim(), 45);  // practice keeps its aim
}

TEST_F(PracticeTest, NineOfTheFullRackWithAGoodReleaseIsATap) {
    enter_practice();
    press_times(Key::p, 2);  // Máxima: 4 and 6 fall directly, 7 and 10 only by chain
    rng.push({0.0, 0.0, 0.99, 0.99});  // one of 7 and 10 falls, the other holds
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    advance(FULL_POWER_TRAVEL_MS);
    ASSERT_EQ(audio.one_shots("pins_hit").size(), 1u);
    EXPECT_DOUBLE_EQ(audio.one_shots("pins_hit")[0].gain, 0.85);
    advance(700);
    EXPECT_EQ(last_spoken(),
              "9 pines derribados con Bola recta, un tap durísimo: tiro casi perfecto que deja un solo pin en pie. "
              "A 24 kilómetros por hora.");
}

TEST_F(PracticeTest, ClearingTheFullRackIsAStrikeNeverAConversion) {
    enter_practice();
    rng.push({0.0, 0.0, 0.0, 0.0, 0.0});  // no noise; every chain try succeeds
    rng.push(1.0);                         // second strike line
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    const auto rolls = audio.of_kind("roll");
    ASSERT_EQ(rolls.size(), 1u);
    EXPECT_NEAR(rolls[0].pan, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(rolls[0].gain, 0.8);
    EXPECT_DOUBLE_EQ(rolls[0].rate, 1.0);
    advance(FULL_POWER_TRAVEL_MS - 1);
    EXPECT_EQ(audio.count("stop_roll"), 0);
    advance(1);
    EXPECT_EQ(audio.count("stop_roll"), 1);
    const auto strikes = audio.one_shots("strike");
    ASSERT_EQ(strikes.size(), 1u);
    EXPECT_DOUBLE_EQ(strikes[0].pan, 0.0);
    EXPECT_DOUBLE_EQ(strikes[0].gain, 1.0);
    EXPECT_TRUE(audio.one_shots("crowd_cheer").empty());
    advance(699);
    EXPECT_EQ(host->phase(), Phase::resolving);
    advance(1);
    EXPECT_EQ(last_spoken(), "¡Strike! Los diez pines volaron de una sola tirada. A 26 kilómetros por hora.");
    ASSERT_TRUE(advance_to_next_ball());
}

TEST_F(PracticeTest, ClearingASmallerTargetIsAConversionWithACheer) {
    enter_practice();
    press_times(Key::t, 3);  // pin 5, straight ahead
    rng.push(0.0);
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    advance(FULL_POWER_TRAVEL_MS);
    const auto hits = audio.one_shots("pins_hit");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_DOUBLE_EQ(hits[0].gain, 0.9);
    EXPECT_TRUE(audio.one_shots("crowd_cheer").empty());
    advance(200);
    const auto cheers = audio.one_shots("crowd_cheer");
    ASSERT_EQ(cheers.size(), 1u);
    EXPECT_DOUBLE_EQ(cheers[0].pan, 0.0);
    EXPECT_DOUBLE_EQ(cheers[0].gain, 0.6);
    advance(500);
    EXPECT_EQ(last_spoken(), "¡Convertiste el objetivo: solo el pin 5, el del centro! A 26 kilómetros por hora.");
}

TEST_F(PracticeTest, GutterBallWithoutBumpers) {
    enter_practice();
    press_times(Key::right, 9);  // 45 degrees: beyond the right gutter line
    rng.push({0.0, 2.0});       // no noise; third gutter line
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    advance(FULL_POWER_TRAVEL_MS);
    const auto gutters = audio.one_shots("gutter");
    ASSERT_EQ(gutters.size(), 1u);
    EXPECT_DOUBLE_EQ(gutters[0].pan, 1.0);
    EXPECT_DOUBLE_EQ(gutters[0].gain, 0.9);
    advance(700);
    EXPECT_EQ(last_spoken(), "Directo al canal esta vez, sin pines. A 26 kilómetros por hora.");
}

TEST_F(PracticeTest, TheBumpersSettingKeepsTheSameThrowOutOfTheGutter) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"bumpers\": true\n}");
    enter_practice();
    EXPECT_NE(last_spoken().find("Peso de bola: Media, doce libras. Las barandas para principiantes están "
                                 "activadas: ningún tiro se va al canal. Los controles"),
              std::string::npos);
    press_times(Key::right, 9);
    rng.push({0.0, 0.0});  // no noise; first "bad" tier line
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    advance(FULL_POWER_TRAVEL_MS);
    EXPECT_TRUE(audio.one_shots("gutter").empty());
    // Bounced off the right bumper, the ball only reaches pin 10.
    const auto hits = audio.one_shots("pins_hit");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_DOUBLE_EQ(hits[0].pan, 1.0);
    EXPECT_DOUBLE_EQ(hits[0].gain, 0.85);
    advance(700);
    EXPECT_EQ(last_spoken(), "1 pin derribado con Bola recta, muy desviado. A 26 kilómetros por hora.");
}

TEST_F(PracticeTest, WeakThrowHasNoLandingSoundAndAWeakLine) {
    enter_practice();
    press_times(Key::t, 2);  // any target: a weak ball reaches none
    rng.push({0.0, 1.0});  // no noise; second weak line
    throw_taps(0, RECTA_CENTRE_MS);  // power locked at once: the 0.05 floor
    advance(2267);  // travel time of power 0.05
    EXPECT_EQ(audio.count("stop_roll"), 1);
    EXPECT_EQ(audio.count("one_shot"), 0);
    advance(700);
    EXPECT_EQ(last_spoken(), "Muy poca potencia, la bola no llegó a los pines. A 15 kilómetros por hora.");
}

TEST_F(PracticeTest, ThrowsWriteNoRecordAndAwardNothing) {
    enter_practice();
    const std::string settings_before = read_file("settings.json");
    for (int i = 0; i < 3; ++i) {  // strikes and a gutter: each would award or record in a game
        rng.push({0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
        throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
        until_announced();
        ASSERT_TRUE(advance_to_next_ball());
    }
    press_times(Key::right, 9);
    throw_taps(RECTA_FULL_POWER_MS, RECTA_CENTRE_MS);
    until_announced();
    ASSERT_TRUE(advance_to_next_ball());
    press(Key::escape);
    ASSERT_EQ(host->phase(), Phase::menu);
    for (const char* name : {"history.json", "progress.json", "achievements.json"}) {
        EXPECT_FALSE(has_record(name)) << name;
    }
    EXPECT_EQ(read_file("settings.json"), settings_before);
    EXPECT_TRUE(host->settings().unlocked_achievements.empty());
    for (const auto& text : spoken()) EXPECT_EQ(text.find("Logro desbloqueado"), std::string::npos) << text;
}

}  // namespace
