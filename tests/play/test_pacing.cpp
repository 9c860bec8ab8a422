// Front end with a voice that takes a Spanish voice's time over each message
// (the host's pacer times the test voice): what the game says on its own
// never cuts what the player has not heard, every achievement is heard, and
// Control silences the voice.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/achievements.h"
#include "support/host_fixture.h"
#include "support/game_rolls.h"

namespace {

std::string achievement_text(const std::string& id) {
    const AchievementDefinition* def = get_definition(id);
    if (def == nullptr) return "unknown achievement " + id;
    return "¡Logro desbloqueado! " + std::string(def->name) + ": " + std::string(def->description);
}

class PacingTest : public HostFixture {
protected:
    // How each achievement saved so far is announced.
    std::vector<std::string> saved_achievements() const {
        std::vector<std::string> texts;
        const auto ids = nlohmann::json::parse(read_file("achievements.json"), nullptr, false);
        if (!ids.is_array()) return texts;
        for (const auto& id : ids) texts.push_back(achievement_text(id.get<std::string>()));
        return texts;
    }
    // Starts a single game from a menu that has finished speaking.
    void start_game() {
        boot_to_menu();
        ASSERT_TRUE(advance_until_quiet());
        press(Key::enter);
        ASSERT_EQ(host->phase(), Phase::idle);
    }
    std::string describe_cuts() const {
        std::string out;
        for (const auto& u : speech.said) {
            if (u.fate == Utterance::Fate::cut || u.fate == Utterance::Fate::dropped) out += "  cut: " + u.text + "\n";
        }
        return out;
    }
};

// A player who listens to everything before each throw hears every message
// to its end: no result is cut by the next ball, no achievement is dropped.
TEST_F(PacingTest, AWholeGameByKeysCutsNothingAndEveryAchievementIsHeard) {
    start_game();
    int balls = 0;
    while (host->phase() != Phase::game_complete && balls < 30) {
        ASSERT_TRUE(advance_until_quiet());
        ASSERT_EQ(host->phase(), Phase::idle);
        throw_by_keys();
        ++balls;
        ASSERT_TRUE(advance_to_next_ball());
    }
    ASSERT_EQ(host->phase(), Phase::game_complete);
    ASSERT_TRUE(advance_until_quiet());

    EXPECT_TRUE(speech.cut().empty()) << describe_cuts();
    const auto saved = saved_achievements();
    ASSERT_FALSE(saved.empty()) << "the game earned no achievement to check";
    const auto heard = speech.heard();
    for (const auto& text : saved) EXPECT_NE(std::find(heard.begin(), heard.end(), text), heard.end()) << text;
    // Each ball's announcement began only once the one before it was heard.
    for (std::size_t i = 1; i < speech.said.size(); ++i) {
        EXPECT_GE(speech.said[i].started_at, speech.said[i - 1].ended_at) << speech.said[i].text;
    }
}

// The end of a game says its achievements between the headline and the
// frames; a key that leaves before they have all been heard has them said
// again before the next screen's words.
TEST_F(PacingTest, LeavingTheSummaryWithAKeyNeverLosesAnAchievement) {
    struct Case {
        const char* name;
        bool help_first;     // H cuts the summary, and its help is heard
        bool listen_first;   // everything is heard before the key
        bool said_again;
    };
    const Case cases[] = {
        {"a key at once", false, false, true},
        {"H, then a key", true, false, true},
        {"a key after listening", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_game();
        roll_dutch(host->lane_game().state(), 10);
        speech.clear();
        host->lane_game().finish_game();
        auto saved = saved_achievements();
        ASSERT_GE(saved.size(), 2u);
        // Headline, the achievements, then the frames.
        const auto texts = spoken();
        ASSERT_GE(texts.size(), saved.size() + 2);
        EXPECT_TRUE(starts_with(texts[0], "Partida terminada en ")) << texts[0];
        const std::vector<std::string> announced(texts.begin() + 1,
                                                 texts.begin() + 1 + static_cast<long>(saved.size()));
        std::vector<std::string> sorted = announced;
        std::sort(sorted.begin(), sorted.end());
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(sorted, saved);
        EXPECT_TRUE(starts_with(texts[saved.size() + 1], "Cuadro 1: ")) << texts[saved.size() + 1];

        if (c.help_first) {
            press(Key::h);
            ASSERT_TRUE(advance_until_quiet());
        }
        if (c.listen_first) {
            ASSERT_TRUE(advance_until_quiet());
        }
        const std::size_t at_key = speech.said.size();
        press(Key::other);
        ASSERT_EQ(host->phase(), Phase::menu);
        ASSERT_TRUE(advance_until_quiet());
        std::vector<std::string> after;
        for (std::size_t i = at_key; i < speech.said.size(); ++i) after.push_back(speech.said[i].text);
        std::vector<std::string> expected = c.said_again ? announced : std::vector<std::string>{};
        expected.push_back("Jugar una partida nueva");
        EXPECT_EQ(after, expected);
        // All of it heard to the end.
        for (std::size_t i = at_key; i < speech.said.size(); ++i) {
            EXPECT_EQ(speech.said[i].fate, Utterance::Fate::ended) << speech.said[i].text;
        }
        destroy_host();
        records.remove("achievements.json");
        records.remove("history.json");
        records.remove("progress.json");
    }
}

// Practice speaks its results as a game does: a result waits behind what the
// player asked to hear while the ball rolled instead of cutting it, and the
// next throw is ready only once the result has been heard.
TEST_F(PacingTest, PracticeCutsNothingOnItsOwnAndTheNextThrowWaitsForTheResult) {
    boot_to_menu();
    ASSERT_TRUE(advance_until_quiet());
    for (int i = 0; i < 3; ++i) press(Key::down);
    press(Key::enter);  // "Modo práctica"
    ASSERT_EQ(&host->current(), &host->practice());
    ASSERT_TRUE(advance_until_quiet());
    const std::size_t start = speech.said.size();
    auto is_result = [](const std::string& text) { return text.find("kilómetros por hora.") != std::string::npos; };

    for (int ball = 0; ball < 3; ++ball) {
        SCOPED_TRACE(ball);
        ASSERT_EQ(host->phase(), Phase::idle);
        throw_by_keys();
        // Once "Sincroniza el lanzamiento." is heard, I asks for the status:
        // about 8 s of speech, still going when the ball lands.
        ASSERT_TRUE(advance_until([&] { return !speech.speaking(); }, 3000));
        ASSERT_EQ(host->phase(), Phase::resolving);
        press(Key::i);
        const std::size_t status = speech.said.size() - 1;
        ASSERT_TRUE(advance_until([&] { return is_result(speech.said.back().text); }, 5000));
        const std::size_t result = speech.said.size() - 1;
        EXPECT_EQ(speech.said[status].fate, Utterance::Fate::speaking);
        EXPECT_FALSE(speech.said[result].interrupt);
        ASSERT_TRUE(advance_to_next_ball());
        EXPECT_EQ(speech.said[status].fate, Utterance::Fate::ended);
        EXPECT_EQ(speech.said[result].fate, Utterance::Fate::ended);
        EXPECT_GE(clock.now(), speech.said[result].ended_at);  // not ready before it was heard
    }
    std::string cuts;
    for (std::size_t i = start; i < speech.said.size(); ++i) {
        if (speech.said[i].fate != Utterance::Fate::ended) cuts += "  " + speech.said[i].text + "\n";
        if (i > start) {
            EXPECT_GE(speech.said[i].started_at, speech.said[i - 1].ended_at) << speech.said[i].text;
        }
    }
    EXPECT_TRUE(cuts.empty()) << "not heard in full:\n" << cuts;
}

// Control silences whatever is being said, in the menu and at the lane, and
// the game goes on as when a message ends: the next ball follows at once.
TEST_F(PacingTest, ControlSilencesTheVoiceAndTheGameGoesOn) {
    boot_to_menu();
    ASSERT_FALSE(speech.said.empty());
    press(Key::control);
    EXPECT_EQ(speech.said.back().fate, Utterance::Fate::cut);
    EXPECT_EQ(speech.said.back().cut_by, 0u);  // by stop(), not a message
    EXPECT_FALSE(speech.speaking());
    EXPECT_EQ(host->phase(), Phase::menu);

    press(Key::enter);
    ASSERT_TRUE(advance_until_quiet());
    throw_by_keys();
    // The result begins 700 ms after the ball reaches the pins.
    const std::size_t before = speech.said.size();
    ASSERT_TRUE(advance_until([&] { return speech.said.size() > before; }, 10000));
    const std::size_t result = before;
    advance(100);
    ASSERT_EQ(speech.said[result].fate, Utterance::Fate::speaking) << speech.said[result].text;
    press(Key::control);
    EXPECT_EQ(speech.said[result].fate, Utterance::Fate::cut);
    // Only the fixed steps of the ball are left: the return, the next ball.
    advance(1500);
    EXPECT_TRUE(host->phase() == Phase::idle || host->phase() == Phase::game_complete);
}

}  // namespace
