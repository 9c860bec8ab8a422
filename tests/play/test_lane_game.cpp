// Front end: shot resolution, a whole game by key presses, game end, league
// series and alley selection.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/history.h"
#include "support/host_fixture.h"
#include "support/game_rolls.h"

namespace {

// Counts the texts that contain `piece` anywhere, not only at the start; for example {"¡Doble!",
// "Cuadro 2"} with "Doble" gives 1. The tests use it to require that each frame header is said
// exactly once and that a word never appears.
int count_containing(const std::vector<std::string>& texts, const std::string& piece) {
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return contains(t, piece); }));
}

// Keeps, in the order they were said, only the utterances that start with the achievement prefix.
// The tests can then compare award order or check that no award was spoken, whatever else was said
// in between.
std::vector<std::string> achievement_texts(const RecordingSpeech& speech) {
    std::vector<std::string> out;
    for (const auto& u : speech.said)
        if (starts_with(u.text, "¡Logro desbloqueado! ")) out.push_back(u.text);
    return out;
}

}  // namespace

// Drives `finish_shot_announcement` directly with hand-built `RollInfo` values, so each
// announcement branch can be checked without throwing a ball.
class ShotTest : public HostFixture {
protected:
    // Forces the throw into the resolving phase so that an announcement can be finished at once.
    // The charge power is fixed so every case reads the same speed, and output is cleared so the
    // game's introduction does not shift the `speech.said` indices the tests read.
    void start_single_game() {
        HostFixture::start_single_game();
        host->lane_game().lane_throw().set_phase(Phase::resolving);
        host->lane_game().lane_throw().set_charge_power(1.0);  // recta/media: 26.5 km/h, spoken 26
        clear_output();
    }
    // A first-frame roll from a full rack (10 standing) with tier "good", the first ball style and
    // the second weight. Each case overrides only the fields it tests, such as the label, the pins
    // left or the split and chop flags.
    RollInfo base(const std::string& label, int pins) {
        RollInfo r;
        r.frame_number = 1;
        r.roll_label = label;
        r.pins_count = pins;
        r.pins_before = 10;
        r.tier = "good";
        r.style = &BALL_STYLES[0];
        r.weight = &BALL_WEIGHTS[1];
        return r;
    }
};

TEST_F(ShotTest, StrikeWithPavoAndBrooklynInOrderAndAwardsAfterIt) {
    start_single_game();
    RollInfo r = base("strike", 10);
    r.frame_done = true;
    r.strikes_streak = 3;
    r.brooklyn = true;
    // With `frame_done` set, the announcement moves the phase to frame_complete, which is checked
    // further down.
    host->lane_game().finish_shot_announcement(r);
    ASSERT_GE(speech.said.size(), 3u);
    const std::string& text = speech.said[0].text;
    // The game's own words: they cut nothing.
    EXPECT_FALSE(speech.said[0].interrupt);
    // The text before " A 26" must be one whole line from STRIKE_LINES, so the speed sentence
    // follows the chosen strike line with nothing in between.
    EXPECT_TRUE(std::find(STRIKE_LINES.begin(), STRIKE_LINES.end(),
                          text.substr(0, text.find(" A 26"))) != STRIKE_LINES.end())
        << text;
    EXPECT_TRUE(contains(text, " A 26 kilómetros por hora. ¡Pavo! ¡Y fue por Brooklyn, cruzó al lado opuesto de "
                               "donde apuntaste!"))
        << text;
    EXPECT_EQ(speech.said[1].text,
              "¡Logro desbloqueado! Primer Strike: Derribar los diez pines de una tirada por primera vez.");
    EXPECT_FALSE(speech.said[1].interrupt);
    EXPECT_EQ(speech.said[2].text, "¡Logro desbloqueado! ¡Pavo!: Encadenar tres strikes seguidos.");
    EXPECT_FALSE(speech.said[2].interrupt);
    // A streak of three is announced only as the three-strike word; the two-strike word must not
    // be said as well.
    EXPECT_EQ(count_containing(spoken(), "Doble"), 0);
    EXPECT_EQ(host->phase(), Phase::frame_complete);
    // The stored ids are not in announcement order: "pavo" is written before "primer_strike",
    // though Primer Strike was announced first.
    EXPECT_EQ(read_file("achievements.json"), "[\n  \"pavo\",\n  \"primer_strike\"\n]");

    // Ball return at 150 ms, cheer at 500 ms, next ball once the result and
    // the achievements have been heard (never before 1400 ms).
    advance(149);
    // One millisecond before 150 ms there is no ball return yet, so the next step checks the exact
    // boundary.
    EXPECT_EQ(audio.one_shots("ball_return").size(), 0u);
    advance(1);
    ASSERT_EQ(audio.one_shots("ball_return").size(), 1u);
    EXPECT_DOUBLE_EQ(audio.one_shots("ball_return")[0].gain, 0.7);
    advance(350);
    ASSERT_EQ(audio.one_shots("crowd_cheer").size(), 1u);
    EXPECT_DOUBLE_EQ(audio.one_shots("crowd_cheer")[0].gain, 0.6);
    // By now 149 + 1 + 350 + 900 = 1400 ms have passed, and the game still waits in frame_complete
    // for the speech to finish.
    advance(900);
    EXPECT_EQ(host->phase(), Phase::frame_complete);
    // Snapshot of everything said before the next ball, to compare with what was actually heard in
    // full.
    const std::vector<std::string> result_and_awards = spoken();
    ASSERT_TRUE(advance_to_next_ball());
    // Everything said was heard to the end and nothing was cut, so the next ball waited for the
    // awards.
    EXPECT_EQ(speech.heard(), result_and_awards);
    EXPECT_TRUE(speech.cut().empty());
    ASSERT_EQ(speech.said.size(), 4u);
    EXPECT_TRUE(starts_with(speech.said[3].text, "Cuadro ")) << speech.said[3].text;
    // The frame prompt for the next ball starts no earlier than the moment the last award
    // finished.
    EXPECT_GE(speech.said[3].started_at, speech.said[2].ended_at);

    // The same achievements are never announced twice.
    host->lane_game().lane_throw().set_phase(Phase::resolving);
    speech.clear();
    host->lane_game().finish_shot_announcement(r);
    EXPECT_TRUE(achievement_texts(speech).empty());
}

