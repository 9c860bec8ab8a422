// End-to-end scenarios: the installed game played from the keyboard under a
// private X server, heard through a private speech-dispatcher and SDL's disk
// audio driver. See test_e2e_harness.h for what each session sets up.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sound/audio_output.h"
#include "support/constant_wav.h"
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
        if (!session.prepare(voice())) GTEST_SKIP() << "harness could not start: " << session.why();
    }

    // Each message said in a tenth of a second: the scenarios check what is
    // said, not whether it is heard.
    virtual SpeechdVoice voice() const { return SpeechdVoice::fixed(0.1); }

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

    // From the boot into the menu to choosing its multiplayer entry.
    void choose_multiplayer_at_boot() {
        expect_spoken(MENU_INTRO);
        settle();
        press("Down");
        press("Down");
        expect_spoken("Partida multijugador");
        press("Return");
    }

    // Lets the input gate open after a boot speech (500 ms) with a margin.
    static void settle() { std::this_thread::sleep_for(1200ms); }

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

    // Waits for the next spoken line, at or after the cursor, that begins with
    // one of the prefixes; its text, with the cursor moved past it, or empty
    // when the deadline passed.
    std::string next_line_starting(const std::vector<std::string>& prefixes,
                                   std::chrono::milliseconds timeout = 20s) {
        const auto deadline = e2e::Clock::now() + timeout;
        while (e2e::Clock::now() < deadline && session.game_running()) {
            const auto lines = session.spoken();
            for (std::size_t i = cursor; i < lines.size(); ++i) {
                for (const auto& prefix : prefixes) {
                    if (lines[i].rfind(prefix, 0) == 0) {
                        cursor = i + 1;
                        return lines[i];
                    }
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    // Plays balls until the game ends; the end-of-game message. Every ball is
    // thrown only once the game has set it up and said so (within wait).
    std::string play_to_the_end(const std::function<void()>& throw_one = {},
                                std::chrono::milliseconds wait = 20s) {
        for (int ball = 0; ball < 21; ++ball) {
            if (throw_one) throw_one();
            else throw_ball();
            const std::string next = next_line_starting({"Cuadro ", "Partida terminada"}, wait);
            if (next.empty()) {
                ADD_FAILURE() << "no next ball or game end after ball " << ball + 1 << "\n"
                              << session.diagnostics();
                return {};
            }
            if (next.rfind("Partida terminada", 0) == 0) return next;
        }
        ADD_FAILURE() << "the game did not end after 21 balls\n" << session.diagnostics();
        return {};
    }

    GameSession session;
    std::size_t cursor = 0;
};

// ------------------------------------------------------------------ first start

TEST_F(EndToEnd, FirstStartCalibratesAndSavesTheBiasThenOpensTheMenu) {
    launch();
    expect_spoken("Antes de empezar, vamos a calibrar la sincronización de tu lanzamiento");
    settle();
    // Nothing sounds in the calibration until the first attempt starts.
    const auto audio_before = session.audio_bytes();
    EXPECT_GT(audio_before, 0u) << "the audio output was never written";
    EXPECT_FALSE(session.audio_has_sound_after(0, audio_before));
    // Presses go straight through XTEST and the tap is timed from the moment
    // the start left the test, so the start of a key-sending process on a
    // loaded machine is not measured as the player's lateness.
    e2e::KeyTapper keys(session.display());
    ASSERT_TRUE(keys.ok()) << "no XTEST connection to " << session.display();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const auto start = keys.tap(XK_space);  // start the attempt: the tick swings
        std::this_thread::sleep_until(start + 375ms);
        keys.tap(XK_space);  // the tap
        if (attempt < 5) {
            expect_spoken("Intento " + std::to_string(attempt) + " de 5 registrado.");
        }
    }
    expect_spoken("Calibración terminada: ");
    const std::string result = session.spoken()[cursor - 1];
    // The ticks were played into the audio output after the first press.
    EXPECT_TRUE(session.audio_has_sound_after(audio_before));

    const nlohmann::json settings = read_json("settings.json");
    ASSERT_TRUE(settings.is_object()) << e2e::read_file(session.app_dir() / "settings.json");
    EXPECT_EQ(settings.value("timing_calibrated", false), true);
    ASSERT_TRUE(settings.contains("timing_bias"));
    ASSERT_TRUE(settings["timing_bias"].is_number_float());
    // Taps sent 375 ms after each start, right on the centre crossing: what is
    // left is the difference of two key deliveries, well under 150 ms.
    const double bias = settings["timing_bias"].get<double>();
    EXPECT_LT(std::abs(bias), 0.15) << result;
    // What was said matches what was saved.
    const long long ms = std::llround(std::abs(bias) * 1000.0);
    if (ms < 15) {
        EXPECT_NE(result.find("no hacía falta ajustar nada"), std::string::npos) << bias << ": " << result;
    } else {
        // Rounding may differ at an exact half; allow the neighbour.
        const bool named = result.find("sueltas en promedio " + std::to_string(ms) + " milisegundos") !=
                               std::string::npos ||
                           result.find("sueltas en promedio " + std::to_string(ms - 1) + " milisegundos") !=
                               std::string::npos;
        EXPECT_TRUE(named) << bias << ": " << result;
        EXPECT_NE(result.find(bias > 0 ? "un poco tarde" : "un poco temprano"), std::string::npos) << result;
    }

    press("Return");
    expect_spoken(MENU_INTRO);
}

TEST_F(EndToEnd, EscapeSkipsTheCalibrationWithoutSavingIt) {
    launch();
    expect_spoken("O pulsa Escape para saltear la calibración");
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
    // The history read-out, fourth from the end of the menu: an unreadable
    // history reads as none.
    press("Up");
    press("Up");
    press("Up");
    press("Up");
    expect_spoken("Historial de partidas");
    press("Return");
    expect_spoken("Todavía no hay ninguna partida registrada. Boleras desbloqueadas: Bolera El Trueno.");
    // And a game still starts (Down four times wraps round to the play entry).
    press("Down");
    press("Down");
    press("Down");
    press("Down");
    expect_spoken("Jugar una partida nueva");
    press("Return");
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

// ------------------------------------------------------------------ a whole game

TEST_F(EndToEnd, WholeSingleGameIsRecordedAndUnlocksTheSecondAlley) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    // Play: only the first alley is open, so no selection. The first frame
    // follows the game's introduction.
    press("Return");
    expect_spoken("Cuadro 1 de 10. ");
    const auto audio_at_start = session.audio_bytes();

    const std::string end = play_to_the_end();
    ASSERT_FALSE(end.empty());
    EXPECT_NE(end.find("¡Es tu mejor resultado en esta bolera hasta ahora!"), std::string::npos) << end;
    EXPECT_NE(end.find(" ¡Desbloqueaste la bolera Salón Media Noche! "), std::string::npos) << end;
    // The frames after the achievements, and what a key does next.
    const std::string details = next_line_starting({"Cuadro 1: "});
    EXPECT_NE(details.find("Cuadro 10: "), std::string::npos) << details;
    EXPECT_TRUE(details.ends_with(BACK_TO_MENU)) << details;
    // The rolls, landings and the ambience went to the audio output.
    EXPECT_TRUE(session.audio_has_sound_after(audio_at_start));

    // The history holds this game with the total that was spoken.
    const nlohmann::json history = read_json("history.json");
    ASSERT_TRUE(history.is_array()) << e2e::read_file(session.app_dir() / "history.json");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("alley_id", ""), "trueno");
    const int total = history[0].value("total_score", -1);
    EXPECT_NE(end.find("Puntaje total: " + std::to_string(total) + "."), std::string::npos) << end;
    EXPECT_FALSE(history[0].contains("multiplayer"));
    const nlohmann::json progress = read_json("progress.json");
    ASSERT_TRUE(progress.is_object()) << e2e::read_file(session.app_dir() / "progress.json");
    EXPECT_EQ(progress.value("completed_alley_ids", nlohmann::json::array()), nlohmann::json::array({"trueno"}));
    EXPECT_EQ(progress.value("lifetime_strikes", -1), history[0].value("strikes", -2));

    // Any key: the menu without its introduction.
    press("space");
    const std::string menu = next_line_starting({"Jugar una partida nueva", "Menú principal"});
    EXPECT_EQ(menu, "Jugar una partida nueva");
    // With two alleys open, playing again offers the choice.
    std::this_thread::sleep_for(300ms);
    press("Return");
    expect_spoken("Elige una bolera. ");
    press("Down");
    expect_spoken("Salón Media Noche: ");
}

// ------------------------------------------------------------------ heard

// The voice takes as long as a Spanish voice to say each message, so what is
// cut before its end shows.
class EndToEndHeard : public EndToEnd {
protected:
    SpeechdVoice voice() const override { return SpeechdVoice::timed(); }

    std::string describe(const std::vector<CutMessage>& cuts) const {
        std::string out;
        for (const auto& c : cuts) out += "  \"" + c.text + "\" cut by \"" + c.cut_by + "\"\n";
        return out + session.diagnostics();
    }

    // The last message beginning with `sentence` ended before the menu's
    // introduction after it began, and the game cut nothing on its own.
    void expect_heard_before_the_menu(const std::string& sentence) {
        ASSERT_TRUE(SpeechdHarness::wait_until([&] {
            const auto said = session.messages();
            return !said.empty() && said.back().text.starts_with(MENU_INTRO) && said.back().ended.has_value();
        }, 30s)) << session.diagnostics();
        const auto said = session.messages();
        const auto exit = std::find_if(said.rbegin(), said.rend(),
                                       [&](const SpokenMessage& m) { return m.text.starts_with(sentence); });
        ASSERT_NE(exit, said.rend()) << session.diagnostics();
        ASSERT_TRUE(exit->ended.has_value()) << "cut: " << exit->text << "\n" << session.diagnostics();
        EXPECT_GE(said.back().started, *exit->ended);
        EXPECT_TRUE(session.cut_by_game().empty()) << describe(session.cut_by_game());
    }
};

TEST_F(EndToEndHeard, ThePlayersKeysCutTheMenuAndNothingElseDoes) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    launch();
    expect_spoken(MENU_INTRO);
    settle();  // the introduction is still being said
    press("Down");
    expect_spoken("Modo liga");
    std::this_thread::sleep_for(300ms);
    press("Up");
    expect_spoken("Jugar una partida nueva");
    ASSERT_TRUE(SpeechdHarness::wait_until([&] {
        const auto said = session.messages();
        return !said.empty() && said.back().ended.has_value();
    })) << session.diagnostics();
    const auto cuts = session.cut();
    ASSERT_EQ(cuts.size(), 2u) << describe(cuts);
    EXPECT_TRUE(cuts[0].text.starts_with("Menú principal.")) << describe(cuts);
    EXPECT_TRUE(cuts[1].text.starts_with("Modo liga")) << describe(cuts);
    EXPECT_TRUE(cuts[1].cut_by.starts_with("Jugar una partida nueva")) << describe(cuts);
    EXPECT_EQ(cuts[0].cause, CutCause::key) << describe(cuts);
    EXPECT_EQ(cuts[1].cause, CutCause::key) << describe(cuts);
    EXPECT_TRUE(session.cut_by_game().empty()) << describe(session.cut_by_game());
}

