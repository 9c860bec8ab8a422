#pragma once
// The three-tap throw at the lane (power wave, timing tick, release) and the
// keys shared by every ball bowled there, in a game or in practice. The
// activity bowling supplies the ball and what each key means for it.
//
// Positions are always computed from the monotonic clock at the moment of a
// tick or tap, so late timers never change the locked power or the error.

#include <cstdint>
#include <functional>

#include "play/activity.h"
#include "rules/game.h"

// What a throw asks of the activity bowling it.
class Bowler {
public:
    virtual const BallStyle& ball_style() const = 0;
    virtual const BallWeight& ball_weight() const = 0;
    // The third tap: the ball leaves with this swing error (-1..1).
    virtual void release(double swing_error) = 0;
    virtual void refresh_labels() = 0;
    // The keys of a ball, each only while ready to throw (phase idle).
    virtual void leave_lane() = 0;  // Escape
    virtual void announce_status() = 0;  // I, in every phase of a ball
    virtual void adjust_aim(int delta) = 0;
    virtual void reset_aim() = 0;
    virtual void cycle_style() = 0;
    virtual void cycle_weight() = 0;
    virtual void cycle_target() {}
    // Space in idle, just before the power tone starts.
    virtual void before_charge() {}

protected:
    ~Bowler() = default;
};

class LaneThrow {
public:
    LaneThrow(ActivityContext& ctx, const Activity& owner, Bowler& bowler);

    // 0..1..0 triangle over 2 * max_charge seconds.
    static double power_wave(double elapsed, double max_charge);

    Phase phase() const { return phase_; }
    void set_phase(Phase phase) { phase_ = phase; }

    // A key of a ball (every phase but the end of a game).
    void key_down(Key key);

    double charge_power() const { return charge_power_; }
    // Sets up a ball as if charged to `power` (tests of the shot flow).
    void set_charge_power(double power) { charge_power_ = power; }
    // The swing error handed to the last release (shown nowhere; kept so the
    // throw can be checked without resolving a roll by hand).
    double last_swing_error() const { return last_swing_error_; }
    int roll_travel_ms() const;
    int ball_speed_kmh() const;

    void play_roll(double pan, double gain, double rate);
    void stop_roll();

    // Schedules a step of the current ball; it is dropped when the ball or
    // game it belongs to has been left by then.
    Scheduler::TaskId schedule_step(int delay_ms, std::function<void()> fn);
    // As schedule_step, and then the step also waits until everything said
    // by then has been heard: the next ball is not set up over a result or
    // an achievement still being said.
    void schedule_step_after_speech(int delay_ms, std::function<void()> fn);
    // Drops every pending step of the ball under way and silences its roll.
    void abandon();

    // The aim bell: rings at once, then again while the throw is ready
    // (idle) and its owner current. Each ring asks `pan` for its side (-1
    // left to 1 right) and `tempo_ms` for the wait until the next one.
    void start_beacon(std::function<double()> pan, std::function<double()> tempo_ms);
    void stop_beacon();

private:
    void start_charge();
    void power_tick();
    void lock_power();
    void start_timing();
    void timing_tick();
    void swing_tap();
    // The phase is `phase` and the owner still holds the keys.
    bool live(Phase phase) const;
    void beacon_tick();
    void cancel(Scheduler::TaskId& timer);

    ActivityContext& ctx_;
    const Activity& owner_;
    Bowler& bowler_;
    Phase phase_ = Phase::idle;
    double charge_start_ = 0.0;
    double charge_power_ = 0.0;
    double timing_start_ = 0.0;
    double last_swing_error_ = 0.0;
    Scheduler::TaskId charge_timer_ = Scheduler::kNoTask;
    Scheduler::TaskId timing_timer_ = Scheduler::kNoTask;
    Scheduler::TaskId beacon_timer_ = Scheduler::kNoTask;
    SpeechPacer::WaitId speech_wait_ = SpeechPacer::kNoWait;
    std::function<double()> beacon_pan_;
    std::function<double()> beacon_tempo_ms_;
    // Bumped whenever the ball under way is left; every timed step carries
    // the serial it was scheduled under and does nothing once it changed.
    std::uint64_t play_serial_ = 0;
    bool roll_playing_ = false;
};
