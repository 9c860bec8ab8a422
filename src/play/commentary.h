#pragma once
// The spoken commentary of a ball: the line pools, the strike-streak
// nicknames and the picker that never says the same line of a pool twice in
// a row (shared by games and practice, so the memory spans both).

#include <map>
#include <string>
#include <vector>

#include "base/random_source.h"

extern const std::vector<std::string> STRIKE_LINES;
extern const std::vector<std::string> SPARE_LINES;  // hold "{pins}", the count with its noun ("1 pin")
extern const std::vector<std::string> GUTTER_LINES;
extern const std::vector<std::string> WEAK_LINES;
extern const std::map<std::string, std::vector<std::string>> TIER_EXTRA_LINES;
extern const std::vector<std::string> FRAME_START_LINES;

// Nickname of a strike streak ("¡Doble!", "¡Pavo!", ...), empty for none.
std::string streak_nickname(int streak);

class LinePicker {
public:
    explicit LinePicker(RandomSource& rng) : rng_(rng) {}

    // A line of `pool` other than the one last picked under `key` (unless
    // the pool has only that one), chosen with the random source.
    const std::string& pick(const std::string& key, const std::vector<std::string>& pool);

private:
    RandomSource& rng_;
    std::map<std::string, std::string> last_;
};
