/*
 * Turns key presses into one ball's throw. Space first starts a charge whose power tone rises and
 * falls. A second space locks the power at the moment of the press, and a third taps against a
 * swinging timing tick, handing the resulting swing error to the bowler's release. Each tick
 * reschedules itself and stops once the phase changes or the owning activity is no longer current.
 * Steps scheduled during a roll carry a serial that abandon() increments, so callbacks queued
 * before it do nothing.
 */
#include "play/lane_throw.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "play/frontend_text.h"
#include "sound/cues.h"

LaneThrow::LaneThrow(ActivityContext& ctx, const Activity& owner, Bowler& bowler)
    : ctx_(ctx), owner_(owner), bowler_(bowler) {}

// A triangle wave over twice max_charge: it rises from 0 to 1 and falls back. Example: max_charge
// 1.5 and elapsed 2.0 give t = 2.0, past the peak, so 2 - 2.0 / 1.5 ≈ 0.67. A negative elapsed is
// shifted into range.
double LaneThrow::power_wave(double elapsed, double max_charge) {
    const double period = 2.0 * max_charge;
    double t = std::fmod(elapsed, period);
    if (t < 0) t += period;
    return t <= max_charge ? t / max_charge : 2.0 - t / max_charge;
}

bool LaneThrow::live(Phase phase) const { return phase_ == phase && ctx_.host.is_current(owner_); }

// Setting the id back to kNoTask makes repeated cancels do nothing.
void LaneThrow::cancel(Scheduler::TaskId& timer) {
    if (timer != Scheduler::kNoTask) {
        ctx_.scheduler().cancel(timer);
        timer = Scheduler::kNoTask;
    }
}

void LaneThrow::key_down(Key key) {
    const bool idle = phase_ == Phase::idle;
    switch (key) {
    case Key::h:
        ctx_.speak(owner_.help_text());
        return;
    case Key::m:
        ctx_.speak(ctx_.audio().toggle_mute() ? "Ambiente silenciado." : "Ambiente activado.");
        return;
    case Key::escape:
        if (idle) bowler_.leave_lane();
        return;
    case Key::i:
        bowler_.announce_status();
        return;
    case Key::space:
        if (idle) {
            bowler_.before_charge();
            start_charge();
        } else if (phase_ == Phase::charging) {
            lock_power();
        } else if (phase_ == Phase::timing) {
            swing_tap();
        }
        return;
    case Key::left:
        if (idle) bowler_.adjust_aim(-5);
        return;
    case Key::right:
        if (idle) bowler_.adjust_aim(5);
        return;
    case Key::zero:
        if (idle) bowler_.reset_aim();
        return;
    case Key::c:
        if (idle) bowler_.cycle_style();
        return;
    case Key::p:
        if (idle) bowler_.cycle_weight();
        return;
    case Key::t:
        if (idle) bowler_.cycle_target();
        return;
    default:
        return;
    }
}

void LaneThrow::start_charge() {
    phase_ = Phase::charging;
    bowler_.refresh_labels();
    charge_start_ = ctx_.now();
    power_tick();
}

void LaneThrow::power_tick() {
    // The id is cleared first because this call is the task that just fired; if the phase has
    // ended, no stale id is left behind.
    charge_timer_ = Scheduler::kNoTask;
    if (!live(Phase::charging)) return;
    const double power = power_wave(ctx_.now() - charge_start_, bowler_.ball_style().max_charge);
    play_power_tone(ctx_.audio(), power);
    charge_timer_ = ctx_.scheduler().call_later(90, [this] { power_tick(); });
}

void LaneThrow::lock_power() {
    cancel(charge_timer_);
    // The power the tone had when the tap was made, not when it is handled.
    charge_power_ =
        std::max(0.05, power_wave(ctx_.press_time() - charge_start_, bowler_.ball_style().max_charge));
    start_timing();
}

void LaneThrow::start_timing() {
    phase_ = Phase::timing;
    bowler_.refresh_labels();
    timing_start_ = ctx_.now();
    // The brief commentary leaves the tick alone to be heard.
    if (!ctx_.settings.brief_commentary) ctx_.speak("Sincroniza el lanzamiento.");
    timing_tick();
}

