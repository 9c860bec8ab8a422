// Difficulty levels in the front end: the menu entry and its setting, the
// level reaching the game, its aim bell and leave descriptions, practice,
// records compared within a level, and the one-time suggestion of the next
// level after a high game at the first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "records/history.h"
#include "records/settings.h"
#include "support/host_fixture.h"
#include "support/game_rolls.h"

namespace {

// Index of the difficulty item in the main menu, reached with select_entry; pressing Enter or
// Space on it cycles the level.
constexpr int DIFFICULTY_ENTRY = 6;
// Index of the history item in the main menu; Enter on it speaks the history readout that the
// history test checks.
constexpr int HISTORY_ENTRY = 10;
constexpr int RECTA_FULL_POWER_MS = 1600;  // max_charge of "recta"
// The centre of the swing is half a period after the lock, so the period is 750 ms; a release at
// 375 ms gives the smallest swing error.
constexpr int RECTA_CENTRE_MS = 375;       // half the period of "recta": swing error 0
// A quarter of the 750 ms period is 187.5 ms, rounded to 188; releasing 188 ms after the lock is
// that quarter before the centre.
constexpr int RECTA_QUARTER_EARLY_MS = 188;  // a quarter period before the centre: swing error 1
// The suggestion tests compare whole utterances to this text for equality, so a reworded message
// must be changed here as well.
const char* const SUGGESTION = "¿Muy fácil? Prueba la dificultad Normal desde el menú.";

// Returns a reference into the level table, so the tests can compare a game's difficulty pointer
// against &level(id) by address.
const DifficultyLevel& level(const std::string& id) { return get_difficulty_by_id(id); }

class DifficultyTest : public HostFixture {
protected:
    // Boots with the timing calibrated and the level given (none: no member).
    void boot_at(const std::optional<std::string>& difficulty) {
        // Uses ordered_json so the members keep their insertion order. Without a level, the file
        // has no "difficulty" member and the host picks its default, which the tests expect to be
        // facil.
        nlohmann::ordered_json settings{{"timing_calibrated", true}};
        if (difficulty) settings["difficulty"] = *difficulty;
        // The file must be written before boot_to_menu, because booting is when the settings are
        // read.
        write_file("settings.json", settings.dump(2));
        boot_to_menu();
    }
    // Moves only with Down presses until the wanted index is selected. Selecting 0 from the
    // difficulty entry, as the menu test does, needs the menu to wrap from its last entry back to
    // its first.
    void select_entry(int index) {
        while (host->menu().selected() != index) press(Key::down);
    }
    // Play from the menu, confirming the first alley when there is a choice.
    void start_game() {
        // The first Enter plays the selected menu entry. A second Enter is needed only when more
        // than one alley is unlocked and the alley choice opens.
        press(Key::enter);
        if (host->phase() == Phase::alley_select) press(Key::enter);
        // An ASSERT inside a void helper only returns from the helper, so a test calling
        // start_game goes on even after this check fails.
        ASSERT_EQ(host->phase(), Phase::idle);
    }
    // Writes one finished game straight into the records store. The alley is always "trueno", and
    // league_game_index is set only when a league id is given.
    void save(const std::string& difficulty, int score, std::optional<std::string> league_id = std::nullopt,
              int league_index = 0) {
        HistoryEntry entry;
        // Every saved entry has the same timestamp, so the entries differ only by the order in
        // which they are saved.
        entry.date = "2024-04-01T10:00:00";
        entry.alley_id = "trueno";
        entry.total_score = score;
        entry.difficulty = difficulty;
        entry.league_id = league_id;
        if (league_id) entry.league_game_index = league_index;
        save_game(entry, records);
    }
    // Ends the current game with a Dutch 200 (or 199 with last = 9).
    void finish_dutch(int last = 10) {
        // Clears the speech log before finishing the game, so speech.said afterwards holds only
        // what the end of the game says. The suggestion tests count per game because of this.
        roll_dutch(host->lane_game().state(), last);
        speech.clear();
        host->lane_game().finish_game();
    }
    // Plays the current game to its end by keys: full power, the release
    // swing_ms after the lock; its total.
    int play_by_keys(int swing_ms) {
        // A ten-frame game has at most 21 balls, so the loop can never bowl past the end. It stops
        // early once the game reports game_complete.
        for (int ball = 0; ball < 21 && host->phase() != Phase::game_complete; ++ball) {
            EXPECT_EQ(host->phase(), Phase::idle);
            // One ball takes three presses: the first starts the power, the second after
            // RECTA_FULL_POWER_MS locks it at full, and the third after swing_ms releases the
            // ball.
            press(Key::space);
            advance(RECTA_FULL_POWER_MS);
            press(Key::space);
            advance(swing_ms);
            press(Key::space);
            // Uses EXPECT rather than ASSERT, so a single stalled ball is reported and the loop
            // still plays on to the total.
            EXPECT_TRUE(advance_to_next_ball());
        }
        EXPECT_EQ(host->phase(), Phase::game_complete);
        return host->lane_game().state().score().total;
    }
};

}  // namespace

