// The physics of one roll: drift across the lane, gutter and weak balls,
// direct hits within a radius, then a chain reaction from row to row.

#include "rules/game.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Release noise, degrees either way, before the lane's noise multiplier.
constexpr double NOISE_RANGE = 1.2;
// Accuracy tiers by the size of the drift, in degrees.
constexpr double TIER_GOOD_MAX = 6.0;
constexpr double TIER_MILD_MAX = 16.0;
// Below this power the ball never reaches the pins.
constexpr double WEAK_POWER = 0.1;
// A drift of at most this many degrees earns the style's carry bonus.
constexpr double CARRY_BONUS_MAX_DRIFT = 5.0;
// Hit radius in pin spacings: base plus a share of the power.
constexpr double HIT_RADIUS_BASE = 0.45;
constexpr double HIT_RADIUS_PER_POWER = 0.35;
// Chance that a fallen pin topples one behind it.
constexpr double CHAIN_BASE = 0.5;
constexpr double CHAIN_PER_POWER = 0.35;
constexpr double CHAIN_MAX = 0.95;
// A fallen pin reaches pins of the next row at most this far to either side.
constexpr double CHAIN_REACH = 0.6;

// Degrees of aim correction heard at full left or full right on the aim bell.
constexpr double AIM_BELL_FULL_PAN_DEG = 45.0;

const BallWeight& default_weight() { return BALL_WEIGHTS[1]; }

double lookup(const std::map<LaneCondition, double>& table, const LaneCondition& condition) {
    auto it = table.find(condition);
    return it != table.end() ? it->second : 1.0;  // unknown ids behave like a normal lane
}

}  // namespace

double _target_x(const PinSet& standing_pins) {
    if (standing_pins.empty() || standing_pins == FULL_RACK) return 0.0;
    double sum = 0.0;
    for (int pin : standing_pins) sum += PIN_POSITIONS[pin];
    return sum / static_cast<double>(standing_pins.size());
}

