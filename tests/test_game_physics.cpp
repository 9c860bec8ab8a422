// Roll physics with scripted draws: the first draw of every roll is the
// release noise u (degrees before the lane's noise multiplier), every later
// draw is one chain-reaction try.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/game.h"

namespace {

// Functions, not namespace-scope references: the tables live in another
// translation unit and may not be built yet during static initialisation.
const BallStyle& RECTA() { return BALL_STYLES[0]; }
const BallStyle& EFECTO() { return BALL_STYLES[1]; }
const BallWeight& MAXIMA() { return BALL_WEIGHTS[3]; }

const PracticeTarget& target(const std::string& id) {
    for (const auto& t : PRACTICE_TARGETS)
        if (t.id == id) return t;
    throw std::out_of_range(id);
}

// Pan of a weak roll (no pins, no chain draws), which is x / PAN_SCALE.
double weak_pan(const BallStyle& style, const LaneCondition& lane, double swing, double u, int wear = 0,
                const BallWeight* weight = nullptr) {
    ScriptedRandom rng({u});
    return resolve_roll_physics(rng, style, 0, 0.05, swing, {}, lane, false, wear, weight).pan;
}

// The noise draw that puts the ball on the centre line (x = 0) with aim 0
// and no swing error.
double centre_u(const PinSet& standing) { return -_target_x(standing) * LANE_X_SCALE; }

}  // namespace

TEST(Physics, TargetPointIsTheMeanOfALeave) {
    EXPECT_DOUBLE_EQ(_target_x({}), 0.0);
    EXPECT_DOUBLE_EQ(_target_x(FULL_RACK), 0.0);
    EXPECT_DOUBLE_EQ(_target_x({7, 10}), 0.0);
    EXPECT_DOUBLE_EQ(_target_x({6, 10}), 1.25);
    EXPECT_DOUBLE_EQ(_target_x({2, 7}), -1.0);
}

TEST(Physics, WeakGutterAndBumperBoundaries) {
    struct Case {
        const char* name;
        PinSet standing;
        int aim;
        double power;
        double u;
        bool bumpers;
        bool weak, gutter;
        double pan;
        PinSet knocked;
    };
    const double x_rack_edge = 45.0 / 26.0 / 1.7;  // aim 45 from the centre, in pan units
    const std::vector<Case> cases{
        {"weak beyond the gutter line", FULL_RACK, 45, 0.05, 0, false, true, false, 1.0, {}},
        {"weak heard where it lies", {1}, 0, 0.0999, 0.85, false, true, false, 0.85 / 26 / 1.7, {}},
        {"weak is never bounced", FULL_RACK, 45, 0.05, 0, true, true, false, 1.0, {}},
        {"power 0.1 is not weak", {1}, 0, 0.1, 0, false, false, false, 0.0, {1}},
        {"x exactly 1.7 is not gutter", {6}, 18, 1.0, 0.2, false, false, false, 1.0, {6}},
        {"x exactly -1.7 is not gutter", {4}, -18, 1.0, -0.2, false, false, false, -1.0, {4}},
        {"just past 1.7 is gutter", {6}, 18, 1.0, 0.2001, false, false, true, 1.0, {}},
        {"gutter without bumpers", FULL_RACK, 45, 1.0, 0, false, false, true, 1.0, {}},
        {"right bumper leaves only pin 10 in reach", FULL_RACK, 45, 1.0, 0, true, false, false, 1.0, {10}},
        {"left bumper leaves only pin 7 in reach", FULL_RACK, -45, 1.0, 0, true, false, false, -1.0, {7}},
        {"nothing standing", {}, 0, 1.0, 0, false, false, false, 0.0, {}},
    };
    EXPECT_GT(x_rack_edge, 1.0);
    for (const auto& c : cases) {
        ScriptedRandom rng({c.u});
        RollPhysicsResult r = resolve_roll_physics(rng, RECTA(), c.aim, c.power, 0.0, c.standing, "normal", c.bumpers);
        EXPECT_EQ(r.weak, c.weak) << c.name;
        EXPECT_EQ(r.gutter, c.gutter) << c.name;
        EXPECT_DOUBLE_EQ(r.pan, c.pan) << c.name;
        EXPECT_EQ(r.knocked, c.knocked) << c.name;
        EXPECT_FALSE(r.brooklyn) << c.name;
        // None of these leaves a pin that a fallen pin could topple: the
        // noise is the only draw, weak rolls included.
        EXPECT_EQ(rng.draws(), 1u) << c.name;
    }
}

