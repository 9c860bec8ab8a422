// One ten-frame game: applies each ball by the ten-pin rules, labels it and
// keeps the counters the commentary reads.

#include "rules/game.h"

#include <algorithm>
#include <cmath>

namespace {

// A two-pin leave counts as "in line" when the pins are at most this many
// pin spacings apart across the lane.
constexpr double CHOP_LINE = 0.6;
// Bound on aim_offset in both directions, applied by adjust_aim.
constexpr int AIM_LIMIT = 45;

// Returns the entry after the one with current's id. It wraps to the front after the last entry or
// when the id is not found, so the table must not be empty. For example, "maxima" in BALL_WEIGHTS
// gives "liviana".
template <class T>
const T& next_entry(const std::vector<T>& table, const T& current) {
    auto it = std::find_if(table.begin(), table.end(), [&](const T& entry) { return entry.id == current.id; });
    if (it == table.end() || ++it == table.end()) return table.front();
    return *it;
}

}  // namespace

// True only for a two-pin leave where exactly one of those pins fell. The fallen pin must be
// within CHOP_LINE of the remaining one across the lane and in a lower row number.
bool _is_chop(const PinSet& standing_before, const PinSet& standing_after) {
    if (standing_before.size() != 2 || standing_after.size() != 1) return false;
    const int remaining = *standing_after.begin();
    if (!standing_before.count(remaining)) return false;
    // PinSet is ordered, so begin and rbegin are the two pins; the fallen one is whichever is not
    // still standing.
    const int fallen = *standing_before.begin() == remaining ? *standing_before.rbegin() : *standing_before.begin();
    return std::fabs(PIN_POSITIONS[fallen] - PIN_POSITIONS[remaining]) <= CHOP_LINE &&
           PIN_ROW[fallen] < PIN_ROW[remaining];
}

// Null alley or difficulty falls back to the first table entry, and the ball weight starts at the
// second entry. The lane condition is drawn once per game here, not per ball.
GameState::GameState(RandomSource& rng, const BowlingAlley* alley_or_null, bool with_bumpers,
                     const DifficultyLevel* difficulty_or_null)
    : alley(alley_or_null ? alley_or_null : &BOWLING_ALLEYS.front()),
      bumpers(with_bumpers),
      difficulty(difficulty_or_null ? difficulty_or_null : &DIFFICULTY_LEVELS.front()),
      style(&BALL_STYLES.front()),
      weight(&BALL_WEIGHTS[1]),
      rng_(&rng) {
    std::vector<double> weights;
    for (const auto& entry : alley->condition_weights) weights.push_back(entry.second);
    // The weights are copied in condition_weights order, so the drawn index picks the matching
    // condition.
    lane_condition = alley->condition_weights[rng.weighted_index(weights)].first;
}

const BallStyle& GameState::cycle_style() {
    style = &next_entry(BALL_STYLES, *style);
    return *style;
}

const BallWeight& GameState::cycle_weight() {
    weight = &next_entry(BALL_WEIGHTS, *weight);
    return *weight;
}

int GameState::adjust_aim(int delta) {
    // The sum is clamped, not the delta. For example, 40 + 10 gives 45.
    aim_offset = std::clamp(aim_offset + delta, -AIM_LIMIT, AIM_LIMIT);
    return aim_offset;
}

void GameState::reset_aim() { aim_offset = 0; }

// Runs the physics with the current style, weight, aim and standing pins, applies the result
// through _apply_roll, then adds the physics-only fields to the returned info.
RollInfo GameState::resolve_roll(double power, double swing_error) {
    // Wear counts the balls rolled before this one in the game.
    const int lane_wear = static_cast<int>(rolls.size());
    RollPhysicsResult physics = resolve_roll_physics(*rng_, *style, aim_offset, power, swing_error, standing_pins,
                                                     lane_condition, bumpers, lane_wear, weight, difficulty);
    RollInfo info = _apply_roll(physics.knocked, physics.gutter, physics.weak);
    info.pan = physics.pan;
    info.tier = physics.tier;
    info.style = style;
    info.weight = weight;
    info.brooklyn = physics.brooklyn;
    aim_offset = 0;  // every ball is aimed afresh
    return info;
}

