#include "play/readouts.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "play/frontend_text.h"
#include "records/achievements.h"
#include "records/history.h"
#include "rules/game.h"

namespace {

std::string alley_name_of(const std::string& alley_id) {
    return get_alley_by_id(std::optional<std::string>(alley_id)).name;
}

// The spoken name of a stored level id; an id this version does not know is
// read as stored.
std::string level_name_of(const std::string& difficulty_id) {
    for (const DifficultyLevel& level : DIFFICULTY_LEVELS)
        if (level.id == difficulty_id) return level.name;
    return difficulty_id;
}

}  // namespace

std::string achievements_readout(const std::set<std::string>& unlocked) {
    const std::size_t total = DEFINITIONS.size();
    // In the table's order, the order in which a player meets them. Ids the
    // file holds without a definition (written by another version, or by
    // hand) have no name to read and are left out of the count too, so the
    // count never exceeds the total.
    std::vector<std::string> names;
    for (const AchievementDefinition& definition : DEFINITIONS) {
        if (unlocked.count(std::string(definition.id))) names.emplace_back(definition.name);
    }
    if (names.empty()) {
        return "Todavía no desbloqueaste ningún logro. Hay " + std::to_string(total) + " en total.";
    }
    std::string list = join_texts(names, ", ");
    // A name that ends in its own exclamation mark ("¡Pavo!") ends the sentence.
    if (list.back() != '!') list += ".";
    return "Desbloqueaste " + std::to_string(names.size()) + " de " + std::to_string(total) + " logros: " + list;
}

std::string history_readout(RecordStore& records, const DifficultyLevel& level) {
    const std::vector<HistoryEntry> history = load_history(records);
    const std::vector<const BowlingAlley*> unlocked = get_unlocked_alleys(load_completed_alley_ids(records));

    std::vector<std::string> alley_names;
    for (const BowlingAlley* alley : unlocked) alley_names.push_back(alley->name);
    std::string alleys = "Boleras desbloqueadas: " + join_texts(alley_names, ", ") + ".";
    if (unlocked.size() < BOWLING_ALLEYS.size()) {
        alleys += " Termina una partida en " + unlocked.back()->name + " para desbloquear " +
                  BOWLING_ALLEYS.at(unlocked.size()).name + ".";
    }

    if (history.empty()) return "Todavía no hay ninguna partida registrada. " + alleys;

    // A history of one level reads as it did before there were levels.
    const bool mixed = std::any_of(history.begin(), history.end(),
                                   [&](const HistoryEntry& entry) { return entry.difficulty != level.id; });
    const std::string at_level = mixed ? " en dificultad " + level.name : "";

    std::string best_sentence;
    if (const std::optional<HistoryEntry> best = best_game(history, level.id)) {
        const std::string best_alley = best->alley_id.empty() ? "" : " en " + alley_name_of(best->alley_id);
        best_sentence = "Mejor resultado" + at_level + ": " + points_text(best->total_score) + best_alley + ".";
    } else {
        best_sentence = "Todavía no jugaste ninguna partida" + at_level + ".";
    }

    std::vector<std::string> recent;
    const std::size_t shown = std::min<std::size_t>(5, history.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const HistoryEntry& entry = history[history.size() - 1 - i];
        const std::string name = entry.alley_id.empty() ? "bolera desconocida" : alley_name_of(entry.alley_id);
        recent.push_back(name + ": " + points_text(entry.total_score) +
                         (mixed ? " en " + level_name_of(entry.difficulty) : ""));
    }

    std::string league;
    if (const std::optional<LeagueResult> series = best_league(history, level.id)) {
        league = " Tu mejor serie de liga" + at_level + " fue de " + points_text(series->total) + ", promedio " +
                 std::to_string(round_half_even(series->average)) + ".";
    }

    return "Jugaste " + std::to_string(history.size()) + (history.size() == 1 ? " partida" : " partidas") +
           " en total. " + best_sentence + league + " " + alleys +
           " Últimas partidas, de la más reciente a la más antigua: " + join_texts(recent, ". ") + ".";
}
