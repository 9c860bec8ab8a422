// Front end: the message log (R, comma, period), the options menu with its
// settings, and the brief commentary over a whole game.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "play/options_menu.h"
#include "records/history.h"
#include "records/options.h"
#include "records/record_store.h"
#include "records/record_transfer.h"
#include "support/host_fixture.h"
#include "voice/message_log.h"
#include "voice/speech_duration.h"
#include "voice/speech_pacer.h"

namespace {

}  // namespace

// ------------------------------------------------------------ message log

TEST(MessageLogTest, KeepsTheLastFiftyAndWalksThemWithTheirPlace) {
    RecordingSpeech voice;
    MessageLog log(voice);
    log.older();
    EXPECT_EQ(voice.last(), NO_MESSAGES_TEXT);
    log.repeat_last();
    EXPECT_EQ(voice.last(), NO_MESSAGES_TEXT);

    for (int i = 1; i <= 52; ++i) log.speak("m" + std::to_string(i), i % 2 == 0);
    log.speak("", true);  // nothing said, nothing kept
    ASSERT_EQ(log.messages().size(), MESSAGE_LOG_SIZE);
    EXPECT_EQ(log.messages().front(), "m3");
    ASSERT_EQ(voice.said.size(), 54u);
    EXPECT_FALSE(voice.said[52].interrupt);  // the flag passes on unchanged

    voice.clear();
    log.repeat_last();
    log.older();
    log.older();
    log.newer();
    log.newer();
    log.newer();  // at the newest: said again
    EXPECT_EQ(voice.texts(), (std::vector<std::string>{"m52", "49 de 50: m51", "48 de 50: m50", "49 de 50: m51",
                                                       "50 de 50: m52", "50 de 50: m52"}));
    for (const auto& u : voice.said) EXPECT_TRUE(u.interrupt) << u.text;
    // What the log reads out is not kept.
    EXPECT_EQ(log.messages().back(), "m52");

    for (int i = 0; i < 60; ++i) log.older();
    EXPECT_EQ(voice.last(), "1 de 50: m3");
    // A new message puts the walk back at the newest.
    log.speak("m53", true);
    log.older();
    EXPECT_EQ(voice.last(), "49 de 50: m52");
    // The voice's message numbers are the log's, for a pacer over the log.
    EXPECT_EQ(log.last_message(), voice.last_message());
    EXPECT_NE(log.last_message(), 0u);
}

class MessageKeysTest : public HostFixture {};

TEST_F(MessageKeysTest, RSaysAgainTheMenuEntryAndTheBallResultAndKeepsTheSummary) {
    boot_to_menu();
    press(Key::down);
    press(Key::down);
    const std::string entry = last_spoken();
    ASSERT_TRUE(starts_with(entry, "Partida multijugador"));
    speech.clear();
    press(Key::r);
    ASSERT_EQ(speech.said.size(), 1u);
    EXPECT_EQ(speech.said[0].text, entry);
    EXPECT_TRUE(speech.said[0].interrupt);
    EXPECT_EQ(host->menu().selected(), 2);
    // Held, R reads once.
    key_down(Key::r);
    key_down(Key::r);
    key_up(Key::r);
    EXPECT_EQ(speech.said.size(), 2u);
    press(Key::comma);
    EXPECT_EQ(last_spoken(), "2 de 3: Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje "
                             "total de la serie");
    press(Key::period);
    EXPECT_EQ(last_spoken(), "3 de 3: " + entry);

    press(Key::up);
    press(Key::up);
    press(Key::enter);  // a game
    ASSERT_EQ(host->phase(), Phase::idle);
    press(Key::space);
    advance(800);
    press(Key::space);
    advance(375);
    press(Key::space);
    speech.clear();
    advance(host->lane_game().lane_throw().roll_travel_ms() + 700);
    ASSERT_FALSE(speech.said.empty());
    const std::string result = speech.said[0].text;
    ASSERT_TRUE(contains(result, " kilómetros por hora.")) << result;
    // An achievement the ball earned is queued behind its result.
    const std::string last = speech.said.back().text;
    press(Key::r);
    EXPECT_EQ(last_spoken(), last);
    if (last != result) {
        press(Key::comma);
        EXPECT_TRUE(contains(last_spoken(), ": " + result)) << last_spoken();
    }
    EXPECT_TRUE(speech.said.back().interrupt);

    // In the summary at the end, R repeats instead of leaving it.
    host->lane_game().finish_game();
    const std::string summary = last_spoken();
    ASSERT_EQ(host->phase(), Phase::game_complete);
    press(Key::r);
    EXPECT_EQ(last_spoken(), summary);
    EXPECT_EQ(host->phase(), Phase::game_complete);
}