TEST(DifficultyIds, TheSettingsKnowTheLevelsOfTheRulesInTheirOrder) {
    // Compares the sizes first, so the indexed loop below never reads past the end of either list;
    // each mismatch is reported with its index.
    ASSERT_EQ(DIFFICULTY_IDS.size(), DIFFICULTY_LEVELS.size());
    for (std::size_t i = 0; i < DIFFICULTY_IDS.size(); ++i) EXPECT_EQ(DIFFICULTY_IDS[i], DIFFICULTY_LEVELS[i].id) << i;
}

// ------------------------------------------------------------------ menu

TEST_F(DifficultyTest, MenuEntryCyclesTheLevelSavesItAndTheNextStartKeepsIt) {
    // Adds an "extra" member the game does not use, to check that saving the level rewrites only
    // its own member and keeps the rest.
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"extra\": [1, 2]\n}");
    boot_to_menu();
    select_entry(DIFFICULTY_ENTRY);
    // With no stored level the entry starts at Fácil. Each press moves the level on through Fácil,
    // Normal and Difícil, then back to Fácil.
    EXPECT_EQ(last_spoken(), "Dificultad: Fácil. Enter para cambiar a Normal.");
    press(Key::enter);
    EXPECT_EQ(last_spoken(), "Dificultad: Normal. Enter para cambiar a Difícil.");
    EXPECT_TRUE(contains(host->shown_list(), "> Dificultad: Normal. Enter para cambiar a Difícil."));
    // The level is written to the settings as soon as it changes, without leaving the menu.
    EXPECT_EQ(load_difficulty(records), "normal");
    // Space cycles the entry just as Enter does.
    press(Key::space);
    EXPECT_EQ(last_spoken(), "Dificultad: Difícil. Enter para cambiar a Fácil.");
    press(Key::enter);
    EXPECT_EQ(last_spoken(), "Dificultad: Fácil. Enter para cambiar a Normal.");
    // Two more presses go from Fácil through Normal to Difícil, which is the level stored below.
    // The selection stays on the entry and the menu stays open.
    press(Key::enter);
    press(Key::enter);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(host->menu().selected(), DIFFICULTY_ENTRY);
    // The other members of the file are kept.
    const auto settings = nlohmann::ordered_json::parse(read_file("settings.json"));
    EXPECT_EQ(settings["extra"], nlohmann::ordered_json({1, 2}));
    EXPECT_EQ(settings["difficulty"], "dificil");

    // Destroys the host and boots a new one from the same file, to show that the stored level
    // survives a restart and reaches the game.
    destroy_host();
    boot_to_menu();
    EXPECT_EQ(host->settings().difficulty, "dificil");
    select_entry(DIFFICULTY_ENTRY);
    EXPECT_EQ(last_spoken(), "Dificultad: Difícil. Enter para cambiar a Fácil.");
    select_entry(0);
    start_game();
    EXPECT_EQ(host->lane_game().state().difficulty->id, "dificil");
}