// Table of rolls whose first utterance is checked either exactly or as one pool line followed by a
// fixed tail.
TEST_F(ShotTest, AnnouncementPiecesByCase) {
    struct Case {
        std::string name;
        RollInfo roll;
        std::vector<std::string> pool;  // first piece is one of these (empty: exact text)
        std::string rest;
    };
    start_single_game();
    std::vector<Case> cases;
    {
        RollInfo r = base("spare", 2);
        r.pins_before = 2;
        r.frame_done = true;
        r.split_converted = true;
        r.split_name = "los bedposts, el clásico siete-diez";
        std::vector<std::string> lines;
        // Fills the "{pins}" placeholder of every spare line with "2 pines"; the 6 is the length
        // of "{pins}". The result is the exact first sentence the game can pick.
        for (const auto& l : SPARE_LINES)
            lines.push_back(l.substr(0, l.find("{pins}")) + "2 pines" + l.substr(l.find("{pins}") + 6));
        cases.push_back({"split spare", r, lines,
                         " ¡Y era un split, los bedposts, el clásico siete-diez! A 26 kilómetros por hora."});
    }
    {
        RollInfo r = base("spare", 1);
        r.pins_before = 1;
        r.frame_done = true;
        std::vector<std::string> lines;
        for (const auto& l : SPARE_LINES)
            lines.push_back(l.substr(0, l.find("{pins}")) + "1 pin" + l.substr(l.find("{pins}") + 6));
        cases.push_back({"one-pin spare", r, lines, " A 26 kilómetros por hora."});
    }
    {
        // Nine down with only pin 7 left is a tap. The text is exact, and it ends with the
        // capitalized description of the standing pins.
        RollInfo r = base("open", 9);
        r.standing_after = {7};
        cases.push_back({"tap", r, {},
                         "9 pines derribados, un tap durísimo: tiro casi perfecto que deja un solo pin en pie. A 26 "
                         "kilómetros por hora. " + capitalize_text(describe_standing_pins({7})) + "."});
    }
    {
        // Of two standing pins only one falls: a chop with bad tier, which closes the frame.
        RollInfo r = base("open", 1);
        r.pins_before = 2;
        r.chop = true;
        r.tier = "bad";
        r.frame_done = true;
        cases.push_back({"chop", r, {},
                         "1 pin derribado, un chop: tumbaste el de adelante y dejaste el de atrás en pie. A 26 "
                         "kilómetros por hora."});
    }
    {
        // Zero pins without the gutter flag draws from WEAK_LINES; the gutter case below draws
        // from GUTTER_LINES.
        RollInfo r = base("open", 0);
        r.weak = true;
        r.standing_after = FULL_RACK;
        cases.push_back({"weak", r, WEAK_LINES, " A 26 kilómetros por hora."});
    }
    {
        RollInfo r = base("gutter", 0);
        r.gutter = true;
        r.standing_after = FULL_RACK;
        cases.push_back({"gutter", r, GUTTER_LINES, " A 26 kilómetros por hora."});
    }
    // Each case starts from cleared speech and the resolving phase, so only its own announcement
    // sits in `speech.said`.
    for (const Case& c : cases) {
        speech.clear();
        host->lane_game().lane_throw().set_phase(Phase::resolving);
        host->lane_game().finish_shot_announcement(c.roll);
        ASSERT_FALSE(speech.said.empty()) << c.name;
        const std::string text = speech.said[0].text;
        if (c.pool.empty()) {
            EXPECT_EQ(text, c.rest) << c.name;
        } else {
            bool matched = false;
            // Matches when any pool line followed by the fixed tail equals the whole text.
            for (const auto& line : c.pool) matched = matched || text == line + c.rest;
            EXPECT_TRUE(matched) << c.name << ": " << text;
        }
        // Lets the timed steps of this case run out before the next case clears the speech and
        // sets the phase again.
        advance(3000);
    }
}

