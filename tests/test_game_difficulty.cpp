// Difficulty levels: the first level keeps the original physics draw for
// draw; the others reward the release and the aim. Statistical checks use
// seeded sources and margins well above their sampling noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "rules/game.h"

namespace {

const DifficultyLevel& FACIL() { return DIFFICULTY_LEVELS[0]; }
const DifficultyLevel& NORMAL() { return DIFFICULTY_LEVELS[1]; }
const DifficultyLevel& DIFICIL() { return DIFFICULTY_LEVELS[2]; }
const BallStyle& RECTA() { return BALL_STYLES[0]; }

// The roll physics as the game had them before there were levels, kept here
// as the reference the first level must match bit for bit.
RollPhysicsResult original_physics(RandomSource& rng, const BallStyle& style, int aim_offset, double power,
                                   double swing_error, const PinSet& standing_pins, const LaneCondition& lane,
                                   bool bumpers, int lane_wear, const BallWeight& weight) {
    const double hook = LANE_HOOK_MUL.at(lane);
    const double wear = 1.0 + std::min(LANE_WEAR_MAX, lane_wear * LANE_WEAR_PER_BALL);
    const double deviation = style.deviation * (1.0 + (hook - 1.0) * style.hook_sensitivity) * wear *
                             weight.deviation_mul;
    const double target = _target_x(standing_pins);
    const double u = rng.uniform(-1.2, 1.2);
    const double drift = aim_offset + swing_error * deviation + u * LANE_NOISE_MUL.at(lane);
    double x = target + drift / LANE_X_SCALE;
    RollPhysicsResult r;
    const double a = std::fabs(drift);
    r.tier = a <= 6 ? "good" : a <= 16 ? "mild" : "bad";
    r.weak = power < 0.1;
    r.gutter = !r.weak && std::fabs(x) > GUTTER_X;
    bool bounced = false;
    if (r.gutter && bumpers) {
        x = x > 0 ? GUTTER_X : -GUTTER_X;
        r.gutter = false;
        bounced = true;
    }
    r.pan = std::clamp(x / PAN_SCALE, -1.0, 1.0);
    if (r.weak || r.gutter) return r;
    double radius = 0.45 + power * 0.35;
    if (a <= 5) radius *= style.carry_bonus;
    if (bounced) radius *= BUMPER_HIT_RADIUS_MUL;
    radius *= weight.carry_mul;
    for (int pin : standing_pins)
        if (std::fabs(PIN_POSITIONS[pin] - x) <= radius) r.knocked.insert(pin);
    const double chain = std::min(0.95, (0.5 + power * 0.35) * weight.carry_mul);
    for (bool any = true; any;) {
        any = false;
        std::vector<int> up;
        for (int pin : standing_pins)
            if (!r.knocked.count(pin)) up.push_back(pin);
        for (int pin : up) {
            for (int q : r.knocked) {
                if (PIN_ROW[q] != PIN_ROW[pin] - 1 || std::fabs(PIN_POSITIONS[q] - PIN_POSITIONS[pin]) > 0.6)
                    continue;
                if (rng.random() < chain) {
                    r.knocked.insert(pin);
                    any = true;
                    break;
                }
            }
        }
    }
    r.brooklyn = standing_pins == FULL_RACK && aim_offset != 0 && ((drift > 0) != (aim_offset > 0)) &&
                 r.knocked.size() == 10;
    return r;
}

struct FirstBalls {
    double mean_pins = 0;
    double strike_rate = 0;
};

// Full-rack first balls with aim 0 and power near the peak, the swing error
// of the given size with either sign.
FirstBalls first_balls(const DifficultyLevel& level, const BallStyle& style, const LaneCondition& lane,
                       double swing_size, int rolls = 4000, double power_min = 0.95) {
    SeededRandom inputs(99);
    SeededRandom physics(5);
    long pins = 0, strikes = 0;
    for (int i = 0; i < rolls; ++i) {
        const double power = inputs.uniform(power_min, 1.0);
        const double swing = inputs.random() < 0.5 ? -swing_size : swing_size;
        auto r = resolve_roll_physics(physics, style, 0, power, swing, FULL_RACK, lane, false, 0, nullptr, &level);
        pins += static_cast<long>(r.knocked.size());
        strikes += r.knocked.size() == 10;
    }
    return {double(pins) / rolls, double(strikes) / rolls};
}

// Mean score of whole games by a player whose taps miss the power peak and
// the tick's centre by normal errors of sigma_ms, and who aims every ball
// where the aim bell leads.
double mean_game_score(const DifficultyLevel& level, double sigma_ms, int games) {
    SeededRandom inputs(3);
    SeededRandom physics(4);
    auto normal = [&] {
        return std::sqrt(-2.0 * std::log(1.0 - inputs.random())) * std::cos(2 * std::numbers::pi * inputs.random());
    };
    long total = 0;
    for (int g = 0; g < games; ++g) {
        GameState game(physics, nullptr, false, &level);
        while (!game.game_over) {
            for (int step = 0; step < 18; ++step) {
                const double pan = aim_beacon_pan(game.standing_pins, game.aim_offset, level);
                if (std::fabs(pan) <= 2.5 / 45) break;
                game.adjust_aim(pan > 0 ? 5 : -5);
            }
            const BallStyle& style = *game.style;
            const double power = 1.0 - std::fabs(normal() * sigma_ms / 1000.0) / style.max_charge;
            const double swing = std::sin(2 * std::numbers::pi * normal() * sigma_ms / 1000.0 / style.period);
            game.resolve_roll(std::max(0.05, power), swing);
        }
        total += game.score().total;
    }
    return double(total) / games;
}

}  // namespace

