// The hall's news on the manual scheduler and clock, through the real pacer
// and a test voice that takes a Spanish voice's time over each message: how
// many wait, which are dropped as stale, what the next one says about them,
// and that the game's own words never wait behind them.

#include "play/hall_chatter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/manual_scheduler.h"
#include "support/recording_speech.h"
#include "voice/speech_duration.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Kind = HallChatter::Kind;

class Chatter : public ::testing::Test {
protected:
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    RecordingSpeech voice{clock};
    SpeechPacer pacer{voice, scheduler, clock};
    bool allowed = true;
    std::vector<std::string> logged;  // what was handed to the log
    HallChatter chatter{pacer, scheduler, clock,
                        [this](const std::string& text) {
                            logged.push_back(text);
                            pacer.speak_yielding(text);
                        },
                        [this] { return allowed; }};

    // Lets time pass until nothing waits and the voice is quiet.
    void drain() {
        for (int i = 0; i < 1200 && (chatter.pending() > 0 || !pacer.quiet()); ++i) scheduler.advance(100);
        ASSERT_EQ(chatter.pending(), 0u);
        ASSERT_TRUE(pacer.quiet());
    }
    static std::string strike(int n) { return "Strike de Jugador " + std::to_string(n) + " en el carril 4."; }
};

TEST(ChatterText, KindsAndTheCountOfDroppedNews) {
    for (const char* e : {"enter_hall", "leave_hall", "take_lane", "free_lane"})
        EXPECT_EQ(HallChatter::kind_of(e), Kind::whereabouts) << e;
    for (const char* e : {"strike", "spare", "game_over"}) EXPECT_EQ(HallChatter::kind_of(e), Kind::play) << e;
    EXPECT_EQ(HallChatter::missed_text(0), "");
    EXPECT_EQ(HallChatter::missed_text(1), " Y un aviso más.");
    EXPECT_EQ(HallChatter::missed_text(47), " Y 47 avisos más.");
}

// A quiet voice says the news at once, one after the other as each is
// heard, and each is kept for the log.
TEST_F(Chatter, NewsIsSaidAtOnceWhenQuietAndInOrder) {
    chatter.add("Ana entra en el salón.", Kind::whereabouts);
    ASSERT_EQ(voice.said.size(), 1u);
    EXPECT_EQ(voice.said[0].fate, Utterance::Fate::speaking);
    chatter.add(strike(1), Kind::play);
    EXPECT_EQ(voice.said.size(), 1u);  // never two in the voice at once
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre("Ana entra en el salón.", strike(1)));
    EXPECT_EQ(logged, voice.heard());
    EXPECT_GE(voice.said[1].started_at, voice.said[0].ended_at);
    // The moment the voice is quiet, the next news is said at once, though
    // the next look at the voice is not due yet.
    chatter.add(strike(2), Kind::play);
    ASSERT_EQ(voice.said.size(), 3u);
    scheduler.advance(static_cast<int>(std::lround(voice.said[2].seconds * 1000)));
    ASSERT_TRUE(pacer.quiet());
    chatter.add(strike(3), Kind::play);
    EXPECT_EQ(voice.said.size(), 4u);
    drain();
    scheduler.advance(HallChatter::RETRY_MS);
    EXPECT_EQ(scheduler.pending_timers(), 0u);  // nothing keeps looking once all is said
}

// A flood while the caller holds news back: only the newest few wait, the
// voice holds at most one item, and the first said tells how many were
// dropped.
TEST_F(Chatter, AFloodKeepsAFewNewestAndTheFirstSaidCountsTheRest) {
    allowed = false;
    for (int n = 1; n <= 50; ++n) chatter.add(strike(n), Kind::play);
    EXPECT_EQ(chatter.pending(), HallChatter::MAX_PENDING);
    EXPECT_THAT(voice.said, IsEmpty());
    allowed = true;
    for (int i = 0; i < 300 && chatter.pending() > 0; ++i) {
        scheduler.advance(100);
        int in_voice = 0;
        for (const auto& u : voice.said)
            in_voice += u.fate == Utterance::Fate::speaking || u.fate == Utterance::Fate::waiting;
        ASSERT_LE(in_voice, 1);
    }
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre(strike(48) + " Y 47 avisos más.", strike(49), strike(50)));
}

TEST_F(Chatter, StaleNewsIsDroppedUnsaidAndCountedInTheNextOne) {
    allowed = false;
    chatter.add(strike(1), Kind::play);
    chatter.add("Ana entra en el salón.", Kind::whereabouts);
    scheduler.advance(static_cast<int>(HallChatter::PLAY_STALE_S * 1000) + 100);
    // The strike is stale; the coming-in is not yet.
    allowed = true;
    scheduler.advance(HallChatter::RETRY_MS);
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre("Ana entra en el salón. Y un aviso más."));

    allowed = false;
    chatter.add("Beto sale del salón.", Kind::whereabouts);
    scheduler.advance(static_cast<int>(HallChatter::WHEREABOUTS_STALE_S * 1000) + HallChatter::RETRY_MS);
    EXPECT_EQ(chatter.pending(), 0u);
    EXPECT_EQ(chatter.missed(), 1);
    allowed = true;
    chatter.add(strike(2), Kind::play);
    drain();
    EXPECT_EQ(voice.heard().back(), strike(2) + " Y un aviso más.");
}

