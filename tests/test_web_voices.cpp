// The page's two voices on the manual scheduler and clock, over recording
// stand-ins for the live region and speechSynthesis.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_scheduler.h"
#include "voice/speech_duration.h"
#include "play/hall_chatter.h"
#include "voice/speech_pacer.h"
#include "web/web_voice.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// Keeps the shown paragraphs by number. remove() fails the test when a paragraph is removed twice
// or was never appended, which catches a removal timer that outlives a take-back.
class RecordingRegion final : public LiveRegion {
public:
    void append(int paragraph, const std::string& text) override { shown[paragraph] = text; }
    void remove(int paragraph) override {
        EXPECT_EQ(shown.erase(paragraph), 1u) << "removed twice or never added: " << paragraph;
    }
    // Returned in ascending paragraph number, which is the order appended, since the voice numbers
    // paragraphs upward.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& [n, text] : shown) out.push_back(text);
        return out;
    }
    std::map<int, std::string> shown;
};

struct Spoken {
    int utterance;
    std::string text;
    double rate;
};

// Records each utterance and counts cancel() calls. It never reports back, so tests deliver starts
// and ends through voice.synthesis() themselves.
class RecordingSynthesis final : public Synthesis {
public:
    void speak(int utterance, const std::string& text, double rate) override {
        spoken.push_back({utterance, text, rate});
    }
    void cancel() override { ++cancels; }
    std::vector<Spoken> spoken;
    int cancels = 0;
};

using Finish = SpeechOutput::Finish;
using Report = std::pair<SpeechOutput::MessageId, Finish>;

class WebVoices : public ::testing::Test {
protected:
    ManualClock clock;
    ManualScheduler scheduler{clock};
    RecordingRegion region;
    RecordingSynthesis synthesis;
    WebVoice voice{region, synthesis, scheduler, clock};
    std::vector<Report> reports;

    void listen() {
        voice.report_finish(scheduler, [this](SpeechOutput::MessageId id, Finish f) { reports.emplace_back(id, f); });
    }
    // Rounds to the nearest millisecond, e.g. 1.2346 s gives 1235.
    int ms(double seconds) const { return static_cast<int>(std::lround(seconds * 1000.0)); }
    // Plays the browser's events for one utterance, a start and then its end, and runs the posted
    // tasks so that reports and the next utterance follow.
    void end(const Spoken& s, SynthesisVoice::UtteranceEnd how = SynthesisVoice::UtteranceEnd::said) {
        voice.synthesis().utterance_started(s.utterance);
        voice.synthesis().utterance_done(s.utterance, how);
        scheduler.run_posted();
    }
    // The page has a Spanish voice and the player chose it.
    void choose_browser() {
        // Availability comes first: choosing the browser voice without it leaves the reader
        // speaking.
        voice.set_browser_voice_available(true);
        voice.use_voice("browser");
    }
    // The live region's paragraphs go out on the page's next turn.
    void next_turn() { scheduler.advance(0); }
};

const std::string SHORT = "Cuadro 3 de 10.";
// Two sentences, so the browser voice says it as two utterances; SHORT is one.
const std::string LONG = "Derribaste 7 de 10 pines. Quedan en pie el 7, el 8 y el 10.";

}  // namespace

// ------------------------------------------------------------ splitting

TEST(SplitForSynthesis, SentencesClausesAndWordsWithinTheLimit) {
    // Each of . ? ! and … followed by a blank ends a piece.
    EXPECT_THAT(split_for_synthesis("Uno. ¿Dos? ¡Tres! Cuatro… cinco"),
                ElementsAre("Uno.", "¿Dos?", "¡Tres!", "Cuatro…", "cinco"));
    // Marks not followed by a blank do not end a sentence (numbers, "?!").
    EXPECT_THAT(split_for_synthesis("  Pesa 7.5 kilos?! Sí.  "), ElementsAre("Pesa 7.5 kilos?!", "Sí."));
    // Blanks alone give no piece at all.
    EXPECT_THAT(split_for_synthesis(" \n "), IsEmpty());
    // A long sentence: at its commas, packed up to the limit; a clause
    // longer still, at its blanks.
    EXPECT_THAT(split_for_synthesis("uno dos, tres cuatro, cinco seis.", 24),
                ElementsAre("uno dos, tres cuatro,", "cinco seis."));
    // With limit 10, "aaaa bbbb" has 9 characters and adding " cccc" would make 14, so each piece
    // takes two words.
    EXPECT_THAT(split_for_synthesis("aaaa bbbb cccc dddd eeee", 10), ElementsAre("aaaa bbbb", "cccc dddd", "eeee"));
}