// ------------------------------------------------------------------ the game

TEST_F(DifficultyTest, TheIntroductionNamesTheLevelAndTheGameIsPlayedAtIt) {
    // stored is the value written to the file (none means no member), id is the level the game
    // should use, and name is how the introduction says it. The last case shows that an unknown id
    // such as "experto" falls back to Fácil.
    struct Case {
        std::optional<std::string> stored;
        std::string id;
        std::string name;
    };
    for (const Case& c : {Case{std::nullopt, "facil", "Fácil"}, Case{"normal", "normal", "Normal"},
                          Case{"dificil", "dificil", "Difícil"}, Case{"experto", "facil", "Fácil"}}) {
        boot_at(c.stored);
        speech.clear();
        start_game();
        // The lane condition is described in the same introduction, just before the level, so it
        // is built here from the game's own state.
        const std::string lane = capitalize_text(describe_lane(host->lane_game().state().lane_condition));
        EXPECT_TRUE(contains(spoken().at(0), ", diez cuadros. " + lane + ". Dificultad: " + c.name +
                                                 ". Todavía no tienes un promedio registrado, así que arrancas sin "
                                                 "hándicap."))
            << spoken().at(0);
        // Compares addresses, so the game must point at the entry in the level table, not at a
        // copy of it.
        EXPECT_EQ(host->lane_game().state().difficulty, &level(c.id));
        destroy_host();
        // Each case boots a new host from its own settings file.
        records.remove("settings.json");
    }
}

// Plays two whole games at Difícil with full power: one released at the centre (swing error 0) and
// one a quarter period early (swing error 1). The centre game must score at least 60 more.
TEST_F(DifficultyTest, AtDificilAWholeGameReleasedAtTheCentreBeatsOneReleasedAQuarterEarly) {
    boot_at("dificil");
    start_game();
    const int centre = play_by_keys(RECTA_CENTRE_MS);
    // A key press on the finished game returns to the menu, so the second game starts from there.
    press(Key::other);
    ASSERT_EQ(host->phase(), Phase::menu);
    start_game();
    const int early = play_by_keys(RECTA_QUARTER_EARLY_MS);
    // RecordProperty adds both totals to the test's report output.
    RecordProperty("centre", centre);
    RecordProperty("early", early);
    EXPECT_GE(centre - early, 60) << "centre " << centre << ", early " << early;
    const auto history = load_history(records);
    // Both games are saved in the order played, each tagged with the level.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].difficulty, "dificil");
    EXPECT_EQ(history[0].total_score, centre);
    EXPECT_EQ(history[1].total_score, early);
}