// Records one ball, labels it, updates the counters and decides whether the frame ends or the
// tenth frame grants another ball. The leave, pin count and fresh-rack flag are captured first
// because the erase below changes them.
RollInfo GameState::_apply_roll(const PinSet& knocked_pins, bool gutter, bool weak) {
    const int pins_before = static_cast<int>(standing_pins.size());
    const PinSet standing_before = standing_pins;
    const bool rack_was_fresh = fresh_rack;

    int pins_count = 0;
    // A gutter or weak ball scores zero whatever knocked_pins holds.
    if (!gutter && !weak) {
        // Copied first: callers may pass the standing pins themselves. Only
        // pins that were standing can count, whatever the caller passed.
        const PinSet knocked = knocked_pins;
        for (int pin : knocked) pins_count += static_cast<int>(standing_pins.erase(pin));
    }
    const bool chop = !gutter && !weak && _is_chop(standing_before, standing_pins);

    rolls.push_back(pins_count);
    current_frame_rolls.push_back(pins_count);
    const int n = static_cast<int>(current_frame_rolls.size());

    // A split is only remembered after a frame's first ball, when the head pin is gone and the
    // exact leave is a key of SPLIT_NAMES.
    if (n == 1) {
        first_roll_gutter_this_frame = gutter;
        if (!standing_pins.empty() && !standing_pins.count(1) && SPLIT_NAMES.count(standing_pins))
            _pending_split = standing_pins;
        else
            _pending_split.reset();
    }

    std::string label;
    // A strike needs a fresh rack. Ten pins after the rack was already hit clears it, so it is
    // labelled spare.
    if (rack_was_fresh && pins_count == 10)
        label = "strike";
    else if (gutter)
        label = "gutter";
    else if (!weak && standing_pins.empty())
        label = "spare";
    else
        label = "open";
    current_frame_labels.push_back(label);

    const bool remontada = label == "spare" && first_roll_gutter_this_frame;
    // Only a frame's second ball can convert a split, since the pending split is set on the first.
    const bool split_converted = label == "spare" && n == 2 && _pending_split.has_value();
    std::optional<std::string> split_name;
    if (split_converted) {
        split_name = SPLIT_NAMES.at(*_pending_split);
        ++splits_converted;
    }

    // Any ball that is not a strike resets the streak.
    strikes_streak = label == "strike" ? strikes_streak + 1 : 0;
    if (gutter) any_gutter = true;

    bool frame_done = false;
    bool bonus_roll = false;
    bool fresh_next = false;
    // Frames 1 to 9 end after two balls or a first-ball ten.
    if (frame_number < 10) {
        frame_done = n >= 2 || pins_count == 10;
    } else if (n == 1) {
        if (pins_count == 10) {
            standing_pins = FULL_RACK;
            bonus_roll = true;
            fresh_next = true;
        }
    } else if (n == 2) {
        // After a tenth-frame strike, the second ball always earns a third. Only a second strike
        // resets the rack; otherwise the leave stays for the bonus ball.
        if (current_frame_rolls[0] == 10) {
            bonus_roll = true;
            if (pins_count == 10) {
                standing_pins = FULL_RACK;
                fresh_next = true;
            }
        } else if (label == "spare") {
            standing_pins = FULL_RACK;
            bonus_roll = true;
            fresh_next = true;
        } else {
            frame_done = true;
        }
    } else {
        // The tenth frame's third ball always ends the game.
        frame_done = true;
    }
    // The rack counts as fresh for the next ball only when it was reset above.
    fresh_rack = fresh_next;

    RollInfo info;
    info.frame_number = frame_number;
    info.roll_index_in_frame = n - 1;
    info.pins_count = pins_count;
    info.pins_before = pins_before;
    info.standing_after = standing_pins;
    info.roll_label = label;
    info.gutter = gutter;
    info.weak = weak;
    info.frame_done = frame_done;
    info.bonus_roll = bonus_roll;
    info.remontada = remontada;
    info.strikes_streak = strikes_streak;
    info.chop = chop;
    info.split_converted = split_converted;
    info.split_name = split_name;

    if (frame_done) {
        // The summary is stored before the per-frame vectors are cleared.
        frame_summaries.push_back(FrameSummary{frame_number, current_frame_rolls, current_frame_labels});
        if (frame_number == 10) {
            game_over = true;  // the last leave stays standing
        } else {
            ++frame_number;
            current_frame_rolls.clear();
            current_frame_labels.clear();
            standing_pins = FULL_RACK;
            first_roll_gutter_this_frame = false;
            fresh_rack = true;
        }
    }
    info.game_over = game_over;
    info.new_frame_number = frame_number;
    return info;
}

// Rescores from the full roll list on each call; nothing is cached.
ScoreResult GameState::score() const { return compute_score(rolls); }
