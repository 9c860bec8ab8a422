// Timing calibration: the automatic run at the first start and the manual one
// from the menu, the tick, the five taps, the saved and limited bias with its
// wording, the bias at work in the next throw, and Escape saving nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <ostream>

#include "records/settings.h"
#include "support/host_fixture.h"

namespace {

const std::string MANUAL_INTRO =
    "vamos a calibrar la sincronización de tu lanzamiento a tu tiempo de reacción. Vas a escuchar un tictac que se "
    "mueve de lado a lado, igual que en el juego: déjalo salir hacia un lado y pulsa espacio justo cuando vuelva "
    "al centro por primera vez. Lo repetimos 5 veces. Pulsa espacio para empezar el primer intento. Puedes "
    "recalibrar cuando quieras desde el menú.";

const std::string AUTO_INTRO =
    "Antes de empezar, vamos a calibrar la sincronización de tu lanzamiento a tu tiempo de reacción. Vas a escuchar "
    "un tictac que se mueve de lado a lado, igual que en el juego: déjalo salir hacia un lado y pulsa espacio "
    "justo cuando vuelva al centro por primera vez. Lo repetimos 5 veces. Pulsa espacio para empezar el primer "
    "intento. O pulsa Escape para saltear la calibración y jugar sin ajustar. Puedes recalibrar cuando quieras "
    "desde el menú.";

const std::string MENU_INTRO =
    "Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. Jugar una partida "
    "nueva";

class CalibrationTest : public HostFixture {
protected:
    // First start: no settings file, so boot calibrates by itself.
    void boot_first_time() {
        make_host();
        scheduler.run_posted();
        advance(500);
    }
    void calibrate_from_menu() {
        if (!host) boot_to_menu();
        for (int i = 0; i < 4; ++i) press(Key::down);
        press(Key::enter);
    }
    // One attempt: Space starts the tick, Space `ms` later is the tap.
    void attempt(int ms) {
        press(Key::space);
        advance(ms);
        press(Key::space);
    }
    void five_attempts(int ms) {
        for (int i = 0; i < 5; ++i) attempt(ms);
    }
    static std::string result_sentence(const std::string& adjustment) {
        return "Calibración terminada: " + adjustment + ". Pulsa cualquier tecla para volver al menú.";
    }
};

TEST_F(CalibrationTest, RunsByItselfAtTheFirstStart) {
    boot_first_time();
    EXPECT_EQ(host->phase(), Phase::calibrating);
    EXPECT_EQ(last_spoken(), AUTO_INTRO);
    EXPECT_EQ(host->label_text("phase"), "Calibrando sincronización");
    // Nothing ticks until Space.
    advance(1000);
    EXPECT_EQ(audio.count("tone"), 0);
}

TEST_F(CalibrationTest, StartedFromTheMenuWithoutTheSkipHint) {
    boot_to_menu();
    calibrate_from_menu();
    EXPECT_EQ(host->phase(), Phase::calibrating);
    EXPECT_EQ(last_spoken(), MANUAL_INTRO);
    EXPECT_FALSE(audio.music);
    EXPECT_GE(audio.count("stop_menu_music"), 1);
}

TEST_F(CalibrationTest, TheTickSwingsLikeTheThrowsAndStopsAtTheTap) {
    boot_to_menu();
    calibrate_from_menu();
    clear_output();
    press(Key::space);
    advance(220);
    auto tones = audio.of_kind("tone");
    ASSERT_EQ(tones.size(), 3u);  // at 0, 110 and 220 ms
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_DOUBLE_EQ(tones[i].freq, 620.0);
        EXPECT_DOUBLE_EQ(tones[i].duration, 0.05);
        EXPECT_EQ(tones[i].wave, "square");
        EXPECT_DOUBLE_EQ(tones[i].gain, 0.16);
        EXPECT_NEAR(tones[i].pan, std::sin(2.0 * std::numbers::pi * 0.110 * static_cast<double>(i) / 0.75), 1e-9);
    }
    press(Key::space);
    EXPECT_EQ(last_spoken(), "Intento 1 de 5 registrado. Pulsa espacio para el siguiente.");
    advance(1000);
    EXPECT_EQ(audio.count("tone"), 3);
    EXPECT_FALSE(host->calibration().attempt_running());
}

struct BiasCase {
    std::vector<int> taps_ms;
    double bias;
    std::string adjustment;
};

void PrintTo(const BiasCase& c, std::ostream* os) {
    *os << "taps";
    for (int ms : c.taps_ms) *os << ' ' << ms << "ms";
    *os << " -> bias " << c.bias;
}

