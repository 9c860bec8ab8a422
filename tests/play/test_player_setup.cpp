// Front end: a game of several players taking turns at one lane, from the
// menu entry and the typed names to the ranking and the records.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "play/player_setup.h"
#include "records/history.h"
#include "support/host_fixture.h"

namespace {

int count_starting(const std::vector<std::string>& texts, const std::string& piece) {
    return static_cast<int>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return starts_with(t, piece); }));
}

}  // namespace

class PlayersTest : public HostFixture {
protected:
    // From the menu to the count of players.
    void open_setup() {
        boot_to_menu();
        select_in_menu("players");
        EXPECT_EQ(last_spoken(), "Partida entre amigos: de 2 a 4 jugadores por turnos en la misma pista");
        press(Key::enter);
        ASSERT_EQ(host->phase(), Phase::player_setup);
    }

    // Sets up the players by keys, each name typed over its preset, and
    // starts the game (only the first alley is open).
    void start_game_of(const std::vector<std::string>& names) {
        open_setup();
        for (std::size_t n = 2; n < names.size(); ++n) press(Key::up);
        press(Key::enter);
        for (const auto& name : names) {
            type_text(name);
            press(Key::enter);
        }
        ASSERT_EQ(host->phase(), Phase::idle);
        ASSERT_EQ(host->lane_game().player_count(), names.size());
    }

    // The next ball of the player whose turn it is knocks down `pins` of the
    // standing pins and goes through the shot flow up to the next ball or
    // the end of the game.
    void bowl(std::size_t player, int pins) {
        LaneGame& game = host->lane_game();
        ASSERT_EQ(host->phase(), Phase::idle);
        ASSERT_EQ(game.turn(), player);
        GameState& state = game.state();
        PinSet knocked;
        for (int pin : state.standing_pins) {
            if (static_cast<int>(knocked.size()) == pins) break;
            knocked.insert(pin);
        }
        game.lane_throw().set_phase(Phase::resolving);
        RollInfo result = state._apply_roll(knocked, false, false);
        result.tier = "good";
        result.style = state.style;
        result.weight = state.weight;
        game.finish_shot_announcement(result);
        ASSERT_TRUE(advance_to_next_ball());
    }

    // Whole frames 1 to 9 for every player in turn: each frame's pins as
    // given (one entry per ball).
    void bowl_nine_frames(const std::vector<std::vector<int>>& frame_of_player) {
        for (int f = 1; f <= 9; ++f)
            for (std::size_t p = 0; p < frame_of_player.size(); ++p)
                for (int pins : frame_of_player[p]) bowl(p, pins);
    }

    std::string end_message() const {
        const auto texts = spoken();
        auto it = std::find_if(texts.begin(), texts.end(),
                               [](const std::string& t) { return starts_with(t, "Partida terminada en "); });
        return it == texts.end() ? std::string() : *it;
    }
};