// ---------------------------------------------------------- live region

TEST_F(WebVoices, TheMessagesOfATurnGoOutAsOneParagraphAndLeaveAfterThirtySeconds) {
    // Both texts are gathered in this turn and joined with one space.
    voice.speak(SHORT);
    voice.speak(LONG);
    EXPECT_THAT(region.shown, IsEmpty()) << "nothing goes out before the turn is over";
    // Advancing by zero runs the flush scheduled at delay 0 without moving the clock.
    next_turn();
    EXPECT_THAT(region.texts(), ElementsAre(SHORT + " " + LONG));
    voice.speak(SHORT);
    next_turn();
    EXPECT_THAT(region.texts(), ElementsAre(SHORT + " " + LONG, SHORT));
    EXPECT_EQ(voice.last_message(), 0u) << "a live region cannot report, so it numbers nothing";
    // Both paragraphs went out at the same clock time, so their removal timers fall due together,
    // one millisecond later.
    scheduler.advance(LiveRegionVoice::KEEP_MS - 1);
    EXPECT_EQ(region.shown.size(), 2u);
    scheduler.advance(1);
    EXPECT_THAT(region.shown, IsEmpty());
}

TEST_F(WebVoices, AnInterruptInTheSameTurnDropsWhatHadNotGoneOut) {
    // The interrupt drops LONG, which was still gathered, and SHORT then joins the interrupting
    // text.
    voice.speak(LONG);
    voice.speak("Opciones.", true);
    voice.speak(SHORT);
    next_turn();
    EXPECT_THAT(region.texts(), ElementsAre("Opciones. " + SHORT));
    voice.speak(LONG);
    // The clock has not moved since that paragraph went out, so its reading has not ended and
    // stop() takes it back along with the gathered LONG.
    voice.stop();
    next_turn();
    EXPECT_THAT(region.texts(), IsEmpty()) << "stop() takes back the unread paragraph and what waited";
}

TEST_F(WebVoices, AnInterruptRemovesOnlyWhatTheReaderHasNotFinished) {
    voice.speak(SHORT);  // read by its estimate
    next_turn();
    // Ten milliseconds past its estimate, the first SHORT counts as read.
    scheduler.advance(ms(estimated_speech_seconds(SHORT)) + 10);
    voice.speak(LONG);
    next_turn();
    // Its reading is taken to start when LONG's estimate ends.
    voice.speak(SHORT);  // waiting behind LONG
    next_turn();
    // 100 ms before LONG's estimate ends, LONG is still being read.
    scheduler.advance(ms(estimated_speech_seconds(LONG)) - 100);
    voice.speak("Menú principal.", true);
    next_turn();
    // The interrupt took back LONG and the SHORT behind it; only the paragraph already read stays.
    EXPECT_THAT(region.texts(), ElementsAre(SHORT, "Menú principal."));
    voice.stop();
    // "Menú principal." is unread by its estimate, so stop() takes it back too.
    EXPECT_THAT(region.texts(), ElementsAre(SHORT));
    // Removed paragraphs are not removed again by their timers.
    scheduler.advance(LiveRegionVoice::KEEP_MS);
    // Only the first SHORT's timer is left to fire; a cancelled timer that still fired would make
    // RecordingRegion fail on a second removal.
    EXPECT_THAT(region.shown, IsEmpty());
}