TEST(Physics, DirectHitRadiusAndCarryBonusLimit) {
    // Pins 4 and 6 sit at -1 and +1 in one row, so no chain can follow.
    struct Case {
        const char* name;
        const BallStyle& style;
        const BallWeight* weight;
        int aim;
        double u;
        double power;
        PinSet knocked;
    };
    const std::vector<Case> cases{
        // drift 5: x = 0.192, radius 0.8 x 1.18 = 0.944 reaches pin 6 (0.808 away)
        {"carry bonus at 5 degrees", EFECTO(), nullptr, 5, 0.0, 1.0, {6}},
        // drift 5.1: no bonus, radius 0.8 < 0.804
        {"no bonus past 5 degrees", EFECTO(), nullptr, 5, 0.1, 1.0, {}},
        {"heavy ball carries further", EFECTO(), &MAXIMA(), 5, 0.1, 1.0, {6}},
        // radius 0.45 + 0.35 p: at power 0.5 it is 0.625, reaching pin 6 from x = 0.385 (drift 10)
        {"radius grows with power", RECTA(), nullptr, 10, 0.0, 0.5, {6}},
        {"radius at low power", RECTA(), nullptr, 10, 0.0, 0.3, {}},
    };
    for (const auto& c : cases) {
        ScriptedRandom rng({c.u});
        auto r = resolve_roll_physics(rng, c.style, c.aim, c.power, 0.0, {4, 6}, "normal", false, 0, c.weight);
        EXPECT_EQ(r.knocked, c.knocked) << c.name;
        EXPECT_EQ(rng.draws(), 1u) << c.name;
    }
    // A centred full-power ball reaches every row at once.
    ScriptedRandom rng({0.0, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99});
    auto r = resolve_roll_physics(rng, RECTA(), 0, 1.0, 0.0, FULL_RACK, "normal");
    EXPECT_EQ(r.knocked, (PinSet{1, 2, 3, 5, 8, 9}));
}

TEST(Physics, ChainTopplesOnlyFromTheRowInFront) {
    // Power 0.1 at the centre line: radius 0.485 takes pin 1 alone.
    {
        const PinSet standing{1, 4, 7};
        ScriptedRandom rng({centre_u(standing)});
        auto r = resolve_roll_physics(rng, RECTA(), 0, 0.1, 0.0, standing, "normal");
        EXPECT_EQ(r.knocked, (PinSet{1}));
        EXPECT_EQ(rng.draws(), 1u) << "pin 1 is two rows ahead of pin 4: no try";
    }
    {
        // Pin 8 is within reach across the lane (0.5) but two rows behind
        // pin 1: no try. Ball at x = 0.3 (aim 14, noise 0.3 from -0.25).
        ScriptedRandom rng({0.3, 0.0});
        auto r = resolve_roll_physics(rng, RECTA(), 14, 0.1, 0.0, {1, 8}, "normal");
        EXPECT_EQ(r.knocked, (PinSet{1}));
        EXPECT_EQ(rng.draws(), 1u);
    }
    {
        // Chain probability at power 0.1 with "media" is 0.535, strictly below.
        const PinSet standing{1, 2, 4, 7};
        ScriptedRandom rng({centre_u(standing), 0.5349, 0.5349, 0.5349});
        auto r = resolve_roll_physics(rng, RECTA(), 0, 0.1, 0.0, standing, "normal");
        EXPECT_EQ(r.knocked, standing);
        EXPECT_EQ(rng.remaining(), 0u);
        EXPECT_EQ(rng.draws(), 4u);
    }
    {
        const PinSet standing{1, 2, 4, 7};
        ScriptedRandom rng({centre_u(standing), 0.5351});
        auto r = resolve_roll_physics(rng, RECTA(), 0, 0.1, 0.0, standing, "normal");
        EXPECT_EQ(r.knocked, (PinSet{1}));
        EXPECT_EQ(rng.draws(), 2u);
    }
    {
        // A pin that resists is tried again in the next pass once another
        // pin fell; pin 4 gets its try in the same pass as pin 2 falls.
        const PinSet standing{1, 2, 3, 4};
        ScriptedRandom rng({centre_u(standing), 0.9, 0.0, 0.0, 0.0});
        auto r = resolve_roll_physics(rng, RECTA(), 0, 0.1, 0.0, standing, "normal");
        EXPECT_EQ(r.knocked, standing);
        EXPECT_EQ(rng.remaining(), 0u);
        EXPECT_EQ(rng.draws(), 5u);
    }
    {
        // Pin 10 (back row) topples nothing, not even its neighbour in the row.
        ScriptedRandom rng({0.0});
        auto r = resolve_roll_physics(rng, RECTA(), 13, 0.1, 0.0, {9, 10}, "normal");
        EXPECT_EQ(r.knocked, (PinSet{10}));
        EXPECT_EQ(rng.draws(), 1u);
    }
}