// Comings and goings go first and are the last dropped.
TEST_F(Chatter, WhereaboutsGoBeforePlayAndOutlastIt) {
    allowed = false;
    chatter.add(strike(1), Kind::play);
    chatter.add(strike(2), Kind::play);
    chatter.add("Ana entra en el salón.", Kind::whereabouts);
    chatter.add(strike(3), Kind::play);  // full: the oldest play goes
    allowed = true;
    scheduler.advance(HallChatter::RETRY_MS);
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre("Ana entra en el salón. Y un aviso más.", strike(2), strike(3)));

    voice.clear();
    allowed = false;
    const std::vector<std::string> moves = {"Ana ocupa el carril 1.", "Beto ocupa el carril 2.",
                                            "Carla ocupa el carril 3.", "Dani ocupa el carril 4."};
    for (int i = 0; i < 3; ++i) chatter.add(moves[static_cast<std::size_t>(i)], Kind::whereabouts);
    chatter.add(strike(4), Kind::play);  // no room among whereabouts
    chatter.add(moves[3], Kind::whereabouts);  // pushes out the oldest
    allowed = true;
    scheduler.advance(HallChatter::RETRY_MS);
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre(moves[1] + " Y 2 avisos más.", moves[2], moves[3]));
}

// News waits for the game's words to be heard, and the game's next words
// cut the news being said instead of waiting behind it.
TEST_F(Chatter, TheGamesWordsGoFirstAndCutTheNews) {
    const std::string RESULT = "Derribaste 7 de 10 pines. Quedan en pie el 7, el 8 y el 10.";
    const std::string NEXT_BALL = "Cuadro 3 de 10. Tirada 1.";
    pacer.speak(RESULT);
    chatter.add(strike(1), Kind::play);
    ASSERT_EQ(voice.said.size(), 1u);
    scheduler.advance(static_cast<int>(std::lround(estimated_speech_seconds(RESULT) * 1000)));
    ASSERT_EQ(voice.heard(), std::vector<std::string>{RESULT});
    scheduler.advance(HallChatter::RETRY_MS);
    ASSERT_EQ(voice.said.size(), 2u);
    EXPECT_EQ(voice.said[1].text, strike(1));
    EXPECT_EQ(voice.said[1].fate, Utterance::Fate::speaking);
    scheduler.advance(500);
    chatter.add(strike(2), Kind::play);  // waits for the one being said
    EXPECT_EQ(voice.said.size(), 2u);
    const double asked = clock.now();
    pacer.speak(NEXT_BALL);
    EXPECT_EQ(voice.said[1].fate, Utterance::Fate::cut);
    EXPECT_EQ(voice.said[2].fate, Utterance::Fate::speaking);
    EXPECT_DOUBLE_EQ(voice.said[2].started_at, asked);
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre(RESULT, NEXT_BALL, strike(2)));
    EXPECT_EQ(pacer.cuts(), 0u);
}

// The player turns to a throw while news is being said: the news stops.
// The game's own words are never stopped that way.
TEST_F(Chatter, NewsBeingSaidStopsWhenTheCallerNoLongerAllowsIt) {
    const std::string RESULT = "Derribaste 7 de 10 pines. Quedan en pie el 7, el 8 y el 10.";
    chatter.add(strike(1), Kind::play);
    ASSERT_EQ(voice.said.size(), 1u);
    scheduler.advance(500);
    allowed = false;
    scheduler.advance(HallChatter::RETRY_MS);
    EXPECT_EQ(voice.said[0].fate, Utterance::Fate::cut);
    EXPECT_TRUE(pacer.quiet());

    allowed = true;
    chatter.add(strike(2), Kind::play);
    pacer.speak(RESULT);  // cuts the news
    allowed = false;
    scheduler.advance(static_cast<int>(std::lround(estimated_speech_seconds(RESULT) * 1000)));
    EXPECT_THAT(voice.heard(), ElementsAre(RESULT));
    EXPECT_EQ(pacer.cuts(), 0u);
    scheduler.advance(HallChatter::RETRY_MS);
    EXPECT_EQ(scheduler.pending_timers(), 0u);
}

TEST_F(Chatter, ClearForgetsWhatWaitsAndTheCount) {
    allowed = false;
    for (int n = 1; n <= 5; ++n) chatter.add(strike(n), Kind::play);
    chatter.clear();
    EXPECT_EQ(chatter.pending(), 0u);
    EXPECT_EQ(chatter.missed(), 0);
    EXPECT_EQ(scheduler.pending_timers(), 0u);
    allowed = true;
    chatter.add(strike(6), Kind::play);
    drain();
    EXPECT_THAT(voice.heard(), ElementsAre(strike(6)));
}

}  // namespace
