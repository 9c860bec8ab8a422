// Plays one whole game from a seed through the rules and prints every ball
// and the total. Built natively and with em++ (scripts/check-wasm.sh): the two
// runs of the same seed must print the same lines, so the browser's build of
// the rules plays the very game the desktop's does. The balls' pans are also
// written as a record file would hold them, so both builds must write reals
// alike.
//
// Usage: seeded_game [seed]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/random_source.h"
#include "records/record_file.h"
#include "rules/game.h"

int main(int argc, char** argv) {
    const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2026;
    SeededRandom rng(seed);
    GameState game(rng, &BOWLING_ALLEYS.back(), false);
    std::printf("pista: %s\n", describe_lane(game.lane_condition).c_str());
    nlohmann::ordered_json pans = nlohmann::ordered_json::array();
    while (!game.game_over) {
        // The throw's inputs come from the same seeded source as the physics,
        // so the whole game is one sequence of draws.
        if (game.frame_number % 3 == 0 && game.current_frame_rolls.empty()) game.cycle_style();
        game.adjust_aim(static_cast<int>(rng.choice_index(3)) * 5 - 5);
        const double power = rng.uniform(0.55, 1.0);
        const double swing = rng.uniform(-0.25, 0.25);
        const RollInfo info = game.resolve_roll(power, swing);
        std::printf("cuadro %d bola %d: %d bolos, %s, pan %.6f, %s\n", info.frame_number,
                    info.roll_index_in_frame + 1, info.pins_count, info.roll_label.c_str(), info.pan,
                    describe_standing_pins(info.standing_after).c_str());
        pans.push_back(info.pan);
    }
    std::printf("%s\n", format_record_json(pans).c_str());
    std::printf("total %d\n", game.score().total);
    return 0;
}