// A whole game by keys, each ball thrown as soon as the game announces it
// (the player's keys cut that announcement): nothing else is cut, and every
// achievement the game saved was heard to its end.
TEST_F(EndToEndHeard, AWholeGameCutsNothingAndEverySavedAchievementIsHeard) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    press("Return");
    expect_spoken("Cuadro 1 de 10. ", 60s);  // after the game's introduction
    const std::string end = play_to_the_end({}, 90s);
    ASSERT_FALSE(end.empty());
    // Everything of the end said (the frames take a while).
    ASSERT_TRUE(SpeechdHarness::wait_until(
        [&] {
            const auto said = session.messages();
            return !said.empty() && said.back().ended.has_value() &&
                   (said.back().text.starts_with("Cuadro 1: ") || said.back().text.starts_with("¿Muy fácil?"));
        },
        180s))
        << session.diagnostics();
    EXPECT_TRUE(session.cut_by_game().empty()) << describe(session.cut_by_game());

    const nlohmann::json saved = read_json("achievements.json");
    ASSERT_TRUE(saved.is_array()) << e2e::read_file(session.app_dir() / "achievements.json");
    ASSERT_FALSE(saved.empty()) << "the game earned no achievement to check";
    std::vector<std::string> heard;
    for (const auto& m : session.messages()) {
        if (!m.text.starts_with("¡Logro desbloqueado! ")) continue;
        EXPECT_TRUE(m.ended.has_value()) << "cut: " << m.text;
        if (m.ended && std::find(heard.begin(), heard.end(), m.text) == heard.end()) heard.push_back(m.text);
    }
    EXPECT_EQ(heard.size(), saved.size()) << saved.dump() << "\n" << session.diagnostics();
}

