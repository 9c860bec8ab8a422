#pragma once
// SpeechOutput that records every message with its interrupt flag, and, once
// someone asks for finish reports (report_finish, as SpeechPacer does), also
// plays the part of a voice that takes time: one message at a time, each
// lasting as long as a Spanish voice takes to say it
// (estimated_speech_seconds), on the scheduler's timers, so a test on the
// manual scheduler and clock sees whether a message was heard to its end or
// cut before it. Reports go out as the real Speech sends them: posted through
// the scheduler, then delivered to the listener.
//
// Untimed (nobody asked for reports) every message is Fate::said at once and
// nothing is reported, as before.

#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "voice/speech_duration.h"
#include "voice/speech_output.h"

struct Utterance {
    enum class Fate {
        said,      // taken by the untimed voice
        waiting,   // queued behind another message
        speaking,  // being said now
        ended,     // said to its end
        cut,       // cut while being said
        dropped,   // cancelled before it began
    };

    std::string text;
    bool interrupt = false;
    SpeechOutput::MessageId id = 0;
    double seconds = 0.0;  // how long the voice takes to say it
    Fate fate = Fate::said;
    // For cut and dropped: the message whose interrupt did it, 0 for stop().
    SpeechOutput::MessageId cut_by = 0;
    // Clock readings (when the voice was given a clock), else -1.
    double started_at = -1.0;
    double ended_at = -1.0;  // the end, or the moment it was cut
};

class RecordingSpeech final : public SpeechOutput {
public:
    RecordingSpeech() = default;
    explicit RecordingSpeech(const MonotonicClock& clock) : clock_(&clock) {}
    ~RecordingSpeech() override {
        if (ui_ != nullptr && end_timer_ != Scheduler::kNoTask) ui_->cancel(end_timer_);
    }
    RecordingSpeech(const RecordingSpeech&) = delete;
    RecordingSpeech& operator=(const RecordingSpeech&) = delete;

    std::vector<Utterance> said;
    // Every rate set, in order; rate the one in force.
    std::vector<std::optional<int>> rates_set;
    std::optional<int> rate;

    void set_rate(std::optional<int> value) override {
        rates_set.push_back(value);
        rate = value;
    }

    // Every voice chosen (use_voice), in order.
    std::vector<std::string> voices_used;
    void use_voice(const std::string& id) override { voices_used.push_back(id); }

    void speak(const std::string& text, bool interrupt) override {
        if (text.empty()) return;
        const MessageId id = ++last_id_;
        Utterance u{text, interrupt, id, estimated_speech_seconds(text)};
        if (ui_ == nullptr) {
            said.push_back(std::move(u));
            return;
        }
        u.fate = Utterance::Fate::waiting;
        said.push_back(std::move(u));
        if (interrupt) silence(id);
        waiting_.push_back(id);
        if (speaking_ == 0) start_next();
    }

    void stop() override {
        if (ui_ != nullptr) silence(0);
    }

    MessageId last_message() const override { return last_id_; }

    // Times the voice from now on. An empty listener (the pacer going away
    // with its window) also forgets what is being said and what waits: the
    // window's timers go with it, so their fates stay speaking or waiting.
    void report_finish(Scheduler& ui, FinishListener listener) override {
        if (!listener && ui_ != nullptr) {
            if (end_timer_ != Scheduler::kNoTask) ui_->cancel(end_timer_);
            end_timer_ = Scheduler::kNoTask;
            speaking_ = 0;
            waiting_.clear();
        }
        ui_ = &ui;
        listener_ = std::move(listener);
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& u : said) out.push_back(u.text);
        return out;
    }
    std::string last() const { return said.empty() ? std::string() : said.back().text; }
    void clear() { said.clear(); }

    // Texts of the messages said to their end, in order.
    std::vector<std::string> heard() const { return with_fate({Utterance::Fate::ended}); }
    // Texts of the messages not heard in full: cut while being said or
    // dropped before they began, in order.
    std::vector<std::string> cut() const { return with_fate({Utterance::Fate::cut, Utterance::Fate::dropped}); }
    // True while a message is being said.
    bool speaking() const { return speaking_ != 0; }

private:
    Utterance* find(MessageId id) {
        for (auto it = said.rbegin(); it != said.rend(); ++it) {
            if (it->id == id) return &*it;
        }
        return nullptr;  // cleared by the test
    }
    double now() const { return clock_ != nullptr ? clock_->now() : -1.0; }

    void start_next() {
        if (waiting_.empty()) return;
        speaking_ = waiting_.front();
        waiting_.pop_front();
        double seconds = 0.0;  // a message the test cleared away ends at once
        if (Utterance* u = find(speaking_)) {
            u->fate = Utterance::Fate::speaking;
            u->started_at = now();
            seconds = u->seconds;
        }
        const MessageId id = speaking_;
        end_timer_ = ui_->call_later(static_cast<int>(std::lround(seconds * 1000.0)), [this, id] { end(id); });
    }

    void end(MessageId id) {
        end_timer_ = Scheduler::kNoTask;
        if (Utterance* u = find(id)) {
            u->fate = Utterance::Fate::ended;
            u->ended_at = now();
        }
        speaking_ = 0;
        report(id, Finish::ended);
        start_next();
    }

    // Cuts what is being said and drops what waits, on behalf of `by`.
    void silence(MessageId by) {
        if (speaking_ != 0) {
            ui_->cancel(end_timer_);
            end_timer_ = Scheduler::kNoTask;
            if (Utterance* u = find(speaking_)) {
                u->fate = Utterance::Fate::cut;
                u->cut_by = by;
                u->ended_at = now();
            }
            report(speaking_, Finish::cancelled);
            speaking_ = 0;
        }
        for (const MessageId id : waiting_) {
            if (Utterance* u = find(id)) {
                u->fate = Utterance::Fate::dropped;
                u->cut_by = by;
            }
            report(id, Finish::cancelled);
        }
        waiting_.clear();
    }

    void report(MessageId id, Finish finish) {
        if (!listener_) return;
        ui_->post([listener = listener_, id, finish] { listener(id, finish); });
    }

    std::vector<std::string> with_fate(std::initializer_list<Utterance::Fate> fates) const {
        std::vector<std::string> out;
        for (const auto& u : said) {
            for (const auto fate : fates) {
                if (u.fate == fate) out.push_back(u.text);
            }
        }
        return out;
    }

    const MonotonicClock* clock_ = nullptr;
    Scheduler* ui_ = nullptr;
    FinishListener listener_;
    MessageId last_id_ = 0;
    std::deque<MessageId> waiting_;
    MessageId speaking_ = 0;
    Scheduler::TaskId end_timer_ = Scheduler::kNoTask;
};
