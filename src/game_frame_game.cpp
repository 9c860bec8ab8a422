// Game start and end, league series, and the achievement award.

#include "game_frame.h"

#include <algorithm>
#include <numeric>

#include <wx/stattext.h>

#include "achievements.h"
#include "history.h"

namespace {

// Only the n characters strftime wrote are kept; if the text does not fit the 64 bytes, strftime
// returns 0 and the result is empty.
std::string format_time(const std::tm& tm, const char* pattern) {
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

// Singular only for exactly one; zero and more take the plural.
std::string games_word(std::size_t n) { return n == 1 ? "partida" : "partidas"; }

std::vector<HistoryEntry> entries_on_alley(const std::vector<HistoryEntry>& history, const std::string& alley_id) {
    std::vector<HistoryEntry> out;
    for (const auto& entry : history)
        if (entry.alley_id == alley_id) out.push_back(entry);
    return out;
}

}  // namespace

void GameFrame::start_game(const BowlingAlley& alley) {
    // Pending steps of any earlier ball are dropped first, so they cannot act on the GameState
    // built below.
    _abandon_play();
    menu_label->SetLabel(wxEmptyString);
    mode = Mode::game;
    // Each game gets a fresh state, and the bumper setting is fixed at this moment for the whole
    // game.
    state = std::make_unique<GameState>(services.rng, &alley, bumpers_enabled);
    lane_wear_announced = false;
    audio.start_ambience();
    // The start announcement is spoken before setup_frame, which is told to wait behind it instead
    // of cutting it off.
    if (league_active) _announce_league_game_start(alley);
    else _announce_single_game_start(alley);
    setup_frame(/*after_introduction=*/true);
}

std::string GameFrame::_lane_sentence() const { return capitalize_text(describe_lane(state->lane_condition)) + "."; }

std::string GameFrame::_bumpers_sentence() const {
    return bumpers_enabled ? " Barandas para principiantes activadas: ningún tiro se va a ir al canal." : "";
}

void GameFrame::_announce_single_game_start(const BowlingAlley& alley) {
    const auto history = load_history(services.data_dir);
    const auto on_alley = entries_on_alley(history, alley.id);
    std::string record;
    // best_game only sees this alley's entries; with none there, the record sentence says no game
    // has been played here yet.
    if (auto best = best_game(on_alley)) {
        record = "Ya jugaste " + std::to_string(on_alley.size()) + " " + games_word(on_alley.size()) +
                 " en esta bolera. Tu mejor resultado es " + std::to_string(best->total_score) + " puntos.";
    } else {
        record = "Todavía no jugaste ninguna partida en esta bolera.";
    }
    const auto average = average_score(history);
    // The handicap comes from the average over the whole history, on every alley, and is kept in
    // current_handicap so finish_game saves and applies the same value.
    current_handicap = calculate_handicap(average);
    std::string handicap;
    if (average) {
        handicap = " Tu promedio es de " + std::to_string(round_half_even(*average)) +
                   " puntos: juegas con un hándicap de " + std::to_string(current_handicap) + " puntos.";
    } else {
        handicap = " Todavía no tienes un promedio registrado, así que arrancas sin hándicap.";
    }
    speak("Comienza una partida nueva en " + alley.name + ", diez cuadros. " + _lane_sentence() +
          _bumpers_sentence() + handicap + " " + record +
          " Pulsa H en cualquier momento para escuchar los controles, y Escape para volver al menú principal.");
}

void GameFrame::_announce_league_game_start(const BowlingAlley& alley) {
    const std::string series_length = std::to_string(LEAGUE_SERIES_LENGTH);
    // Only the first game of a series computes the handicap; later games skip this branch, so the
    // whole series keeps that value.
    if (league_game_index == 0) {
        const auto average = average_score(load_history(services.data_dir));
        current_handicap = calculate_handicap(average);
        std::string handicap;
        if (average) {
            handicap = " Tu promedio es de " + std::to_string(round_half_even(*average)) +
                       " puntos: juegas toda la serie con un hándicap de " + std::to_string(current_handicap) +
                       " puntos.";
        } else {
            handicap = " Todavía no tienes un promedio registrado, así que arrancas sin hándicap.";
        }
        speak("Serie de liga en " + alley.name +
              ": tres partidas de diez cuadros, mismo hándicap para las tres. Partida 1 de " + series_length + ". " +
              _lane_sentence() + _bumpers_sentence() + handicap +
              " Pulsa H en cualquier momento para escuchar los controles, y Escape para volver al menú principal.");
        return;
    }
    const std::size_t n = league_scores.size();
    const long long running = std::accumulate(league_scores.begin(), league_scores.end(), 0LL);
    // Example: scores 150 and 171 give running 321, and 160.5 rounds half to even to 160; before
    // any score n is 0 and the average is 0.
    const long long running_average = n ? round_half_even(static_cast<double>(running) / static_cast<double>(n)) : 0;
    speak("Partida " + std::to_string(league_game_index + 1) + " de " + series_length + " de la serie. Llevas " +
          std::to_string(running) + " puntos en " + std::to_string(n) + " " + games_word(n) + ", promedio " +
          std::to_string(running_average) + ". " + _lane_sentence() + _bumpers_sentence());
}

void GameFrame::finish_game() {
    phase = "gameComplete";
    stop_beacon();
    _refresh_labels();

    const BowlingAlley& alley = *state->alley;
    const ScoreResult score = state->score();
    const int total = score.total;

    std::string summary;
    for (const auto& frame : state->frame_summaries) {
        if (!summary.empty()) summary += ". ";
        summary += "Cuadro " + std::to_string(frame.frame) + ": " + frame_notation(frame);
        const std::size_t index = static_cast<std::size_t>(frame.frame - 1);
        // Frame numbers are 1-based, so frame 1 reads slot 0; a frame whose score is not yet known
        // gets no points clause.
        if (index < score.frame_scores.size() && score.frame_scores[index]) {
            summary += ", " + std::to_string(*score.frame_scores[index]) + " puntos";
        }
    }

    // Everything compared with the past is read before this game is saved.
    const auto earlier = load_history(services.data_dir);
    const auto previous_best = best_game(entries_on_alley(earlier, alley.id));
    // With no earlier game on this alley any total is a new best; a tie is not, and the previous
    // best is read out instead.
    const bool new_best = !previous_best || total > previous_best->total_score;
    const std::string best_sentence =
        new_best ? "¡Es tu mejor resultado en esta bolera hasta ahora!"
                 : "Tu mejor resultado en esta bolera sigue siendo " + std::to_string(previous_best->total_score) +
                       " puntos.";
    std::set<std::string> unlocked_before;
    // The alleys unlocked before saving are recorded so that, after save_game, a newly unlocked
    // alley can be detected.
    for (const auto* a : get_unlocked_alleys(load_completed_alley_ids(services.data_dir))) unlocked_before.insert(a->id);
    std::optional<LeagueResult> previous_best_series;
    if (league_active) {
        // Games of the current series are left out, so the series being played is not compared
        // with its own earlier games.
        std::vector<HistoryEntry> other_series;
        for (const auto& entry : earlier)
            if (entry.league_id != league_id) other_series.push_back(entry);
        previous_best_series = best_league(other_series);
    }

    HistoryEntry entry;
    entry.date = format_time(services.local_time(), "%Y-%m-%dT%H:%M:%S");
    entry.alley_id = alley.id;
    entry.total_score = total;
    entry.any_gutter = state->any_gutter;
    entry.bumpers = state->bumpers;
    entry.handicap = current_handicap;
    entry.strikes = count_strikes(state->frame_summaries);
    entry.splits_converted = state->splits_converted;
    entry.multiplayer = mp_active;
    // The league fields are written only while a series is running.
    if (league_active) {
        entry.league_id = league_id;
        entry.league_game_index = league_game_index;
    }
    save_game(entry, services.data_dir);

    // Read again after the save, so this list includes the game just played, which the racha_180
    // check below relies on.
    const auto later = load_history(services.data_dir);
    std::string unlock_sentence;
    for (const auto* a : get_unlocked_alleys(load_completed_alley_ids(services.data_dir))) {
        if (!unlocked_before.count(a->id)) {
            unlock_sentence = " ¡Desbloqueaste la bolera " + a->name + "! " + a->description;
            // Only the first newly unlocked alley is announced.
            break;
        }
    }
    const std::string handicap_sentence =
        current_handicap != 0 ? " Con hándicap: " + std::to_string(total + current_handicap) + " puntos." : "";

    bool series_complete = false;
    long long series_average = 0;
    if (league_active) {
        league_scores.push_back(total);
        // The game is the last when index + 1 reaches the series length; with a length of 3, index
        // 2 is the last.
        const bool last = league_game_index + 1 >= LEAGUE_SERIES_LENGTH;
        std::string message = "Partida " + std::to_string(league_game_index + 1) + " de " +
                              std::to_string(LEAGUE_SERIES_LENGTH) + " terminada en " + alley.name +
                              ". Puntaje: " + std::to_string(total) + "." + handicap_sentence + " " + best_sentence +
                              unlock_sentence + " " + summary + ".";
        if (!last) {
            message += " Pulsa cualquier tecla para seguir con la próxima partida de la serie.";
        } else {
            const long long series_total = std::accumulate(league_scores.begin(), league_scores.end(), 0LL);
            // Example: 180, 190 and 201 give 571, and 571 / 3 = 190.33 rounds to 190.
            series_average = round_half_even(static_cast<double>(series_total) /
                                              static_cast<double>(league_scores.size()));
            // A series needs a strictly higher total than the best other series to be called the
            // best.
            const bool best_series = !previous_best_series || series_total > previous_best_series->total;
            message += " Serie de liga completa: " + std::to_string(series_total) + " puntos en total, promedio " +
                       std::to_string(series_average) + "." +
                       (best_series ? " ¡Es tu mejor serie de liga hasta ahora!" : "") +
                       " Pulsa cualquier tecla para volver al menú principal.";
            series_complete = true;
        }
        speak(message);
        // Achievements are checked after the result is spoken; their announcements do not
        // interrupt it. Clearing league_active makes the next key in _game_complete_key return to
        // the menu.
        if (series_complete) {
            _check_achievement("liga_completa");
            if (series_average >= 200) _check_achievement("gran_liga");
            league_active = false;
        }
    } else {
        speak("Partida terminada en " + alley.name + ". Puntaje total: " + std::to_string(total) + "." +
              handicap_sentence + " " + best_sentence + unlock_sentence + " " + summary +
              ". Pulsa cualquier tecla para volver al menú principal.");
    }

    // A perfect game awards only juego_perfecto, since the else keeps it from also awarding
    // gran_promedio.
    if (total == 300) _check_achievement("juego_perfecto");
    else if (total >= 200) _check_achievement("gran_promedio");
    if (!state->any_gutter && !state->bumpers) _check_achievement("sin_canales");
    // earlier was read before the save, so + 1 counts this game: 9 earlier entries make 10.
    if (earlier.size() + 1 >= 10) _check_achievement("jugador_constante");
    if (is_clean_game(state->frame_summaries)) _check_achievement("juego_limpio");
    if (is_dutch_200(state->frame_summaries, total)) _check_achievement("dutch_200");
    // These totals are read from the data folder after save_game has written this game.
    if (total_strikes(services.data_dir) >= 300) _check_achievement("trescientos_strikes");
    if (total_splits_converted(services.data_dir) >= 10) _check_achievement("diez_splits");
    if (consecutive_streak_over(later, 180) >= 3) _check_achievement("racha_180");
}

void GameFrame::_game_complete_key() {
    if (phase != "gameComplete") return;
    // A hall lane game goes back to the hall first; otherwise a series still under way starts its
    // next game on the same alley, and anything else returns to the menu.
    if (mp_active) {
        _mp_finish_lane_game();
    } else if (league_active && league_game_index + 1 < LEAGUE_SERIES_LENGTH && league_alley) {
        ++league_game_index;
        start_game(*league_alley);
    } else {
        league_active = false;
        show_menu(false);
    }
}

void GameFrame::_check_achievement(const std::string& achievement_id) {
    // unlock returns false for an achievement that is already held, so each one is spoken and
    // saved only once.
    if (!unlock(achievement_id, unlocked_achievements)) return;
    if (const AchievementDefinition* def = get_definition(achievement_id)) {
        // interrupt is false so the award does not cut off the end-of-game summary.
        speak("¡Logro desbloqueado! " + std::string(def->name) + ": " + std::string(def->description), false);
    }
    // The set is saved even when no definition was found to announce.
    save_unlocked(unlocked_achievements, services.data_dir);
}