class CalibrationResult : public CalibrationTest, public ::testing::WithParamInterface<BiasCase> {};

TEST_P(CalibrationResult, SavesTheLimitedMeanAndWordsIt) {
    const BiasCase& c = GetParam();
    boot_to_menu();
    calibrate_from_menu();
    ASSERT_EQ(c.taps_ms.size(), 5u);
    for (std::size_t i = 0; i < c.taps_ms.size(); ++i) {
        attempt(c.taps_ms[i]);
        if (i < 4) {
            EXPECT_EQ(last_spoken(), "Intento " + std::to_string(i + 1) + " de 5 registrado. Pulsa espacio para "
                                     "el siguiente.");
        }
    }
    EXPECT_EQ(host->phase(), Phase::calibration_complete);
    EXPECT_EQ(last_spoken(), result_sentence(c.adjustment));
    EXPECT_NEAR(host->settings().timing_bias, c.bias, 1e-9);
    EXPECT_NEAR(load_timing_bias(records), c.bias, 1e-9);
    EXPECT_TRUE(load_timing_calibrated(records));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationResult,
    ::testing::Values(
        BiasCase{{375, 375, 375, 375, 375}, 0.0, "no hacía falta ajustar nada, tu sincronización ya está muy centrada"},
        BiasCase{{425, 425, 425, 425, 425}, 0.05,
                 "sueltas en promedio 50 milisegundos un poco tarde, así que de ahora en más el juego lo compensa"},
        BiasCase{{325, 325, 325, 325, 325}, -0.05,
                 "sueltas en promedio 50 milisegundos un poco temprano, así que de ahora en más el juego lo compensa"},
        // Below 15 ms the words say nothing to adjust; the bias is kept all the same.
        BiasCase{{389, 389, 389, 389, 389}, 0.014,
                 "no hacía falta ajustar nada, tu sincronización ya está muy centrada"},
        // A mean of 1.2 s late is held at the limit.
        BiasCase{{1575, 1575, 1575, 1575, 1575}, 0.35,
                 "sueltas en promedio 350 milisegundos un poco tarde, así que de ahora en más el juego lo compensa"},
        // A tap at once counts as -0.375 s like any other: mean -0.075.
        BiasCase{{0, 375, 375, 375, 375}, -0.075,
                 "sueltas en promedio 75 milisegundos un poco temprano, así que de ahora en más el juego lo "
                 "compensa"}));

TEST_F(CalibrationTest, AnyKeyButF1AfterTheResultOpensTheMenuWithItsIntroduction) {
    boot_first_time();
    five_attempts(375);
    ASSERT_EQ(host->phase(), Phase::calibration_complete);
    press(Key::f1);
    EXPECT_EQ(host->phase(), Phase::calibration_complete);
    EXPECT_EQ(last_spoken(), "Calibración terminada. Pulsa cualquier tecla para volver al menú.");
    press(Key::other);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(), MENU_INTRO);
}

// The pan of the rolling ball of a straight practice throw without noise
// follows the swing error alone.
class BiasInUseTest : public CalibrationTest {
protected:
    double practice_roll_pan_for_release_at(int release_ms) {
        for (int i = 0; i < 3; ++i) press(Key::down);
        press(Key::enter);
        EXPECT_EQ(&host->current(), &host->practice());
        clear_output();
        rng.push(0.0);
        press(Key::space);
        advance(1600);
        press(Key::space);
        advance(release_ms);
        press(Key::space);
        const auto rolls = audio.of_kind("roll");
        EXPECT_EQ(rolls.size(), 1u);
        return rolls.empty() ? 99.0 : rolls[0].pan;
    }
};

TEST_F(BiasInUseTest, UncalibratedLateReleaseDriftsLeft) {
    boot_to_menu();
    // 425 ms after the lock, 50 ms past the centre: the tick is on its way left.
    const double swing = std::sin(2.0 * std::numbers::pi * 0.425 / 0.75);
    EXPECT_NEAR(practice_roll_pan_for_release_at(425), swing * 9.0 / 26.0 / 1.7, 1e-9);
}

TEST_F(BiasInUseTest, TheSavedBiasCentresTheSameReleaseNowAndAfterARestart) {
    boot_to_menu();
    calibrate_from_menu();
    five_attempts(425);
    ASSERT_NEAR(host->settings().timing_bias, 0.05, 1e-9);
    press(Key::enter);  // back to the menu
    ASSERT_EQ(host->phase(), Phase::menu);
    EXPECT_NEAR(practice_roll_pan_for_release_at(425), 0.0, 1e-9);

    // A new run reads the bias back from the settings.
    advance(3000);  // let the throw of this run finish first
    destroy_host();
    boot_to_menu();
    EXPECT_NEAR(host->settings().timing_bias, 0.05, 1e-9);
    EXPECT_NEAR(practice_roll_pan_for_release_at(425), 0.0, 1e-9);
}