// A spare from a full rack flagged as remontada earns two awards, Primer Spare first and then
// Remontada.
TEST_F(ShotTest, RemontadaSpareAwardsBothSpareAchievements) {
    start_single_game();
    RollInfo r = base("spare", 10);
    r.pins_before = 10;
    r.frame_done = true;
    r.remontada = true;
    host->lane_game().finish_shot_announcement(r);
    const auto awards = achievement_texts(speech);
    ASSERT_EQ(awards.size(), 2u);
    EXPECT_TRUE(starts_with(awards[0], "¡Logro desbloqueado! Primer Spare:"));
    EXPECT_TRUE(starts_with(awards[1], "¡Logro desbloqueado! Remontada:"));
}

// Leaving during a roll must stop the roll sound and cancel every timed step of that ball.
TEST_F(ShotTest, LeavingTheGameDropsThePendingStepsOfTheBall) {
    boot_to_menu();
    press(Key::enter);
    throw_by_keys();
    ASSERT_EQ(host->phase(), Phase::resolving);
    ASSERT_EQ(audio.count("roll"), 1);
    // Returning to the menu stops the roll sound exactly once.
    host->show_menu(true);  // as a lost hall connection does
    EXPECT_EQ(audio.count("stop_roll"), 1);
    clear_output();
    // 8000 ms is long enough for the ball's steps to have fired. None may speak, and no game is
    // written to history.
    advance(8000);
    EXPECT_TRUE(spoken().empty());
    // Only the music comes back up once the menu's introduction is said.
    EXPECT_EQ(audio.count("duck_music"), static_cast<int>(audio.calls.size()));
    EXPECT_FALSE(audio.ducked);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_FALSE(has_record("history.json"));
}

TEST_F(ShotTest, StatusSaysTheBallRollsUntilItLandsThenTheNewCount) {
    boot_to_menu();
    press(Key::enter);
    throw_by_keys();
    ASSERT_EQ(host->phase(), Phase::resolving);
    // One millisecond before the ball reaches the pins, the status key reports the ball as still
    // rolling.
    const int travel = host->lane_game().lane_throw().roll_travel_ms();
    advance(travel - 1);
    press(Key::i);
    EXPECT_EQ(last_spoken(), "La bola va rodando hacia los pines.");
    advance(1);  // the ball reaches the pins
    press(Key::i);
    EXPECT_TRUE(starts_with(last_spoken(), "Cuadro ")) << last_spoken();
    EXPECT_FALSE(contains(last_spoken(), "rodando"));
}