TEST(Difficulty, LevelsLookupAndCycle) {
    ASSERT_EQ(DIFFICULTY_LEVELS.size(), 3u);
    EXPECT_EQ(FACIL().id, "facil");
    EXPECT_EQ(FACIL().name, "F\xC3\xA1" "cil");
    EXPECT_EQ(NORMAL().id, "normal");
    EXPECT_EQ(NORMAL().name, "Normal");
    EXPECT_EQ(DIFICIL().id, "dificil");
    EXPECT_EQ(DIFICIL().name, "Dif\xC3\xAD" "cil");

    EXPECT_EQ(&get_difficulty_by_id("dificil"), &DIFICIL());
    EXPECT_EQ(&get_difficulty_by_id("Dificil"), &FACIL());
    EXPECT_EQ(&get_difficulty_by_id(""), &FACIL());
    EXPECT_EQ(&get_difficulty_by_id(std::nullopt), &FACIL());

    EXPECT_EQ(&next_difficulty(FACIL()), &NORMAL());
    EXPECT_EQ(&next_difficulty(NORMAL()), &DIFICIL());
    EXPECT_EQ(&next_difficulty(DIFICIL()), &FACIL());

    ScriptedRandom rng({0});
    EXPECT_EQ(GameState(rng).difficulty, &FACIL());
}

