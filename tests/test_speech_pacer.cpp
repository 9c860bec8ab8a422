// Speech pacing on the manual scheduler and clock: the test voice takes as
// long as a Spanish voice to say each message and reports its end or cut,
// so the tests see what the player would have heard.

#include "voice/speech_pacer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/manual_scheduler.h"
#include "support/recording_speech.h"
#include "voice/speech_duration.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The test voice's timers round to the millisecond; the pacer's time limits
// round up.
int ms(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }
int limit_ms(double seconds) { return static_cast<int>(std::ceil(seconds * 1000.0)); }

const std::string RESULT = "Derribaste 7 de 10 pines. Quedan en pie el 7, el 8 y el 10.";
const std::string NEXT_BALL = "Cuadro 3 de 10. Tirada 1.";
const std::string ACHIEVEMENT = "Logro desbloqueado: primer strike.";

// espeak-ng's Spanish voice at its default rate, measured with
// `espeak-ng -v es --stdout TEXT | sox -t wav - -n stat`.
TEST(EstimatedSpeechSeconds, FollowsEspeakNgForShortLongAndNumericTexts) {
    const struct {
        const char* text;
        double measured;
    } cases[] = {
        {"¡Pavo!", 0.669},
        {"Cuadro 3 de 10. Tirada 1.", 2.360},
        {"Derribaste 7 de 10 pines. Quedan en pie el 7, el 8 y el 10.", 4.685},
        {"Logro desbloqueado: primer strike.", 2.377},
        {"Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir.", 5.710},
        {"Estás en la casilla columna 20, fila 49. El carril más cercano es el 3, justo acá.", 6.598},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(estimated_speech_seconds(c.text), c.measured, 0.2 * c.measured) << c.text;
    }
    EXPECT_EQ(estimated_speech_seconds(""), 0.0);
    EXPECT_EQ(estimated_speech_seconds("   "), 0.0);
}

// A voice that numbers nothing and reports nothing.
class MuteReportsVoice final : public SpeechOutput {
public:
    std::vector<std::string> said;
    void speak(const std::string& text, bool) override {
        if (!text.empty()) said.push_back(text);
    }
};

// The test voice, losing the reports of the messages listed in `lose`.
class LossyVoice final : public SpeechOutput {
public:
    explicit LossyVoice(const MonotonicClock& clock) : voice(clock) {}
    RecordingSpeech voice;
    std::set<MessageId> lose;

    void speak(const std::string& text, bool interrupt) override { voice.speak(text, interrupt); }
    void stop() override { voice.stop(); }
    MessageId last_message() const override { return voice.last_message(); }
    void report_finish(Scheduler& ui, FinishListener listener) override {
        if (!listener) return voice.report_finish(ui, {});
        voice.report_finish(ui, [this, listener](MessageId id, Finish finish) {
            if (!lose.contains(id)) listener(id, finish);
        });
    }
};

class Pacing : public ::testing::Test {
protected:
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    RecordingSpeech voice{clock};
    SpeechPacer pacer{voice, scheduler, clock};
    int runs = 0;

    std::function<void()> count() {
        return [this] { ++runs; };
    }
};

TEST_F(Pacing, WaitRunsWhenTheVoiceReportsTheEndOfTheMessage) {
    pacer.speak(RESULT);
    pacer.when_quiet(count());
    const int length = ms(estimated_speech_seconds(RESULT));
    scheduler.advance(length - 1);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(pacer.quiet());
    scheduler.advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(pacer.quiet());
    EXPECT_THAT(voice.heard(), ElementsAre(RESULT));
    ASSERT_EQ(voice.said.size(), 1u);
    EXPECT_NEAR(voice.said[0].ended_at - voice.said[0].started_at, length / 1000.0, 1e-6);
    scheduler.advance(60000);
    EXPECT_EQ(runs, 1);
}

