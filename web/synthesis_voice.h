#pragma once
// The "Voz del navegador" voice: the browser's speechSynthesis, one
// utterance at a time. A message is split by sentence into several
// utterances (Chrome stops an utterance after about 15 s); the end or error
// of its last one is the message's finish report.
//
// The browser's reports are not to be trusted: `end` sometimes never comes,
// so each utterance has a time limit (twice its estimate at the current
// rate, plus 2 s) after which it counts as ended; cancel() fires `error` on
// what it cut, which is ignored here (the cut messages are reported when
// they are cut), and an utterance cut by anyone else ends its message,
// reported cancelled. An interrupting message cancels and waits RESTART_MS
// before it is spoken: on Linux a speak() right after cancel() can be
// silent.
//
// A voice that fails (any other error) or does not start an utterance
// within START_LIMIT_MS cannot be trusted with what follows either: every
// message not said yet is reported cancelled and handed, in order, to the
// failure handler, and the voice drops them.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "voice/speech_output.h"

// The page's side: speechSynthesis. Utterances are named by number; the
// page reports each one's end through SynthesisVoice::utterance_done.
class Synthesis {
public:
    virtual ~Synthesis() = default;
    // rate: the API's speaking rate (1 is the voice's normal rate).
    virtual void speak(int utterance, const std::string& text, double rate) = 0;
    virtual void cancel() = 0;
};

// `text` in pieces a browser voice says whole: each sentence (ending in
// . ! ? or … before a blank) on its own; a sentence longer than max_chars
// also at its commas and semicolons, and past that at blanks. Pieces are
// trimmed; none is empty; an all-blank text gives none.
std::vector<std::string> split_for_synthesis(const std::string& text, std::size_t max_chars = 180);

class SynthesisVoice final : public SpeechOutput {
public:
    // How an utterance ended, as the page tells it: said to its end, cut by
    // a cancel() (error "interrupted" or "canceled"), or failed (any other
    // error, or no speechSynthesis at all).
    enum class UtteranceEnd { said, cut, failed };

    static constexpr int RESTART_MS = 120;
    // The browser's `start` comes within a few hundred milliseconds, even on
    // a speech-dispatcher that starts its synthesizer for the first one.
    static constexpr int START_LIMIT_MS = 2000;
    static constexpr double LIMIT_FACTOR = 2.0;
    static constexpr double LIMIT_MARGIN_S = 2.0;

    SynthesisVoice(Synthesis& synthesis, Scheduler& ui) : synthesis_(synthesis), ui_(ui) {}
    ~SynthesisVoice() override;
    SynthesisVoice(const SynthesisVoice&) = delete;
    SynthesisVoice& operator=(const SynthesisVoice&) = delete;

    void speak(const std::string& text, bool interrupt = false) override;
    void stop() override;
    void set_rate(std::optional<int> rate) override;
    MessageId last_message() const override { return last_id_; }
    void report_finish(Scheduler& ui, FinishListener listener) override;

    // The page: utterance `utterance` started, or ended.
    void utterance_started(int utterance);
    void utterance_done(int utterance, UtteranceEnd how);

    // Called with the texts of the messages not said, in order, when the
    // voice fails; called on the user-interface thread, never inside speak().
    void on_failure(std::function<void(std::vector<std::string> unsaid)> handler) { failure_ = std::move(handler); }
    // Stops as stop() does, and returns the texts not said, in order: the
    // message being said from the piece it had reached.
    std::vector<std::string> take_unsaid();

    // The API rate a game rate stands for: its speed relative to the
    // voice's normal rate (speech_speed_factor), within the API's 0.1..10.
    static double api_rate(std::optional<int> rate);

private:
    struct Message {
        MessageId id;
        std::vector<std::string> pieces;
        std::size_t next = 0;  // the piece to say next
    };
    // Says the next piece of the first message, unless one is being said,
    // the voice is pausing after a cancel, or nothing waits.
    void say_next();
    // The piece being said is over: said, timed out, or cut.
    void piece_done(int utterance, bool cut);
    // The voice failed on the piece being said.
    void fail();
    void cancel_timers();
    void report(MessageId id, Finish finish);
    // Cancels the browser's speech and drops every message, reporting each
    // as cancelled; the next piece waits RESTART_MS.
    void cut_all();

    Synthesis& synthesis_;
    Scheduler& ui_;
    Scheduler* report_ui_ = nullptr;
    FinishListener listener_;
    double rate_ = 1.0;
    MessageId last_id_ = 0;
    std::deque<Message> queue_;
    int last_utterance_ = 0;
    int speaking_ = 0;  // the utterance being said, 0 for none
    std::function<void(std::vector<std::string>)> failure_;
    Scheduler::TaskId limit_ = Scheduler::kNoTask;
    Scheduler::TaskId start_ = Scheduler::kNoTask;
    Scheduler::TaskId restart_ = Scheduler::kNoTask;
};