TEST(Difficulty, FacilIsTheOriginalPhysicsDrawForDraw) {
    // A seeded sweep over every input, each roll run twice from the same
    // seed: once through the reference, once through the first level given
    // explicitly and by default. Results and the number of draws must agree.
    SeededRandom inputs(2024);
    const std::vector<PinSet> leaves{FULL_RACK, {7, 10}, {2, 4, 5, 8}, {6, 10}, {1, 2, 4, 7}, {3}, {}};
    for (int i = 0; i < 20000; ++i) {
        const BallStyle& style = inputs.choice(BALL_STYLES);
        const BallWeight& weight = inputs.choice(BALL_WEIGHTS);
        const LaneCondition& lane = inputs.choice(LANE_CONDITIONS);
        const PinSet& standing = inputs.choice(leaves);
        const int aim = 5 * static_cast<int>(inputs.choice_index(19)) - 45;
        const double power = inputs.uniform(0.05, 1.0);
        const double swing = inputs.uniform(-1.0, 1.0);
        const bool bumpers = inputs.random() < 0.3;
        const int wear = static_cast<int>(inputs.choice_index(30));
        const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(i);

        SeededRandom ref_rng(seed), explicit_rng(seed), default_rng(seed);
        const auto ref = original_physics(ref_rng, style, aim, power, swing, standing, lane, bumpers, wear, weight);
        const auto got = resolve_roll_physics(explicit_rng, style, aim, power, swing, standing, lane, bumpers, wear,
                                              &weight, &FACIL());
        const auto by_default =
            resolve_roll_physics(default_rng, style, aim, power, swing, standing, lane, bumpers, wear, &weight);
        for (const RollPhysicsResult* r : {&got, &by_default}) {
            ASSERT_EQ(r->knocked, ref.knocked) << i;
            ASSERT_EQ(r->gutter, ref.gutter) << i;
            ASSERT_EQ(r->weak, ref.weak) << i;
            ASSERT_EQ(r->pan, ref.pan) << i;  // exact: the same arithmetic
            ASSERT_EQ(r->tier, ref.tier) << i;
            ASSERT_EQ(r->brooklyn, ref.brooklyn) << i;
        }
        // The same number of draws leaves the sources at the same point.
        const double next = ref_rng.random();
        ASSERT_EQ(explicit_rng.random(), next) << i;
        ASSERT_EQ(default_rng.random(), next) << i;
    }
}

TEST(Difficulty, ABetterReleaseIsNeverWorse) {
    // Mean pins and strike rate may not grow with the size of the swing
    // error, on every lane with both styles, at the levels that reward the
    // release. Margins: about four standard errors of 4000 rolls.
    for (const DifficultyLevel* level : {&NORMAL(), &DIFICIL()}) {
        for (const BallStyle& style : BALL_STYLES) {
            for (const LaneCondition& lane : LANE_CONDITIONS) {
                FirstBalls previous = first_balls(*level, style, lane, 0.0);
                for (int step = 1; step <= 10; ++step) {
                    const double size = step / 10.0;
                    const FirstBalls now = first_balls(*level, style, lane, size);
                    EXPECT_LE(now.mean_pins, previous.mean_pins + 0.12)
                        << level->id << " " << style.id << " " << lane << " |swing| " << size;
                    EXPECT_LE(now.strike_rate, previous.strike_rate + 0.03)
                        << level->id << " " << style.id << " " << lane << " |swing| " << size;
                    previous = now;
                }
                // And the release matters: the worst is far below the best.
                EXPECT_LT(first_balls(*level, style, lane, 1.0).mean_pins + 3.0,
                          first_balls(*level, style, lane, 0.0).mean_pins)
                    << level->id << " " << style.id << " " << lane;
            }
        }
    }
}

TEST(Difficulty, LevelsAreOrderedByHowMuchAMistimedReleaseCosts) {
    for (double size : {0.3, 0.5, 0.8}) {
        const FirstBalls facil = first_balls(FACIL(), RECTA(), "normal", size);
        const FirstBalls normal = first_balls(NORMAL(), RECTA(), "normal", size);
        const FirstBalls dificil = first_balls(DIFICIL(), RECTA(), "normal", size);
        EXPECT_GT(facil.mean_pins, normal.mean_pins + 0.3) << size;
        EXPECT_GT(normal.mean_pins, dificil.mean_pins + 0.3) << size;
        EXPECT_GT(facil.strike_rate, normal.strike_rate) << size;
        EXPECT_GE(normal.strike_rate, dificil.strike_rate) << size;
    }
    // Whole games by a player who taps 30 ms off on average.
    const double facil = mean_game_score(FACIL(), 30, 300);
    const double normal = mean_game_score(NORMAL(), 30, 300);
    const double dificil = mean_game_score(DIFICIL(), 30, 300);
    EXPECT_GT(facil, normal + 20);
    EXPECT_GT(normal, dificil + 20);
}