TEST_F(Pacing, QueuedMessagesAreAllHeardAndTheWaitFollowsTheLast) {
    pacer.speak(RESULT);
    pacer.speak(ACHIEVEMENT);
    pacer.when_quiet(count());
    scheduler.advance(ms(estimated_speech_seconds(RESULT)) + ms(estimated_speech_seconds(ACHIEVEMENT)) - 1);
    EXPECT_EQ(runs, 0);
    scheduler.advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_THAT(voice.heard(), ElementsAre(RESULT, ACHIEVEMENT));
    EXPECT_THAT(voice.cut(), IsEmpty());
}

TEST_F(Pacing, WaitIsNotDelayedByMessagesSpokenAfterIt) {
    pacer.speak(RESULT);
    pacer.when_quiet(count());
    pacer.speak(ACHIEVEMENT);
    scheduler.advance(ms(estimated_speech_seconds(RESULT)));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(pacer.quiet());
    EXPECT_TRUE(voice.speaking());
}

TEST_F(Pacing, PlayersInterruptCutsWhatWasUnheardAndRunsItsWaitsAtOnce) {
    pacer.speak(RESULT);
    pacer.speak(ACHIEVEMENT);
    pacer.when_quiet(count());
    scheduler.advance(500);
    pacer.speak(NEXT_BALL, true);
    EXPECT_EQ(runs, 0);  // never inside the call
    scheduler.advance(0);
    EXPECT_EQ(runs, 1);
    EXPECT_THAT(voice.cut(), ElementsAre(RESULT, ACHIEVEMENT));
    EXPECT_EQ(voice.said[0].fate, Utterance::Fate::cut);
    EXPECT_EQ(voice.said[1].fate, Utterance::Fate::dropped);
    EXPECT_EQ(voice.said[0].cut_by, voice.said[2].id);
    EXPECT_FALSE(pacer.quiet());  // the player's own message is being said
    EXPECT_TRUE(voice.speaking());
}

TEST_F(Pacing, StopSilencesEverythingAndRunsEveryWait) {
    pacer.speak(RESULT);
    pacer.when_quiet(count());
    pacer.speak(ACHIEVEMENT);
    pacer.when_quiet(count());
    scheduler.advance(200);
    pacer.stop();
    scheduler.advance(0);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(pacer.quiet());
    EXPECT_FALSE(voice.speaking());
    EXPECT_THAT(voice.cut(), ElementsAre(RESULT, ACHIEVEMENT));
    EXPECT_EQ(voice.said[0].cut_by, 0u);
}

TEST_F(Pacing, EmptyTextIsNoMessageAndInterruptsNothing) {
    pacer.speak(RESULT);
    pacer.when_quiet(count());
    pacer.speak("", true);
    scheduler.advance(0);
    EXPECT_EQ(runs, 0);
    scheduler.advance(ms(estimated_speech_seconds(RESULT)));
    EXPECT_EQ(runs, 1);
    EXPECT_THAT(voice.cut(), IsEmpty());
    EXPECT_EQ(voice.said.size(), 1u);
}

TEST_F(Pacing, WaitWhenAlreadyQuietRunsOnTheNextTurnInOrder) {
    std::vector<int> order;
    pacer.when_quiet([&] { order.push_back(1); });
    pacer.when_quiet([&] { order.push_back(2); });
    EXPECT_THAT(order, IsEmpty());
    scheduler.run_posted();
    EXPECT_THAT(order, ElementsAre(1, 2));
}

