// The three-tap throw (power wave, timing tick, release) and the aim beacon.
// Positions are always computed from the monotonic clock at the moment of a
// tick or tap, so late timers never change the locked power or the error.

#include "game_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Runs the throw from aiming to release, using the phase string as state that every tick and input
// checks first. While "idle", a bell reschedules itself, panned by aim. start_charge enters
// "charging", where a 90 ms tick sounds a pitch that follows a triangle power wave. lock_power
// freezes the power and enters "timing", where a 110 ms tick pans a tone by a sine of elapsed
// time. swing_tap then turns the tap time into a swing error and hands it to practice or game
// resolution. Practice mode uses its own style, weight and aim in place of the game state.
void GameFrame::start_beacon() {
    stop_beacon();
    _beacon_tick();
}

void GameFrame::stop_beacon() {
    if (beacon_timer != Scheduler::kNoTask) {
        services.scheduler.cancel(beacon_timer);
        beacon_timer = Scheduler::kNoTask;
    }
}

// The handle is cleared first because this task has already fired, so stop_beacon will not cancel
// a spent task; once the phase leaves "idle" the chain stops by not rescheduling.
void GameFrame::_beacon_tick() {
    beacon_timer = Scheduler::kNoTask;
    if (phase != "idle") return;
    // Reads the game state's aim and negates it over 45, clamped: aim 45 gives pan -1, aim -90
    // clamps to 1.
    const double pan = std::clamp(-static_cast<double>(state->aim_offset) / 45.0, -1.0, 1.0);
    audio.play_bell(1000.0, pan, 0.16);
    // The gap between bells comes from beacon_tempo_ms of the pins still standing, so the tempo
    // follows the rack.
    const int delay = static_cast<int>(beacon_tempo_ms(state->standing_pins));
    beacon_timer = services.scheduler.call_later(delay, [this] { _beacon_tick(); });
}

const BallStyle& GameFrame::_active_style() const {
    return mode == Mode::practice ? *practice_style : *state->style;
}

const BallWeight& GameFrame::_active_weight() const {
    return mode == Mode::practice ? *practice_weight : *state->weight;
}

int GameFrame::_active_aim() const { return mode == Mode::practice ? practice_aim : state->aim_offset; }

namespace {
// Returns the entry after the one whose id matches and wraps to the front past the end or when
// nothing matches, so the table must not be empty; the result refers into the table, so the stored
// pointer lives as long as the table.
template <class T>
const T& next_entry(const std::vector<T>& table, const T& current) {
    auto it = std::find_if(table.begin(), table.end(), [&](const T& e) { return e.id == current.id; });
    if (it == table.end() || ++it == table.end()) return table.front();
    return *it;
}
}  // namespace

void GameFrame::cycle_style() {
    if (phase != "idle") return;
    const BallStyle* style = nullptr;
    if (mode == Mode::practice) {
        practice_style = &next_entry(BALL_STYLES, *practice_style);
        style = practice_style;
    } else {
        style = &state->cycle_style();
    }
    _refresh_labels();
    speak("Estilo de bola: " + style->name + ".");
}

void GameFrame::cycle_weight() {
    if (phase != "idle") return;
    const BallWeight* weight = nullptr;
    if (mode == Mode::practice) {
        practice_weight = &next_entry(BALL_WEIGHTS, *practice_weight);
        weight = practice_weight;
    } else {
        weight = &state->cycle_weight();
    }
    _refresh_labels();
    speak("Peso de bola: " + weight->name + ".");
}

void GameFrame::adjust_aim(int delta) {
    if (phase != "idle") return;
    int aim = 0;
    if (mode == Mode::practice) {
        // Practice aim stays within -45..45: 44 plus 3 gives 45.
        practice_aim = std::clamp(practice_aim + delta, -45, 45);
        aim = practice_aim;
    } else {
        aim = state->adjust_aim(delta);
    }
    _refresh_labels();
    // Pitch rises with distance from centre (aim 45 gives 500 + 180 = 680 Hz), and the pan is
    // aim/45.
    audio.play_tone(500.0 + 4.0 * std::abs(aim), std::nullopt, 0.08, "triangle", aim / 45.0, 0.18);
    speak("Puntería: " + aim_description(aim) + ".");
}