TEST(Physics, ChainProbabilityGrowsWithWeightUpToTheCap) {
    // Ball at x = -1.2 takes pin 2 directly but not pin 5 (also not with the
    // larger radius of "maxima"); pin 5 then has one try from pin 2.
    // At full power the chain probability is 0.85 with "media" and 0.95
    // (capped) with "maxima".
    const PinSet standing{2, 5};
    const double u = (-1.2 - _target_x(standing)) * LANE_X_SCALE + 25.0;  // with aim -25
    struct Case {
        const BallWeight* weight;
        double draw;
        PinSet knocked;
    };
    const std::vector<Case> cases{
        {nullptr, 0.8499, {2, 5}}, {nullptr, 0.8501, {2}}, {&MAXIMA(), 0.9499, {2, 5}}, {&MAXIMA(), 0.95, {2}}};
    for (const auto& c : cases) {
        ScriptedRandom rng({u, c.draw});
        auto r = resolve_roll_physics(rng, RECTA(), -25, 1.0, 0.0, standing, "normal", false, 0, c.weight);
        EXPECT_EQ(r.knocked, c.knocked) << c.draw;
        EXPECT_EQ(rng.remaining(), 0u);
    }
}

TEST(Physics, EffectiveDeviationWearAndNoise) {
    struct Case {
        const BallStyle& style;
        const char* lane;
        double deviation;
    };
    const std::vector<Case> cases{
        {RECTA(), "seca", 9.945},       {RECTA(), "engrasada", 7.8975}, {RECTA(), "normal", 9.0},
        {RECTA(), "deportiva", 8.5275}, {RECTA(), "rayada", 9.4725},    {EFECTO(), "seca", 19.5},
        {EFECTO(), "engrasada", 9.75},  {EFECTO(), "normal", 15.0},     {EFECTO(), "deportiva", 12.75},
        {EFECTO(), "rayada", 17.25},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(weak_pan(c.style, c.lane, 1.0, 0.0) * PAN_SCALE * LANE_X_SCALE, c.deviation, 1e-9)
            << c.style.id << " " << c.lane;
    EXPECT_NEAR(weak_pan(RECTA(), "normal", 1.0, 0.0, 0, &MAXIMA()) * PAN_SCALE * LANE_X_SCALE, 9.0 * 1.28, 1e-9);

    // Wear grows 0.018 per ball and stops at 0.35 from the 21st ball on.
    EXPECT_NEAR(weak_pan(RECTA(), "normal", 1.0, 0.0, 10) * PAN_SCALE * LANE_X_SCALE, 9.0 * 1.18, 1e-9);
    EXPECT_NEAR(weak_pan(RECTA(), "normal", 1.0, 0.0, 19) * PAN_SCALE * LANE_X_SCALE, 9.0 * 1.342, 1e-9);
    EXPECT_NEAR(weak_pan(RECTA(), "normal", 1.0, 0.0, 20) * PAN_SCALE * LANE_X_SCALE, 9.0 * 1.35, 1e-9);
    EXPECT_DOUBLE_EQ(weak_pan(RECTA(), "normal", 1.0, 0.0, 30), weak_pan(RECTA(), "normal", 1.0, 0.0, 20));

    // The noise is scaled by the lane's noise multiplier.
    EXPECT_NEAR(weak_pan(RECTA(), "normal", 0.0, 1.2) * PAN_SCALE * LANE_X_SCALE, 1.2, 1e-9);
    EXPECT_NEAR(weak_pan(RECTA(), "deportiva", 0.0, 1.2) * PAN_SCALE * LANE_X_SCALE, 2.04, 1e-9);
    EXPECT_NEAR(weak_pan(RECTA(), "rayada", 0.0, -1.2) * PAN_SCALE * LANE_X_SCALE, -2.28, 1e-9);
}

TEST(Physics, TierFollowsTheDriftInDegrees) {
    struct Case {
        int aim;
        double u;
        const char* tier;
    };
    const std::vector<Case> cases{{0, 0.0, "good"},   {6, 0.0, "good"},    {6, 0.001, "mild"}, {-6, -0.001, "mild"},
                                  {16, 0.0, "mild"},  {16, 0.001, "bad"},  {-16, 0.0, "mild"}, {-45, 0.0, "bad"}};
    for (const auto& c : cases) {
        ScriptedRandom rng({c.u});
        EXPECT_EQ(resolve_roll_physics(rng, RECTA(), c.aim, 0.05, 0.0, FULL_RACK, "normal").tier, c.tier)
            << c.aim << " " << c.u;
    }
}

TEST(Physics, BrooklynNeedsTheFullRackAndACrossingFromANonZeroAim) {
    struct Case {
        const char* name;
        PinSet standing;
        int aim;
        double swing;
        bool brooklyn;
    };
    // recta on a normal lane drifts 9 degrees per unit of swing error.
    const std::vector<Case> cases{
        {"aimed left, crossed to the right", FULL_RACK, -5, 1.0, true},
        {"aimed right, crossed to the left", FULL_RACK, 5, -1.0, true},
        {"aimed right, stayed right", FULL_RACK, 5, 0.0, false},
        {"aim zero", FULL_RACK, 0, 0.3, false},
        {"a leave is never Brooklyn", {2, 3, 4, 5, 6, 7, 8, 9, 10}, -5, 1.0, false},
    };
    for (const auto& c : cases) {
        ScriptedRandom rng({0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        auto r = resolve_roll_physics(rng, RECTA(), c.aim, 1.0, c.swing, c.standing, "normal");
        EXPECT_EQ(r.knocked, c.standing) << c.name;  // every chain try succeeds
        EXPECT_EQ(r.brooklyn, c.brooklyn) << c.name;
    }
}

TEST(Physics, PracticeLabels) {
    struct Case {
        const char* name;
        const char* target;
        int aim;
        double power;
        const char* label;
        int pins_count;
        bool weak;
    };
    const std::vector<Case> cases{
        {"full rack cleared is a strike", "full", 0, 1.0, "strike", 10, false},
        {"single pin hit", "pin_5", 0, 1.0, "cleared", 1, false},
        // target -1.0, drift 13 puts the ball on pin 2 (-0.5), 1.0 from pin 7
        {"half a split", "baby_2_7", 13, 0.1, "open", 1, false},
        {"gutter", "pin_10", 10, 1.0, "gutter", 0, false},
        {"weak", "pin_5", 0, 0.05, "open", 0, true},
    };
    for (const auto& c : cases) {
        const PracticeTarget& t = target(c.target);
        ScriptedRandom rng({0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        PracticeRollResult r = resolve_practice_roll(rng, RECTA(), c.aim, c.power, 0.0, false, nullptr, t.pins);
        EXPECT_EQ(r.label, c.label) << c.name;
        EXPECT_EQ(r.pins_count, c.pins_count) << c.name;
        EXPECT_EQ(static_cast<int>(r.knocked.size()), c.pins_count) << c.name;
        EXPECT_EQ(r.weak, c.weak) << c.name;
        EXPECT_EQ(r.standing_before, t.pins) << c.name;
        EXPECT_EQ(r.style, &RECTA()) << c.name;
    }
    // Without a target the full rack stands; the lane is always normal
    // (recta drifts 9 degrees per unit of swing error there).
    ScriptedRandom rng({0.0});
    PracticeRollResult r = resolve_practice_roll(rng, RECTA(), 0, 0.05, 1.0);
    EXPECT_EQ(r.standing_before, FULL_RACK);
    EXPECT_DOUBLE_EQ(r.pan, 9.0 / 26.0 / 1.7);
}
