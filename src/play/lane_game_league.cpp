// A league series: three games on one alley with one handicap, its start,
// the running total between its games, and its result after the last.

#include <numeric>

#include "play/frontend_text.h"
#include "play/lane_game.h"
#include "play/lane_game_records.h"
#include "records/history.h"

// Opens a series. The id is "liga-" followed by the local time to the second. strftime returns how
// many characters it wrote, and the string takes exactly that many, so no terminator is copied.
// The alley is kept by pointer so next_league_game can restart on it, which means it must outlive
// the series.
void LaneGame::start_league_series(const BowlingAlley& alley) {
    league_active_ = true;
    char buffer[32];
    const std::tm now = ctx.services.local_time();
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &now);
    league_id_ = "liga-" + std::string(buffer, n);
    league_alley_ = &alley;
    // Resetting the index and the scores keeps an earlier series from carrying its games or totals
    // into this one.
    league_game_index_ = 0;
    league_scores_.clear();
}

void LaneGame::announce_league_game_start(const BowlingAlley& alley) {
    const std::string series_length = std::to_string(LEAGUE_SERIES_LENGTH);
    // Only the first game works out the handicap and stores it in current_handicap_. Later games
    // leave it as it is, which is how all games of the series share one handicap.
    if (league_game_index_ == 0) {
        const DifficultyLevel& level = *state_->difficulty;
        const auto history = load_history(ctx.records);
        const std::string qualifier = level_qualifier(history, level);
        const auto average = average_score(history, level.id);
        current_handicap_ = calculate_handicap(average);
        const std::string handicap = average_sentence(average, current_handicap_, qualifier, " toda la serie");
        ctx.speak("Serie de liga en " + alley.name +
                  ": tres partidas de diez cuadros, mismo hándicap para las tres. Partida 1 de " + series_length +
                  ". " + lane_sentence() + difficulty_sentence() + bumpers_sentence() + handicap +
                  " Pulsa H en cualquier momento para escuchar los controles, y Escape para volver al menú "
                  "principal.");
        return;
    }
    // The running total and average come only from the games already pushed. With n at 0 the
    // average is 0. Example: scores 190 and 200 give 390, and 390 / 2 = 195.
    const std::size_t n = league_scores_.size();
    const long long running = std::accumulate(league_scores_.begin(), league_scores_.end(), 0LL);
    const long long running_average = n ? round_half_even(static_cast<double>(running) / static_cast<double>(n)) : 0;
    ctx.speak("Partida " + std::to_string(league_game_index_ + 1) + " de " + series_length + " de la serie. Llevas " +
              points_text(running) + " en " + std::to_string(n) + " " + games_word(n) + ", promedio " +
              std::to_string(running_average) + ". " + lane_sentence() + bumpers_sentence());
}

bool LaneGame::next_league_game() {
    // Refuses when no series is active, when the current game is already the last (index + 1
    // reaches the length), or when no alley was stored. With a length of 3, index 2 returns false.
    if (!league_active_ || league_game_index_ + 1 >= LEAGUE_SERIES_LENGTH || !league_alley_) return false;
    // The index is raised before start_game, so announce_league_game_start sees a nonzero index
    // and keeps the handicap.
    ++league_game_index_;
    start_game(*league_alley_);
    return true;
}

LaneGame::SeriesGameEnd LaneGame::end_league_game(int total, const std::string& records, const std::string& summary,
                                                  const std::vector<HistoryEntry>& earlier) {
    const GameState& owner = *states_.at(owner_);
    const DifficultyLevel& level = *owner.difficulty;
    // The score is pushed before the last-game check, so the series total below includes this
    // game.
    league_scores_.push_back(total);
    SeriesGameEnd end;
    end.headline = "Partida " + std::to_string(league_game_index_ + 1) + " de " +
                   std::to_string(LEAGUE_SERIES_LENGTH) + " terminada en " + owner.alley->name + ". Puntaje: " +
                   std::to_string(total) + "." + records;
    end.details = summary + ".";
    // Before the last game the details only ask for a key. series_average keeps its default.
    if (league_game_index_ + 1 < LEAGUE_SERIES_LENGTH) {
        end.details += " Pulsa cualquier tecla para seguir con la próxima partida de la serie.";
        return end;
    }
    // This series is compared with the best of the others, never with itself.
    std::vector<HistoryEntry> other_series;
    for (const auto& entry : earlier)
        if (entry.league_id != league_id_) other_series.push_back(entry);
    // An empty optional means no other series exists at this level, so this one counts as the
    // best.
    const std::optional<LeagueResult> previous_best_series = best_league(other_series, level.id);
    const long long series_total = std::accumulate(league_scores_.begin(), league_scores_.end(), 0LL);
    // The size is at least 1 because of the push above, so this never divides by zero.
    const long long series_average =
        round_half_even(static_cast<double>(series_total) / static_cast<double>(league_scores_.size()));
    // The comparison is strict, so equalling the previous best is not announced as a new best.
    const bool best_series = !previous_best_series || series_total > previous_best_series->total;
    end.details += " Serie de liga completa: " + points_text(series_total) + " en total, promedio " +
                   std::to_string(series_average) + "." +
                   (best_series ? " ¡Es tu mejor serie de liga" + level_qualifier(earlier, level) + " hasta ahora!"
                                : "") +
                   " Pulsa cualquier tecla para volver al menú principal.";
    end.series_average = series_average;
    return end;
}

// Clearing league_active_ makes next_league_game return false from now on. An average of exactly
// 200 also earns the second achievement.
void LaneGame::finish_league_series(long long average) {
    check_achievement("liga_completa");
    if (average >= 200) check_achievement("gran_liga");
    league_active_ = false;
}