// The hall cannot be reached: the reason is heard to its end, then the
// menu's introduction, which does not cut it.
TEST_F(EndToEndHeard, AFailedHallConnectionIsHeardBeforeTheMenu) {
    // A port nothing listens on.
    e2e::write_hall_settings(session.app_dir(), e2e::free_loopback_port());
    launch();
    choose_multiplayer_at_boot();
    expect_spoken("No se pudo conectar al servidor multijugador. Volviendo al menú.");
    expect_spoken(MENU_INTRO);
    expect_heard_before_the_menu("No se pudo conectar al servidor multijugador.");
}

// Choosing the first of a server's halls, then leaving the hall by its door:
// the exit sentence is heard to its end, then the menu's introduction.
TEST_F(EndToEndHeard, TheHallsExitSentenceIsHeardBeforeTheMenu) {
    ASSERT_TRUE(session.start_hall_server(8)) << session.diagnostics();
    e2e::write_hall_settings(session.app_dir(), session.hall_port());
    launch();
    choose_multiplayer_at_boot();
    // A server of several halls: the first one offered is taken.
    expect_spoken("Elige un salón: hay 8.", 30s);
    settle();
    press("Return");
    // The welcome waits for the choice; the steps south cut its guide.
    expect_spoken("Entraste al salón multijugador. Estás en el Salón 1.", 30s);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(session.keys(std::vector<std::string>(5, "Down"), 40ms));
    expect_spoken("Saliste del salón. Volviendo al menú principal.");
    expect_spoken(MENU_INTRO);
    expect_heard_before_the_menu("Saliste del salón.");
}

// The menu music, made a constant, shows the ducking in the output the game
// mixes: down while the menu's introduction is said, up once it has been
// heard, down under the next message and up again after it.
TEST_F(EndToEndHeard, TheMenuMusicIsLoweredUnderEachMessageInTheMixedOutput) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    write_constant_wav(session.app_dir() / "sounds" / "menu_music.mp3", 16000);
    launch();
    auto heard_all = [&] {
        ASSERT_TRUE(SpeechdHarness::wait_until([&] {
            const auto said = session.messages();
            return !said.empty() && said.back().ended.has_value();
        })) << session.diagnostics();
        std::this_thread::sleep_for(1500ms);  // the fade back up, and its output written
    };
    expect_spoken(MENU_INTRO);
    heard_all();
    press("Down");
    expect_spoken("Modo liga");
    heard_all();

    // Levels the output holds for a tenth of a second or more, in order.
    const std::string raw = e2e::read_file(session.audio_file());
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    std::vector<int> levels;
    std::size_t run = 0;
    for (std::size_t i = 0; i + 3 < samples.size(); i += 2) {
        run = samples[i + 2] == samples[i] ? run + 1 : 0;
        if (run == 4410 && samples[i] != 0 && (levels.empty() || levels.back() != samples[i]))
            levels.push_back(samples[i]);
    }
    ASSERT_EQ(levels.size(), 4u) << ::testing::PrintToString(levels) << "\n" << session.diagnostics();
    EXPECT_NEAR(levels[1], 0.25 * 16000, 2);  // the menu music's designed level
    EXPECT_NEAR(levels[0], levels[1] * SPEECH_DUCK_LEVEL, 1);
    EXPECT_EQ(levels[2], levels[0]);
    EXPECT_EQ(levels[3], levels[1]);
}

// ------------------------------------------------------------------ players at home