TEST_F(ShotTest, StatusNamesTheBonusesStillToCome) {
    start_single_game();
    host->lane_game().lane_throw().set_phase(Phase::idle);
    GameState& state = host->lane_game().state();
    // A strike in frame 1 leaves the running score at 0, with one frame's bonus still pending.
    roll(state, 10);
    press(Key::i);
    EXPECT_TRUE(contains(last_spoken(), "Cuadro 2 de 10, tirada 1. Puntaje hasta ahora: 0. Falta sumar el bono de "
                                        "1 cuadro."))
        << last_spoken();
    roll(state, 10);
    press(Key::i);
    EXPECT_TRUE(contains(last_spoken(), "Puntaje hasta ahora: 0. Falta sumar los bonos de 2 cuadros."))
        << last_spoken();
    roll(state, 3);
    // Strike 1: 10 + 10 + 3 = 23. Strike 2: 10 + 3 + 4 = 17. Frame 3: 7. That gives 23 + 17 + 7 =
    // 47 with no bonus left, so the word "bono" must be absent.
    roll(state, 4);  // the first strike is scored (23), the second too (17)
    press(Key::i);
    EXPECT_TRUE(contains(last_spoken(), "Cuadro 4 de 10, tirada 1. Puntaje: 47. ")) << last_spoken();
    EXPECT_FALSE(contains(last_spoken(), "bono"));
}

// ------------------------------------------------------------ a whole game

class WholeGameTest : public HostFixture {};

