// The difficulty levels measured by seeded simulation: first balls at set
// swing errors, and whole games by a simulated player whose taps miss the
// power wave's peak and the timing tick's centre by normally distributed
// errors. A tuning aid: run it, read the tables, no pass/fail.
//
// Usage: difficulty_simulation [games per cell [swing_gain glance
// carry_half_error_deg]]. Games per cell default to 4000; the three factors,
// when given, measure a trial level "prueba" instead of the table's levels.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "rules/game.h"

namespace {

constexpr int FIRST_BALLS = 20000;
constexpr int DEFAULT_GAMES = 4000;
constexpr std::uint64_t INPUT_SEED = 20240601;
constexpr std::uint64_t PHYSICS_SEED = 7;
// Power of the first-ball table: within 0.05 of the wave's peak.
constexpr double PEAK_POWER_MIN = 0.95;
// The lowest power the throw can lock.
constexpr double POWER_FLOOR = 0.05;
constexpr int AIM_STEP = 5;
constexpr int AIM_LIMIT = 45;
constexpr int MAX_AIM_STEPS = 2 * AIM_LIMIT / AIM_STEP;

const BallStyle& recta() { return BALL_STYLES.front(); }

// The throw's power wave: rises from 0 to 1 in max_charge seconds, falls
// back in as long, and repeats.
double power_wave(double elapsed, double max_charge) {
    const double t = std::fmod(elapsed, 2.0 * max_charge);
    return t <= max_charge ? t / max_charge : 2.0 - t / max_charge;
}

// Standard normal draw (Box-Muller) from the program's own random source, so
// the tables do not depend on the standard library's distributions.
double normal(RandomSource& rng) {
    const double u1 = 1.0 - rng.random();  // (0, 1]
    const double u2 = rng.random();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// A player who taps with a timing error of sigma milliseconds, normally
// distributed, on both taps; sigma < 0 taps at uniformly random moments.
struct Player {
    const char* name;
    double sigma_ms;
};

struct Release {
    double power;
    double swing_error;
};

Release release(RandomSource& inputs, const Player& player, const BallStyle& style) {
    if (player.sigma_ms < 0) {
        const double power = power_wave(inputs.uniform(0.0, 2.0 * style.max_charge), style.max_charge);
        const double swing = std::sin(2.0 * std::numbers::pi * inputs.random());
        return {std::max(POWER_FLOOR, power), swing};
    }
    // Aiming for the peak of the wave and for a centre crossing of the tick.
    const double power_error_s = normal(inputs) * player.sigma_ms / 1000.0;
    const double swing_error_s = normal(inputs) * player.sigma_ms / 1000.0;
    const double power = power_wave(style.max_charge + power_error_s, style.max_charge);
    const double swing = std::sin(2.0 * std::numbers::pi * swing_error_s / style.period);
    return {std::max(POWER_FLOOR, power), swing};
}

// Moves the aim one step at a time towards the side the aim bell is heard on,
// until it sounds centred within half a step: all a listener can learn from
// it. Ends on the nearest step to what the bell leads to.
void follow_the_bell(GameState& game) {
    const double centred = AIM_STEP / 2.0 / AIM_LIMIT;  // pan of half a step
    for (int i = 0; i < MAX_AIM_STEPS; ++i) {
        const double pan = aim_beacon_pan(game.standing_pins, game.aim_offset, *game.difficulty);
        if (pan > centred && game.aim_offset < AIM_LIMIT) game.adjust_aim(AIM_STEP);
        else if (pan < -centred && game.aim_offset > -AIM_LIMIT) game.adjust_aim(-AIM_STEP);
        else break;
    }
}

void first_ball_table(const std::vector<DifficultyLevel>& levels) {
    std::printf("First balls: %d per cell; style recta, lane normal, weight media, full rack, aim 0,\n", FIRST_BALLS);
    std::printf("lane wear 0, no bumpers; power uniform in [%.2f, 1.00); swing error of the size shown,\n",
                PEAK_POWER_MIN);
    std::printf("either sign at random (\"<= 0.1\": uniform in [-0.1, 0.1)). Inputs from SeededRandom(%llu),\n",
                static_cast<unsigned long long>(INPUT_SEED));
    std::printf("physics from SeededRandom(%llu).\n\n", static_cast<unsigned long long>(PHYSICS_SEED));
    std::printf("%-8s %-7s %8s %6s %7s\n", "level", "|swing|", "strikes", "mean", "gutter");
    const std::vector<double> sizes{0.0, -0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    for (const DifficultyLevel& level : levels) {
        for (double size : sizes) {
            SeededRandom inputs(INPUT_SEED);
            SeededRandom physics(PHYSICS_SEED);
            long strikes = 0, pins = 0, gutters = 0;
            for (int i = 0; i < FIRST_BALLS; ++i) {
                const double power = inputs.uniform(PEAK_POWER_MIN, 1.0);
                const double swing = size < 0 ? inputs.uniform(size, -size)
                                              : (inputs.random() < 0.5 ? -size : size);
                RollPhysicsResult r = resolve_roll_physics(physics, recta(), 0, power, swing, FULL_RACK, "normal",
                                                           false, 0, nullptr, &level);
                const auto n = static_cast<long>(r.knocked.size());
                pins += n;
                strikes += n == 10;
                gutters += r.gutter;
            }
            char label[16];
            if (size < 0) std::snprintf(label, sizeof label, "<= %.1f", -size);
            else std::snprintf(label, sizeof label, "%.1f", size);
            std::printf("%-8s %-7s %7.1f%% %6.2f %6.1f%%\n", level.id.c_str(), label, 100.0 * strikes / FIRST_BALLS,
                        double(pins) / FIRST_BALLS, 100.0 * gutters / FIRST_BALLS);
        }
    }
    std::printf("\n");
}

void game_table(const std::vector<DifficultyLevel>& levels, int games) {
    const std::vector<Player> players{
        {"sigma 0", 0.0}, {"sigma 15", 15.0}, {"sigma 30", 30.0}, {"sigma 60", 60.0}, {"uniform", -1.0}};
    const BowlingAlley& alley = BOWLING_ALLEYS.front();
    std::printf("Whole games: %d per cell on %s (lane drawn per game), style recta, weight media, no\n", games,
                alley.id.c_str());
    std::printf("bumpers. The player misses the power peak and the tick's centre by normal errors of sigma\n");
    std::printf("ms (\"uniform\": taps at uniformly random moments) and, before every ball, steps the aim\n");
    std::printf("towards the side the aim bell is heard on until it sounds centred.\n");
    std::printf("spares: share of frames with a first ball short of a strike that were then cleared.\n\n");
    std::printf("%-8s %-9s %6s %6s %5s %5s %5s %8s %7s\n", "level", "player", "mean", "sd", "p10", "p50", "p90",
                "strikes", "spares");
    for (const DifficultyLevel& level : levels) {
        for (const Player& player : players) {
            SeededRandom inputs(INPUT_SEED);
            SeededRandom physics(PHYSICS_SEED);
            std::vector<int> totals;
            long strikes = 0, spare_chances = 0, spares = 0;
            for (int g = 0; g < games; ++g) {
                GameState game(physics, &alley, false, &level);
                while (!game.game_over) {
                    follow_the_bell(game);
                    const Release r = release(inputs, player, *game.style);
                    game.resolve_roll(r.power, r.swing_error);
                }
                totals.push_back(game.score().total);
                for (const FrameSummary& frame : game.frame_summaries) {
                    strikes += std::count(frame.labels.begin(), frame.labels.end(), "strike");
                    if (frame.labels.front() == "strike") continue;
                    ++spare_chances;
                    if (frame.labels.size() > 1 && frame.labels[1] == "spare") ++spares;
                }
            }
            std::sort(totals.begin(), totals.end());
            double sum = 0, sq = 0;
            for (int t : totals) sum += t, sq += double(t) * t;
            const double mean = sum / games;
            const double sd = std::sqrt(std::max(0.0, sq / games - mean * mean));
            auto pct = [&](double q) { return totals[static_cast<std::size_t>(q * (games - 1))]; };
            std::printf("%-8s %-9s %6.1f %6.1f %5d %5d %5d %8.2f %6.1f%%\n", level.id.c_str(), player.name, mean, sd,
                        pct(0.1), pct(0.5), pct(0.9), double(strikes) / games,
                        spare_chances ? 100.0 * spares / spare_chances : 0.0);
        }
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_GAMES;
    std::vector<DifficultyLevel> levels = DIFFICULTY_LEVELS;
    if (argc > 4)
        levels = {{"prueba", "Prueba", true, std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4])}};
    std::printf("Difficulty levels by seeded simulation\n\n");
    first_ball_table(levels);
    game_table(levels, games);
    return 0;
}