TEST_F(MessageKeysTest, TheControlsNameTheMessageKeys) {
    EXPECT_TRUE(contains(CONTROLS_TEXT, "R repite el último mensaje, y coma y punto recorren los últimos cincuenta "
                                        "mensajes"));
    EXPECT_TRUE(contains(MP_HALL_CONTROLS_TEXT, "R repite el último mensaje, y coma y punto recorren"));
}

// ---------------------------------------------------------------- options

class OptionsTest : public HostFixture {
protected:
    nlohmann::json settings_json() const { return nlohmann::json::parse(read_file("settings.json")); }
    // From a fresh menu: Up twice reaches "Opciones", above "Salir".
    void open_options() {
        press(Key::up);
        press(Key::up);
        ASSERT_EQ(last_spoken(), "Opciones");
        press(Key::enter);
        ASSERT_EQ(host->phase(), Phase::options);
    }
    void select(const std::string& member) {
        const auto& table = option_table();
        const auto it = std::find_if(table.begin(), table.end(), [&](const OptionDef& o) { return o.member == member; });
        ASSERT_NE(it, table.end()) << member;
        while (host->options().selected() != it - table.begin()) press(Key::down);
    }
};

TEST_F(OptionsTest, MenuEntryOpensTheOptionsAndEscapeReturns) {
    boot_to_menu();
    speech.clear();
    open_options();
    EXPECT_EQ(last_spoken(), std::string(OPTIONS_HELP_TEXT) +
                                 " Volumen de los efectos: bola, pines y público: 100 por ciento.");
    EXPECT_EQ(host->label_text("phase"), "Opciones");
    EXPECT_TRUE(contains(host->shown_list(), "> Volumen de los efectos: bola, pines y público: 100 por ciento."));
    EXPECT_TRUE(audio.music);  // the menu music goes on, to be heard as its volume changes
    press(Key::up);  // wraps to the last option
    EXPECT_EQ(last_spoken(), "Avisos del salón multijugador: activados.");
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(), "Jugar una partida nueva");
}