TEST_F(WholeGameTest, SingleGameByKeysFromMenuToMenu) {
    boot_to_menu();
    speech.clear();
    press(Key::enter);
    // Enter gives at least two lines: the introduction, then the first frame prompt.
    ASSERT_GE(spoken().size(), 2u);
    const std::string intro = spoken()[0];
    EXPECT_TRUE(starts_with(intro, "Comienza una partida nueva en Bolera El Trueno, diez cuadros. " +
                                       capitalize_text(describe_lane(host->lane_game().state().lane_condition)) + ". "))
        << intro;
    // A first-time player has no average, so no handicap and no earlier games on this alley are
    // mentioned.
    EXPECT_TRUE(contains(intro, " Todavía no tienes un promedio registrado, así que arrancas sin hándicap. Todavía "
                                "no jugaste ninguna partida en esta bolera. Pulsa H en cualquier momento para "
                                "escuchar los controles, y Escape para volver al menú principal."));
    EXPECT_TRUE(starts_with(spoken()[1], "Cuadro 1 de 10. "));
    // During play the music is off and the ambience is on.
    EXPECT_FALSE(audio.music);
    EXPECT_TRUE(audio.ambience);
    EXPECT_EQ(host->label_text("frame"), "1 de 10");
    EXPECT_EQ(host->label_text("lane"), "Bolera El Trueno");

    int balls = 0;
    std::vector<Utterance> all_said = speech.said;
    // The 30-ball cap only stops a runaway loop, since a complete game never needs more than 21
    // balls.
    while (host->phase() != Phase::game_complete && balls < 30) {
        ASSERT_EQ(host->phase(), Phase::idle);
        // Three taps spaced 800 ms and 375 ms apart make one throw. The same timing every ball
        // gives the same power, so every announcement reads the same speed.
        press(Key::space);
        advance(800);
        press(Key::space);
        advance(375);
        press(Key::space);
        ++balls;
        // The state applies the ball at once; its announcement follows.
        const GameState& st = host->lane_game().state();
        const int pins = st.rolls.back();
        // An empty current-frame list means the ball closed its frame, so its label is read from
        // the last frame summary.
        const std::string label = st.current_frame_labels.empty() ? st.frame_summaries.back().labels.back()
                                                                  : st.current_frame_labels.back();
        speech.clear();
        ASSERT_TRUE(advance_to_next_ball());
        ASSERT_FALSE(speech.said.empty());
        const std::string said = speech.said[0].text;
        // Fills "{pins}" with `pins_text(pins)` and accepts any pool line that the spoken text
        // starts with.
        auto from_pool = [&](const std::vector<std::string>& pool) {
            return std::any_of(pool.begin(), pool.end(), [&](std::string line) {
                auto at = line.find("{pins}");
                if (at != std::string::npos) line.replace(at, 6, pins_text(pins));
                return starts_with(said, line);
            });
        };
        if (label == "strike") EXPECT_TRUE(from_pool(STRIKE_LINES)) << said;
        else if (label == "spare") EXPECT_TRUE(from_pool(SPARE_LINES)) << said;
        else if (label == "gutter") EXPECT_TRUE(from_pool(GUTTER_LINES)) << said;
        else EXPECT_TRUE(starts_with(said, std::to_string(pins) + (pins == 1 ? " pin derribado" : " pines derribados")))
            << said;
        EXPECT_TRUE(contains(said, " A 20 kilómetros por hora.")) << said;  // power 0.5: 14 + 20 x 0.3125 = 20.25
        // Speech is cleared before each ball, so each ball's lines are gathered here.
        all_said.insert(all_said.end(), speech.said.begin(), speech.said.end());
    }
    // Restores the full game's speech so the checks below see every line in order.
    speech.said = all_said;
    ASSERT_EQ(host->phase(), Phase::game_complete);
    EXPECT_EQ(audio.count("roll"), balls);
    for (const auto& r : audio.of_kind("roll")) {
        EXPECT_DOUBLE_EQ(r.gain, 0.8);
        EXPECT_DOUBLE_EQ(r.rate, 1.0);
    }
    const auto texts = spoken();
    for (int f = 1; f <= 10; ++f) EXPECT_EQ(count_containing(texts, "Cuadro " + std::to_string(f) + " de 10. "), 1) << f;
    // The lane-wear remark is said once, and in the same utterance as the frame 6 header.
    EXPECT_EQ(count_containing(texts, "La pista ya se desgastó"), 1);
    EXPECT_TRUE(contains(texts[static_cast<std::size_t>(
                             std::find_if(texts.begin(), texts.end(),
                                          [](const std::string& t) { return contains(t, "La pista ya se desgastó"); }) -
                             texts.begin())],
                         "Cuadro 6 de 10. "));
    // One speed sentence per ball thrown.
    EXPECT_EQ(count_containing(texts, " kilómetros por hora."), balls);

    const int total = host->lane_game().state().score().total;
    auto end = std::find_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return starts_with(t, "Partida terminada en "); });
    ASSERT_NE(end, texts.end());
    // The first finished game here is the best score on this alley and unlocks the second alley,
    // whose description follows.
    EXPECT_EQ(*end, "Partida terminada en Bolera El Trueno. Puntaje total: " + std::to_string(total) +
                        ". ¡Es tu mejor resultado en esta bolera hasta ahora! ¡Desbloqueaste la bolera Salón Media "
                        "Noche! " + BOWLING_ALLEYS[1].description);
    // The end-of-game achievements follow the headline, then the frames and
    // what a key does next, and the suggestion of the next level after a game
    // of 200 or more.
    auto details = std::find_if(end, texts.end(), [](const std::string& t) { return starts_with(t, "Cuadro 1: "); });
    ASSERT_NE(details, texts.end());
    EXPECT_TRUE(std::all_of(std::next(end), details,
                            [](const std::string& t) { return starts_with(t, "¡Logro desbloqueado! "); }));
    EXPECT_TRUE(contains(*details, "Cuadro 10: "));
    EXPECT_TRUE(details->ends_with(" puntos. Pulsa cualquier tecla para volver al menú principal.")) << *details;
    const std::string suggestion = "¿Muy fácil? Prueba la dificultad Normal desde el menú.";
    // The next-level suggestion is the very last line exactly when the total is at least 200.
    EXPECT_EQ(speech.said.back().text == suggestion, total >= 200) << total;
    // Only what answers the player's keys interrupts: the introduction (Enter)
    // and the timing prompt (the second tap).
    for (const auto& u : speech.said) {
        const bool answer = starts_with(u.text, "Comienza una partida nueva") || u.text == "Sincroniza el lanzamiento.";
        EXPECT_EQ(u.interrupt, answer) << u.text;
    }
    auto first_frame = std::find_if(speech.said.begin(), speech.said.end(),
                                    [](const auto& u) { return starts_with(u.text, "Cuadro 1 de 10. "); });
    // The introduction is said just before the first frame prompt.
    ASSERT_NE(first_frame, speech.said.begin());
    EXPECT_TRUE(starts_with(std::prev(first_frame)->text, "Comienza una partida nueva en Bolera El Trueno"));

    // `ordered_json` keeps the file's key order, so the stored field order can be checked.
    const auto history = nlohmann::ordered_json::parse(read_file("history.json"));
    ASSERT_EQ(history.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : history[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "alley_id", "total_score", "any_gutter", "bumpers", "handicap",
                                              "strikes", "splits_converted"}));
    EXPECT_EQ(history[0]["date"], "2024-05-01T18:30:05");
    EXPECT_EQ(history[0]["alley_id"], "trueno");
    EXPECT_EQ(history[0]["total_score"], total);
    EXPECT_EQ(history[0]["any_gutter"], host->lane_game().state().any_gutter);
    EXPECT_EQ(history[0]["bumpers"], false);
    EXPECT_EQ(history[0]["handicap"], 0);
    // The strike count stored is the one counted from the frame summaries.
    EXPECT_EQ(history[0]["strikes"], count_strikes(host->lane_game().state().frame_summaries));
    EXPECT_EQ(history[0]["splits_converted"], host->lane_game().state().splits_converted);

    // F1 and H say what comes next and keep the phase; any other key opens
    // the menu without introduction.
    press(Key::f1);
    EXPECT_EQ(host->phase(), Phase::game_complete);
    EXPECT_EQ(last_spoken(), "Partida terminada. Pulsa cualquier tecla para volver al menú principal.");
    press(Key::h);
    EXPECT_EQ(host->phase(), Phase::game_complete);
    press(Key::other);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(), "Jugar una partida nueva");

    // The second alley is now offered.
    press(Key::enter);
    EXPECT_EQ(host->phase(), Phase::alley_select);
    EXPECT_EQ(host->alley_select().options().size(), 2u);
}