TEST_F(PlayersTest, CountAndNamesAreChosenBySpeechAndTypedText) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"nickname\": \"Ana\"\n}");
    open_setup();
    EXPECT_TRUE(audio.music);  // the setup is part of the menu's flow
    EXPECT_TRUE(last_spoken().ends_with(" 2 jugadores.")) << last_spoken();
    press(Key::down);
    EXPECT_EQ(last_spoken(), "4 jugadores.");
    press(Key::up);
    EXPECT_EQ(last_spoken(), "2 jugadores.");
    press(Key::up);
    EXPECT_EQ(last_spoken(), "3 jugadores.");
    press(Key::enter);
    // The first player's preset is the saved nickname.
    EXPECT_TRUE(starts_with(last_spoken(), "Nombre del jugador 1: Ana. ")) << last_spoken();
    EXPECT_TRUE(host->player_setup().takes_text());
    press(Key::enter);
    EXPECT_EQ(last_spoken(), "Listo, Ana. Nombre del jugador 2: Jugador 2.");

    // Every character is said back; letters that are game keys (H, I, C, P)
    // and the space bar are only text here.
    speech.clear();
    type_text("Chip I");
    EXPECT_EQ(spoken(), (std::vector<std::string>{"C", "h", "i", "p", "espacio", "I"}));
    EXPECT_EQ(host->phase(), Phase::player_setup);
    press(Key::backspace);
    EXPECT_EQ(last_spoken(), "Borrado: I.");
    press(Key::backspace);
    EXPECT_EQ(last_spoken(), "Borrado: espacio.");
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Chip");
    EXPECT_TRUE(contains(host->shown_list(), "1. Ana\n2. Chip_")) << host->shown_list();
    press(Key::enter);
    EXPECT_EQ(last_spoken(), "Listo, Chip. Nombre del jugador 3: Jugador 3.");

    // Backspace on the preset clears it whole; a name already taken is refused.
    press(Key::backspace);
    EXPECT_EQ(last_spoken(), "Borrado: Jugador 3. Vacío.");
    type_text("Chip");
    press(Key::enter);
    EXPECT_EQ(last_spoken(), "Ya hay un jugador con el nombre Chip. Escribe otro.");
    EXPECT_EQ(host->phase(), Phase::player_setup);
    type_text("í");
    EXPECT_EQ(last_spoken(), "í");
    speech.clear();
    press(Key::enter);

    // One alley open: the game starts at once, the music stops.
    ASSERT_EQ(host->phase(), Phase::idle);
    EXPECT_FALSE(audio.music);
    EXPECT_FALSE(host->player_setup().takes_text());
    const LaneGame& game = host->lane_game();
    ASSERT_EQ(game.player_count(), 3u);
    EXPECT_EQ(game.player_name(0), "Ana");
    EXPECT_EQ(game.player_name(1), "Chip");
    EXPECT_EQ(game.player_name(2), "Chipí");
    ASSERT_GE(spoken().size(), 2u);
    EXPECT_TRUE(starts_with(spoken()[0], "Comienza una partida de 3 jugadores en Bolera El Trueno, diez cuadros. "
                                         "Tiran en este orden: Ana, Chip y Chipí. "))
        << spoken()[0];
    EXPECT_TRUE(starts_with(spoken()[1], "Turno de Ana. Cuadro 1. Llevas 0. ")) << spoken()[1];
    // The players share the lane's condition, drawn once.
    EXPECT_EQ(host->lane_game().player_state(2).lane_condition, host->lane_game().player_state(0).lane_condition);
    EXPECT_EQ(host->label_text("lane"), "Bolera El Trueno \u2014 turno de Ana");
    EXPECT_EQ(host->shown_list(), "> Ana: 0\n  Chip: 0\n  Chipí: 0");
}

TEST_F(PlayersTest, PresetsWithoutNicknameAndEscapeBackToTheMenu) {
    open_setup();
    press(Key::enter);
    EXPECT_TRUE(starts_with(last_spoken(), "Nombre del jugador 1: Jugador 1. ")) << last_spoken();
    type_text("Bea");
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_FALSE(host->player_setup().takes_text());
    // Typed characters reach no one outside the setup.
    speech.clear();
    host->type(U'x');
    EXPECT_TRUE(spoken().empty());
    // A fresh start forgets the names given before.
    select_in_menu("players");
    press(Key::enter);
    press(Key::enter);
    press(Key::enter);
    press(Key::enter);
    ASSERT_EQ(host->phase(), Phase::idle);
    EXPECT_EQ(host->lane_game().player_name(0), "Jugador 1");
    EXPECT_EQ(host->lane_game().player_name(1), "Jugador 2");
}