// Each option: changed by one key, heard at once, saved, in force after a
// restart; the file's other members untouched.
TEST_F(OptionsTest, EachOptionIsHeardSavedAndInForceAfterRestart) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"nickname\": \"Ana\",\n  \"zzz\": [1, 2]\n}");
    boot_to_menu();
    // Nothing stored: today's behaviour.
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 1.0);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::music), 1.0);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::cues), 1.0);
    EXPECT_EQ(speech.rate, std::nullopt);
    EXPECT_FALSE(host->settings().brief_commentary);
    open_options();

    struct Case {
        std::string member;
        Key key;
        std::string spoken;
        nlohmann::json stored;
    };
    const std::vector<Case> cases = {
        {"effects_volume", Key::left, "90 por ciento", 90},
        {"music_volume", Key::left, "90 por ciento", 90},
        {"cues_volume", Key::left, "90 por ciento", 90},
        {"speech_rate", Key::right, "0", 0},
        {"commentary", Key::right, "breves", "breves"},
        {"running_score", Key::right, "activado", true},
        {"bumpers", Key::right, "activadas", true},
        {"difficulty", Key::right, "Normal", "normal"},
        {"hall_chatter", Key::left, "desactivados", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        select(c.member);
        clear_output();
        press(c.key);
        ASSERT_FALSE(speech.said.empty());
        EXPECT_EQ(speech.said.back().text, c.spoken);
        EXPECT_TRUE(speech.said.back().interrupt);
        EXPECT_EQ(settings_json().at(c.member), c.stored);
    }
    // Heard at once: each volume reached its group before its sample played.
    select("effects_volume");
    clear_output();
    press(Key::left);
    ASSERT_EQ(audio.calls.size(), 4u);  // the three volumes, then the sample
    EXPECT_EQ(audio.calls[0].name, "effects");
    EXPECT_DOUBLE_EQ(audio.calls[0].gain, 0.8);
    EXPECT_EQ(audio.calls[3].kind, "one_shot");
    EXPECT_EQ(audio.calls[3].name, "pins_hit");
    select("cues_volume");
    clear_output();
    press(Key::left);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::cues), 0.8);
    EXPECT_EQ(audio.count("bell"), 1);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::music), 0.9);
    EXPECT_EQ(speech.rate, 0);
    EXPECT_TRUE(host->settings().brief_commentary);
    EXPECT_TRUE(host->settings().running_score);
    EXPECT_TRUE(host->settings().bumpers);
    EXPECT_EQ(host->settings().difficulty, "normal");

    const auto saved = settings_json();
    EXPECT_EQ(saved.at("nickname"), "Ana");
    EXPECT_EQ(saved.at("zzz"), nlohmann::json::array({1, 2}));

    // A restart reads them all and hands the volumes and rate to the outputs.
    destroy_host();
    audio = RecordingAudio();
    speech.rate.reset();
    speech.rates_set.clear();
    boot_to_menu();
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 0.8);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::music), 0.9);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::cues), 0.8);
    EXPECT_EQ(speech.rate, 0);
    EXPECT_TRUE(host->settings().brief_commentary);
    EXPECT_TRUE(host->settings().running_score);
    EXPECT_TRUE(host->settings().bumpers);
    EXPECT_EQ(host->settings().difficulty, "normal");
    EXPECT_FALSE(host->settings().hall_chatter);
    for (int i = 0; i < 5; ++i) press(Key::down);
    EXPECT_EQ(last_spoken(), "Barandas para principiantes: activadas. Enter para desactivar.");
    press(Key::down);
    EXPECT_EQ(last_spoken(), "Dificultad: Normal. Enter para cambiar a Difícil.");
}

// The menu's Dificultad entry and the option are one setting: a level chosen
// by either is the one the other speaks, and a game is played at.
TEST_F(OptionsTest, DifficultyIsOneSettingForTheMenuEntryAndTheOption) {
    boot_to_menu();
    for (int i = 0; i < 6; ++i) press(Key::down);
    press(Key::enter);  // Fácil -> Normal
    ASSERT_EQ(host->settings().difficulty, "normal");
    for (int i = 0; i < 6; ++i) press(Key::up);
    open_options();
    select("difficulty");
    EXPECT_EQ(last_spoken(), "Dificultad: Normal.");
    press(Key::right);
    EXPECT_EQ(last_spoken(), "Difícil");
    press(Key::right);  // the last level: no wrap
    EXPECT_EQ(last_spoken(), "Difícil");
    EXPECT_EQ(settings_json().at("difficulty"), "dificil");
    EXPECT_EQ(host->context().difficulty().id, "dificil");
    press(Key::escape);
    for (int i = 0; i < 6; ++i) press(Key::down);
    EXPECT_EQ(last_spoken(), "Dificultad: Difícil. Enter para cambiar a Fácil.");
}