TEST_F(EndToEnd, ThreePlayersTakeTurnsAndOnlyTheFirstIsRecorded) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    press("Up");
    press("Up");
    press("Up");
    expect_spoken("Partida entre amigos: de 2 a 4 jugadores por turnos en la misma pista");
    press("Return");
    expect_spoken(" 2 jugadores.");
    press("Up");
    expect_spoken("3 jugadores.");
    press("Return");
    expect_spoken("Nombre del jugador 1: Jugador 1.");
    // Names typed on the keyboard, each character said back.
    const std::vector<std::vector<std::string>> typed{{"a", "n", "a"}, {"l", "u", "i", "s"}, {"e", "v", "a"}};
    const std::vector<std::string> names{"ana", "luis", "eva"};
    for (std::size_t p = 0; p < typed.size(); ++p) {
        for (const auto& key : typed[p]) {
            press(key);
            expect_spoken(key);
        }
        press("Return");
        if (p + 1 < typed.size()) expect_spoken("Listo, " + names[p] + ". Nombre del jugador " + std::to_string(p + 2));
    }
    // Only the first alley is open: the game starts at once.
    expect_spoken("Turno de ana. Cuadro 1. Llevas 0.");

    // Every turn in order: whole frames alternate, the tenth's bonus balls
    // with their player.
    std::vector<std::string> turns{"Turno de ana. Cuadro 1."};
    std::string end;
    for (int ball = 0; ball < 63 && end.empty(); ++ball) {
        throw_ball();
        const std::string next = next_line_starting({"Cuadro ", "Turno de ", "Partida terminada"}, 30s);
        ASSERT_FALSE(next.empty()) << "nothing after ball " << ball + 1 << "\n" << session.diagnostics();
        if (next.rfind("Partida terminada", 0) == 0) end = next;
        else if (next.rfind("Turno de ", 0) == 0) turns.push_back(next.substr(0, next.find(" Llevas")));
    }
    ASSERT_FALSE(end.empty()) << session.diagnostics();
    std::vector<std::string> expected_turns;
    for (int f = 1; f <= 10; ++f)
        for (const auto& name : names)
            expected_turns.push_back("Turno de " + name + ". Cuadro " + std::to_string(f) + ".");
    EXPECT_EQ(turns, expected_turns);
    EXPECT_NE(end.find(" puesto"), std::string::npos) << end;

    // One history entry, the first player's, with the count and the place.
    const nlohmann::json history = read_json("history.json");
    ASSERT_TRUE(history.is_array()) << e2e::read_file(session.app_dir() / "history.json");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("players", 0), 3);
    const int place = history[0].value("place", 0);
    EXPECT_GE(place, 1);
    EXPECT_LE(place, 3);
    const int total = history[0].value("total_score", -1);
    EXPECT_NE(end.find(", con " + std::to_string(total) + " punto"), std::string::npos) << end;
    const bool first = end.find("¡Gana ana!") != std::string::npos ||
                       end.find("¡Empate en el primer puesto entre ana") != std::string::npos;
    EXPECT_EQ(place == 1, first) << end;

    // Down reads the first player's frames; another key: the menu.
    press("Down");
    expect_spoken("ana: " + std::to_string(total) + " punto");
    press("Return");
    const std::string menu = next_line_starting({"Jugar una partida nueva", "Menú principal"});
    EXPECT_EQ(menu, "Jugar una partida nueva");
}

// ------------------------------------------------------- messages and options

TEST_F(EndToEnd, RRepeatsTheMenuEntryAndTheBallAndTheOptionsReachTheFileAndTheVoice) {
    e2e::write_file(session.app_dir() / "settings.json", CALIBRATED_SETTINGS);
    // No first-strike achievement to follow a strike's result.
    e2e::write_file(session.app_dir() / "achievements.json", "[\n  \"primer_strike\"\n]");
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    press("Down");
    expect_spoken("Modo liga: ");
    press("r");
    expect_spoken("Modo liga: ");
    press("comma");
    expect_spoken("1 de 2: " + MENU_INTRO);

    // Up three times: "Opciones", just above "Salir".
    press("Up");
    press("Up");
    press("Up");
    expect_spoken("Opciones");
    press("Return");
    expect_spoken("Opciones. Flecha arriba y flecha abajo");
    for (int i = 0; i < 4; ++i) press("Down");
    expect_spoken("Comentarios: completos.");
    press("Right");
    expect_spoken("breves");
    EXPECT_EQ(read_json("settings.json").value("commentary", ""), "breves");
    // The game voice's rate reaches the daemon with the value it speaks.
    press("Up");
    expect_spoken("Velocidad de la voz del juego: la del sistema.");
    press("Right");
    press("Right");
    expect_spoken("10");
    ASSERT_GE(session.rates().size(), cursor) << session.diagnostics();
    EXPECT_EQ(session.spoken().at(cursor - 1), "10");
    EXPECT_EQ(session.rates().at(cursor - 1), "10.00");
    EXPECT_EQ(read_json("settings.json").value("speech_rate", 0), 10);
    press("Escape");
    expect_spoken("Jugar una partida nueva");
    std::this_thread::sleep_for(300ms);
    press("Return");
    const std::string first = next_line_starting({"Cuadro "});
    EXPECT_EQ(first, "Cuadro 1.");

    throw_ball();
    const std::string result = next_line_starting(
        {"Strike", "Canal", "Corta", "Cero", "Uno", "Dos", "Tres", "Cuatro", "Cinco", "Seis", "Siete", "Ocho", "Nueve"});
    ASSERT_FALSE(result.empty()) << session.diagnostics();
    press("r");
    // The next ball's set-up follows the result 1.4 s later; on a slow machine
    // it may come before R, which then repeats it and the result is one back.
    const std::string again = next_line_starting({result, "Tirada ", "Cuadro "});
    if (again != result) {
        press("comma");
        expect_spoken(": " + result);
    }
}

// ------------------------------------------------------------------ the hall
// ------------------------------------------------------------------ difficulty

