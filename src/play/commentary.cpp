/*
 * Holds the Spanish line pools the commentary draws from, the nicknames of strike streaks, and
 * LinePicker. LinePicker remembers, per key, the last line it picked, so the next pick under that
 * key skips it.
 */
#include "play/commentary.h"

const std::vector<std::string> STRIKE_LINES = {
    "¡Strike! Los diez pines abajo.",
    "¡Strike! Los diez pines volaron de una sola tirada.",
    "¡Strike limpio! No quedó ni un pin en pie.",
    "¡Strike! Ahí se fueron los diez juntos.",
};

const std::vector<std::string> SPARE_LINES = {
    "¡Spare! {pins} en esta tirada, cuadro completo.",
    "¡Spare! Completaste el cuadro con {pins} en esta bola.",
    "¡Spare! Buena recuperación, cuadro cerrado con {pins}.",
};

const std::vector<std::string> GUTTER_LINES = {
    "Bola al canal, ningún pin derribado.",
    "Se fue al canal, no tocó ningún pin.",
    "Directo al canal esta vez, sin pines.",
};

const std::vector<std::string> WEAK_LINES = {
    "El tiro se quedó corto y no llegó a los pines.",
    "Muy poca potencia, la bola no llegó a los pines.",
    "Se quedó a mitad de camino, no alcanzó los pines.",
};

const std::map<std::string, std::vector<std::string>> TIER_EXTRA_LINES = {
    {"good", {", tiro centrado", ", tiro bastante preciso", ", buena línea"}},
    {"mild", {", ligeramente desviado", ", un poco fuera de línea", ", casi centrado pero se corrió un poco"}},
    {"bad", {", muy desviado", ", se fue bastante de línea", ", nada centrado esta vez"}},
};

const std::vector<std::string> FRAME_START_LINES = {
    "Apunta al bolsillo para buscar el strike.",
    "A por el bolsillo, ahí está el strike.",
    "Busca el bolsillo para el strike.",
};

// Exact counts come from the table first, so 9 says "¡Golden Turkey!" rather than the generic
// line. Any other streak above 4, such as 5, gets "¡Racha de 5 strikes seguidos!", and 1 or less
// gives an empty string.
std::string streak_nickname(int streak) {
    static const std::map<int, std::string> STREAK_NICKNAMES = {
        {2, "¡Doble!"}, {3, "¡Pavo!"}, {4, "¡Hambone!"}, {9, "¡Golden Turkey!"}};
    auto it = STREAK_NICKNAMES.find(streak);
    if (it != STREAK_NICKNAMES.end()) return it->second;
    if (streak > 4) return "¡Racha de " + std::to_string(streak) + " strikes seguidos!";
    return {};
}

const std::string& LinePicker::pick(const std::string& key, const std::vector<std::string>& pool) {
    std::vector<const std::string*> candidates;
    auto last = last_.find(key);
    for (const auto& line : pool) {
        // Every entry equal to the last pick is skipped, duplicates included; a one-line pool
        // never skips.
        if (pool.size() > 1 && last != last_.end() && line == last->second) continue;
        candidates.push_back(&line);
    }
    // Reached when every line of the pool equals the last pick; then all lines are candidates
    // again.
    if (candidates.empty()) {
        for (const auto& line : pool) candidates.push_back(&line);
    }
    const std::string& picked = *candidates[rng_.choice_index(candidates.size())];
    // The text is stored, not the position, so the memory still applies when different pools share
    // a key. The returned reference points into pool.
    last_[key] = picked;
    return picked;
}