TEST_F(OptionsTest, ValuesStopAtTheirEndsAndTheRateGoesBackToTheSystemsOwn) {
    boot_to_menu();
    open_options();
    clear_output();
    press(Key::right);  // effects already at 100
    EXPECT_EQ(last_spoken(), "100 por ciento");
    EXPECT_EQ(audio.count("volume"), 0);
    EXPECT_FALSE(has_record("settings.json") &&
                 settings_json().contains("effects_volume"));
    for (int i = 0; i < 12; ++i) press(Key::left);
    EXPECT_EQ(last_spoken(), "0 por ciento");
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 0.0);

    select("speech_rate");
    press(Key::left);
    EXPECT_EQ(last_spoken(), "menos 10");
    EXPECT_EQ(speech.rate, -10);
    press(Key::right);
    EXPECT_EQ(last_spoken(), "la del sistema");
    EXPECT_EQ(speech.rate, std::nullopt);
    EXPECT_TRUE(settings_json().at("speech_rate").is_null());
}

TEST(OptionsLoad, StoredMembersReadAsTheNearestChoiceOrKeepTheDefault) {
    MemoryRecordStore store;
    struct Case {
        std::string json;
        int effects;
        std::optional<int> rate;
        bool brief;
        bool bumpers;
        std::string difficulty = "facil";
        bool chatter = true;  // absent: the hall's chatter is heard
    };
    const std::vector<Case> cases = {
        {"{}", 100, std::nullopt, false, false},
        {"[1]", 100, std::nullopt, false, false},
        {R"({"effects_volume": 55, "speech_rate": -37, "commentary": "breves", "bumpers": "false",
             "difficulty": "dificil"})",
         60, -30, true, true, "dificil"},
        {R"({"effects_volume": "30", "speech_rate": 250, "commentary": "BREVES", "difficulty": "Normal"})", 30, 100,
         false, false},
        {R"({"effects_volume": -5, "speech_rate": "rapido", "commentary": 1, "difficulty": 2})", 0, std::nullopt,
         false, false},
        {R"({"effects_volume": null, "speech_rate": null, "difficulty": "normal"})", 100, std::nullopt, false, false,
         "normal"},
        {R"({"effects_volume": null, "hall_chatter": false})", 100, std::nullopt, false, false, "facil", false},
        {R"({"hall_chatter": 0})", 100, std::nullopt, false, false, "facil", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        store.replace("settings.json", c.json);
        PlayerSettings s;
        load_options(s, store);
        EXPECT_EQ(s.effects_volume, c.effects);
        EXPECT_EQ(s.speech_rate, c.rate);
        EXPECT_EQ(s.brief_commentary, c.brief);
        EXPECT_EQ(s.bumpers, c.bumpers);
        EXPECT_EQ(s.difficulty, c.difficulty);
        EXPECT_EQ(s.hall_chatter, c.chatter);
    }
}

// A host with a choice of voice (a browser) shows "Voz" last; the desktop's
// list ends with the hall's notices (MenuEntryOpensTheOptionsAndEscapeReturns).
TEST_F(OptionsTest, AHostWithAChoiceOfVoiceOffersItKeepsItAndHandsItToTheVoice) {
    auto offered = std::make_shared<bool>(true);
    wire_host = [offered](HostServices& services) { services.voice_choice = [offered] { return *offered; }; };
    boot_to_menu();
    EXPECT_EQ(speech.voices_used, std::vector<std::string>{"screen_reader"});
    open_options();
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Voz: Lector de pantalla.");
    press(Key::right);
    EXPECT_EQ(last_spoken(), "Voz del navegador");
    EXPECT_EQ(settings_json().at("voice"), "browser");
    EXPECT_EQ(speech.voices_used.back(), "browser");

    // Withdrawn while its row is the current one (the browser lost its
    // Spanish voice): the row goes and the keys move from the row now last.
    *offered = false;
    press(Key::up);
    EXPECT_EQ(last_spoken().rfind("Dificultad: ", 0), 0u) << last_spoken();
    EXPECT_FALSE(contains(host->shown_list(), "Voz:"));
    *offered = true;

    destroy_host();
    speech.voices_used.clear();
    boot_to_menu();
    EXPECT_EQ(host->settings().voice, "browser");
    EXPECT_EQ(speech.voices_used, std::vector<std::string>{"browser"});
}