TEST_F(WebVoices, TheLiveRegionTimesItsReaderAtTheRateSet) {
    voice.set_rate(100);
    voice.speak(LONG);
    next_turn();
    // Twice as fast and more: half the model's time is already past it.
    scheduler.advance(ms(estimated_speech_seconds(LONG) / 2));
    // LONG stays only because its estimate, divided by speech_speed_factor(100), has already ended
    // at half the unscaled estimate.
    voice.stop();
    EXPECT_THAT(region.texts(), ElementsAre(LONG));
}

// ------------------------------------------------------ speech synthesis

TEST_F(WebVoices, TheBrowserVoiceSaysAMessageSentenceBySentenceAndReportsItsEnd) {
    listen();
    choose_browser();
    // Only LONG's first sentence is sent; each next utterance waits for the end of the one before.
    voice.speak(LONG);
    voice.speak(SHORT);
    // last_message() is SHORT's number, so LONG's number is the one before it.
    const auto first = voice.last_message() - 1;
    ASSERT_EQ(synthesis.spoken.size(), 1u) << "one utterance at a time";
    EXPECT_EQ(synthesis.spoken[0].text, "Derribaste 7 de 10 pines.");
    end(synthesis.spoken[0]);
    // A message is reported only when its last utterance has ended.
    EXPECT_THAT(reports, IsEmpty());
    ASSERT_EQ(synthesis.spoken.size(), 2u);
    EXPECT_EQ(synthesis.spoken[1].text, "Quedan en pie el 7, el 8 y el 10.");
    end(synthesis.spoken[1]);
    EXPECT_THAT(reports, ElementsAre(Pair(first, Finish::ended)));
    ASSERT_EQ(synthesis.spoken.size(), 3u);
    end(synthesis.spoken[2]);
    EXPECT_THAT(reports, ElementsAre(Pair(first, Finish::ended), Pair(first + 1, Finish::ended)));
    EXPECT_EQ(synthesis.cancels, 0);
}

TEST_F(WebVoices, AnInterruptCancelsReportsTheCutAndSpeaksAfterAPause) {
    listen();
    choose_browser();
    voice.speak(LONG);
    voice.speak(SHORT);
    // cut is SHORT's number and cut - 1 is LONG's, and both are unsaid when the interrupt comes.
    const auto cut = voice.last_message();
    voice.speak("Opciones.", true);
    scheduler.run_posted();
    EXPECT_EQ(synthesis.cancels, 1);
    // One cancel() covers both messages, which are reported in order.
    EXPECT_THAT(reports, ElementsAre(Pair(cut - 1, Finish::cancelled), Pair(cut, Finish::cancelled)));
    // The browser's error for what cancel() cut changes nothing.
    voice.synthesis().utterance_done(synthesis.spoken[0].utterance, SynthesisVoice::UtteranceEnd::cut);
    scheduler.run_posted();
    EXPECT_EQ(reports.size(), 2u);
    ASSERT_EQ(synthesis.spoken.size(), 1u) << "a speak() right after cancel() may be silent";
    // The interrupting text is sent only RESTART_MS after the cancel.
    scheduler.advance(SynthesisVoice::RESTART_MS);
    ASSERT_EQ(synthesis.spoken.size(), 2u);
    EXPECT_EQ(synthesis.spoken[1].text, "Opciones.");
    end(synthesis.spoken[1]);
    // The interrupting message took the next number.
    EXPECT_EQ(reports.back(), Report(cut + 1, Finish::ended));
}