TEST(Difficulty, PowerKeepsItsRole) {
    for (const DifficultyLevel* level : {&NORMAL(), &DIFICIL()}) {
        ScriptedRandom rng({0.0});
        auto weak = resolve_roll_physics(rng, RECTA(), 0, 0.05, 0.0, FULL_RACK, "normal", false, 0, nullptr, level);
        EXPECT_TRUE(weak.weak) << level->id;
        EXPECT_TRUE(weak.knocked.empty()) << level->id;
        EXPECT_LT(first_balls(*level, RECTA(), "normal", 0.0, 4000, 0.1).mean_pins + 0.5,
                  first_balls(*level, RECTA(), "normal", 0.0).mean_pins)
            << level->id << ": a soft ball carries less than one at the peak";
    }
}

TEST(Difficulty, TheBallIsAimedAtTheLeave) {
    struct Case {
        const char* name;
        PinSet standing;
        int aim;
        double swing;
        const DifficultyLevel& level;
        PinSet knocked;
        const char* tier;
    };
    // Noise 0 and a back-row leave: no chain can follow, direct hits only.
    const std::vector<Case> cases{
        {"facil finds pin 7 by itself", {7}, 0, 0.0, FACIL(), {7}, "good"},
        {"dificil at aim 0 misses pin 7", {7}, 0, 0.0, DIFICIL(), {}, "good"},
        {"dificil aimed at pin 7", {7}, -40, 0.0, DIFICIL(), {7}, "good"},
        {"normal aimed at pin 10", {10}, 40, 0.0, NORMAL(), {10}, "good"},
        {"facil counts an aim as drift", {7}, -40, 0.0, FACIL(), {}, "bad"},
        {"dificil aimed, released a quarter swing late", {7}, -40, 1.0, DIFICIL(), {}, "bad"},
        {"dificil aimed, released early into the gutter", {7}, -40, -0.5, DIFICIL(), {}, "mild"},
        {"dificil at the middle of 8, 9", {8, 9}, 0, 0.0, DIFICIL(), {8, 9}, "good"},
    };
    for (const auto& c : cases) {
        ScriptedRandom rng({0.0});
        auto r = resolve_roll_physics(rng, RECTA(), c.aim, 1.0, c.swing, c.standing, "normal", false, 0, nullptr,
                                      &c.level);
        EXPECT_EQ(r.knocked, c.knocked) << c.name;
        EXPECT_EQ(r.tier, c.tier) << c.name;
        EXPECT_EQ(rng.draws(), 1u) << c.name;
    }
    // Practice uses the level too.
    ScriptedRandom rng({0.0});
    auto p = resolve_practice_roll(rng, RECTA(), 0, 1.0, 0.0, false, nullptr, PinSet{7}, &DIFICIL());
    EXPECT_EQ(p.label, "open");
    EXPECT_EQ(p.pins_count, 0);
}

TEST(Difficulty, AWorseReleaseReachesOnlyPinsABetterOneReaches) {
    // The back row topples nothing, so the pins knocked are the direct hits.
    // For one sign of swing error, the set knocked by a larger error is
    // always inside the set knocked by a smaller one, whatever the aim and
    // the style. (An aim of 45 sends a straight ball into the gutter, where
    // only an error back towards the lane helps: that is the aim's fault.)
    const PinSet back_row{7, 8, 9, 10};
    for (const DifficultyLevel* level : {&NORMAL(), &DIFICIL()}) {
        for (const BallStyle& style : BALL_STYLES) {
            for (int aim = -40; aim <= 40; aim += 5) {
                for (double sign : {-1.0, 1.0}) {
                    PinSet previous = back_row;
                    for (int step = 0; step <= 20; ++step) {
                        const double swing = sign * step / 20.0;
                        ScriptedRandom rng({0.0});
                        auto r = resolve_roll_physics(rng, style, aim, 1.0, swing, back_row, "seca", false, 0,
                                                      nullptr, level);
                        EXPECT_TRUE(std::includes(previous.begin(), previous.end(), r.knocked.begin(),
                                                  r.knocked.end()))
                            << level->id << " " << style.id << " aim " << aim << " swing " << swing;
                        previous = r.knocked;
                    }
                }
            }
        }
    }
}

