#include "voice/speech_pacer.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "voice/speech_duration.h"

struct SpeechPacer::State : std::enable_shared_from_this<State> {
    State(SpeechOutput& out, Scheduler& sched, const MonotonicClock& clk)
        : output(out), ui(sched), clock(clk) {}

    struct Message {
        std::uint64_t seq;             // the pacer's own count, from 1
        SpeechOutput::MessageId id;    // the output's number; 0 when it has none
        double seconds;                // estimated time to say it
        bool yields;                   // cut by whatever is spoken after it
    };
    struct Wait {
        WaitId id;
        std::uint64_t through;  // heard once every message up to this seq is
        std::function<void()> fn;
        bool posted = false;
    };

    SpeechOutput& output;
    Scheduler& ui;
    const MonotonicClock& clock;
    std::deque<Message> unheard;  // in speaking order
    std::vector<Wait> waits;      // in the order asked for
    std::uint64_t last_seq = 0;
    // The last message that does not yield: what new waits wait for.
    std::uint64_t last_plain_seq = 0;
    WaitId last_wait = kNoWait;
    Scheduler::TaskId head_timer = Scheduler::kNoTask;
    bool ends_reported = false;
    // When the last yielding message is estimated to be said, counted from
    // when it was spoken (clock seconds).
    double yielding_said_by = 0.0;
    double speed = 1.0;  // speech_speed_factor of the rate set
    std::uint64_t cuts = 0;
    std::function<void(bool)> quiet_listener;
    bool told_quiet = true;  // what quiet_listener last heard

    void tell_quiet() {
        const bool now = unheard.empty();
        if (now == told_quiet) return;
        told_quiet = now;
        if (quiet_listener) quiet_listener(now);
    }

    // The first unheard message starts its time limit now.
    void start_head() {
        if (head_timer != Scheduler::kNoTask) ui.cancel(head_timer);
        head_timer = Scheduler::kNoTask;
        if (unheard.empty()) return;
        const double estimate = unheard.front().seconds;
        // A message without a number can never be reported ended.
        const bool reportable = ends_reported && unheard.front().id != 0;
        const double limit = reportable ? GUARD_FACTOR * estimate + GUARD_MARGIN_S
                                           : estimate + ESTIMATE_MARGIN_S;
        const std::uint64_t seq = unheard.front().seq;
        std::weak_ptr<State> weak = weak_from_this();
        head_timer = ui.call_later(static_cast<int>(std::ceil(limit * 1000.0)), [weak, seq] {
            if (auto self = weak.lock()) self->time_up(seq);
        });
    }

    void time_up(std::uint64_t seq) {
        head_timer = Scheduler::kNoTask;
        if (unheard.empty() || unheard.front().seq != seq) return;
        unheard.pop_front();
        start_head();
        settle();
        tell_quiet();
    }

    bool plain_unheard() const {
        return std::any_of(unheard.begin(), unheard.end(), [](const Message& m) { return !m.yields; });
    }

    void forget_all() {
        unheard.clear();
        start_head();
    }

    void on_report(SpeechOutput::MessageId id, SpeechOutput::Finish finish) {
        if (id == 0) return;
        const auto it = std::find_if(unheard.begin(), unheard.end(),
                                     [id](const Message& m) { return m.id == id; });
        if (it == unheard.end()) return;  // already heard (cut, timed out)
        const bool was_head = it == unheard.begin();
        if (finish == SpeechOutput::Finish::ended) {
            ends_reported = true;
            // The voice says its messages in order: whatever was before this
            // one has been said or cut by now.
            unheard.erase(unheard.begin(), it + 1);
        } else {
            unheard.erase(it);
        }
        if (was_head) start_head();
        settle();
        tell_quiet();
    }

    // Posts every wait whose messages have all been heard.
    void settle() {
        const std::uint64_t first_unheard = unheard.empty() ? last_seq + 1 : unheard.front().seq;
        for (Wait& wait : waits) {
            if (wait.posted || wait.through >= first_unheard) continue;
            wait.posted = true;
            std::weak_ptr<State> weak = weak_from_this();
            ui.post([weak, id = wait.id] {
                if (auto self = weak.lock()) self->run_wait(id);
            });
        }
    }