// The release timing decides the ball at the hardest level. Each throw is
// timed from the moment its presses leave this process (through XTEST, with
// no helper program per key), so both presses of a throw take the same path
// to the game and the delay between them is what the game measures, however
// loaded the machine is; the settings hold no calibration bias.
TEST_F(EndToEnd, AtDificilAGameReleasedAtTheCentreScoresFarAboveOneReleasedAQuarterEarly) {
    e2e::write_file(session.app_dir() / "settings.json", R"({
  "timing_bias": 0.0,
  "timing_calibrated": true,
  "difficulty": "dificil"
})");
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    e2e::KeyTapper keys(session.display());
    ASSERT_TRUE(keys.ok()) << "no XTEST connection to " << session.display();

    // Style recta: the power wave peaks 1.6 s after the first press and the
    // timing tick, started by the lock, is centred again half a swing (375 ms)
    // later; a quarter swing (187.5 ms) before that it is at its far side.
    auto throw_after = [&keys](std::chrono::milliseconds swing) {
        return [&keys, swing] {
            const auto start = keys.tap(XK_space);
            std::this_thread::sleep_until(start + 1600ms);
            const auto lock = keys.tap(XK_space);
            std::this_thread::sleep_until(lock + swing);
            keys.tap(XK_space);
        };
    };
    auto total_of = [](const std::string& end) {
        const std::string field = "Puntaje total: ";
        const auto at = end.find(field);
        return at == std::string::npos ? -1 : std::atoi(end.c_str() + at + field.size());
    };

    press("Return");
    expect_spoken("Cuadro 1 de 10. ");
    const std::string centre_end = play_to_the_end(throw_after(375ms));
    ASSERT_FALSE(centre_end.empty());

    // Any key for the menu; the first game opened the second alley, so Play
    // asks which one and Enter takes the first.
    press("space");
    expect_spoken("Jugar una partida nueva");
    std::this_thread::sleep_for(300ms);
    press("Return");
    expect_spoken("Elige una bolera. ");
    press("Return");
    expect_spoken("Cuadro 1 de 10. ");
    const std::string early_end = play_to_the_end(throw_after(188ms));
    ASSERT_FALSE(early_end.empty());

    const int centre = total_of(centre_end);
    const int early = total_of(early_end);
    std::cout << "dificil by keys: released at the centre " << centre << ", a quarter swing early " << early
              << std::endl;
    EXPECT_GE(centre - early, 60) << centre_end << "\n" << early_end;

    // Both games are recorded at their level with the totals that were said.
    const nlohmann::json history = read_json("history.json");
    ASSERT_TRUE(history.is_array() && history.size() == 2u) << history.dump();
    EXPECT_EQ(history[0].value("total_score", -1), centre);
    EXPECT_EQ(history[1].value("total_score", -1), early);
    for (const auto& entry : history) EXPECT_EQ(entry.value("difficulty", ""), "dificil") << entry.dump();
}

