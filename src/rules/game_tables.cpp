// The game's constant tables and the two lookups over the alley table.
// Everything here is built once during static initialisation and never
// changes, so handing out pointers to the entries is safe for the whole run.

#include "rules/game.h"

#include <algorithm>

// Pins 1 to 10, used to reset the standing pins after a frame or a tenth-frame strike or spare.
const PinSet FULL_RACK{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// The front entry is the default style, and cycle_style steps through this order, wrapping to the
// front.
const std::vector<BallStyle> BALL_STYLES{
    {"recta", "Bola recta", "roll", 1.0, 9, 0.35, 1.0, 1.6, 0.75},
    {"efecto", "Bola con efecto", "roll", 1.05, 15, 1.0, 1.18, 1.5, 0.68},
};

// GameState starts on index 1, and cycle_weight wraps from the last entry back to index 0.
const std::vector<BallWeight> BALL_WEIGHTS{
    {"liviana", "Liviana, diez libras", 10, 0.85, 0.85, 1.08, 1.05},
    {"media", "Media, doce libras", 12, 1.0, 1.0, 1.0, 1.0},
    {"pesada", "Pesada, catorce libras", 14, 1.12, 1.15, 0.94, 0.96},
    {"maxima", "Máxima, dieciséis libras", 16, 1.28, 1.32, 0.88, 0.92},
};

const std::vector<LaneCondition> LANE_CONDITIONS{"seca", "engrasada", "normal", "deportiva", "rayada"};

// Each condition used in BOWLING_ALLEYS has a key here and in LANE_NOISE_MUL.
const std::map<LaneCondition, double> LANE_HOOK_MUL{
    {"seca", 1.3}, {"engrasada", 0.65}, {"normal", 1.0}, {"deportiva", 0.85}, {"rayada", 1.15},
};

const std::map<LaneCondition, double> LANE_NOISE_MUL{
    {"seca", 1.0}, {"engrasada", 1.0}, {"normal", 1.0}, {"deportiva", 1.7}, {"rayada", 1.9},
};

// The order is the unlock chain, and the front alley is the default and always unlocked. Each
// alley's condition weights sum to 100 and feed the weighted draw in GameState's constructor.
const std::vector<BowlingAlley> BOWLING_ALLEYS{
    {"trueno", "Bolera El Trueno",
     "Una bolera de barrio, tranquila y con las pistas bien parejas, ideal para aprender.",
     {{"seca", 20}, {"engrasada", 20}, {"normal", 60}}},
    {"medianoche", "Salón Media Noche",
     "Luces bajas y pistas muy engrasadas: la bola resbala derecho, pero cuesta generar efecto.",
     {{"seca", 10}, {"engrasada", 65}, {"normal", 25}}},
    {"relampago", "Copa Relámpago",
     "La bolera de las competencias serias: pistas secas donde la bola engancha fuerte.",
     {{"seca", 65}, {"engrasada", 10}, {"normal", 25}}},
    {"veterana", "Bolera La Veterana",
     "Un salón viejo y querido, con el aceite desparejo de tantos años de uso: la bola reacciona distinto en "
     "cada tirada.",
     {{"rayada", 55}, {"engrasada", 20}, {"normal", 25}}},
    {"torneo", "Arena Torneo Nacional",
     "La casa de las grandes competencias: patrón deportivo, parejo y exigente, donde cualquier error de "
     "puntería se paga caro.",
     {{"deportiva", 60}, {"seca", 25}, {"normal", 15}}},
};

// Keys are exact standing sets, and none holds pin 1. Two leaves share each name for the Christmas
// tree and the baby split.
const std::map<PinSet, std::string> SPLIT_NAMES{
    {{7, 10}, "los bedposts, el clásico siete-diez"},
    {{4, 6, 7, 10}, "el big four"},
    {{3, 7, 10}, "el árbol de navidad"},
    {{2, 7, 10}, "el árbol de navidad"},
    {{2, 7}, "un baby split"},
    {{3, 10}, "un baby split"},
};

const std::vector<PracticeTarget> PRACTICE_TARGETS{
    {"full", "los diez pines", FULL_RACK},
    {"pin_7", "solo el pin 7, a la izquierda", {7}},
    {"pin_10", "solo el pin 10, a la derecha", {10}},
    {"pin_5", "solo el pin 5, el del centro", {5}},
    {"baby_2_7", "baby split, pines 2 y 7", {2, 7}},
    {"baby_3_10", "baby split, pines 3 y 10", {3, 10}},
    {"bedposts", "los bedposts, pines 7 y 10", {7, 10}},
    {"christmas_tree", "el árbol de navidad, pines 2, 7 y 10", {2, 7, 10}},
    {"big_four", "el big four, pines 4, 6, 7 y 10", {4, 6, 7, 10}},
};

// The first level's factors are exactly 1 and 0, so its arithmetic is the
// original physics to the last bit. The others are tuned with
// bench/difficulty_simulation (see docs/figures.md).
const std::vector<DifficultyLevel> DIFFICULTY_LEVELS{
    {"facil", "Fácil", false, 1.0, 0.0, 0.0},
    {"normal", "Normal", true, 1.5, 1.0, 7.0},
    {"dificil", "Difícil", true, 1.9, 1.0, 4.5},
};

namespace {

// Works on any container of ids with a linear find. For example, completed {"trueno", "relampago"}
// yields trueno and medianoche, since medianoche itself is not completed.
template <class Completed>
std::vector<const BowlingAlley*> unlocked_alleys(const Completed& completed) {
    auto is_completed = [&](const std::string& id) {
        return std::find(completed.begin(), completed.end(), id) != completed.end();
    };
    std::vector<const BowlingAlley*> result{&BOWLING_ALLEYS.front()};
    // Each link of the chain needs the one before it: stop at the first
    // alley never completed, whatever lies further down.
    for (std::size_t i = 0; i + 1 < BOWLING_ALLEYS.size(); ++i) {
        if (!is_completed(BOWLING_ALLEYS[i].id)) break;
        result.push_back(&BOWLING_ALLEYS[i + 1]);
    }
    return result;
}

}  // namespace

// The three overloads differ only in the container type passed on.
std::vector<const BowlingAlley*> get_unlocked_alleys(const std::set<std::string>& completed_alley_ids) {
    return unlocked_alleys(completed_alley_ids);
}

std::vector<const BowlingAlley*> get_unlocked_alleys(const std::vector<std::string>& completed_alley_ids) {
    return unlocked_alleys(completed_alley_ids);
}

std::vector<const BowlingAlley*> get_unlocked_alleys(std::initializer_list<std::string> completed_alley_ids) {
    return unlocked_alleys(completed_alley_ids);
}

// An absent or unknown id yields the first alley, never an error.
const BowlingAlley& get_alley_by_id(const std::optional<std::string>& alley_id) {
    if (alley_id) {
        for (const auto& alley : BOWLING_ALLEYS)
            if (alley.id == *alley_id) return alley;
    }
    return BOWLING_ALLEYS.front();
}

// An absent or unknown id yields the first level.
const DifficultyLevel& get_difficulty_by_id(const std::optional<std::string>& difficulty_id) {
    if (difficulty_id) {
        for (const auto& level : DIFFICULTY_LEVELS)
            if (level.id == *difficulty_id) return level;
    }
    return DIFFICULTY_LEVELS.front();
}

// The last level, or an unknown id, wraps to the first. For example, "dificil" gives "facil".
const DifficultyLevel& next_difficulty(const DifficultyLevel& level) {
    for (std::size_t i = 0; i + 1 < DIFFICULTY_LEVELS.size(); ++i)
        if (DIFFICULTY_LEVELS[i].id == level.id) return DIFFICULTY_LEVELS[i + 1];
    return DIFFICULTY_LEVELS.front();
}