TEST_F(PlayersTest, ThreePlayersBowledByKeysEndWithTheRankingAndOneHistoryEntry) {
    start_game_of({"Ana", "Luis", "Eva"});
    LaneGame& game = host->lane_game();
    // (player, frame) of every ball, and each player's pins as bowled.
    std::vector<std::pair<std::size_t, int>> turns;
    std::vector<std::vector<int>> pins_of(3);
    std::vector<std::string> all_said = spoken();
    int balls = 0;
    while (host->phase() != Phase::game_complete && balls < 70) {
        ASSERT_EQ(host->phase(), Phase::idle);
        const std::size_t player = game.turn();
        turns.emplace_back(player, game.state().frame_number);
        speech.clear();
        throw_by_keys();
        ++balls;
        pins_of[player].push_back(game.player_state(player).rolls.back());
        ASSERT_TRUE(advance_to_next_ball());
        const std::vector<std::string> said = spoken();
        all_said.insert(all_said.end(), said.begin(), said.end());
    }
    ASSERT_EQ(host->phase(), Phase::game_complete);

    // Whole frames in turn: Ana, Luis, Eva in frame 1, then frame 2, and so on.
    std::vector<std::pair<std::size_t, int>> visits;
    for (const auto& t : turns)
        if (visits.empty() || visits.back() != t) visits.push_back(t);
    std::vector<std::pair<std::size_t, int>> expected_visits;
    for (int f = 1; f <= 10; ++f)
        for (std::size_t p = 0; p < 3; ++p) expected_visits.emplace_back(p, f);
    EXPECT_EQ(visits, expected_visits);

    // Each turn opens with who is up, the frame and their running total.
    const std::vector<std::string> names{"Ana", "Luis", "Eva"};
    for (std::size_t p = 0; p < 3; ++p) {
        for (int f = 1; f <= 10; ++f) {
            EXPECT_EQ(count_starting(all_said, "Turno de " + names[p] + ". Cuadro " + std::to_string(f) + ". Llevas "),
                      1)
                << names[p] << " " << f;
        }
    }

    // The ranking from each player's own balls.
    std::vector<int> totals;
    for (std::size_t p = 0; p < 3; ++p) {
        totals.push_back(compute_score(pins_of[p]).total);
        EXPECT_EQ(game.player_state(p).score().total, totals[p]) << names[p];
        EXPECT_TRUE(game.player_state(p).game_over);
    }
    const std::string end = end_message();
    ASSERT_FALSE(end.empty());
    std::vector<std::size_t> by_total{0, 1, 2};
    std::stable_sort(by_total.begin(), by_total.end(), [&](auto a, auto b) { return totals[a] > totals[b]; });
    std::size_t at = 0;
    for (std::size_t p : by_total) {
        const std::size_t found = end.find(names[p] + ", con " + std::to_string(totals[p]) + " puntos", at);
        ASSERT_NE(found, std::string::npos) << names[p] << " in " << end;
        at = found;
    }
    if (totals[by_total[0]] > totals[by_total[1]]) {
        EXPECT_TRUE(contains(end, "¡Gana " + names[by_total[0]] + "! Primer puesto: ")) << end;
    }
    const auto texts = spoken();
    EXPECT_NE(std::find(texts.begin(), texts.end(), PLAYERS_GAME_END_KEYS), texts.end());

    // One entry, the first player's, with the count and their place.
    const auto history = nlohmann::ordered_json::parse(read_file("history.json"));
    ASSERT_EQ(history.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : history[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "alley_id", "total_score", "any_gutter", "bumpers", "handicap",
                                              "strikes", "splits_converted", "players", "place"}));
    EXPECT_EQ(history[0]["total_score"], totals[0]);
    EXPECT_EQ(history[0]["players"], 3);
    EXPECT_EQ(history[0]["place"], 1 + std::count_if(totals.begin(), totals.end(), [&](int t) { return t > totals[0]; }));
    EXPECT_EQ(history[0]["strikes"], count_strikes(game.player_state(0).frame_summaries));

    // Each player's frames on request, then any other key: the menu.
    press(Key::down);
    EXPECT_TRUE(starts_with(last_spoken(), "Ana: " + std::to_string(totals[0]) + " puntos. Cuadro 1: "))
        << last_spoken();
    EXPECT_TRUE(contains(last_spoken(), "Cuadro 10: "));
    press(Key::up);
    EXPECT_TRUE(starts_with(last_spoken(), "Eva: ")) << last_spoken();
    EXPECT_EQ(host->phase(), Phase::game_complete);
    press(Key::enter);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(load_history(records).size(), 1u);
}