// ------------------------------------------------------ records transfer

// A host that can hand over files and take them (a browser): what the game
// handed over, and the callback of the file it asked for, if any.
class RecordTransferTest : public OptionsTest {
protected:
    RecordTransferTest() {
        wire_host = [this](HostServices& services) {
            services.offer_download = [this](std::string text) { downloads.push_back(std::move(text)); };
            services.pick_file = [this](std::function<void(std::string)> chosen) { pick = std::move(chosen); };
        };
    }
    // Up from the first option reaches the last rows.
    void select_row(const std::string& text) {
        for (int i = 0; i < 20 && last_spoken() != text; ++i) press(Key::up);
        ASSERT_EQ(last_spoken(), text);
    }
    // The player chooses a file with this text in the host's picker.
    void choose_file(const std::string& text) {
        ASSERT_TRUE(pick) << "no file was asked for";
        auto chosen = std::exchange(pick, nullptr);
        chosen(text);
    }

    std::vector<std::string> downloads;
    std::function<void(std::string)> pick;
};

TEST_F(OptionsTest, TheDesktopHasNoRecordTransferRows) {
    boot_to_menu();
    open_options();
    EXPECT_FALSE(contains(host->shown_list(), EXPORT_RECORDS_TEXT));
    EXPECT_FALSE(contains(host->shown_list(), IMPORT_RECORDS_TEXT));
    press(Key::h);
    EXPECT_EQ(last_spoken(), OPTIONS_HELP_TEXT);
}

TEST_F(RecordTransferTest, ExportHandsOverTheCopyAndImportBringsItBackAtOnce) {
    HistoryEntry game;
    game.date = "2024-05-01T18:30:05";
    game.alley_id = "barrio";
    game.total_score = 150;
    save_game(game, records);
    boot_to_menu();
    speech.clear();
    open_options();
    EXPECT_TRUE(contains(last_spoken(), "Enter en Exportar registros entrega una copia de tus registros. Enter en "
                                        "Importar registros los reemplaza por los de una copia."));
    EXPECT_TRUE(contains(host->shown_list(), "  Exportar registros\n  Importar registros"));

    select_row(IMPORT_RECORDS_TEXT);
    press(Key::up);
    EXPECT_EQ(last_spoken(), EXPORT_RECORDS_TEXT);
    press(Key::left);
    EXPECT_EQ(last_spoken(), EXPORT_RECORDS_TEXT);
    EXPECT_TRUE(downloads.empty());
    press(Key::enter);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0], export_records(records));
    EXPECT_TRUE(contains(downloads[0], "\"total_score\": 150"));
    EXPECT_EQ(last_spoken(), RECORDS_EXPORTED_TEXT);
    const std::string settings_then = read_file("settings.json");

    // Changed after the export: a volume, the bumpers, another game.
    select("effects_volume");
    press(Key::left);
    select("bumpers");
    press(Key::right);
    game.total_score = 90;
    save_game(game, records);
    ASSERT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 0.9);
    ASSERT_TRUE(host->settings().bumpers);

    // A file that is no copy changes nothing.
    select_row(IMPORT_RECORDS_TEXT);
    press(Key::enter);
    const std::string settings_now = read_file("settings.json");
    choose_file("{\"ecopista_records\": 1, \"files\": {\"settings.json\": []}}");
    EXPECT_EQ(last_spoken(), NOT_A_RECORDS_COPY_TEXT);
    EXPECT_EQ(read_file("settings.json"), settings_now);
    EXPECT_EQ(load_history(records).size(), 2u);

    // The copy: the records as they were, in force at once.
    press(Key::space);
    choose_file(downloads[0]);
    EXPECT_EQ(last_spoken(), RECORDS_IMPORTED_TEXT);
    EXPECT_EQ(read_file("settings.json"), settings_then);
    EXPECT_EQ(load_history(records).size(), 1u);
    EXPECT_FALSE(host->settings().bumpers);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 1.0);
    EXPECT_TRUE(contains(host->shown_list(), "  Barandas para principiantes: desactivadas."));
    EXPECT_EQ(host->phase(), Phase::options);
}