TEST_F(WebVoices, AnUtteranceWithoutEndCountsAsEndedAtItsTimeLimitAndOneCutByOthersCancelsItsMessage) {
    listen();
    choose_browser();
    voice.set_rate(-100);
    voice.speak(SHORT);
    // Only a start is delivered and no end ever follows, so only the time limit can end this
    // message.
    voice.synthesis().utterance_started(synthesis.spoken[0].utterance);
    const double rate = SynthesisVoice::api_rate(-100);
    EXPECT_DOUBLE_EQ(synthesis.spoken[0].rate, rate);
    // The limit scales the model's estimate by LIMIT_FACTOR, divides it by the API rate (about
    // 0.47 here), adds LIMIT_MARGIN_S and rounds up to whole milliseconds.
    const int limit = static_cast<int>(std::ceil(
        (SynthesisVoice::LIMIT_FACTOR * estimated_speech_seconds(SHORT) / rate + SynthesisVoice::LIMIT_MARGIN_S) *
        1000.0));
    // One millisecond before the limit nothing is reported; at the limit message 1 counts as
    // ended.
    scheduler.advance(limit - 1);
    EXPECT_THAT(reports, IsEmpty());
    scheduler.advance(1);
    EXPECT_THAT(reports, ElementsAre(Pair(1u, Finish::ended)));

    voice.speak(LONG);
    // The cut hits LONG's first sentence, which belongs to message 2.
    end(synthesis.spoken[1], SynthesisVoice::UtteranceEnd::cut);
    EXPECT_EQ(reports.back(), Report(2u, Finish::cancelled));
    EXPECT_EQ(synthesis.spoken.size(), 2u) << "the rest of a cut message is not said";
    EXPECT_TRUE(voice.uses_browser_voice()) << "a cut is no failure";
}

TEST(SynthesisRate, TheGamesRateMapsOntoTheApisAroundOne) {
    // No rate and rate 0 both give the API's normal rate; the ends of the game's range give about
    // 0.47 and 2.64.
    EXPECT_DOUBLE_EQ(SynthesisVoice::api_rate(std::nullopt), 1.0);
    EXPECT_DOUBLE_EQ(SynthesisVoice::api_rate(0), 1.0);
    EXPECT_NEAR(SynthesisVoice::api_rate(-100), 80.0 / 170.0, 1e-9);
    EXPECT_NEAR(SynthesisVoice::api_rate(100), 449.0 / 170.0, 1e-9);
    EXPECT_LT(SynthesisVoice::api_rate(-50), 1.0);
    EXPECT_GT(SynthesisVoice::api_rate(50), 1.0);
}

// -------------------------------------------------------- the choice

TEST_F(WebVoices, ChangingTheVoiceCutsTheOldOneAndTheNextMessageTakesTheNew) {
    listen();
    voice.speak(LONG);
    next_turn();
    // Choosing another voice takes back the reader's paragraph, which is unread because the clock
    // has not moved.
    choose_browser();
    EXPECT_THAT(region.shown, IsEmpty()) << "the reader's unread paragraph is taken back";
    voice.speak(SHORT);
    // SHORT is the first numbered message, because the reader numbered nothing for LONG; hence id
    // 1 below.
    ASSERT_EQ(synthesis.spoken.size(), 1u);
    voice.use_voice("browser");  // the same voice again cuts nothing
    EXPECT_EQ(synthesis.cancels, 0);
    voice.use_voice("screen_reader");
    scheduler.run_posted();
    EXPECT_EQ(synthesis.cancels, 1);
    EXPECT_THAT(reports, ElementsAre(Pair(1u, Finish::cancelled)));
    voice.speak(SHORT);
    next_turn();
    EXPECT_THAT(region.texts(), ElementsAre(SHORT));
    EXPECT_EQ(synthesis.spoken.size(), 1u);
}

