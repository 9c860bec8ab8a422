#pragma once
// Paces the game's speech by what the player has heard. The game says
// things on its own (a shot's result, the next ball, an achievement) and the
// player cuts them with keys; in an audio-only game a message cut by the
// game itself is a message lost. The pacer is the front end's one way to
// speak, and lets it wait for the speech before the next step:
//
//   pacer.speak(result);                        // queued, never cuts
//   pacer.when_quiet([this] { next_ball(); });  // after the result is heard
//   ...
//   on a player's key:  pacer.speak(answer, true);  // the player skips
//   on Control:         pacer.stop();
//
// "Heard" means the voice reported the message ended, or it was cancelled
// (cut by an interrupting message or stop(), dropped by the voice), or,
// when no report comes, its time is up: the estimated time to say it from
// when the message before it was heard (or from when it was spoken, if
// later) plus a margin. Until the voice has reported one end the margin is
// small (ESTIMATE_MARGIN_S): a voice that never reports paces by the clock.
// Once ends are reported the time limit is only a guard against a lost
// report (GUARD_FACTOR times the estimate plus GUARD_MARGIN_S), so a slower
// voice than the estimate's is still waited for. A message the voice did not
// number cannot be reported, so it is always timed by its estimate.
//
// User-interface thread only. Platform-free: each host wires its voice, its
// scheduler and its steady clock; tests wire a test voice and the manual
// scheduler and clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/scheduler.h"
#include "voice/speech_output.h"

class SpeechPacer {
public:
    using WaitId = std::uint64_t;
    static constexpr WaitId kNoWait = 0;

    static constexpr double ESTIMATE_MARGIN_S = 0.5;
    static constexpr double GUARD_FACTOR = 1.5;
    static constexpr double GUARD_MARGIN_S = 2.0;

    // Takes the output's finish reports (report_finish) for its lifetime;
    // gives them back (an empty listener) when destroyed.
    SpeechPacer(SpeechOutput& output, Scheduler& ui, const MonotonicClock& clock);
    ~SpeechPacer();
    SpeechPacer(const SpeechPacer&) = delete;
    SpeechPacer& operator=(const SpeechPacer&) = delete;

    // Says `text` through the output. interrupt=false: after everything not
    // heard yet, cutting nothing. interrupt=true (only for the player's own
    // keys): cuts what is being said and drops what waits; those messages
    // count as heard at once, so waits on them run. Empty text does nothing.
    void speak(const std::string& text, bool interrupt = false);

    // Says `text` as filler that gives way (news nobody asked for, said when
    // the voice is quiet): after everything not heard yet, cutting nothing;
    // but whatever is spoken next while it is not heard cuts it instead of
    // waiting behind it. Waits asked while it is being said do not wait for
    // it, and cutting it is not counted by cuts(): the game's own pacing
    // never notices it. quiet() stays false until it is heard or cut. Meant
    // for a quiet voice: said behind unheard messages, it gives way only
    // once they are heard.
    void speak_yielding(const std::string& text);

    // Silences the voice (the Control key): everything spoken so far counts
    // as heard, so every wait runs.
    void stop();
    // Silences the voice as stop() does, but only when all it has left to
    // say is yielding speech; otherwise nothing. Counted by cuts() never.
    void hush_yielding();

    // Runs `fn` once, on the user-interface thread and never inside this
    // call, when every message spoken before this call has been heard
    // (yielding ones aside). Messages spoken later do not delay it. Waits
    // that come due together run in the order they were asked for.
    WaitId when_quiet(std::function<void()> fn);

    // Drops a wait that has not run; unknown or spent ids are ignored.
    void cancel(WaitId id);

    // True when every message spoken so far has been heard.
    bool quiet() const;

    // True when yielding speech may be said now without waiting on the
    // game's own: the voice is quiet, or it is the player's screen reader
    // (SpeechOutput::reader_queues), whose unheard messages are only timed
    // by estimate, and the last yielding message has had its own estimated
    // time since it was spoken (news go no faster than they can be said, so
    // a busy hall never floods the reader).
    bool open_to_yielding() const;

    // How many times speech has been cut so far: an interrupting message or
    // stop() while something not yielding was not heard yet. A caller that
    // must know a message was heard to its end (not cut) compares it before and after.
    std::uint64_t cuts() const;

    // The game's speech rate (SpeechOutput::set_rate): the estimates of the
    // messages spoken from now on assume a voice that fast
    // (speech_speed_factor). Nothing, the default, is the model's own rate.
    void set_rate(std::optional<int> rate);

    // The output speaks with another voice from now on: until that one
    // reports an end, messages are timed by their estimates, as at first.
    void voice_changed();

    // Called with quiet() each time it changes: false when a message starts
    // a stretch of speech, true once everything spoken has been heard (by
    // the voice's reports or, when none comes, by the time limits). Called
    // synchronously from speak, stop and the report or timer that settles
    // it; it must not speak. An empty function stops the calls.
    void on_quiet_change(std::function<void(bool quiet)> listener);

private:
    void say(const std::string& text, bool interrupt, bool yields);
    // Stops the voice; everything spoken so far counts as heard.
    void silence();

    struct State;
    std::shared_ptr<State> state_;
};

// The pacer as a SpeechOutput, for code that speaks through one (the message
// log, the options): messages and stop() go through the pacer, so it hears
// everything said; the rate is the voice's and the pacer's; the message
// numbers and the choice of voice are the voice's.
class PacedSpeech final : public SpeechOutput {
public:
    PacedSpeech(SpeechPacer& pacer, SpeechOutput& voice) : pacer_(pacer), voice_(voice) {}
    void speak(const std::string& text, bool interrupt = false) override { pacer_.speak(text, interrupt); }
    void stop() override { pacer_.stop(); }
    void set_rate(std::optional<int> rate) override {
        pacer_.set_rate(rate);
        voice_.set_rate(rate);
    }
    // A change of voice is also the pacer's: the new voice has reported
    // nothing yet.
    void use_voice(const std::string& id) override {
        if (id != voice_id_) pacer_.voice_changed();
        voice_id_ = id;
        voice_.use_voice(id);
    }
    MessageId last_message() const override { return voice_.last_message(); }

private:
    SpeechPacer& pacer_;
    SpeechOutput& voice_;
    std::string voice_id_;
};