TEST_F(PlayersTest, TenthFrameBonusBallsStayWithTheirPlayerAndTheStatusHasStandings) {
    start_game_of({"Ana", "Luis", "Eva"});
    // Frames 1-9: Ana 9-0, Luis 5-4, Eva 3-3.
    bowl_nine_frames({{9, 0}, {5, 4}, {3, 3}});
    EXPECT_EQ(host->lane_game().turn(), 0u);
    EXPECT_TRUE(starts_with(last_spoken(), "Turno de Ana. Cuadro 10. Llevas 81. ")) << last_spoken();

    // I: the usual state, then everyone's score and who leads.
    press(Key::i);
    EXPECT_TRUE(starts_with(last_spoken(), "Turno de Ana. Cuadro 10 de 10, tirada 1. Puntaje: 81. ")) << last_spoken();
    EXPECT_TRUE(last_spoken().ends_with(" Posiciones: Ana, 81 puntos; Luis, 81 puntos; Eva, 54 puntos. Van "
                                         "empatados en cabeza Ana y Luis."))
        << last_spoken();

    // Ana: strike, strike, 4. Luis: 6, spare, 7. Eva: 3, 3 and done.
    bowl(0, 10);
    EXPECT_EQ(last_spoken(), "Cuadro 10, tirada 2. Los diez pines en pie.");
    bowl(0, 10);
    bowl(0, 4);
    EXPECT_TRUE(starts_with(last_spoken(), "Turno de Luis. Cuadro 10. Llevas 81. ")) << last_spoken();
    bowl(1, 6);
    bowl(1, 4);
    EXPECT_EQ(host->lane_game().turn(), 1u);
    bowl(1, 7);
    EXPECT_TRUE(starts_with(last_spoken(), "Turno de Eva. Cuadro 10. Llevas 54. ")) << last_spoken();
    bowl(2, 3);
    EXPECT_EQ(host->phase(), Phase::idle);
    bowl(2, 3);
    ASSERT_EQ(host->phase(), Phase::game_complete);
    EXPECT_EQ(end_message(),
              "Partida terminada en Bolera El Trueno. ¡Gana Ana! Primer puesto: Ana, con 105 puntos. Segundo "
              "puesto: Luis, con 98 puntos. Tercer puesto: Eva, con 60 puntos. ¡Desbloqueaste la bolera Salón "
              "Media Noche! " +
                  BOWLING_ALLEYS[1].description);
    // After the achievements: what the keys do now.
    EXPECT_EQ(last_spoken(),
              "Flecha arriba y flecha abajo leen los cuadros de cada jugador, e I repite la clasificación. Pulsa "
              "cualquier otra tecla para volver al menú principal.");
    press(Key::up);
    EXPECT_EQ(last_spoken(),
              "Eva: 60 puntos. Cuadro 1: tres, tres; 6 puntos. Cuadro 2: tres, tres; 6 puntos. Cuadro 3: tres, tres; "
              "6 puntos. Cuadro 4: tres, tres; 6 puntos. Cuadro 5: tres, tres; 6 puntos. Cuadro 6: tres, tres; 6 "
              "puntos. Cuadro 7: tres, tres; 6 puntos. Cuadro 8: tres, tres; 6 puntos. Cuadro 9: tres, tres; 6 "
              "puntos. Cuadro 10: tres, tres; 6 puntos.");
    press(Key::up);
    EXPECT_TRUE(contains(last_spoken(), "Cuadro 10: seis, spare, siete; 17 puntos.")) << last_spoken();
    press(Key::i);
    EXPECT_TRUE(starts_with(last_spoken(), "¡Gana Ana! Primer puesto: ")) << last_spoken();
}

TEST_F(PlayersTest, TiesAreSaidAsTiesAndShareTheirPlace) {
    struct Case {
        std::vector<std::vector<int>> frames;  // frames 1-9 of each player
        std::vector<std::vector<int>> tenth;
        std::string ranking;
        int owner_place;
    };
    const std::vector<Case> cases = {
        {{{4, 4}, {4, 4}, {3, 3}},
         {{4, 4}, {4, 4}, {3, 3}},
         "¡Empate en el primer puesto entre Ana y Luis! Primer puesto, empatados: Ana y Luis, con 80 puntos cada "
         "uno. Tercer puesto: Eva, con 60 puntos.",
         1},
        {{{3, 3}, {5, 4}, {3, 3}},
         {{3, 3}, {5, 4}, {3, 3}},
         "¡Gana Luis! Primer puesto: Luis, con 90 puntos. Segundo puesto, empatados: Ana y Eva, con 60 puntos cada "
         "uno.",
         2},
        {{{0, 0}, {0, 0}, {0, 0}},
         {{0, 1}, {1, 0}, {0, 1}},
         "¡Empate en el primer puesto entre Ana, Luis y Eva! Primer puesto, empatados: Ana, Luis y Eva, con 1 punto "
         "cada uno.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ranking);
        destroy_host();
        speech.clear();
        records.remove("history.json");
        records.remove("progress.json");
        start_game_of({"Ana", "Luis", "Eva"});
        bowl_nine_frames(c.frames);
        for (std::size_t p = 0; p < 3; ++p)
            for (int pins : c.tenth[p]) bowl(p, pins);
        ASSERT_EQ(host->phase(), Phase::game_complete);
        EXPECT_TRUE(starts_with(end_message(), "Partida terminada en Bolera El Trueno. " + c.ranking + " "))
            << end_message();
        const auto history = load_history(records);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].place, c.owner_place);
        EXPECT_EQ(history[0].players, 3);
    }
}