TEST_F(DifficultyTest, TheBellLeadsToTheLeaveAndTheLeaveIsSaidByItsSideAtTheAimingLevels) {
    // Runs the same 6-10 leave at each level: the bell's pan and every spoken description must
    // follow the level's rules.
    for (const std::string id : {"facil", "normal", "dificil"}) {
        boot_at(id);
        start_game();
        LaneGame& game = host->lane_game();
        // A 6-10 leave, right of a straight aim.
        const PinSet leave{6, 10};
        // An 8 on the first ball puts the game on its second ball. The 9-10 it leaves is checked
        // and then replaced by the 6-10 leave under test.
        roll(game.state(), 8);
        ASSERT_EQ(game.state().standing_pins, PinSet({9, 10}));
        game.state().standing_pins = leave;
        audio.clear();
        game.start_beacon();
        ASSERT_EQ(audio.count("bell"), 1) << id;
        const double pan = audio.of_kind("bell")[0].pan;
        // With aim 0 the bell's pan must match aim_beacon_pan for this level. At Fácil it is
        // centred, and at the other levels it is well to the right, toward pins 6 and 10.
        EXPECT_DOUBLE_EQ(pan, aim_beacon_pan(leave, 0, level(id))) << id;
        if (id == "facil") EXPECT_DOUBLE_EQ(pan, 0.0);  // the ball finds the leave by itself
        else EXPECT_GT(pan, 0.5) << id;

        // I reads the leave as the level describes it.
        press(Key::i);
        // At Fácil the leave is described as plain standing pins; at the aiming levels it is
        // described as a leave by its side.
        const std::string description = capitalize_text(describe_standing_pins(leave, level(id)));
        EXPECT_TRUE(contains(last_spoken(), " " + description + ". Estilo de bola:")) << last_spoken();
        if (id == "facil") EXPECT_EQ(description, capitalize_text(describe_standing_pins(leave)));
        else EXPECT_EQ(description, capitalize_text(describe_leave(leave)));

        // And so does the announcement of a ball that leaves it.
        game.lane_throw().set_phase(Phase::resolving);
        RollInfo r;
        r.frame_number = 1;
        r.roll_label = "open";
        r.pins_count = 8;
        r.pins_before = 10;
        r.tier = "mild";
        r.standing_after = leave;
        r.style = &BALL_STYLES[0];
        r.weight = &BALL_WEIGHTS[1];
        game.finish_shot_announcement(r);
        EXPECT_TRUE(contains(speech.said.at(speech.said.size() - 1).text, " " + description + ".")) << id;
        // The second ball's frame set-up says it too, and the bell follows the aim.
        ASSERT_TRUE(advance_to_next_ball());
        // The set-up of the second ball repeats the same description. Four Right presses then
        // change the aim, and the bell's pan is checked against aim_beacon_pan with aim 20.
        EXPECT_TRUE(contains(last_spoken(), "tirada 2. " + description + ".")) << last_spoken();
        for (int i = 0; i < 4; ++i) press(Key::right);
        audio.clear();
        // Waiting one beacon period for this leave lets the bell ring at least once at the new
        // aim.
        advance(static_cast<int>(beacon_tempo_ms(leave)));
        ASSERT_GE(audio.count("bell"), 1);
        EXPECT_DOUBLE_EQ(audio.of_kind("bell")[0].pan, aim_beacon_pan(leave, 20, level(id))) << id;
        destroy_host();
        records.remove("settings.json");
    }
}

// ------------------------------------------------------------------ records

TEST_F(DifficultyTest, RecordsAndHandicapCountTheGamesOfTheLevelAndAchievementsCountAtAny) {
    // The Difícil games have an average of (120 + 80) / 2 = 100 and a best of 120. The Fácil
    // games, averaging 250, must not count toward them.
    save("facil", 260);
    save("facil", 240);
    save("dificil", 120);
    save("dificil", 80);
    boot_at("dificil");
    press(Key::enter);  // the history opened the second alley
    // The speech log is cleared before the game starts, so spoken().at(0) is the game's
    // introduction.
    speech.clear();
    start_game();
    // Average 100 at this level: (220 - 100) x 0.9 = 108.
    EXPECT_TRUE(contains(spoken().at(0), " Dificultad: Difícil. Tu promedio con esta dificultad es de 100 puntos: "
                                         "juegas con un hándicap de 108 puntos. Ya jugaste 2 partidas en esta bolera "
                                         "con esta dificultad. Tu mejor resultado es 120 puntos. Pulsa H"))
        << spoken().at(0);
    EXPECT_EQ(host->lane_game().handicap(), 108);

    finish_dutch();
    const std::string end = speech.said.at(0).text;
    // The final total is 200 plus the 108 handicap, which makes 308. It beats the 120 best at
    // Difícil, though not the Fácil games.
    EXPECT_TRUE(contains(end, "Puntaje total: 200. Con hándicap: 308 puntos. ¡Es tu mejor resultado en esta bolera "
                              "con esta dificultad hasta ahora!"))
        << end;
    const auto history = load_history(records);
    // Five entries: the four saved above and the game just played.
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history.back().difficulty, "dificil");
    EXPECT_EQ(history.back().handicap, 108);
    EXPECT_TRUE(contains(read_file("history.json"), "\"difficulty\": \"dificil\""));
    // Gran promedio counts at this level too; no suggestion away from the first level.
    EXPECT_TRUE(host->settings().unlocked_achievements.count("gran_promedio"));
    // The next-level suggestion is only made at the first level, so it must not be said at
    // Difícil.
    EXPECT_TRUE(std::none_of(speech.said.begin(), speech.said.end(),
                             [](const Utterance& u) { return contains(u.text, "¿Muy fácil?"); }));

    // Back at the first level the facil games count, and the dificil 200 does not.
    destroy_host();
    // The level is written while no host runs. boot_to_menu then reads it from the file instead of
    // from a file rewritten by boot_at.
    save_difficulty("facil", records);
    boot_to_menu();
    press(Key::enter);
    speech.clear();
    start_game();
    // The Fácil average is (260 + 240) / 2 = 250. The handicap is 0 because 220 - 250 is negative,
    // and the Difícil 200 is left out of the average.
    EXPECT_TRUE(contains(spoken().at(0), " Tu promedio con esta dificultad es de 250 puntos: juegas con un hándicap "
                                         "de 0 puntos. Ya jugaste 2 partidas en esta bolera con esta dificultad. Tu "
                                         "mejor resultado es 260 puntos."))
        << spoken().at(0);
}

