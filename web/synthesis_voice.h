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
// they are cut). Any other error cuts its message short: reported cancelled. An interrupting message cancels and waits RESTART_MS
// before it is spoken: on Linux a speak() right after cancel() can be
// silent.

#include <deque>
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
    static constexpr int RESTART_MS = 120;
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

    // The page: utterance `utterance` ended, or failed (error), which
    // reports its message cancelled.
    void utterance_done(int utterance, bool error);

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
    // The piece being said is over: said, timed out, or failed.
    void piece_done(int utterance, bool failed);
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
    Scheduler::TaskId limit_ = Scheduler::kNoTask;
    Scheduler::TaskId restart_ = Scheduler::kNoTask;
};