RollPhysicsResult resolve_roll_physics(RandomSource& rng, const BallStyle& style, int aim_offset, double power,
                                       double swing_error, const PinSet& standing_pins,
                                       const LaneCondition& lane_condition, bool bumpers, int lane_wear,
                                       const BallWeight* weight_or_null, const DifficultyLevel* difficulty_or_null) {
    const BallWeight& weight = weight_or_null ? *weight_or_null : default_weight();
    const DifficultyLevel& level = difficulty_or_null ? *difficulty_or_null : DIFFICULTY_LEVELS.front();
    const double hook = lookup(LANE_HOOK_MUL, lane_condition);
    const double wear = 1.0 + std::min(LANE_WEAR_MAX, lane_wear * LANE_WEAR_PER_BALL);
    const double deviation = style.deviation * (1.0 + (hook - 1.0) * style.hook_sensitivity) * wear *
                             weight.deviation_mul * level.swing_gain;
    // Where the drift is measured from: the middle of the leave at the first
    // level, the centre line (where the player aims from) at the others.
    const double origin = level.aim_at_leave ? 0.0 : _target_x(standing_pins);
    const double noise_mul = lookup(LANE_NOISE_MUL, lane_condition);

    // The noise is drawn for every roll, weak ones included, so the number
    // of draws per roll does not depend on the power.
    const double u = rng.uniform(-NOISE_RANGE, NOISE_RANGE);
    const double drift = aim_offset + swing_error * deviation + u * noise_mul;  // degrees
    double x = origin + drift / LANE_X_SCALE;
    // How far the release strayed from the aimed line, in degrees. At the
    // first level the aim counts as straying too, since it never needs to
    // move; at the others it is the player's deliberate choice.
    const double release_error =
        std::fabs(level.aim_at_leave ? swing_error * deviation + u * noise_mul : drift);

    RollPhysicsResult result;
    result.tier = release_error <= TIER_GOOD_MAX ? "good" : release_error <= TIER_MILD_MAX ? "mild" : "bad";
    result.weak = power < WEAK_POWER;
    result.gutter = !result.weak && std::fabs(x) > GUTTER_X;
    bool bounced = false;
    if (result.gutter && bumpers) {
        x = x > 0 ? GUTTER_X : -GUTTER_X;
        result.gutter = false;
        bounced = true;
    }
    result.pan = std::clamp(x / PAN_SCALE, -1.0, 1.0);
    if (result.weak || result.gutter) return result;

    double radius = HIT_RADIUS_BASE + power * HIT_RADIUS_PER_POWER;
    if (release_error <= CARRY_BONUS_MAX_DRIFT) radius *= style.carry_bonus;
    if (bounced) radius *= BUMPER_HIT_RADIUS_MUL;
    radius *= weight.carry_mul;
    // A bounced ball comes back off the bumper on a line of its own.
    if (!bounced && level.glance > 0.0)
        radius = std::max(0.0, radius - level.glance * release_error / LANE_X_SCALE);

    PinSet& fallen = result.knocked;
    for (int pin : standing_pins)
        if (std::fabs(PIN_POSITIONS[pin] - x) <= radius) fallen.insert(pin);

    double chain = std::min(CHAIN_MAX, (CHAIN_BASE + power * CHAIN_PER_POWER) * weight.carry_mul);
    // A ball that left its line meets the pins at an angle: they fly aside
    // instead of driving into the ones behind.
    if (level.carry_half_error_deg > 0.0) {
        const double ratio = release_error / level.carry_half_error_deg;
        chain /= 1.0 + ratio * ratio;
    }
    // Passes visit the pins still up in ascending number, which is front row
    // to back row, so a pin whose supporter fell earlier in the same pass
    // already gets its try in that pass. A pin still up is retried against
    // all its fallen supporters in every later pass.
    bool any_fell = true;
    while (any_fell) {
        any_fell = false;
        std::vector<int> still_up;
        for (int pin : standing_pins)
            if (!fallen.count(pin)) still_up.push_back(pin);
        for (int pin : still_up) {
            for (int support : fallen) {
                if (PIN_ROW[support] != PIN_ROW[pin] - 1) continue;
                if (std::fabs(PIN_POSITIONS[support] - PIN_POSITIONS[pin]) > CHAIN_REACH) continue;
                if (rng.random() < chain) {
                    fallen.insert(pin);
                    any_fell = true;
                    break;
                }
            }
        }
    }

    result.brooklyn = standing_pins == FULL_RACK && aim_offset != 0 && ((drift > 0) != (aim_offset > 0)) &&
                      fallen.size() == FULL_RACK.size();
    return result;
}

PracticeRollResult resolve_practice_roll(RandomSource& rng, const BallStyle& style, int aim_offset, double power,
                                         double swing_error, bool bumpers, const BallWeight* weight,
                                         const std::optional<PinSet>& standing_pins,
                                         const DifficultyLevel* difficulty) {
    const PinSet target = standing_pins ? *standing_pins : FULL_RACK;
    RollPhysicsResult physics = resolve_roll_physics(rng, style, aim_offset, power, swing_error, target, "normal",
                                                     bumpers, 0, weight, difficulty);

    PracticeRollResult result;
    if (!physics.gutter && !physics.weak) result.knocked = physics.knocked;
    result.pins_count = static_cast<int>(result.knocked.size());
    const bool cleared = !physics.gutter && !physics.weak && result.knocked == target;
    if (target == FULL_RACK && result.pins_count == 10)
        result.label = "strike";
    else if (cleared)
        result.label = "cleared";
    else if (physics.gutter)
        result.label = "gutter";
    else
        result.label = "open";
    result.pan = physics.pan;
    result.tier = physics.tier;
    result.style = &style;
    result.weak = physics.weak;
    result.standing_before = target;
    return result;
}

double leave_offset_deg(const PinSet& standing_pins, int aim_offset) {
    return _target_x(standing_pins) * LANE_X_SCALE - aim_offset;
}

double aim_beacon_pan(const PinSet& standing_pins, int aim_offset, const DifficultyLevel& difficulty) {
    const double degrees = difficulty.aim_at_leave ? leave_offset_deg(standing_pins, aim_offset) : -aim_offset;
    return std::clamp(degrees / AIM_BELL_FULL_PAN_DEG, -1.0, 1.0);
}