// However the browser's voice stops working, the reader says so at once and
// then everything the voice had not said, in one paragraph, in order; the
// messages moved count as heard; what comes next goes to the reader too.
TEST_F(WebVoices, AFailingBrowserVoiceHandsWhatItHadNotSaidToTheReader) {
    using End = SynthesisVoice::UtteranceEnd;
    const std::string THIRD = "Tercera bola.";
    // One way for the browser voice to fail, paired with the notice the reader says first.
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* notice;
    };
    const Case cases[] = {
        {"an error", [this] { end(synthesis.spoken.at(1), End::failed); }, BROWSER_VOICE_FAILED_TEXT},
        {"no start", [this] { scheduler.advance(SynthesisVoice::START_LIMIT_MS); }, BROWSER_VOICE_FAILED_TEXT},
        {"the Spanish voice gone", [this] { voice.set_browser_voice_available(false); },
         BROWSER_VOICE_UNAVAILABLE_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synthesis.spoken.clear();
        reports.clear();
        region.shown.clear();
        listen();
        choose_browser();
        voice.speak(LONG);
        voice.speak(THIRD);
        end(synthesis.spoken.at(0));  // "Derribaste 7 de 10 pines." said
        // LONG's second sentence has been sent but not started.
        ASSERT_EQ(synthesis.spoken.size(), 2u);
        // One millisecond short of START_LIMIT_MS nothing has failed yet; the no-start case then
        // advances past the limit.
        scheduler.advance(SynthesisVoice::START_LIMIT_MS - 1);
        EXPECT_TRUE(voice.uses_browser_voice());
        EXPECT_THAT(region.shown, IsEmpty());

        c.fail();
        next_turn();
        EXPECT_FALSE(voice.uses_browser_voice());
        // The notice, LONG's unsaid second sentence and THIRD go out as one paragraph.
        EXPECT_THAT(region.texts(),
                    ElementsAre(std::string(c.notice) + " Quedan en pie el 7, el 8 y el 10. " + THIRD));
        const auto last = voice.synthesis().last_message();
        // LONG and THIRD, the last two messages the browser voice numbered, are both reported
        // cancelled.
        EXPECT_THAT(reports, ElementsAre(Pair(last - 1, Finish::cancelled), Pair(last, Finish::cancelled)));
        voice.speak(SHORT);
        scheduler.advance(SynthesisVoice::RESTART_MS);
        // After the failure nothing more reaches the synthesis, even after RESTART_MS, and SHORT
        // goes to the reader.
        EXPECT_EQ(synthesis.spoken.size(), 2u);
        EXPECT_EQ(region.texts().back(), SHORT);

        // Put back as it was: a working voice chosen anew.
        voice.use_voice("screen_reader");
        voice.set_browser_voice_available(true);
        // Letting KEEP_MS pass fires every removal timer now. If region.shown were cleared while
        // timers were still pending, they would remove paragraphs it no longer holds, which
        // RecordingRegion flags.
        scheduler.advance(LiveRegionVoice::KEEP_MS);
    }
}

TEST_F(WebVoices, AFailedVoiceIsTriedAgainOnlyWhenThePlayerChoosesItAgain) {
    choose_browser();
    voice.speak(SHORT);
    // SHORT is sent but never started, so the start limit fails the voice.
    scheduler.advance(SynthesisVoice::START_LIMIT_MS);
    ASSERT_FALSE(voice.uses_browser_voice());
    // Every change of option hands the stored choice over again.
    voice.use_voice("browser");
    voice.set_browser_voice_available(true);
    // Neither the same choice made again nor a renewed availability revives the failed voice.
    EXPECT_FALSE(voice.uses_browser_voice());
    voice.use_voice("screen_reader");
    // Only a change of choice, away and back again, tries the browser voice once more.
    voice.use_voice("browser");
    EXPECT_TRUE(voice.uses_browser_voice());
}

// A stored choice of the browser's voice in a browser without a Spanish
// voice: the reader speaks, and says why first; a voice arriving late takes
// over from the next message, leaving the reader what it has.
TEST_F(WebVoices, AChoiceTheBrowserCannotHonourLeavesTheReaderSpeaking) {
    voice.use_voice("browser");
    voice.speak("Menú principal.");
    next_turn();
    EXPECT_THAT(region.texts(), ElementsAre(std::string(BROWSER_VOICE_UNAVAILABLE_TEXT) + " Menú principal."));
    EXPECT_TRUE(synthesis.spoken.empty());
    EXPECT_FALSE(voice.browser_voice_available());

    // The arrival sends the next message to the browser voice. Unlike a change of choice, it takes
    // back nothing, though that paragraph is still unread.
    voice.set_browser_voice_available(true);
    voice.speak(SHORT);
    ASSERT_EQ(synthesis.spoken.size(), 1u);
    EXPECT_EQ(synthesis.spoken[0].text, SHORT);
    EXPECT_EQ(region.shown.size(), 1u) << "the reader keeps what it had";
}

