// Distribution of pins knocked by a first ball, per ball style and lane
// condition, from seeded rolls. A tuning aid for the roll physics: run it,
// read the table, no pass/fail.

#include <array>
#include <cstdio>

#include "base/random_source.h"
#include "rules/game.h"

namespace {

// Each style and lane cell rolls this many times, and every percentage divides by it, so one roll
// moves a column by 0.001.
constexpr int ROLLS = 100000;
// The two seeds are fixed, so a rerun prints the same table. Inputs and physics draw from separate
// streams, so the power and swing inputs do not shift with how many numbers the physics draws.
constexpr std::uint64_t INPUT_SEED = 20240601;
constexpr std::uint64_t PHYSICS_SEED = 7;
constexpr double POWER_MIN = 0.6, POWER_MAX = 1.0;

// Prints the assumptions and column header, then one row for each ball style and lane condition.
// Swing error is drawn from [swing_min, swing_max).
void run(double swing_min, double swing_max) {
    std::printf("Assumptions: %d rolls per style and lane; full rack; aim 0; weight media; lane wear 0;\n", ROLLS);
    std::printf("no bumpers; power uniform in [%.1f, %.1f); swing error uniform in [%.1f, %.1f);\n", POWER_MIN,
                POWER_MAX, swing_min, swing_max);
    std::printf("inputs drawn from SeededRandom(%llu), physics from SeededRandom(%llu).\n",
                static_cast<unsigned long long>(INPUT_SEED), static_cast<unsigned long long>(PHYSICS_SEED));
    std::printf("Columns 0..10: percent of first balls knocking that many pins.\n\n");
    std::printf("%-7s %-10s", "style", "lane");
    for (int pins = 0; pins <= 10; ++pins) std::printf(" %5d", pins);
    std::printf(" | %6s %6s %6s\n", "mean", "strike", "gutter");

    for (const BallStyle& style : BALL_STYLES) {
        for (const LaneCondition& lane : LANE_CONDITIONS) {
            // Both generators are reseeded for each cell, so every style and lane starts from the
            // same draws and the rows differ only by style and lane.
            SeededRandom inputs(INPUT_SEED);
            SeededRandom physics(PHYSICS_SEED);
            std::array<long, 11> counts{};
            long gutters = 0, total_pins = 0;
            for (int i = 0; i < ROLLS; ++i) {
                const double power = inputs.uniform(POWER_MIN, POWER_MAX);
                const double swing = inputs.uniform(swing_min, swing_max);
                RollPhysicsResult r = resolve_roll_physics(physics, style, 0, power, swing, FULL_RACK, lane);
                const int pins = static_cast<int>(r.knocked.size());
                // The index is the number of pins knocked, 0 through 10.
                counts[pins]++;
                total_pins += pins;
                // The gutter flag adds 1 when set.
                gutters += r.gutter;
            }
            std::printf("%-7s %-10s", style.id.c_str(), lane.c_str());
            // For example, 25000 rolls of 100000 print as 25.0.
            for (long c : counts) std::printf(" %5.1f", 100.0 * c / ROLLS);
            // The strike column is the share of rolls in bucket 10. The mean is the total pins
            // divided by ROLLS.
            std::printf(" | %6.2f %5.1f%% %5.1f%%\n", double(total_pins) / ROLLS, 100.0 * counts[10] / ROLLS,
                        100.0 * gutters / ROLLS);
        }
    }
    std::printf("\n");
}

}  // namespace

int main() {
    std::printf("First-ball distribution of the roll physics\n\n");
    run(-0.5, 0.5);  // a player with fair timing
    run(-1.0, 1.0);  // the whole swing: timing at random
    return 0;
}