TEST_F(PlayersTest, OnlyTheFirstPlayersFramesCountForAchievementsAndProgress) {
    start_game_of({"Ana", "Luis"});
    // Luis bowls a perfect game; Ana nine pins a frame, never a gutter.
    for (int f = 1; f <= 9; ++f) {
        bowl(0, 9);
        bowl(0, 0);
        speech.clear();
        bowl(1, 10);
        for (const auto& said : spoken()) EXPECT_FALSE(starts_with(said, "¡Logro desbloqueado! ")) << said;
    }
    bowl(0, 9);
    bowl(0, 0);
    bowl(1, 10);
    bowl(1, 10);
    speech.clear();
    bowl(1, 10);
    ASSERT_EQ(host->phase(), Phase::game_complete);
    EXPECT_EQ(host->lane_game().player_state(1).score().total, 300);
    std::vector<std::string> awards;
    for (const auto& said : spoken())
        if (starts_with(said, "¡Logro desbloqueado! ")) awards.push_back(said.substr(0, said.find(':')));
    // Ana's own game: 90 without a gutter.
    EXPECT_EQ(awards, (std::vector<std::string>{"¡Logro desbloqueado! Sin canales"}));
    EXPECT_EQ(host->settings().unlocked_achievements, (std::set<std::string>{"sin_canales"}));
    EXPECT_TRUE(contains(end_message(), "¡Gana Luis! Primer puesto: Luis, con 300 puntos. Segundo puesto: Ana, con "
                                        "90 puntos."))
        << end_message();

    const ProgressRecord progress = load_progress(records);
    EXPECT_EQ(progress.lifetime_strikes, 0);
    EXPECT_EQ(progress.completed_alley_ids, (std::set<std::string>{"trueno"}));
    const auto history = load_history(records);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].total_score, 90);
    EXPECT_EQ(history[0].strikes, 0);
    EXPECT_EQ(history[0].place, 2);
    EXPECT_EQ(history[0].players, 2);

    // The owner's strike does award.
    press(Key::enter);
    select_in_menu("players");
    press(Key::enter);
    press(Key::enter);
    press(Key::enter);
    press(Key::enter);  // two alleys open now: the selection
    ASSERT_EQ(host->phase(), Phase::alley_select);
    press(Key::enter);
    ASSERT_EQ(host->phase(), Phase::idle);
    speech.clear();
    bowl(0, 10);
    EXPECT_TRUE(host->settings().unlocked_achievements.count("primer_strike"));
}

TEST_F(PlayersTest, BallAndAimArePerPlayerAndKeptBetweenTurns) {
    start_game_of({"Ana", "Luis"});
    press(Key::c);  // Ana: efecto
    press(Key::p);  // Ana: pesada
    bowl(0, 3);
    bowl(0, 3);
    EXPECT_EQ(host->lane_game().turn(), 1u);
    EXPECT_EQ(host->label_text("style"), BALL_STYLES[0].name);
    EXPECT_EQ(host->label_text("weight"), BALL_WEIGHTS[1].name);
    press(Key::right);
    press(Key::right);
    EXPECT_EQ(host->lane_game().state().aim_offset, 10);
    // The beacon follows whoever is up: Luis's aim to the right pans it left.
    audio.clear();
    advance(1000);
    ASSERT_FALSE(audio.of_kind("bell").empty());
    EXPECT_LT(audio.of_kind("bell").back().pan, 0.0);
    bowl(1, 4);
    bowl(1, 4);
    // Ana's ball is as she left it.
    EXPECT_EQ(host->lane_game().turn(), 0u);
    EXPECT_EQ(host->label_text("style"), BALL_STYLES[1].name);
    EXPECT_EQ(host->label_text("weight"), BALL_WEIGHTS[2].name);
    EXPECT_EQ(host->lane_game().player_state(1).style->id, BALL_STYLES[0].id);
}

TEST(TextEntryTest, LimitTrimAndFallBackToThePreset) {
    TextEntry entry(4);
    entry.reset("Jugador 1");
    EXPECT_EQ(entry.readout(), "Jugador 1");
    EXPECT_EQ(entry.type(U'\r'), "");  // control characters are not text
    EXPECT_TRUE(entry.untouched());
    for (char32_t c : std::u32string(U" ñu ")) entry.type(c);
    EXPECT_EQ(entry.type(U'x'), "Máximo de 4 caracteres.");
    EXPECT_EQ(entry.text(), " ñu ");
    EXPECT_EQ(entry.result(), "ñu");
    EXPECT_EQ(entry.erase(), "Borrado: espacio.");
    EXPECT_EQ(entry.erase(), "Borrado: u.");
    EXPECT_EQ(entry.erase(), "Borrado: ñ.");
    EXPECT_EQ(entry.erase(), "Borrado: espacio. Vacío.");
    EXPECT_EQ(entry.erase(), "Vacío.");
    EXPECT_EQ(entry.readout(), "Vacío.");
    // Nothing but blanks: the preset stands.
    entry.type(U' ');
    EXPECT_EQ(entry.result(), "Jugador 1");
}