TEST_F(WholeGameTest, EndOfGameAchievementsInOrderAndRecordSentences) {
    // Nine earlier games on this alley, the best 210, average 180 (no bumpers).
    nlohmann::ordered_json earlier = nlohmann::ordered_json::array();
    for (int i = 0; i < 9; ++i) {
        HistoryEntry e;
        e.date = "2024-04-0" + std::to_string(i + 1) + "T10:00:00";
        e.alley_id = "trueno";
        e.total_score = i == 4 ? 210 : (i < 4 ? 185 : 170);  // newest below 180: no racha
        earlier.push_back(history_entry_to_json(e));
    }
    write_file("history.json", earlier.dump(2));
    boot_to_menu();
    // The first Enter opens the alley choice; the second Enter confirms the first alley.
    press(Key::enter);  // the history completed the first alley: two to choose from
    speech.clear();
    press(Key::enter);
    // The expected average and handicap come from the same helpers the game uses, read from the
    // stored records.
    const auto hist = load_history(records);
    const double avg = *average_score(hist);
    const int handicap = calculate_handicap(avg);
    EXPECT_TRUE(contains(spoken()[0], " Tu promedio es de " + std::to_string(round_half_even(avg)) +
                                          " puntos: juegas con un hándicap de " + std::to_string(handicap) +
                                          " puntos. Ya jugaste 9 partidas en esta bolera. Tu mejor resultado es 210 "
                                          "puntos."))
        << spoken()[0];
    // A Dutch 200 on the tenth game.
    roll_dutch(host->lane_game().state(), 10);
    speech.clear();
    host->lane_game().finish_game();
    ASSERT_GE(speech.said.size(), 2u);
    // 200 is below the stored best of 210, so the record sentence says the best is still 210.
    EXPECT_TRUE(speech.said[0].text.ends_with("Puntaje total: 200. Con hándicap: " + std::to_string(200 + handicap) +
                                              " puntos. Tu mejor resultado en esta bolera sigue siendo 210 puntos."))
        << speech.said[0].text;
    // The frames come after the achievements.
    const auto texts = spoken();
    const auto frames =
        std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return starts_with(t, "Cuadro 1: "); });
    ASSERT_NE(frames, texts.end());
    const std::string& details = *frames;
    // Spoken details name the balls in words ("cinco, spare"), while the panel keeps the written
    // notation.
    EXPECT_TRUE(starts_with(details, "Cuadro 1: strike; 20 puntos. Cuadro 2: cinco, spare; 20 puntos.")) << details;
    EXPECT_TRUE(contains(details, "Cuadro 10: cinco, spare, strike; 20 puntos.")) << details;
    // The panel keeps the written notation.
    EXPECT_TRUE(starts_with(host->shown_list(), "Cuadro 1: X (20)\nCuadro 2: 5-/ (20)\n"))
        << host->shown_list();
    std::vector<std::string> names;
    for (const auto& t : achievement_texts(speech)) names.push_back(t.substr(0, t.find(':')));
    // End-of-game awards in the order they must be announced.
    EXPECT_EQ(names, (std::vector<std::string>{"¡Logro desbloqueado! Gran promedio",
                                               "¡Logro desbloqueado! Sin canales",
                                               "¡Logro desbloqueado! Jugador constante",
                                               "¡Logro desbloqueado! Juego limpio",
                                               "¡Logro desbloqueado! Dutch 200"}));
    // The handicap played with is stored in the new history entry.
    EXPECT_EQ(load_history(records).back().handicap, handicap);
}