// Yielding speech (the hall's news) never holds up the game: the next
// message cuts it and starts at once, a wait asked while it is said runs
// without it, and cutting it is not a cut of the game's words.
TEST_F(Pacing, YieldingSpeechGivesWayToTheNextMessageAndDelaysNoWait) {
    const std::string NEWS = "Strike de Beto en el carril 4.";
    pacer.speak_yielding(NEWS);
    EXPECT_FALSE(pacer.quiet());
    pacer.when_quiet(count());
    scheduler.advance(0);
    EXPECT_EQ(runs, 1);
    scheduler.advance(300);
    pacer.speak(RESULT);  // on its own, not a key: still it goes first
    ASSERT_EQ(voice.said.size(), 2u);
    EXPECT_EQ(voice.said[0].fate, Utterance::Fate::cut);
    EXPECT_EQ(voice.said[1].fate, Utterance::Fate::speaking);
    EXPECT_DOUBLE_EQ(voice.said[1].started_at, 1000.3);
    pacer.speak(ACHIEVEMENT);  // the game's own words queue as ever
    pacer.when_quiet(count());
    scheduler.advance(ms(estimated_speech_seconds(RESULT)) + ms(estimated_speech_seconds(ACHIEVEMENT)));
    EXPECT_EQ(runs, 2);
    EXPECT_THAT(voice.heard(), ElementsAre(RESULT, ACHIEVEMENT));
    EXPECT_EQ(pacer.cuts(), 0u);
    // Heard to its end when nothing follows; a key or Control cutting it
    // still counts no cut.
    pacer.speak_yielding(NEWS);
    scheduler.advance(ms(estimated_speech_seconds(NEWS)));
    EXPECT_TRUE(pacer.quiet());
    EXPECT_EQ(voice.said.back().fate, Utterance::Fate::ended);
    pacer.speak_yielding(NEWS);
    pacer.stop();
    pacer.speak_yielding(NEWS);
    pacer.speak(NEXT_BALL, true);
    EXPECT_EQ(pacer.cuts(), 0u);
}

// cuts() tells a caller whether a message it waited for was cut: only an
// interrupt or stop() that silenced something counts.
TEST_F(Pacing, CutsCountOnlyWhatSilencedAMessageNotHeardYet) {
    pacer.speak(RESULT);
    EXPECT_EQ(pacer.cuts(), 0u);
    pacer.speak(ACHIEVEMENT, true);
    EXPECT_EQ(pacer.cuts(), 1u);
    scheduler.advance(ms(estimated_speech_seconds(ACHIEVEMENT)));
    ASSERT_TRUE(pacer.quiet());
    pacer.speak(NEXT_BALL, true);  // nothing to cut
    pacer.stop();
    EXPECT_EQ(pacer.cuts(), 2u);
    pacer.stop();  // silence already
    EXPECT_EQ(pacer.cuts(), 2u);
}

TEST_F(Pacing, CancelledWaitsNeverRunEvenOnceDue) {
    pacer.speak(RESULT);
    pacer.cancel(pacer.when_quiet(count()));
    scheduler.advance(ms(estimated_speech_seconds(RESULT)));
    EXPECT_EQ(runs, 0);
    // Quiet now: this one is due and posted at once, then cancelled.
    pacer.cancel(pacer.when_quiet(count()));
    scheduler.run_posted();
    EXPECT_EQ(runs, 0);
}

class PacingWithoutReports : public ::testing::Test {
protected:
    ManualClock clock;
    ManualScheduler scheduler{clock};
    MuteReportsVoice voice;
    SpeechPacer pacer{voice, scheduler, clock};
    int runs = 0;
};

TEST_F(PacingWithoutReports, EachMessageIsHeardAfterItsEstimateFromTheEndOfTheOneBefore) {
    pacer.speak(RESULT);
    pacer.speak(ACHIEVEMENT);
    pacer.when_quiet([&] { ++runs; });
    scheduler.advance(limit_ms(estimated_speech_seconds(RESULT) + SpeechPacer::ESTIMATE_MARGIN_S) +
                      limit_ms(estimated_speech_seconds(ACHIEVEMENT) + SpeechPacer::ESTIMATE_MARGIN_S) - 1);
    EXPECT_EQ(runs, 0);
    scheduler.advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_THAT(voice.said, ElementsAre(RESULT, ACHIEVEMENT));
}

TEST_F(PacingWithoutReports, InterruptAndStopCountWhatWasUnheardAsHeardAtOnce) {
    pacer.speak(RESULT);
    pacer.when_quiet([&] { ++runs; });
    pacer.speak(NEXT_BALL, true);
    scheduler.advance(0);
    EXPECT_EQ(runs, 1);
    pacer.speak(ACHIEVEMENT);
    pacer.when_quiet([&] { ++runs; });
    pacer.stop();
    scheduler.advance(0);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(pacer.quiet());
}