TEST_F(EndToEnd, HallVisitClaimsALanePlaysAFrameAndLeavesByTheDoor) {
    ASSERT_TRUE(session.start_hall_server()) << session.diagnostics();
    e2e::write_hall_settings(session.app_dir(), session.hall_port());
    launch();
    choose_multiplayer_at_boot();
    expect_spoken("Caminando hacia el salón de boliche multijugador...");
    expect_spoken("Entraste al salón multijugador. Hacia el norte están los seis carriles disponibles.");

    // From the spawn point (20, 5) to the lane row: 44 steps north to lane 3.
    ASSERT_TRUE(session.keys(std::vector<std::string>(44, "Up"), 40ms));
    expect_spoken("Estás en el carril 3. Pulsa Enter para jugar.");
    press("c");
    expect_spoken("Estás en la casilla columna 20, fila 49. Estás parado en el carril 3.");
    // The grant starts the game: its sentence, the game's introduction, then
    // the first frame.
    press("Return");
    expect_spoken("Cuadro 1 de 10. ");

    // One frame: one ball on a strike, two otherwise.
    throw_ball();
    std::string next = next_line_starting({"Cuadro "});
    ASSERT_FALSE(next.empty()) << session.diagnostics();
    if (next.rfind("Cuadro 1, tirada 2.", 0) == 0) {
        throw_ball();
        next = next_line_starting({"Cuadro "});
    }
    ASSERT_EQ(next.rfind("Cuadro 2 de 10. ", 0), 0u) << next << "\n" << session.diagnostics();

    // Escape in idle gives the lane back and returns to the hall.
    press("Escape");
    expect_spoken("Carril 3 liberado. Volviste al salón multijugador, en la casilla columna 20, fila 49, sobre el "
                  "carril 3. Pulsa H para escuchar otra vez la guía del salón.");
    // The server saw the lane released: every lane is free again.
    press("i");
    expect_spoken("Estás en la casilla columna 20, fila 49. El carril más cercano es el 3, justo acá.");
    EXPECT_NE(session.spoken()[cursor - 1].find("Carriles libres: 1, 2, 3, 4, 5, 6."), std::string::npos)
        << session.spoken()[cursor - 1];

    // Down the hall to the door at (20, 0): 49 steps south.
    ASSERT_TRUE(session.keys(std::vector<std::string>(49, "Down"), 40ms));
    // The door's sentence, then the menu's introduction.
    expect_spoken(MENU_INTRO);
    // The game said goodbye to the server on its way out.
    const auto deadline = e2e::Clock::now() + 5s;
    while (session.hall_log().find(": bye") == std::string::npos && e2e::Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(session.hall_log().find(": bye"), std::string::npos) << session.hall_log();

    // The abandoned hall game was not recorded.
    const nlohmann::json history = read_json("history.json");
    EXPECT_TRUE(history.is_discarded() || (history.is_array() && history.empty())) << history.dump();
    EXPECT_TRUE(session.game_running());
}

// ------------------------------------------------------------ shared games

// One player of a shared game, whichever edition it plays in: what its game
// has said, how it throws and how it asks for the next reading of the board.
struct Seat {
    std::string name;
    std::function<std::vector<std::string>()> heard;
    std::function<std::optional<std::size_t>(const std::string&, std::size_t, std::chrono::milliseconds)> wait;
    // A key by what it is on a Spanish keyboard's layout in xdotool's words
    // ("Up", "Down", "Return", "space", "j"), `times` times, 40 ms apart.
    std::function<bool(const std::string&, int)> press;
    std::function<std::string()> diagnostics;
    // How many sounds the game has started so far, where the seat can tell.
    std::function<std::optional<std::size_t>()> sounds_started = [] { return std::nullopt; };
    std::chrono::milliseconds patience{20s};  // how long a message may take to come
    std::size_t cursor = 0;
    bool over = false;
    int balls = 0;          // thrown by this player
    int others_heard = 0;   // the other player's balls, said by name

    // Waits for a message holding text after the cursor; moves past it.
    bool hears(const std::string& text, std::chrono::milliseconds timeout = 0ms) {
        const auto index = wait(text, cursor, timeout > 0ms ? timeout : patience);
        if (index) cursor = *index + 1;
        return index.has_value();
    }
    void throw_ball() {
        press("space", 1);
        std::this_thread::sleep_for(1550ms);
        press("space", 1);
        std::this_thread::sleep_for(330ms);
        press("space", 1);
    }
};

Seat desktop_seat(GameSession& game, const std::string& name) {
    Seat seat;
    seat.name = name;
    seat.heard = [&game] { return game.spoken(); };
    seat.wait = [&game](const std::string& text, std::size_t from, std::chrono::milliseconds timeout) {
        return game.wait_spoken(text, from, timeout);
    };
    seat.press = [&game](const std::string& key, int times) {
        return game.keys(std::vector<std::string>(static_cast<std::size_t>(times), key), 40ms);
    };
    seat.diagnostics = [&game] { return game.diagnostics(); };
    return seat;
}

// The page takes keys by KeyboardEvent.code.
Seat browser_seat(e2e::BrowserPlayer& player, const std::string& name) {
    static const std::map<std::string, std::string> codes = {
        {"Up", "ArrowUp"}, {"Down", "ArrowDown"}, {"Return", "Enter"}, {"space", "Space"},
        {"j", "KeyJ"},     {"s", "KeyS"},         {"n", "KeyN"}};
    Seat seat;
    seat.name = name;
    seat.heard = [&player] { return player.said(); };
    seat.wait = [&player](const std::string& text, std::size_t from, std::chrono::milliseconds timeout) {
        return player.wait_said(text, from, timeout);
    };
    seat.press = [&player](const std::string& key, int times) {
        return player.press(codes.at(key), times, 40ms);
    };
    seat.diagnostics = [&player] { return player.diagnostics(); };
    seat.sounds_started = [&player]() -> std::optional<std::size_t> {
        const auto starts = nlohmann::json::parse(player.dump("starts"), nullptr, false);
        if (!starts.is_array()) return std::nullopt;
        return starts.size();
    };
    return seat;
}

// Beto walks into the hall first. Ana comes in (ana_walks_in: from her
// game's start to the hall) and takes lane 3: Beto hears both, by her
// nickname. He walks to her lane and asks to join; she accepts and starts
// the shared game, which both hear begin.
void meet_at_lane_3(Seat& ana, Seat& beto, const std::function<void()>& ana_walks_in,
                    std::chrono::milliseconds beto_boot = 20s) {
    ASSERT_TRUE(beto.hears(MENU_INTRO, beto_boot)) << beto.diagnostics();
    // The input gate opens 500 ms after the boot's speech.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(beto.press("Down", 2) && beto.press("Return", 1));
    ASSERT_TRUE(beto.hears("Entraste al salón multijugador.")) << beto.diagnostics();

    ASSERT_NO_FATAL_FAILURE(ana_walks_in());
    ASSERT_TRUE(ana.hears("Entraste al salón multijugador.")) << ana.diagnostics();
    ASSERT_TRUE(beto.hears("Ana entra en el salón.")) << beto.diagnostics();
    // Beto stands still while Ana walks off north from beside him: whatever
    // his game sounds meanwhile is her footsteps, heard for the twelve cells
    // of their range.
    const auto sounds_before = beto.sounds_started();
    ASSERT_TRUE(ana.press("Up", 44));
    ASSERT_TRUE(ana.hears("Estás en el carril 3. Pulsa Enter para jugar.")) << ana.diagnostics();
    if (sounds_before) {
        const auto sounds_after = beto.sounds_started();
        ASSERT_TRUE(sounds_after.has_value()) << beto.diagnostics();
        EXPECT_GE(*sounds_after - *sounds_before, 6u) << "Beto heard too few of Ana's steps";
    }
    ASSERT_TRUE(ana.press("Return", 1));
    ASSERT_TRUE(ana.hears("Cuadro 1 de 10. ")) << ana.diagnostics();
    ASSERT_TRUE(beto.hears("Ana ocupa el carril 3.")) << beto.diagnostics();

    ASSERT_TRUE(beto.press("Up", 44));
    ASSERT_TRUE(beto.hears("Estás en el carril 3. Pulsa Enter para jugar.")) << beto.diagnostics();
    ASSERT_TRUE(beto.press("j", 1));
    ASSERT_TRUE(beto.hears("Le pides a Ana unirte a su partida en el carril 3.")) << beto.diagnostics();
    ASSERT_TRUE(ana.hears("Beto pide unirse a tu carril. Pulsa S para aceptar o N para rechazar."))
        << ana.diagnostics();
    ASSERT_TRUE(ana.press("s", 1));
    ASSERT_TRUE(ana.hears("Beto se une a tu carril. Pulsa J para empezar la partida compartida."))
        << ana.diagnostics();
    ASSERT_TRUE(beto.hears("Ana te aceptó en el carril 3.")) << beto.diagnostics();
    ASSERT_TRUE(ana.press("j", 1));
    ASSERT_TRUE(ana.hears("Comienza la partida compartida del carril 3")) << ana.diagnostics();
    ASSERT_TRUE(beto.hears("Comienza la partida compartida del carril 3")) << beto.diagnostics();
}

// Each game throws when it says its player is up (a frame's first ball, or a
// later one of the same frame), until both games are over; meanwhile each
// counts the other's balls it announced by name.
// Whether a line heard says a sentence starting with `start`: a browser's
// live region gets what the game said at one moment as one paragraph.
bool says(const std::string& line, const std::string& start) {
    return line.rfind(start, 0) == 0 || line.find(". " + start) != std::string::npos;
}

void bowl_shared_game(Seat (&seats)[2]) {
    const auto deadline = e2e::Clock::now() + 600s;
    while ((!seats[0].over || !seats[1].over) && e2e::Clock::now() < deadline) {
        for (int s = 0; s < 2; ++s) {
            Seat& seat = seats[s];
            const std::string others = seats[1 - s].name + ": ";
            const auto lines = seat.heard();
            for (std::size_t i = seat.cursor; i < lines.size() && !seat.over; ++i) {
                const std::string& line = lines[i];
                seat.cursor = i + 1;
                // The other's ball may share a line with this player's turn
                // or the end of the game.
                if (says(line, others)) ++seat.others_heard;
                if (says(line, "Partida terminada")) {
                    seat.over = true;
                    break;
                }
                if (says(line, "Tu turno.") || (says(line, "Cuadro ") && line.find(", tirada ") != std::string::npos)) {
                    seat.throw_ball();
                    ++seat.balls;
                    break;
                }
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    for (const Seat& seat : seats) {
        ASSERT_TRUE(seat.over) << seat.name << "'s game did not end";
        EXPECT_GE(seat.balls, 11) << seat.name;
        // Every game has at least eleven balls: the other's must be heard.
        EXPECT_GE(seat.others_heard, 11) << seat.name;
    }
}

// Down reads each player's frames in turn; each seat's two readings, first
// player's first.
std::vector<std::vector<std::string>> read_cards(Seat (&seats)[2]) {
    std::vector<std::vector<std::string>> cards(2);
    for (int s = 0; s < 2; ++s) {
        for (const Seat& player : seats) {
            EXPECT_TRUE(seats[s].press("Down", 1));
            const auto index = seats[s].wait(player.name + ": ", seats[s].cursor, seats[s].patience);
            EXPECT_TRUE(index.has_value()) << seats[s].name << " never read " << player.name << "'s frames";
            if (!index) return cards;
            seats[s].cursor = *index + 1;
            cards[s].push_back(seats[s].heard()[*index]);
        }
    }
    EXPECT_EQ(cards[0], cards[1]);
    for (const auto& card : cards[0]) EXPECT_NE(card.find("Cuadro 10: "), std::string::npos) << card;
    return cards;
}

// Each player's history holds the one shared game, with the other player as
// its opponent and the total the card read out for that player.
void expect_shared_records(const nlohmann::json& first, const nlohmann::json& second,
                           const std::vector<std::string>& card, const std::vector<std::string>& names) {
    const nlohmann::json* histories[] = {&first, &second};
    for (int p = 0; p < 2; ++p) {
        const nlohmann::json& history = *histories[p];
        ASSERT_TRUE(history.is_array() && history.size() == 1u) << names[p] << ": " << history.dump();
        EXPECT_EQ(history[0]["opponents"], nlohmann::json::array({names[1 - p]})) << names[p];
        EXPECT_EQ(history[0].value("multiplayer", false), true) << names[p];
        EXPECT_EQ(history[0].value("players", 0), 2) << names[p];
        EXPECT_NE(card.at(p).find(": " + std::to_string(history[0].value("total_score", -1)) + " punto"),
                  std::string::npos)
            << card.at(p);
    }
}

// Two installed games in one hall: Beto is in first and hears Ana come in and
// take a lane; he joins it, and both bowl a whole game frame by frame, each
// ball rolled by the server. At the end each game reads every player's frames
// out the same, ball by ball, and records the game with the other's name.
TEST_F(EndToEnd, TwoInstalledGamesMeetInTheHallAndBowlASharedGameHearingTheSamePins) {
    ASSERT_TRUE(session.start_hall_server()) << session.diagnostics();
    GameSession beto;
    if (!beto.prepare(voice())) GTEST_SKIP() << "second session could not start: " << beto.why();
    e2e::write_hall_settings(session.app_dir(), session.hall_port(), "Ana");
    e2e::write_hall_settings(beto.app_dir(), session.hall_port(), "Beto");
    Seat seats[] = {desktop_seat(session, "Ana"), desktop_seat(beto, "Beto")};
    ASSERT_TRUE(beto.launch()) << beto.diagnostics();
    ASSERT_TRUE(beto.attach_window()) << beto.diagnostics();
    ASSERT_NO_FATAL_FAILURE(meet_at_lane_3(seats[0], seats[1], [&] {
        launch();
        choose_multiplayer_at_boot();
    }));

    ASSERT_NO_FATAL_FAILURE(bowl_shared_game(seats)) << session.diagnostics() << beto.diagnostics();
    const auto cards = read_cards(seats);
    ASSERT_EQ(cards[0].size(), 2u) << session.diagnostics() << beto.diagnostics();

    expect_shared_records(read_json("history.json"),
                          nlohmann::json::parse(e2e::read_file(beto.app_dir() / "history.json"), nullptr, false),
                          cards[0], {"Ana", "Beto"});
}

// A browser player and the installed game in one hall of the installed
// server, which serves the browser its page and its hall over WebSocket
// while the desktop game speaks TCP. Beto, in the browser, is in first and hears Ana come in
// and take a lane; he joins it and both bowl a whole game, each hearing the
// other's balls; both read the same frames, and each record names the other.
TEST_F(EndToEnd, ABrowserPlayerAndTheInstalledGameBowlASharedGameThroughOneServer) {
    const e2e::WebEdition web = e2e::find_web_edition(session.app_dir());
    if (!web.why.empty()) {
        // The full test run prepares the web edition and asks for this test.
        if (e2e::getenv_or("ECOPISTA_E2E_WEB", "") == "required") FAIL() << web.why;
        GTEST_SKIP() << web.why;
    }
    // The installed server serves the installed web edition by default.
    ASSERT_TRUE(session.start_hall_server(1)) << session.diagnostics();
    e2e::write_hall_settings(session.app_dir(), session.hall_port(), "Ana");
    e2e::BrowserPlayer beto;
    const std::string url = "http://127.0.0.1:" + std::to_string(session.web_port()) + "/";
    // The page speaks through its live region, paced as a screen reader
    // would say each message; Beto's reader is set fast, as practised
    // players set theirs, so that the hall's long welcome is over in seconds.
    const std::string settings = R"({"timing_bias": 0.0, "timing_calibrated": true, "nickname": "Beto",)"
                                 R"( "speech_rate": 100})";
    ASSERT_TRUE(beto.start(web, url, settings, session.root() / "browser")) << beto.diagnostics();
    Seat seats[] = {desktop_seat(session, "Ana"), browser_seat(beto, "Beto")};
    seats[1].patience = 60s;
    // The page and its wasm load slowly on a busy machine.
    ASSERT_NO_FATAL_FAILURE(meet_at_lane_3(seats[0], seats[1], [&] {
        launch();
        choose_multiplayer_at_boot();
    }, 120s));

    ASSERT_NO_FATAL_FAILURE(bowl_shared_game(seats)) << session.diagnostics() << beto.diagnostics();
    const auto cards = read_cards(seats);
    ASSERT_EQ(cards[0].size(), 2u) << session.diagnostics() << beto.diagnostics();

    const std::string stored = beto.dump("storage");
    const nlohmann::json records = nlohmann::json::parse(stored, nullptr, false);
    ASSERT_TRUE(records.is_object() && records.value("ecopista/history.json", nlohmann::json()).is_string())
        << stored << beto.diagnostics();
    expect_shared_records(read_json("history.json"),
                          nlohmann::json::parse(records["ecopista/history.json"].get<std::string>(), nullptr, false),
                          cards[0], {"Ana", "Beto"});
}

// ------------------------------------------------------------------ ending

// What a game that ended leaves in its folder: records that read back whole,
// and no temporary of a write.
void expect_records_whole(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
        if (name.ends_with(".json")) {
            EXPECT_FALSE(nlohmann::json::parse(e2e::read_file(entry.path()), nullptr, false).is_discarded()) << name;
        }
    }
}

TEST_F(EndToEnd, StopSignalsEndTheGameAsClosingTheWindowDoes) {
    ASSERT_TRUE(session.start_hall_server()) << session.diagnostics();
    e2e::write_hall_settings(session.app_dir(), session.hall_port());
    // What a writer killed mid-write left, and what a running one may still be
    // writing (this test's own id stands for a live writer).
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const std::string stale = ".history.json." + std::to_string(ended) + ".0.tmp";
    const std::string live = ".settings.json." + std::to_string(getpid()) + ".3.tmp";
    e2e::write_file(session.app_dir() / stale, "[{\"total_");
    e2e::write_file(session.app_dir() / live, "{\"bump");

    // Sends the signal, waits for the end and reports how long it took.
    auto end_with = [&](int signal_number) {
        const auto sent = e2e::Clock::now();
        EXPECT_EQ(kill(session.game_pid(), signal_number), 0);
        const auto status = session.wait_game_exit(10s);
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(e2e::Clock::now() - sent).count();
        EXPECT_TRUE(status.has_value()) << "still running after signal " << signal_number << "\n"
                                        << session.diagnostics();
        EXPECT_EQ(status.value_or(-1), 0) << "signal " << signal_number;
        std::printf("signal %d: the game ended %lld ms after it\n", signal_number, took);
    };

    // SIGTERM in the hall: the visit says goodbye on the way out.
    launch();
    choose_multiplayer_at_boot();
    EXPECT_FALSE(fs::exists(session.app_dir() / stale)) << "left by a writer that ended";
    EXPECT_TRUE(fs::exists(session.app_dir() / live)) << "its writer may still be at work";
    expect_spoken("Entraste al salón multijugador.");
    end_with(SIGTERM);
    const auto deadline = e2e::Clock::now() + 5s;
    while (session.hall_log().find(": bye") == std::string::npos && e2e::Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(session.hall_log().find(": bye"), std::string::npos) << session.hall_log();
    fs::remove(session.app_dir() / live);
    expect_records_whole(session.app_dir());

    // SIGINT (Ctrl+C) while a setting is being written.
    launch();
    expect_spoken(MENU_INTRO);
    settle();
    ASSERT_TRUE(session.keys(std::vector<std::string>(5, "Down"), 40ms));
    expect_spoken("Barandas para principiantes: desactivadas.");
    press("Return");
    end_with(SIGINT);
    expect_records_whole(session.app_dir());

    // SIGHUP (the session ends) while the game waits for a nickname to be
    // typed.
    e2e::write_hall_settings(session.app_dir(), session.hall_port(), "");
    launch();
    choose_multiplayer_at_boot();
    expect_spoken("Elige un apodo para el multijugador (se guarda para la próxima vez):");
    end_with(SIGHUP);
    expect_records_whole(session.app_dir());
}

}  // namespace