TEST_F(WholeGameTest, PerfectGameAwardsJuegoPerfectoButNotGranPromedio) {
    // Settings turn bumpers on and mark the timing as calibrated, so Enter goes straight into the
    // game.
    write_file("settings.json", "{\n  \"timing_calibrated\": true,\n  \"bumpers\": true\n}");
    boot_to_menu();
    press(Key::enter);
    // Twelve strikes make a complete perfect game.
    for (int i = 0; i < 12; ++i) roll(host->lane_game().state(), 10);
    ASSERT_TRUE(host->lane_game().state().game_over);
    speech.clear();
    host->lane_game().finish_game();
    std::vector<std::string> names;
    for (const auto& t : achievement_texts(speech)) names.push_back(t.substr(0, t.find(':')));
    // Bumpers: no sin_canales.
    EXPECT_EQ(names, (std::vector<std::string>{"¡Logro desbloqueado! Juego perfecto",
                                               "¡Logro desbloqueado! Juego limpio"}));
}

// ------------------------------------------------------------------ league

class LeagueTest : public HostFixture {};

TEST_F(LeagueTest, SeriesOfThreeWithOneHandicapRunningTotalsAndAwards) {
    // One earlier game of 150 without bumpers: handicap (220 - 150) * 0.9 = 63.
    HistoryEntry e;
    e.date = "2024-04-01T10:00:00";
    e.alley_id = "trueno";
    e.total_score = 150;
    write_file("history.json", nlohmann::ordered_json::array({history_entry_to_json(e)}).dump(2));
    boot_to_menu();
    // Down then Enter picks the league entry of the menu.
    press(Key::down);
    press(Key::enter);  // league; the earlier game completed the first alley
    ASSERT_EQ(host->phase(), Phase::alley_select);
    speech.clear();
    press(Key::enter);
    ASSERT_EQ(host->phase(), Phase::idle);
    EXPECT_TRUE(host->lane_game().league_active());
    EXPECT_EQ(host->lane_game().league_id(), "liga-20240501T183005");
    EXPECT_TRUE(starts_with(spoken()[0], "Serie de liga en Bolera El Trueno: tres partidas de diez cuadros, mismo "
                                         "hándicap para las tres. Partida 1 de 3. "))
        << spoken()[0];
    EXPECT_TRUE(contains(spoken()[0], " Tu promedio es de 150 puntos: juegas toda la serie con un hándicap de 63 "
                                      "puntos. Pulsa H en cualquier momento"));
    EXPECT_EQ(host->label_text("lane"), "Bolera El Trueno — liga 1/3");

    const int lasts[3] = {10, 10, 9};  // 200, 200, 199
    for (int game = 0; game < 3; ++game) {
        // The handicap stays at 63 for all three games of the series.
        EXPECT_EQ(host->lane_game().handicap(), 63);
        roll_dutch(host->lane_game().state(), lasts[game]);
        speech.clear();
        host->lane_game().finish_game();
        // The headline is the first utterance and the frame details the last.
        const std::string message = speech.said.at(0).text;
        // After the headline and the achievements: the frames and what follows.
        const std::string details = speech.said.back().text;
        const std::string total = game == 2 ? "199" : "200";
        EXPECT_TRUE(starts_with(message, "Partida " + std::to_string(game + 1) + " de 3 terminada en Bolera El "
                                         "Trueno. Puntaje: " + total + ". Con hándicap: " +
                                         std::to_string(std::stoi(total) + 63) + " puntos. "))
            << message;
        if (game < 2) {
            EXPECT_TRUE(contains(details, ". Pulsa cualquier tecla para seguir con la próxima partida de la serie."));
            speech.clear();
            // Pressing N during the end speech starts the next game; achievements not yet heard
            // are said before its introduction.
            press(Key::n);
            ASSERT_EQ(host->phase(), Phase::idle);
            EXPECT_EQ(host->lane_game().league_game_index(), game + 1);
            // Running totals: 200 after one game, and 200 + 200 = 400 after two, both averaging
            // 200.
            const std::string running = game == 0 ? "Llevas 200 puntos en 1 partida, promedio 200. "
                                                  : "Llevas 400 puntos en 2 partidas, promedio 200. ";
            // The key left before the achievements were heard: they come first.
            const auto texts = spoken();
            const auto intro = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
                return !starts_with(t, "¡Logro desbloqueado! ");
            });
            ASSERT_NE(intro, texts.end());
            EXPECT_TRUE(starts_with(*intro, "Partida " + std::to_string(game + 2) + " de 3 de la serie. " + running))
                << *intro;
            // Later games of the series do not repeat the handicap in their introduction.
            EXPECT_FALSE(contains(*intro, "hándicap"));
        } else {
            // 200 + 200 + 199 = 599, whose average of 199.67 is spoken as 200.
            EXPECT_TRUE(contains(details, " Serie de liga completa: 599 puntos en total, promedio 200. ¡Es tu mejor "
                                          "serie de liga hasta ahora! Pulsa cualquier tecla para volver al menú "
                                          "principal."))
                << details;
            const auto awards = achievement_texts(speech);
            ASSERT_GE(awards.size(), 2u);
            EXPECT_TRUE(starts_with(awards[0], "¡Logro desbloqueado! Serie completa:"));
            EXPECT_TRUE(starts_with(awards[1], "¡Logro desbloqueado! Gran liga:"));
            // The series is over, so league mode is off again.
            EXPECT_FALSE(host->lane_game().league_active());
        }
    }
    const auto history = load_history(records);
    // The earlier game plus the three league games. Each league entry carries the series id, its
    // index from 0 to 2 and the shared handicap.
    ASSERT_EQ(history.size(), 4u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(history[i].league_id, "liga-20240501T183005");
        EXPECT_EQ(history[i].league_game_index, i - 1);
        EXPECT_EQ(history[i].handicap, 63);
    }
    // After the series, N returns to the menu, which says only its first option.
    press(Key::n);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(), "Jugar una partida nueva");
    // Play afterwards is a single game.
    press(Key::enter);
    // Enter opens the alley choice and Enter confirms the first alley, this time as a single game.
    press(Key::enter);  // two alleys unlocked now: confirm the first
    EXPECT_FALSE(host->lane_game().league_active());
    EXPECT_EQ(host->phase(), Phase::idle);
}