void LaneThrow::timing_tick() {
    timing_timer_ = Scheduler::kNoTask;
    if (!live(Phase::timing)) return;
    const double position =
        std::sin(2.0 * std::numbers::pi * (ctx_.now() - timing_start_) / bowler_.ball_style().period);
    play_timing_tick(ctx_.audio(), position);
    timing_timer_ = ctx_.scheduler().call_later(110, [this] { timing_tick(); });
}

void LaneThrow::swing_tap() {
    // The tick started sounding when the lock was handled (timing_start_);
    // the tap counts from when it was made, less the lag its kind of input
    // was calibrated to.
    const double t = ctx_.press_time() - timing_start_ - ctx_.timing_bias(ctx_.input.kind);
    const double swing_error = std::sin(2.0 * std::numbers::pi * t / bowler_.ball_style().period);
    last_swing_error_ = swing_error;
    cancel(timing_timer_);
    phase_ = Phase::resolving;
    bowler_.refresh_labels();
    bowler_.release(swing_error);
}

int LaneThrow::roll_travel_ms() const {
    // Full power (1.0) gives 2.3 - 0.65 = 1.65 s of travel, and the 0.05 minimum gives about 2.27
    // s. The 1.15 s floor only matters for powers above about 1.77.
    const double seconds = std::max(1.15, 2.3 - 0.65 * charge_power_);
    return static_cast<int>(seconds * 1000.0);
}

int LaneThrow::ball_speed_kmh() const {
    // Example: a charge of 0.5 with max_charge 1.0 gives n = 0.5, so 14 + 10 = 24 km/h before the
    // weight's multiplier.
    const double n = std::min(1.0, charge_power_ / bowler_.ball_style().max_charge);
    return static_cast<int>(round_half_even((14.0 + 20.0 * n) * bowler_.ball_weight().speed_mul));
}

void LaneThrow::play_roll(double pan, double gain, double rate) {
    ctx_.audio().play_roll(pan, gain, rate);
    roll_playing_ = true;
}

void LaneThrow::stop_roll() {
    ctx_.audio().stop_roll();
    roll_playing_ = false;
}

// The serial is captured when the step is scheduled. If abandon() has run by the time it fires, fn
// is skipped.
Scheduler::TaskId LaneThrow::schedule_step(int delay_ms, std::function<void()> fn) {
    const std::uint64_t serial = play_serial_;
    return ctx_.scheduler().call_later(delay_ms, [this, serial, fn = std::move(fn)] {
        if (serial == play_serial_) fn();
    });
}

// Waits for the delay, then for speech to finish, checking the serial again after the speech wait.
void LaneThrow::schedule_step_after_speech(int delay_ms, std::function<void()> fn) {
    schedule_step(delay_ms, [this, fn = std::move(fn)]() mutable {
        const std::uint64_t serial = play_serial_;
        speech_wait_ = ctx_.after_speech([this, serial, fn = std::move(fn)] {
            speech_wait_ = SpeechPacer::kNoWait;
            if (serial == play_serial_) fn();
        });
    });
}

void LaneThrow::abandon() {
    ++play_serial_;
    ctx_.pacer.cancel(speech_wait_);
    speech_wait_ = SpeechPacer::kNoWait;
    if (roll_playing_) stop_roll();
}

void LaneThrow::start_beacon(std::function<double()> pan, std::function<double()> tempo_ms) {
    stop_beacon();
    beacon_pan_ = std::move(pan);
    beacon_tempo_ms_ = std::move(tempo_ms);
    beacon_tick();
}

void LaneThrow::stop_beacon() { cancel(beacon_timer_); }

// The bell rings only while idle and current. Pan and tempo are read from the callbacks on each
// tick, so aim changes are heard on the next ring.
void LaneThrow::beacon_tick() {
    beacon_timer_ = Scheduler::kNoTask;
    if (!live(Phase::idle)) return;
    play_aim_bell(ctx_.audio(), beacon_pan_());
    const int delay = static_cast<int>(beacon_tempo_ms_());
    beacon_timer_ = ctx_.scheduler().call_later(delay, [this] { beacon_tick(); });
}