TEST_F(DifficultyTest, TheLeagueTakesItsHandicapAndBestSeriesFromTheLevel) {
    // Three Fácil league games of 250 make a 750 series. The single Normal 150 sets both the
    // Normal average and its handicap.
    for (int i = 0; i < 3; ++i) save("facil", 250, "liga-20240401T100000", i);
    save("normal", 150);
    boot_at("normal");
    // Down and Enter pick the second menu entry, which starts a league series, as the ASSERT below
    // confirms.
    press(Key::down);
    press(Key::enter);
    speech.clear();
    press(Key::enter);
    ASSERT_TRUE(host->lane_game().league_active());
    // (220 - 150) x 0.9 = 63.
    EXPECT_TRUE(contains(spoken().at(0), " Dificultad: Normal. Tu promedio con esta dificultad es de 150 puntos: "
                                         "juegas toda la serie con un hándicap de 63 puntos."))
        << spoken().at(0);
    for (int game = 0; game < 3; ++game) {
        EXPECT_EQ(host->lane_game().handicap(), 63);
        finish_dutch();
        // N starts the next game of the series after each of the first two.
        if (game < 2) press(Key::n);
    }
    // 600 is below the facil series of 750, but the best at this level.
    const auto texts = spoken();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return contains(text, " Serie de liga completa: 600 puntos en total, promedio 200. ¡Es tu mejor serie de "
                              "liga con esta dificultad hasta ahora!");
    }));
    const auto history = load_history(records);
    ASSERT_EQ(history.size(), 7u);
    // The saved history comes first (indexes 0 to 3), so the series sits at indexes 4 to 6.
    for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(history[i].difficulty, "normal");
}