// A store that takes no writes: said once, behind the answer to the key,
// in the host's words; the game goes on with what the player chose.
TEST_F(OptionsTest, ARefusedWriteIsSaidOnceAndTheGameGoesOn) {
    struct Case {
        const char* host_text;  // nothing: the desktop's
        std::string heard;
    };
    const std::vector<Case> cases = {
        {nullptr, "No se pueden guardar los registros; la partida sigue sin guardar."},
        {BROWSER_RECORDS_UNSAVED_TEXT,
         "No se pueden guardar los registros en este navegador; la partida sigue sin guardar."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard);
        MemoryRecordStore full;
        full.records["settings.json"] = "{\n  \"timing_calibrated\": true\n}";
        full.refuse_writes = true;
        host_records = &full;
        wire_host = [&c](HostServices& services) {
            if (c.host_text) services.records_unsaved_text = c.host_text;
        };
        boot_to_menu();
        open_options();
        speech.clear();
        press(Key::left);
        advance_until_quiet();
        ASSERT_EQ(speech.texts(), (std::vector<std::string>{"90 por ciento", c.heard}));
        EXPECT_FALSE(speech.said[1].interrupt);
        EXPECT_EQ(host->settings().effects_volume, 90);
        EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 0.9);

        press(Key::left);
        press(Key::escape);
        press(Key::enter);  // a game
        ASSERT_EQ(host->phase(), Phase::idle);
        host->lane_game().finish_game();
        advance_until_quiet();
        EXPECT_EQ(host->phase(), Phase::game_complete);
        const auto said = spoken();
        EXPECT_EQ(std::count(said.begin(), said.end(), c.heard), 1);
        EXPECT_EQ(full.records.size(), 1u);
        destroy_host();
    }
}

// ---------------------------------------------------------------- ducking

class DuckingTest : public HostFixture {
protected:
    static int ms(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }
    // Lets the voice say everything queued.
    void until_silent() {
        for (int i = 0; i < 600 && speech.speaking(); ++i) advance(50);
        ASSERT_FALSE(speech.speaking());
    }
};

// The music and the ambience go down when a message starts and come back
// when the voice reports its end, or by the time limit when no report comes;
// the effects and the cues keep their volume all along.
TEST_F(DuckingTest, MusicIsLoweredWhileTheGameSpeaksAndComesBackAfter) {
    write_file("settings.json", "{\"timing_calibrated\": true, \"music_volume\": 80, \"cues_volume\": 60}");
    boot_to_menu();
    ASSERT_TRUE(audio.music);
    EXPECT_TRUE(audio.ducked);  // the menu's introduction is being said
    EXPECT_DOUBLE_EQ(audio.music_level(), 0.8 * SPEECH_DUCK_LEVEL);
    until_silent();
    EXPECT_FALSE(audio.ducked);
    EXPECT_DOUBLE_EQ(audio.music_level(), 0.8);

    audio.clear();
    press(Key::down);
    const std::string entry = last_spoken();
    EXPECT_TRUE(audio.ducked);
    press(Key::down);  // cuts the entry before: still one stretch of speech
    const std::string next = last_spoken();
    advance(ms(estimated_speech_seconds(next)) - 1);
    EXPECT_TRUE(audio.ducked);
    advance(1);
    EXPECT_FALSE(audio.ducked);
    // One duck and one return for the stretch, and no other group touched.
    ASSERT_EQ(audio.count("duck_music"), 2) << entry;
    EXPECT_EQ(audio.of_kind("duck_music")[0].gain, 1.0);
    EXPECT_EQ(audio.of_kind("duck_music")[1].gain, 0.0);
    EXPECT_EQ(audio.count("volume"), 0);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 1.0);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::cues), 0.6);

    // A voice that stops reporting (the daemon went away): the music comes
    // back once the pacer's guard time is up.
    speech.report_finish(scheduler, {});
    press(Key::up);
    const double estimate = estimated_speech_seconds(last_spoken());
    const int guard = static_cast<int>(
        std::ceil((SpeechPacer::GUARD_FACTOR * estimate + SpeechPacer::GUARD_MARGIN_S) * 1000.0));
    advance(guard - 1);
    EXPECT_TRUE(audio.ducked);
    advance(1);
    EXPECT_FALSE(audio.ducked);

    // Closing the program leaves the engine as it found it.
    press(Key::up);
    EXPECT_TRUE(audio.ducked);
    destroy_host();
    EXPECT_FALSE(audio.ducked);
}