TEST_F(WebVoices, ThePacerWaitsOnTheLiveRegionByTheModelAtTheRateSetEvenAfterTheBrowserVoiceReported) {
    SpeechPacer pacer(voice, scheduler, clock);
    PacedSpeech paced(pacer, voice);
    voice.set_browser_voice_available(true);
    paced.use_voice("browser");
    pacer.speak(SHORT);
    end(synthesis.spoken.at(0));
    paced.use_voice("screen_reader");
    paced.set_rate(100);
    bool heard = false;
    pacer.speak(LONG);
    pacer.when_quiet([&] { heard = true; });
    // The expected wait is LONG's estimate divided by the speed for rate 100, plus the pacer's
    // margin, rounded up to whole milliseconds.
    const double seconds = estimated_speech_seconds(LONG) / speech_speed_factor(100) + SpeechPacer::ESTIMATE_MARGIN_S;
    // One millisecond short of that wait, the pacer has not called back.
    scheduler.advance(static_cast<int>(std::ceil(seconds * 1000.0)) - 1);
    EXPECT_FALSE(heard);
    scheduler.advance(1);
    EXPECT_TRUE(heard);
}

// After the browser's voice failed, the reader's messages are timed by the
// model again, though that voice had reported ends before.
TEST_F(WebVoices, AfterAFailureThePacerTimesTheReaderByTheModel) {
    SpeechPacer pacer(voice, scheduler, clock);
    choose_browser();
    pacer.speak(SHORT);
    end(synthesis.spoken.at(0));
    pacer.speak(SHORT);
    // The second SHORT is never started, so the start limit fails the browser voice.
    scheduler.advance(SynthesisVoice::START_LIMIT_MS);
    ASSERT_FALSE(voice.uses_browser_voice());
    ASSERT_TRUE(pacer.quiet()) << "the message moved to the reader counts as heard";
    bool heard = false;
    pacer.speak(LONG);
    pacer.when_quiet([&] { heard = true; });
    scheduler.advance(static_cast<int>(std::ceil((estimated_speech_seconds(LONG) + SpeechPacer::ESTIMATE_MARGIN_S) * 1000.0)));
    EXPECT_TRUE(heard);
}

// Hall news with the reader: a long help ahead does not hold it (the reader
// reads it next anyway, at its own rate, which the game only guesses), and
// items follow each other no faster than each can be said.
TEST_F(WebVoices, HallNewsGoesToTheReaderAtOnceBehindALongHelp) {
    SpeechPacer pacer(voice, scheduler, clock);
    // Items are spoken through speak_yielding, so they do not wait behind the help.
    HallChatter chatter(pacer, scheduler, clock, [&pacer](const std::string& text) { pacer.speak_yielding(text); },
                        nullptr);
    std::string help = LONG;
    // Seven copies of LONG, checked below to be over 30 s by the model.
    for (int i = 0; i < 6; ++i) help += " " + LONG;
    ASSERT_GT(estimated_speech_seconds(help), 30.0);
    pacer.speak(help);
    next_turn();
    const std::string ENTERS = "Ana entra en el salón.";
    const std::string LEAVES = "Ana sale del salón.";
    chatter.add(ENTERS, HallChatter::Kind::whereabouts);
    chatter.add(LEAVES, HallChatter::Kind::whereabouts);
    next_turn();
    EXPECT_THAT(region.texts(), ElementsAre(help, ENTERS));
    // Checking RETRY_MS on either side of ENTERS's estimate leaves room for the chatter retrying
    // at that interval.
    scheduler.advance(ms(estimated_speech_seconds(ENTERS)) - HallChatter::RETRY_MS);
    EXPECT_EQ(region.shown.size(), 2u) << "the next item waits for the one before to be said";
    scheduler.advance(2 * HallChatter::RETRY_MS);
    EXPECT_THAT(region.texts(), ElementsAre(help, ENTERS, LEAVES));
    EXPECT_FALSE(pacer.quiet()) << "the help is still being read";
}