TEST_F(DifficultyTest, TheHistoryReadoutNamesTheLevelOnceThereAreGamesOfAnother) {
    // The Fácil league series is 250 + 240 + 230 = 720, an average of 240. The single Difícil game
    // is 140.
    save("facil", 250, "liga-20240401T100000", 0);
    save("facil", 240, "liga-20240401T100000", 1);
    save("facil", 230, "liga-20240401T100000", 2);
    save("dificil", 140);
    boot_at("dificil");
    select_entry(HISTORY_ENTRY);
    press(Key::enter);
    // The game count covers every level, but the best result is at the current level only. The
    // recent games name their level because games of more than one level exist.
    EXPECT_EQ(last_spoken(),
              "Jugaste 4 partidas en total. Mejor resultado en dificultad Difícil: 140 puntos en Bolera El Trueno. "
              "Boleras desbloqueadas: Bolera El Trueno, " + BOWLING_ALLEYS[1].name + ". Termina una partida en " +
                  BOWLING_ALLEYS[1].name + " para desbloquear " + BOWLING_ALLEYS[2].name +
                  ". Últimas partidas, de la más reciente a la más antigua: Bolera El "
              "Trueno: 140 puntos en Difícil. Bolera El Trueno: 230 puntos en Fácil. Bolera El Trueno: 240 puntos "
              "en Fácil. Bolera El Trueno: 250 puntos en Fácil.");
    // At the first level the facil series is the best, named by its level.
    select_entry(DIFFICULTY_ENTRY);
    // The entry cycle wraps from Difícil back to Fácil.
    press(Key::enter);  // dificil -> facil
    select_entry(HISTORY_ENTRY);
    press(Key::enter);
    EXPECT_TRUE(contains(last_spoken(), "Mejor resultado en dificultad Fácil: 250 puntos en Bolera El Trueno. Tu "
                                        "mejor serie de liga en dificultad Fácil fue de 720 puntos, promedio 240."))
        << last_spoken();
    // At normal nothing has been played yet.
    select_entry(DIFFICULTY_ENTRY);
    // Fácil moves on to Normal, a level with no saved games.
    press(Key::enter);
    select_entry(HISTORY_ENTRY);
    press(Key::enter);
    EXPECT_TRUE(contains(last_spoken(), "Jugaste 4 partidas en total. Todavía no jugaste ninguna partida en "
                                        "dificultad Normal. Boleras desbloqueadas:"))
        << last_spoken();
}

// ------------------------------------------------------------------ suggestion

TEST_F(DifficultyTest, AHighGameAtTheFirstLevelSuggestsTheNextOnceAfterEverythingElse) {
    // The three cases are: a 199 at the first level, a 200 at Normal, and a 200 at the first
    // level. Only the last one suggests the next level.
    struct Case {
        std::optional<std::string> level;
        int last;  // 10: 200, 9: 199
        bool suggested;
    };
    for (const Case& c : {Case{std::nullopt, 9, false}, Case{"normal", 10, false}, Case{std::nullopt, 10, true}}) {
        boot_at(c.level);
        start_game();
        finish_dutch(c.last);
        // The suggestion must be the very last utterance, after the game end and any awards.
        const bool said = speech.said.back().text == SUGGESTION;
        EXPECT_EQ(said, c.suggested) << c.last;
        if (said) {
            // Queued after the end of the game and its awards.
            EXPECT_FALSE(speech.said.back().interrupt);
            // rfind with position 0 checks a prefix: the first utterance must be the game end.
            EXPECT_EQ(speech.said.front().text.rfind("Partida terminada en ", 0), 0u);
        }
        // The flag is stored in the settings only when the suggestion was actually made.
        EXPECT_EQ(load_difficulty_suggested(records), c.suggested);
        destroy_host();
        records.remove("settings.json");
    }
    // Remembered across starts: the next 200 says nothing more.
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"difficulty_suggested\": true\n}");
    boot_to_menu();
    start_game();
    finish_dutch();
    EXPECT_TRUE(std::none_of(speech.said.begin(), speech.said.end(),
                             [](const Utterance& u) { return u.text == SUGGESTION; }));
}

TEST_F(DifficultyTest, NoSuggestionBetweenTheGamesOfALeagueSeriesButAtItsEnd) {
    boot_at(std::nullopt);
    press(Key::down);
    press(Key::enter);
    ASSERT_TRUE(host->lane_game().league_active());
    for (int game = 0; game < 3; ++game) {
        finish_dutch();
        // finish_dutch clears speech first, so this counts the suggestions made at the end of this
        // game alone. Only the third game, which ends the series, may make one.
        const int count = static_cast<int>(std::count_if(speech.said.begin(), speech.said.end(),
                                                         [](const Utterance& u) { return u.text == SUGGESTION; }));
        EXPECT_EQ(count, game == 2 ? 1 : 0) << game;
        if (game < 2) press(Key::n);
    }
}