// ------------------------------------------------------ brief commentary

class BriefCommentaryTest : public HostFixture {};

// A whole game by keys with the brief commentary: every ball's pins,
// strike or spare, split leave and every frame's score are said, in a few
// words each, and nothing is said while the timing tick swings.
TEST_F(BriefCommentaryTest, AWholeGameKeepsEveryFact) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"commentary\": \"breves\"\n}");
    boot_to_menu();
    press(Key::enter);
    ASSERT_EQ(host->phase(), Phase::idle);
    const std::vector<std::string> words = {"Cero", "Uno", "Dos", "Tres", "Cuatro", "Cinco",
                                            "Seis", "Siete", "Ocho", "Nueve", "Diez"};
    int balls = 0;
    int frames_announced = 0;
    std::map<std::string, int> seen;
    while (host->phase() != Phase::game_complete && balls < 30) {
        ASSERT_EQ(host->phase(), Phase::idle);
        const GameState& st = host->lane_game().state();
        // The set-up just spoken: the frame and, past the first, the score so far.
        const std::string setup = last_spoken();
        if (st.current_frame_rolls.empty()) {
            ++frames_announced;
            const std::string head = "Cuadro " + std::to_string(st.frame_number) + ".";
            EXPECT_TRUE(starts_with(setup, head)) << setup;
            if (st.frame_number > 1) {
                EXPECT_TRUE(contains(setup, " " + std::to_string(st.score().total) + " puntos")) << setup;
            }
        } else {
            EXPECT_EQ(setup, "Tirada " + std::to_string(st.current_frame_rolls.size() + 1) + ".");
        }
        speech.clear();
        press(Key::space);
        advance(800);
        press(Key::space);
        advance(330);
        EXPECT_TRUE(speech.said.empty()) << speech.last();  // the tick alone
        advance(45);
        press(Key::space);
        ++balls;
        const int pins = st.rolls.back();
        const std::string label = st.current_frame_labels.empty() ? st.frame_summaries.back().labels.back()
                                                                  : st.current_frame_labels.back();
        const PinSet standing = st.standing_pins;
        const bool frame_goes_on =
            !st.game_over && !st.current_frame_labels.empty() && standing != FULL_RACK && !standing.empty();
        advance(host->lane_game().lane_throw().roll_travel_ms() + 700);
        ASSERT_FALSE(speech.said.empty());
        const std::string said = speech.said[0].text;
        EXPECT_LE(said.size(), 80u) << said;
        if (label == "strike") {
            EXPECT_TRUE(starts_with(said, "Strike")) << said;
        } else if (label == "spare") {
            EXPECT_TRUE(starts_with(said, words[static_cast<std::size_t>(pins)] + ". Spare.")) << said;
        } else if (label == "gutter") {
            EXPECT_TRUE(contains(said, "Cero.")) << said;
        } else {
            EXPECT_TRUE(starts_with(said, words[static_cast<std::size_t>(pins)] + ".") ||
                        contains(said, "no llegó. Cero."))
                << said;
        }
        if (frame_goes_on) {
            for (int pin : standing) EXPECT_TRUE(contains(said, std::to_string(pin))) << said;
            const auto split = SPLIT_NAMES.find(standing);
            if (split != SPLIT_NAMES.end() && !standing.count(1)) {
                EXPECT_TRUE(contains(said, "split: " + split->second)) << said;
            }
        }
        EXPECT_FALSE(contains(said, "kilómetros")) << said;
        ++seen[label];
        if (contains(said, "split: ")) ++seen["split"];
        ASSERT_TRUE(advance_to_next_ball());
    }
    ASSERT_EQ(host->phase(), Phase::game_complete);
    EXPECT_EQ(frames_announced, 10);
    // The game met every kind of ball the check above is about.
    for (const char* kind : {"strike", "spare", "open", "split"}) EXPECT_GT(seen[kind], 0) << kind;
    const std::string end = "Puntaje total: " + std::to_string(host->lane_game().state().score().total);
    const auto texts = spoken();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return contains(t, end); }));
}

