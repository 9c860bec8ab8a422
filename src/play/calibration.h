#pragma once
// Timing calibration: five taps against the same swinging tick as the throw
// measure how late (or early) the player releases; the mean offset becomes
// the timing bias that every later release tap of the same kind (key or
// touch) subtracts. Each kind is calibrated by its own taps: the run ends
// when five taps of one kind are in, and only that kind's bias is saved.

#include <array>
#include <vector>

#include "play/activity.h"

class Calibration final : public Activity {
public:
    explicit Calibration(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return phase_; }
    void key_down(Key key) override;
    std::string help_text() const override;

    // first_start: the calibration the game opens with before the menu ever
    // showed, which says so and can be skipped with Escape.
    void start(bool first_start);

    bool attempt_running() const { return running_; }

private:
    void cancel();
    void start_attempt();
    void tick();
    void tap();
    void finish(InputKind kind);
    // "pulsa espacio", and the touch control where the host has one.
    std::string press_words(bool sentence_start = false) const;
    bool calibrating() const { return is_current() && phase_ == Phase::calibrating; }
    void cancel_timer();

    Phase phase_ = Phase::calibrating;
    bool running_ = false;
    // Offsets of the taps so far, per InputKind.
    std::array<std::vector<double>, 2> samples_;
    double attempt_start_ = 0.0;
    Scheduler::TaskId timer_ = Scheduler::kNoTask;
};