// ------------------------------------------------------------------ practice

TEST_F(DifficultyTest, PracticeAimsAtTheTargetWithTheBellAtTheAimingLevels) {
    struct Case {
        std::string id;
        bool bell;
        // Whether a straight release at the centre, with aim 0, knocks down pin 7 when it stands
        // alone.
        int straight_knocked;  // pin 7 alone, aim 0, released at the centre
    };
    for (const Case& c : {Case{"facil", false, 1}, Case{"dificil", true, 0}}) {
        boot_at(c.id);
        // Three Down presses reach the practice entry of the menu.
        for (int i = 0; i < 3; ++i) press(Key::down);
        audio.clear();
        press(Key::enter);
        ASSERT_EQ(&host->current(), &host->practice());
        // Only Difícil speaks the aiming instruction and rings a first bell; the Fácil case
        // expects neither.
        EXPECT_EQ(contains(last_spoken(), " Dificultad: Difícil. Apunta al objetivo: la campana suena hacia el lado "
                                          "donde están sus pines."),
                  c.bell)
            << last_spoken();
        EXPECT_EQ(audio.count("bell"), c.bell ? 1 : 0) << c.id;
        // T picks the target; the ASSERT checks that it is pin 7 alone.
        press(Key::t);  // solo el pin 7
        ASSERT_EQ(host->practice().target().id, "pin_7");
        if (c.bell) {
            audio.clear();
            advance(static_cast<int>(beacon_tempo_ms({7})));
            ASSERT_EQ(audio.count("bell"), 1);
            // Pin 7 stands 39 degrees to the left of a straight aim.
            EXPECT_DOUBLE_EQ(audio.of_kind("bell")[0].pan, aim_beacon_pan({7}, 0, level(c.id)));
            // A negative pan is to the left, the side where pin 7 stands.
            EXPECT_LT(audio.of_kind("bell")[0].pan, -0.5);
        }

        press(Key::space);
        audio.clear();
        advance(RECTA_FULL_POWER_MS);
        // The bell stays silent from the moment the power starts.
        EXPECT_EQ(audio.count("bell"), 0);  // silent while bowling
        press(Key::space);
        advance(RECTA_CENTRE_MS);
        // The zero is queued just before the release press, so the draw made at release adds no
        // noise.
        rng.push(0.0);  // no release noise
        press(Key::space);
        // Five seconds is long enough for the ball to reach the pins and be resolved.
        advance(5000);
        ASSERT_TRUE(advance_to_next_ball());
        // At Fácil the straight ball finds pin 7 by itself; at Difícil it misses, and the bell
        // starts again once the next ball is ready.
        if (c.straight_knocked == 1) {
            EXPECT_TRUE(contains(last_spoken(), "¡Convertiste el objetivo: solo el pin 7, a la izquierda!"))
                << last_spoken();
        } else {
            EXPECT_TRUE(contains(last_spoken(), "Derribaste 0 de 1 pin del objetivo. " +
                                                    capitalize_text(describe_leave({7})) + "."))
                << last_spoken();
            EXPECT_GE(audio.count("bell"), 1);  // ringing again once ready

            // Aimed at it, the same release converts it.
            for (int i = 0; i < 8; ++i) press(Key::left);
            press(Key::space);
            advance(RECTA_FULL_POWER_MS);
            press(Key::space);
            advance(RECTA_CENTRE_MS);
            rng.push(0.0);
            press(Key::space);
            advance(5000);
            EXPECT_TRUE(contains(last_spoken(), "¡Convertiste el objetivo: solo el pin 7, a la izquierda!"))
                << last_spoken();
        }
        destroy_host();
        // The settings file is removed so the next case boots from its own file.
        records.remove("settings.json");
    }
}
