// End-to-end scenarios: the installed game played from the keyboard under a
// private X server, heard through a private speech-dispatcher and SDL's disk
// audio driver. See test_e2e_harness.h for what each session sets up.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_e2e_harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::GameSession;

const std::string MENU_INTRO =
    "Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. "
    "Jugar una partida nueva";
const std::string BACK_TO_MENU = "Pulsa cualquier tecla para volver al menú principal.";

// Settings of a player who has calibrated already, so the game boots into the
// menu.
const char* const CALIBRATED_SETTINGS = R"({
  "timing_bias": 0.0,
  "timing_calibrated": true
})";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session.prepare()) GTEST_SKIP() << "harness could not start: " << session.why();
    }

    // Starts the game and waits for its window; the input gate opens 500 ms
    // after boot, so callers first wait for the boot's speech.
    void launch() {
        ASSERT_TRUE(session.launch()) << session.diagnostics();
        ASSERT_TRUE(session.attach_window()) << session.diagnostics();
    }

    // Waits for a spoken line holding text at or after the cursor; moves the
    // cursor past it.
    void expect_spoken(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        const auto index = session.wait_spoken(text, cursor, timeout);
        ASSERT_TRUE(index.has_value()) << "never spoken: \"" << text << "\"\n" << session.diagnostics();
        cursor = *index + 1;
    }

    // Lets the input gate open after a boot speech (500 ms) with a margin.
    static void settle() { std::this_thread::sleep_for(800ms); }

    void press(const std::string& key) { ASSERT_TRUE(session.key(key)) << "xdotool failed on " << key; }

    nlohmann::json read_json(const std::string& name) {
        return nlohmann::json::parse(e2e::read_file(session.app_dir() / name), nullptr, false);
    }

    // One three-tap throw with the straight ball: full power (the wave peaks
    // 1.6 s after the first tap) and a release half a swing (0.375 s) after
    // the lock, when the tick is centred again.
    void throw_ball() {
        press("space");
        std::this_thread::sleep_for(1550ms);
        press("space");
        std::this_thread::sleep_for(330ms);
        press("space");
    }

    GameSession session;
    std::size_t cursor = 0;
};

// ------------------------------------------------------------------ first start

TEST_F(EndToEnd, FirstStartCalibratesAndSavesTheBiasThenOpensTheMenu) {
    launch();
    expect_spoken("Antes de empezar, vamos a calibrar la sincronización de tu lanzamiento");
    settle();
    const auto audio_before = session.audio_bytes();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        press("space");  // start the attempt: the tick swings
        std::this_thread::sleep_for(375ms);
        press("space");  // the tap
        if (attempt < 5) {
            expect_spoken("Intento " + std::to_string(attempt) + " de 5 registrado.");
        }
    }
    expect_spoken("Calibración terminada: ");
    // The ticks were really played into the audio output.
    EXPECT_TRUE(session.audio_has_sound_after(audio_before));

    const nlohmann::json settings = read_json("settings.json");
    ASSERT_TRUE(settings.is_object()) << e2e::read_file(session.app_dir() / "settings.json");
    EXPECT_EQ(settings.value("timing_calibrated", false), true);
    ASSERT_TRUE(settings.contains("timing_bias"));
    ASSERT_TRUE(settings["timing_bias"].is_number_float());
    // Taps made by a program a little after each centre crossing: a small,
    // bounded bias (the mean is limited to 0.35 s either way).
    EXPECT_LE(std::abs(settings["timing_bias"].get<double>()), 0.35);

    press("Return");
    expect_spoken(MENU_INTRO);
}

TEST_F(EndToEnd, EscapeSkipsTheCalibrationWithoutSavingIt) {
    launch();
    expect_spoken("O presiona Escape para saltear la calibración");
    settle();
    press("Escape");
    expect_spoken(MENU_INTRO);
    const nlohmann::json settings = read_json("settings.json");
    EXPECT_FALSE(settings.is_object() && settings.value("timing_calibrated", false));
}

// ------------------------------------------------------------------ broken data

TEST_F(EndToEnd, CorruptHistoryDoesNotStopTheGame) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    e2e::write_file(session.app_dir() / "history.json", "[{\"total_score\": 12, \"alley_id\":");
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    press("Return");
    // An unreadable history reads as none: no average, no game on the alley.
    expect_spoken("Comienza una partida nueva en Bolera El Trueno");
    const auto intro = session.spoken()[cursor - 1];
    EXPECT_NE(intro.find("Todavía no tienes un promedio registrado"), std::string::npos) << intro;
    EXPECT_NE(intro.find("Todavía no jugaste ninguna partida en esta bolera."), std::string::npos) << intro;
    expect_spoken("Cuadro 1 de 10. ");
    EXPECT_TRUE(session.game_running());
}

TEST_F(EndToEnd, MissingSoundIsSpokenAndEndsTheProgramWithFailure) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    fs::remove(session.app_dir() / "sounds" / "strike.mp3");
    ASSERT_TRUE(session.launch()) << session.diagnostics();
    const auto status = session.wait_game_exit(20s);
    ASSERT_TRUE(status.has_value()) << "the game kept running without strike.mp3\n" << session.diagnostics();
    EXPECT_NE(*status, 0);
    const auto said = session.wait_spoken("strike.mp3", 0, 1s);
    ASSERT_TRUE(said.has_value()) << session.diagnostics();
    EXPECT_NE(session.spoken()[*said].find("Falta el archivo de sonido"), std::string::npos)
        << session.spoken()[*said];
}

}  // namespace