TEST(PacingWithLostReports, OnceEndsAreReportedALostReportWaitsForTheGuard) {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    LossyVoice voice{clock};
    voice.lose = {2};
    SpeechPacer pacer{voice, scheduler, clock};
    int runs = 0;
    pacer.speak(NEXT_BALL);
    pacer.speak(RESULT);
    pacer.when_quiet([&] { ++runs; });
    const int first_end = ms(estimated_speech_seconds(NEXT_BALL));
    scheduler.advance(first_end);  // the first end is reported
    // The voice was slow: the second message is still being said past its
    // estimate and the small margin.
    const double estimate = estimated_speech_seconds(RESULT);
    const int small = limit_ms(estimate + SpeechPacer::ESTIMATE_MARGIN_S);
    const int guard = limit_ms(SpeechPacer::GUARD_FACTOR * estimate + SpeechPacer::GUARD_MARGIN_S);
    scheduler.advance(small + 1);
    EXPECT_EQ(runs, 0);
    scheduler.advance(guard - small - 2);
    EXPECT_EQ(runs, 0);
    scheduler.advance(1);
    EXPECT_EQ(runs, 1);
}

// What the music ducking follows: one change per stretch of speech, none
// while a message follows another or the player cuts in.
TEST_F(Pacing, QuietChangesMarkEachStretchOfSpeechOnce) {
    std::vector<std::pair<bool, double>> changes;  // quiet, at clock seconds
    pacer.on_quiet_change([&](bool quiet) { changes.emplace_back(quiet, clock.now()); });
    const double start = clock.now();
    pacer.speak(RESULT);
    pacer.speak(ACHIEVEMENT);
    scheduler.advance(300);
    pacer.speak(NEXT_BALL, true);
    scheduler.advance(ms(estimated_speech_seconds(NEXT_BALL)));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].first);
    EXPECT_DOUBLE_EQ(changes[0].second, start);
    EXPECT_TRUE(changes[1].first);
    EXPECT_NEAR(changes[1].second, start + 0.3 + ms(estimated_speech_seconds(NEXT_BALL)) / 1000.0, 1e-9);

    pacer.stop();  // already quiet: nothing to tell
    pacer.speak(RESULT);
    pacer.stop();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_FALSE(changes[2].first);
    EXPECT_TRUE(changes[3].first);

    pacer.on_quiet_change({});
    pacer.speak(RESULT);
    scheduler.advance(60000);
    EXPECT_EQ(changes.size(), 4u);
}

TEST_F(PacingWithoutReports, QuietComesBackByTheTimeLimitWhenNoEndIsReported) {
    std::vector<bool> changes;
    pacer.on_quiet_change([&](bool quiet) { changes.push_back(quiet); });
    pacer.speak(RESULT);
    EXPECT_THAT(changes, ElementsAre(false));
    scheduler.advance(limit_ms(estimated_speech_seconds(RESULT) + SpeechPacer::ESTIMATE_MARGIN_S) - 1);
    EXPECT_THAT(changes, ElementsAre(false));
    scheduler.advance(1);
    EXPECT_THAT(changes, ElementsAre(false, true));
}

TEST(PacingLifetime, NoWaitRunsOnceThePacerIsGoneAndANewOneStartsAfresh) {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    RecordingSpeech voice{clock};
    bool ran = false;
    auto pacer = std::make_unique<SpeechPacer>(voice, scheduler, clock);
    pacer->speak(RESULT);
    pacer->when_quiet([&] { ran = true; });
    pacer->speak(ACHIEVEMENT, true);  // posts the wait and a cancel report
    pacer.reset();                    // the window closes
    scheduler.advance(60000);
    EXPECT_FALSE(ran);
    // The window's voice went with it; a new window's is heard in full.
    pacer = std::make_unique<SpeechPacer>(voice, scheduler, clock);
    pacer->speak(NEXT_BALL);
    pacer->when_quiet([&] { ran = true; });
    scheduler.advance(ms(estimated_speech_seconds(NEXT_BALL)));
    EXPECT_TRUE(ran);
    EXPECT_THAT(voice.heard(), ElementsAre(NEXT_BALL));
    EXPECT_EQ(voice.said[1].fate, Utterance::Fate::speaking);  // when its window closed
}

}  // namespace