void GameFrame::reset_aim() {
    if (phase != "idle") return;
    if (mode == Mode::practice) {
        practice_aim = 0;
        _refresh_labels();
        speak("Puntería recta.");
    } else {
        state->reset_aim();
        _refresh_labels();
        speak("Puntería recta hacia el objetivo.");
    }
}

// Triangle wave from 0 up to 1 and back over twice max_charge; with max_charge 1.5 and elapsed
// 2.0, t is 2.0, past the peak, so power is 2 - 2/1.5 ≈ 0.67. A negative remainder is shifted into
// range.
double GameFrame::_power_wave(double elapsed, double max_charge) {
    const double period = 2.0 * max_charge;
    double t = std::fmod(elapsed, period);
    if (t < 0) t += period;
    return t <= max_charge ? t / max_charge : 2.0 - t / max_charge;
}

void GameFrame::start_charge() {
    if (phase != "idle") return;
    stop_beacon();
    phase = "charging";
    _refresh_labels();
    // The start time is taken before the first tick, so that tick sounds power 0 and every later
    // value is measured from it.
    charge_start = services.clock.now();
    _power_tick();
}

void GameFrame::_power_tick() {
    charge_timer = Scheduler::kNoTask;
    if (phase != "charging") return;
    const double power = _power_wave(services.clock.now() - charge_start, _active_style().max_charge);
    audio.play_tone(220.0 + 660.0 * power, std::nullopt, 0.09, "sine", 0.0, 0.16);
    charge_timer = services.scheduler.call_later(90, [this] { _power_tick(); });
}

void GameFrame::lock_power() {
    if (phase != "charging") return;
    if (charge_timer != Scheduler::kNoTask) {
        services.scheduler.cancel(charge_timer);
        charge_timer = Scheduler::kNoTask;
    }
    // A lock at the trough still yields power 0.05, never zero.
    charge_power =
        std::max(0.05, _power_wave(services.clock.now() - charge_start, _active_style().max_charge));
    start_timing();
}

void GameFrame::start_timing() {
    // Does not check the phase itself; its only caller here is lock_power, once it is in
    // "charging".
    phase = "timing";
    _refresh_labels();
    timing_start = services.clock.now();
    speak("Sincroniza el lanzamiento.");
    _timing_tick();
}

void GameFrame::_timing_tick() {
    timing_timer = Scheduler::kNoTask;
    if (phase != "timing") return;
    const double position =
        std::sin(2.0 * std::numbers::pi * (services.clock.now() - timing_start) / _active_style().period);
    audio.play_tone(620.0, std::nullopt, 0.05, "square", position, 0.16);
    timing_timer = services.scheduler.call_later(110, [this] { _timing_tick(); });
}

void GameFrame::swing_tap() {
    if (phase != "timing") return;
    // timing_bias shifts the tap time before the sine: with period 2, a corrected t of 0.5 gives
    // error 1, and t of 1.0 gives 0.
    const double t = services.clock.now() - timing_start - timing_bias;
    const double swing_error = std::sin(2.0 * std::numbers::pi * t / _active_style().period);
    last_swing_error = swing_error;
    if (timing_timer != Scheduler::kNoTask) {
        services.scheduler.cancel(timing_timer);
        timing_timer = Scheduler::kNoTask;
    }
    // Setting "resolving" before resolving makes further taps and any pending tick return early.
    phase = "resolving";
    _refresh_labels();
    if (mode == Mode::practice) resolve_practice_shot(swing_error);
    else resolve_shot(swing_error);
}
