#pragma once
// Timing calibration: five taps against the same swinging tick as the throw
// measure how late (or early) the player releases; the mean offset becomes
// the timing bias that every later release tap subtracts.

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
    void finish();
    bool calibrating() const { return is_current() && phase_ == Phase::calibrating; }
    void cancel_timer();

    Phase phase_ = Phase::calibrating;
    bool running_ = false;
    int attempt_ = 0;
    std::vector<double> samples_;
    double attempt_start_ = 0.0;
    Scheduler::TaskId timer_ = Scheduler::kNoTask;
};