TEST_F(CalibrationTest, EscapeMidwaySavesNothingAndKeepsThePreviousBias) {
    const std::string settings = "{\n  \"timing_calibrated\": true,\n  \"timing_bias\": 0.2,\n  \"extra\": \"x\"\n}";
    write_file("settings.json", settings);
    boot_to_menu();
    ASSERT_NEAR(host->settings().timing_bias, 0.2, 1e-12);
    calibrate_from_menu();
    attempt(500);
    attempt(500);
    press(Key::space);  // third attempt running
    advance(100);
    clear_output();
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::menu);
    ASSERT_EQ(spoken().size(), 2u);
    EXPECT_EQ(spoken()[0], "Calibración salteada. Puedes hacerla más tarde desde el menú.");
    EXPECT_EQ(spoken()[1], MENU_INTRO);
    advance(1000);
    EXPECT_EQ(audio.count("tone"), 0);  // the tick fell silent at once
    EXPECT_EQ(read_file("settings.json"), settings);
    EXPECT_NEAR(host->settings().timing_bias, 0.2, 1e-12);

    // A later calibration starts from nothing: the dropped taps do not count.
    calibrate_from_menu();
    five_attempts(375);
    EXPECT_NEAR(host->settings().timing_bias, 0.0, 1e-9);
}

TEST_F(CalibrationTest, SkippingTheFirstStartCalibrationLeavesItPending) {
    boot_first_time();
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_FALSE(has_record("settings.json"));
    destroy_host();
    boot_first_time();
    EXPECT_EQ(host->phase(), Phase::calibrating);
    EXPECT_EQ(last_spoken(), AUTO_INTRO);
}

TEST_F(CalibrationTest, OnlyEscapeSpaceHAndF1ActWhileCalibrating) {
    boot_first_time();
    clear_output();
    for (Key key : {Key::m, Key::c, Key::t, Key::left, Key::up, Key::enter}) press(key);
    EXPECT_TRUE(spoken().empty());
    EXPECT_FALSE(audio.muted);
    EXPECT_EQ(host->phase(), Phase::calibrating);
    press(Key::h);
    EXPECT_EQ(last_spoken(), "Calibración: pulsa espacio para empezar un intento, y cuando el tictac vuelva al centro "
                             "por primera vez pulsa espacio otra vez. Son 5 intentos. Escape saltea la calibración y "
                             "vuelve al menú. H o F1 repiten esta ayuda.");
}

}  // namespace

// Keys and touch are calibrated apart and each release is judged with the lag
// of its own kind. The player reacts 20 ms late; a tap by touch reaches the
// page a further 120 ms later (a reader's double tap) and its handler runs
// later still, by a delay its event's time stamp makes up for.
namespace {

constexpr int REACTION_MS = 20;
constexpr int TOUCH_LAG_MS = 120;

}  // namespace

class InputKindTest : public BiasInUseTest {
protected:
    // From the menu or a practice ball at rest to the calibration.
    void calibrate() {
        if (&host->current() == &host->practice()) {
            advance_to_next_ball();
            press(Key::escape);
        }
        ASSERT_EQ(host->phase(), Phase::menu);
        select_in_menu("calibrate");
        press(Key::enter);
        ASSERT_EQ(host->phase(), Phase::calibrating);
    }
    // A Space by touch whose event happened `handler_delay_ms` before it is handled.
    void touch_space(int handler_delay_ms) {
        advance(handler_delay_ms);
        const InputStamp stamp{InputKind::touch, clock.now() - handler_delay_ms / 1000.0};
        host->press(key_id(Key::space), Key::space, stamp);
        host->release(key_id(Key::space));
    }
    void calibrate_keys() {
        calibrate();
        five_attempts(375 + REACTION_MS);
        press(Key::enter);
    }
    void calibrate_touch(int handler_delay_ms) {
        calibrate();
        for (int i = 0; i < 5; ++i) {
            touch_space(0);
            advance(375 + REACTION_MS + TOUCH_LAG_MS);
            touch_space(handler_delay_ms);
        }
        EXPECT_EQ(last_spoken(), "Calibración del toque terminada: sueltas en promedio 140 milisegundos un poco "
                                 "tarde, así que de ahora en más el juego lo compensa. Pulsa cualquier tecla para "
                                 "volver al menú.");
        press(Key::enter);
    }
    // A practice ball locked by key and released by `kind` when the player
    // meant `offset_ms` after the tick's centre: the swing error it got and
    // the pan of its roll.
    std::pair<double, double> release(InputKind kind, int offset_ms, int handler_delay_ms) {
        if (&host->current() != &host->practice()) {
            select_in_menu("practice");
            press(Key::enter);
        }
        advance_to_next_ball();
        clear_output();
        rng.push(0.0);
        press(Key::space);
        advance(1600);
        press(Key::space);
        advance(375 + offset_ms + REACTION_MS);
        if (kind == InputKind::key) {
            press(Key::space);
        } else {
            advance(TOUCH_LAG_MS);
            touch_space(handler_delay_ms);
        }
        const auto rolls = audio.of_kind("roll");
        EXPECT_EQ(rolls.size(), 1u);
        return {host->practice().lane_throw().last_swing_error(), rolls.empty() ? 99.0 : rolls[0].pan};
    }
};