TEST_F(BriefCommentaryTest, BallResultsInAFewWords) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"commentary\": \"breves\"\n}");
    boot_to_menu();
    press(Key::enter);
    host->lane_game().lane_throw().set_phase(Phase::resolving);
    struct Case {
        std::string label;
        int pins;
        int streak;
        bool frame_done;
        PinSet standing;
        bool split_converted;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"strike", 10, 1, true, {}, false, "Strike."},
        {"strike", 10, 3, true, {}, false, "Strike, el tercero seguido."},
        {"spare", 9, 0, true, {}, false, "Nueve. Spare."},
        {"spare", 2, 0, true, {}, true, "Dos. Spare. Split convertido."},
        {"open", 8, 0, false, {7, 10}, false, "Ocho. Quedan 7 y 10, split: los bedposts, el clásico siete-diez."},
        {"open", 9, 0, false, {10}, false, "Nueve. Queda el 10."},
        {"open", 7, 0, true, {4, 7, 10}, false, "Siete."},
        {"gutter", 0, 0, false, FULL_RACK, false, "Canal. Cero."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        RollInfo r;
        r.frame_number = 1;
        r.roll_label = c.label;
        r.pins_count = c.pins;
        r.strikes_streak = c.streak;
        r.frame_done = c.frame_done;
        r.standing_after = c.standing;
        r.split_converted = c.split_converted;
        r.gutter = c.label == "gutter";
        r.tier = "good";
        speech.clear();
        host->lane_game().finish_shot_announcement(r);
        ASSERT_FALSE(speech.said.empty());
        EXPECT_EQ(speech.said[0].text, c.expected);
        host->lane_game().lane_throw().abandon();
        host->lane_game().lane_throw().set_phase(Phase::resolving);
    }
}

TEST_F(BriefCommentaryTest, RunningScoreJoinsTheFullFrameSetUp) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"running_score\": true\n}");
    boot_to_menu();
    press(Key::enter);
    EXPECT_TRUE(starts_with(last_spoken(), "Cuadro 1 de 10. ")) << last_spoken();
    GameState& st = host->lane_game().state();
    PinSet all = FULL_RACK;
    st._apply_roll(all, false, false);  // a strike in frame 1: its score waits for two balls
    host->lane_game().lane_throw().set_phase(Phase::resolving);
    RollInfo r;
    r.roll_label = "strike";
    r.pins_count = 10;
    r.frame_done = true;
    r.strikes_streak = 1;
    r.tier = "good";
    host->lane_game().finish_shot_announcement(r);
    ASSERT_TRUE(advance_to_next_ball());
    EXPECT_TRUE(starts_with(last_spoken(), "Cuadro 2 de 10. Llevas 0 puntos, con bonos pendientes. ")) << last_spoken();
}