// ------------------------------------------------------------ alley select

class AlleySelectTest : public HostFixture {};

TEST_F(AlleySelectTest, OffersTheUnlockedAlleysAndWraps) {
    // Two completed alleys in the progress file leave three alleys to choose from.
    write_file("progress.json",
               "{\n  \"completed_alley_ids\": [\n    \"medianoche\",\n    \"trueno\"\n  ],\n  \"lifetime_strikes\": "
               "0,\n  \"lifetime_splits_converted\": 0\n}");
    boot_to_menu();
    press(Key::enter);
    EXPECT_EQ(host->phase(), Phase::alley_select);
    EXPECT_EQ(last_spoken(), "Elige una bolera. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio "
                             "para confirmar. Bolera El Trueno: " + BOWLING_ALLEYS[0].description);
    // ">" marks the option under the cursor.
    EXPECT_EQ(host->shown_list(), "> Bolera El Trueno\n  Salón Media Noche\n  Copa Relámpago");
    EXPECT_TRUE(audio.music);
    press(Key::h);
    EXPECT_EQ(last_spoken(), "Elegir bolera: flecha arriba y flecha abajo recorren las boleras desbloqueadas, y Enter "
                             "o espacio empieza la partida en la que escuchas. Escape vuelve al menú principal. M "
                             "silencia o activa la música. H o F1 repiten esta ayuda.");
    speech.clear();
    // C has no meaning here and says nothing.
    press(Key::c);
    EXPECT_TRUE(spoken().empty());
    press(Key::down);
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Bolera El Trueno: " + BOWLING_ALLEYS[0].description);
    // Up from the first option wraps to the last one.
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Copa Relámpago: " + BOWLING_ALLEYS[2].description);
    // Escape returns to the menu without restarting its music.
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::menu);
    // Music started only once, so returning to the menu did not restart it.
    EXPECT_EQ(audio.count("start_menu_music"), 1);
    EXPECT_TRUE(starts_with(last_spoken(), "Menú principal."));

    press(Key::enter);
    press(Key::down);
    // Space confirms like Enter and starts the game on the second alley.
    press(Key::space);
    EXPECT_EQ(host->phase(), Phase::idle);
    EXPECT_FALSE(audio.music);
    EXPECT_EQ(host->lane_game().state().alley->id, "medianoche");
    // The list panel is emptied once the game starts.
    EXPECT_EQ(host->shown_list(), "");
}