TEST_F(InputKindTest, EachKindIsJudgedWithItsOwnLag) {
    boot_to_menu();
    calibrate_keys();
    calibrate_touch(40);
    EXPECT_NEAR(host->settings().timing_bias, 0.020, 1e-9);
    ASSERT_TRUE(host->settings().touch_timing_bias.has_value());
    EXPECT_NEAR(*host->settings().touch_timing_bias, 0.140, 1e-9);
    EXPECT_NEAR(load_timing_bias(records), 0.020, 1e-9);
    EXPECT_NEAR(load_touch_timing_bias(records).value_or(99.0), 0.140, 1e-9);

    // The touch releases' handlers run later than the calibration's did:
    // only the event's own time keeps them in step with the keys.
    struct Case {
        int offset_ms;
        int touch_handler_delay_ms;
    };
    for (const Case& c : {Case{-120, 0}, Case{-30, 90}, Case{0, 5}, Case{45, 250}, Case{160, 60}}) {
        const auto [key_error, key_pan] = release(InputKind::key, c.offset_ms, 0);
        const auto [touch_error, touch_pan] = release(InputKind::touch, c.offset_ms, c.touch_handler_delay_ms);
        const double meant = std::sin(2.0 * std::numbers::pi * (375 + c.offset_ms) / 1000.0 / 0.75);
        EXPECT_NEAR(key_error, meant, 1e-9) << c.offset_ms;
        EXPECT_NEAR(touch_error, meant, 1e-9) << c.offset_ms;
        EXPECT_NEAR(touch_pan, key_pan, 1e-9) << c.offset_ms;
    }
}

TEST_F(InputKindTest, RecordsWithoutATouchLagJudgeTouchWithTheKeysLag) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"timing_bias\": 0.02\n}");
    boot_to_menu();
    EXPECT_FALSE(host->settings().touch_timing_bias.has_value());
    const auto [key_error, key_pan] = release(InputKind::key, 30, 0);
    const auto [touch_error, touch_pan] = release(InputKind::touch, 30 - TOUCH_LAG_MS, 0);
    EXPECT_NEAR(key_error, std::sin(2.0 * std::numbers::pi * 0.405 / 0.75), 1e-9);
    EXPECT_NEAR(touch_error, key_error, 1e-9);
    EXPECT_NEAR(touch_pan, key_pan, 1e-9);

    // Calibrating the keys again leaves a touch lag alone.
    calibrate();
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"touch_timing_bias\": 0.3\n}");
    five_attempts(375);
    EXPECT_NEAR(load_touch_timing_bias(records).value_or(99.0), 0.3, 1e-9);
    EXPECT_NEAR(load_timing_bias(records), 0.0, 1e-9);
}

// A stamp the game cannot place (from the future, or older than a second)
// counts as made when handled.
TEST_F(InputKindTest, AStampOutsideTheLastSecondIsTheMomentHandled) {
    boot_to_menu();
    for (double skew : {0.5, -1.5}) {
        calibrate();
        for (int i = 0; i < 5; ++i) {
            press(Key::space);
            advance(375);
            host->press(key_id(Key::space), Key::space, InputStamp{InputKind::touch, clock.now() + skew});
            host->release(key_id(Key::space));
        }
        EXPECT_NEAR(host->settings().touch_timing_bias.value_or(99.0), 0.0, 1e-9) << skew;
        press(Key::enter);
    }
}