    void run_wait(WaitId id) {
        const auto it = std::find_if(waits.begin(), waits.end(), [id](const Wait& w) { return w.id == id; });
        if (it == waits.end()) return;  // cancelled after it came due
        std::function<void()> fn = std::move(it->fn);
        waits.erase(it);
        if (fn) fn();
    }
};

SpeechPacer::SpeechPacer(SpeechOutput& output, Scheduler& ui, const MonotonicClock& clock)
    : state_(std::make_shared<State>(output, ui, clock)) {
    std::weak_ptr<State> weak = state_;
    output.report_finish(ui, [weak](SpeechOutput::MessageId id, SpeechOutput::Finish finish) {
        if (auto self = weak.lock()) self->on_report(id, finish);
    });
}

SpeechPacer::~SpeechPacer() {
    state_->output.report_finish(state_->ui, {});
    if (state_->head_timer != Scheduler::kNoTask) state_->ui.cancel(state_->head_timer);
}

void SpeechPacer::speak(const std::string& text, bool interrupt) { say(text, interrupt, false); }

void SpeechPacer::speak_yielding(const std::string& text) { say(text, false, true); }

void SpeechPacer::say(const std::string& text, bool interrupt, bool yields) {
    if (text.empty()) return;
    State& s = *state_;
    // Only yielding messages unheard: this one takes their place at once.
    const bool gives_way = !s.unheard.empty() && !s.plain_unheard();
    const bool cut = interrupt || gives_way;
    const SpeechOutput::MessageId before = s.output.last_message();
    s.output.speak(text, cut);
    const SpeechOutput::MessageId after = s.output.last_message();
    if (interrupt && s.plain_unheard()) ++s.cuts;
    if (cut) s.forget_all();
    ++s.last_seq;
    if (!yields) s.last_plain_seq = s.last_seq;
    const double seconds = estimated_speech_seconds(text) / s.speed;
    if (yields) s.yielding_said_by = s.clock.now() + seconds;
    s.unheard.push_back({s.last_seq, after != before ? after : 0, seconds, yields});
    if (s.unheard.size() == 1) s.start_head();
    if (cut) s.settle();
    s.tell_quiet();
}

void SpeechPacer::stop() {
    if (state_->plain_unheard()) ++state_->cuts;
    silence();
}

void SpeechPacer::hush_yielding() {
    if (state_->unheard.empty() || state_->plain_unheard()) return;
    silence();
}

void SpeechPacer::silence() {
    State& s = *state_;
    s.output.stop();
    s.forget_all();
    s.settle();
    s.tell_quiet();
}

SpeechPacer::WaitId SpeechPacer::when_quiet(std::function<void()> fn) {
    State& s = *state_;
    const WaitId id = ++s.last_wait;
    s.waits.push_back({id, s.last_plain_seq, std::move(fn)});
    s.settle();
    return id;
}

void SpeechPacer::cancel(WaitId id) {
    auto& waits = state_->waits;
    waits.erase(std::remove_if(waits.begin(), waits.end(), [id](const State::Wait& w) { return w.id == id; }),
                waits.end());
}

bool SpeechPacer::quiet() const { return state_->unheard.empty(); }

bool SpeechPacer::open_to_yielding() const {
    const State& s = *state_;
    if (s.unheard.empty()) return true;
    return s.output.reader_queues() && s.clock.now() >= s.yielding_said_by;
}

std::uint64_t SpeechPacer::cuts() const { return state_->cuts; }

void SpeechPacer::set_rate(std::optional<int> rate) { state_->speed = speech_speed_factor(rate); }

void SpeechPacer::voice_changed() { state_->ends_reported = false; }

void SpeechPacer::on_quiet_change(std::function<void(bool quiet)> listener) {
    state_->quiet_listener = std::move(listener);
    state_->told_quiet = state_->unheard.empty();
}