TEST(Difficulty, GameStateRollsAtItsLevel) {
    ScriptedRandom rng({2, 0.0});  // lane "normal", then the roll's noise
    GameState g(rng, nullptr, false, &DIFICIL());
    g.standing_pins = {7};
    RollInfo info = g.resolve_roll(1.0, 0.0);
    EXPECT_EQ(info.pins_count, 0) << "aim 0 misses a corner pin at this level";

    ScriptedRandom rng2({2, 0.0});
    GameState h(rng2, nullptr, false, &DIFICIL());
    h.standing_pins = {7};
    h.adjust_aim(-40);
    EXPECT_EQ(h.resolve_roll(1.0, 0.0).pins_count, 1);
    EXPECT_EQ(h.aim_offset, 0);
}

TEST(Difficulty, AimBellPansTowardsTheLeave) {
    struct Case {
        PinSet standing;
        int aim;
        double facil, harder;
    };
    const std::vector<Case> cases{
        // The full rack: both levels lead the aim back to straight.
        {FULL_RACK, 0, 0.0, 0.0},
        {FULL_RACK, 20, -20.0 / 45, -20.0 / 45},
        {FULL_RACK, -45, 1.0, 1.0},
        // Pin 10 stands 39 degrees to the right of a straight aim.
        {{10}, 0, 0.0, 39.0 / 45},
        {{10}, 40, -40.0 / 45, -1.0 / 45},
        {{7}, 45, -1.0, -1.0},  // 84 degrees to the left, clamped
        {{2, 4, 5, 8}, -15, 15.0 / 45, 2.0 / 45},
        {{}, 10, -10.0 / 45, -10.0 / 45},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(aim_beacon_pan(c.standing, c.aim, FACIL()), c.facil, 1e-12) << c.aim;
        EXPECT_NEAR(aim_beacon_pan(c.standing, c.aim, NORMAL()), c.harder, 1e-12) << c.aim;
        EXPECT_NEAR(aim_beacon_pan(c.standing, c.aim, DIFICIL()), c.harder, 1e-12) << c.aim;
    }
    EXPECT_DOUBLE_EQ(leave_offset_deg({6, 10}, 30), 1.25 * 26 - 30);
}

TEST(Difficulty, LeaveDescriptionSaysWhereThePinsStand) {
    struct Case {
        PinSet pins;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, "no queda ningún pin en pie"},
        {FULL_RACK, "los diez pines en pie"},
        {{5}, "en el centro queda en pie el pin 5"},
        {{2, 3}, "en el centro quedan en pie los pines 2, 3"},
        {{3}, "un poco a la derecha queda en pie el pin 3"},
        {{2, 4, 5, 8}, "un poco a la izquierda quedan en pie los pines 2, 4, 5, 8"},
        {{4}, "a la izquierda queda en pie el pin 4"},
        {{6, 9, 10}, "a la derecha quedan en pie los pines 6, 9, 10"},
        {{6, 10}, "muy a la derecha quedan en pie los pines 6, 10, juntos"},
        {{7}, "muy a la izquierda queda en pie el pin 7"},
        {{7, 10}, "a los dos lados quedan en pie los pines 7, 10, los bedposts, el cl\xC3\xA1sico siete-diez"},
        {{4, 6}, "a los dos lados quedan en pie los pines 4, 6, muy separados: va a ser difícil convertirlo"},
        // Wide but all on one side of the centre line: it has a side.
        {{1, 2, 4, 7}, "a la izquierda quedan en pie los pines 1, 2, 4, 7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_leave(c.pins), c.text);
        EXPECT_EQ(describe_standing_pins(c.pins, DIFICIL()), c.text);
        EXPECT_EQ(describe_standing_pins(c.pins, FACIL()), describe_standing_pins(c.pins));
    }
}
