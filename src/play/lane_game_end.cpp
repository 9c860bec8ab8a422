// The start and end of a game at the lane: its introduction with the
// player's record and handicap, and its end with the summary, the saved
// history, unlocks and achievements, and what a key does next.

#include <algorithm>

#include "play/frontend_text.h"
#include "play/lane_game.h"
#include "play/lane_game_records.h"
#include "records/achievements.h"
#include "records/history.h"
#include "records/settings.h"

namespace {

std::string format_time(const std::tm& tm, const char* pattern) {
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

// A frame's balls as they are heard: "ocho, spare, strike". The symbols of
// the written notation ("8-/-X") are read out by a voice as "barra" and
// "equis".
std::string spoken_frame(const FrameSummary& frame) {
    static const char* const DIGITS[] = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho",
                                         "nueve", "diez"};
    std::vector<std::string> balls;
    for (std::size_t i = 0; i < frame.rolls.size(); ++i) {
        const std::string label = i < frame.labels.size() ? frame.labels[i] : std::string();
        const int pins = frame.rolls[i];
        if (label == "strike") balls.emplace_back("strike");
        else if (label == "spare") balls.emplace_back("spare");
        else if (label == "gutter") balls.emplace_back("canal");
        else if (pins >= 0 && pins <= 10) balls.emplace_back(DIGITS[pins]);
        else balls.push_back(std::to_string(pins));
    }
    return join_texts(balls, ", ");
}

std::vector<HistoryEntry> entries_on_alley(const std::vector<HistoryEntry>& history, const std::string& alley_id) {
    std::vector<HistoryEntry> out;
    for (const auto& entry : history)
        if (entry.alley_id == alley_id) out.push_back(entry);
    return out;
}

}  // namespace

std::string frames_summary(const GameState& state) {
    const ScoreResult score = state.score();
    std::string summary;
    for (const auto& frame : state.frame_summaries) {
        if (!summary.empty()) summary += ". ";
        summary += "Cuadro " + std::to_string(frame.frame) + ": " + spoken_frame(frame);
        const std::size_t index = static_cast<std::size_t>(frame.frame - 1);
        if (index < score.frame_scores.size() && score.frame_scores[index]) {
            summary += "; " + points_text(*score.frame_scores[index]);
        }
    }
    return summary;
}

std::string level_qualifier(const std::vector<HistoryEntry>& history, const DifficultyLevel& level) {
    const bool mixed = std::any_of(history.begin(), history.end(),
                                   [&](const HistoryEntry& entry) { return entry.difficulty != level.id; });
    return mixed ? " con esta dificultad" : "";
}

std::string games_word(std::size_t n) { return n == 1 ? "partida" : "partidas"; }

std::string average_sentence(std::optional<double> average, int handicap, const std::string& qualifier,
                             const std::string& span) {
    if (!average) return " Todavía no tienes un promedio registrado" + qualifier + ", así que arrancas sin hándicap.";
    return " Tu promedio" + qualifier + " es de " + points_text(round_half_even(*average)) + ": juegas" + span +
           " con un hándicap de " + points_text(handicap) + ".";
}

// ------------------------------------------------------------- the start

void LaneGame::begin(const BowlingAlley& alley, GameKind kind) {
    kind_ = kind;
    names_.clear();
    owner_ = 0;
    if (kind != GameKind::hall) hall_link_ = nullptr;
    if (kind == GameKind::league) start_league_series(alley);
    else league_active_ = false;
    start_game(alley);
}

void LaneGame::start_game(const BowlingAlley& alley, const DifficultyLevel* shared_level,
                          const std::optional<LaneCondition>& shared_condition) {
    take_over();
    throw_.abandon();
    ball_rolling_ = false;
    ctx.host.clear_list_text();
    // Players share the lane, so they share its condition: the later states
    // are copies of the first, drawn once.
    states_.clear();
    // A shared game is played at the level and on the lane the server chose;
    // its bumpers are the server's affair, and it has none.
    const DifficultyLevel& level = shared_level ? *shared_level : ctx.difficulty();
    states_.push_back(std::make_unique<GameState>(ctx.services.rng, &alley, !shared() && ctx.settings.bumpers, &level));
    if (shared_condition) states_.front()->lane_condition = *shared_condition;
    while (states_.size() < names_.size()) states_.push_back(std::make_unique<GameState>(*states_.front()));
    turn_ = 0;
    card_index_ = -1;
    state_ = states_.front().get();
    lane_wear_announced_ = false;
    ++games_started_;
    owed_achievements_.clear();
    ctx.audio().start_ambience();
    if (shared()) {
        announce_shared_game_start();
        wait_for_others();
        return;
    }
    if (league_active_) announce_league_game_start(alley);
    else if (several()) announce_players_game_start(alley);
    else announce_single_game_start(alley);
    setup_frame();
}

std::string LaneGame::lane_sentence() const {
    return capitalize_text(describe_lane(state_->lane_condition)) + ".";
}

std::string LaneGame::difficulty_sentence() const {
    return " Dificultad: " + state_->difficulty->name + ".";
}

std::string LaneGame::bumpers_sentence() const {
    return ctx.settings.bumpers ? " Barandas para principiantes activadas: ningún tiro se va a ir al canal." : "";
}

void LaneGame::announce_single_game_start(const BowlingAlley& alley) {
    const DifficultyLevel& level = *state_->difficulty;
    const auto history = load_history(ctx.records);
    const std::string qualifier = level_qualifier(history, level);
    const auto on_alley = entries_of_difficulty(entries_on_alley(history, alley.id), level.id);
    std::string record;
    if (auto best = best_game(on_alley)) {
        record = "Ya jugaste " + std::to_string(on_alley.size()) + " " + games_word(on_alley.size()) +
                 " en esta bolera" + qualifier + ". Tu mejor resultado es " + points_text(best->total_score) + ".";
    } else {
        record = "Todavía no jugaste ninguna partida en esta bolera" + qualifier + ".";
    }
    const auto average = average_score(history, level.id);
    current_handicap_ = calculate_handicap(average);
    const std::string handicap = average_sentence(average, current_handicap_, qualifier, "");
    ctx.speak("Comienza una partida nueva en " + alley.name + ", diez cuadros. " + lane_sentence() +
              difficulty_sentence() + bumpers_sentence() + handicap + " " + record +
              " Pulsa H en cualquier momento para escuchar los controles, y Escape para volver al " +
              (kind_ == GameKind::hall ? "salón multijugador." : "menú principal."));
}

// --------------------------------------------------------------- the end

void LaneGame::finish_game() {
    throw_.set_phase(Phase::game_complete);
    stop_beacon();
    show_board();

    RecordStore& store = ctx.records;
    // The records are the first player's (the only one in a game alone), or
    // in a shared game this player's own.
    const GameState& owner = *states_.at(owner_);
    const BowlingAlley& alley = *owner.alley;
    const ScoreResult score = owner.score();
    const int total = score.total;

    // Spoken in words; the panel shows the usual symbols.
    const std::string summary = frames_summary(owner);
    std::string board;
    for (const auto& frame : owner.frame_summaries) {
        if (!board.empty()) board += "\n";
        board += "Cuadro " + std::to_string(frame.frame) + ": " + frame_notation(frame);
        const std::size_t index = static_cast<std::size_t>(frame.frame - 1);
        if (index < score.frame_scores.size() && score.frame_scores[index]) {
            board += " (" + std::to_string(*score.frame_scores[index]) + ")";
        }
    }
    ctx.host.set_list_text(board);

    // Everything compared with the past is read before this game is saved.
    const DifficultyLevel& level = *owner.difficulty;
    const auto earlier = load_history(store);
    const std::string qualifier = level_qualifier(earlier, level);
    const auto previous_best = best_game(entries_on_alley(earlier, alley.id), level.id);
    const bool new_best = !previous_best || total > previous_best->total_score;
    const std::string best_sentence =
        new_best ? "¡Es tu mejor resultado en esta bolera" + qualifier + " hasta ahora!"
                 : "Tu mejor resultado en esta bolera" + qualifier + " sigue siendo " +
                       points_text(previous_best->total_score) + ".";
    std::set<std::string> unlocked_before;
    for (const auto* a : get_unlocked_alleys(load_completed_alley_ids(store))) unlocked_before.insert(a->id);

    HistoryEntry entry;
    entry.date = format_time(ctx.services.local_time(), "%Y-%m-%dT%H:%M:%S");
    entry.alley_id = alley.id;
    entry.total_score = total;
    entry.any_gutter = owner.any_gutter;
    entry.bumpers = owner.bumpers;
    entry.handicap = current_handicap_;
    entry.strikes = count_strikes(owner.frame_summaries);
    entry.splits_converted = owner.splits_converted;
    entry.difficulty = level.id;
    if (shared()) {
        entry.players = static_cast<int>(states_.size());
        entry.place = 1;
        if (shared_final_) {
            for (const auto& standing : shared_final_->players)
                if (standing.player == player_ids_.at(owner_)) entry.place = standing.place;
        }
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (i != owner_) entry.opponents.push_back(names_[i]);
    } else if (several()) {
        std::vector<int> totals;
        for (const auto& state : states_) totals.push_back(state->score().total);
        entry.players = static_cast<int>(states_.size());
        entry.place = competition_places(totals).front();
    }
    entry.multiplayer = kind_ == GameKind::hall || shared();
    if (league_active_) {
        entry.league_id = league_id_;
        entry.league_game_index = league_game_index_;
    }
    save_game(entry, store);
    if (kind_ == GameKind::hall && hall_link_) hall_link_->lane_event("game_over", total);

    const auto later = load_history(store);
    std::string unlock_sentence;
    for (const auto* a : get_unlocked_alleys(load_completed_alley_ids(store))) {
        if (!unlocked_before.count(a->id)) {
            unlock_sentence = " ¡Desbloqueaste la bolera " + a->name + "! " + a->description;
            break;
        }
    }
    const std::string handicap_sentence =
        current_handicap_ != 0 ? " Con hándicap: " + points_text(total + current_handicap_) + "." : "";

    // The end is said in two parts with the achievements between them, so
    // they come before the frame-by-frame details: the headline (score,
    // record, an alley unlocked), then the details and what a key does next.
    const std::string records = handicap_sentence + " " + best_sentence + unlock_sentence;
    std::string headline;
    std::string details;
    std::optional<long long> series_average;
    if (league_active_) {
        SeriesGameEnd end = end_league_game(total, records, summary, earlier);
        headline = std::move(end.headline);
        details = std::move(end.details);
        series_average = end.series_average;
    } else if (several()) {
        headline = players_game_end_message(unlock_sentence);
        details = PLAYERS_GAME_END_KEYS;
        if (shared()) {
            const std::string party = shared_party_after_game();
            details = party.empty() ? SHARED_GAME_END_KEYS : SHARED_GAME_CARD_KEYS + " " + party;
            // The party's next game is already on its way: its start is said
            // next, and the keys of this end no longer apply.
            if (std::any_of(shared_queue_.begin(), shared_queue_.end(),
                            [](const SharedEvent& e) { return std::holds_alternative<hall::SharedStart>(e); }))
                details.clear();
        }
    } else {
        headline =
            "Partida terminada en " + alley.name + ". Puntaje total: " + std::to_string(total) + "." + records;
        details = summary + ". " + after_game_sentence();
    }
    ctx.speak(headline, false);

    // Achievements of this game cut before their end are said again first.
    const std::vector<std::string> cut_in_play = std::move(owed_achievements_);
    owed_achievements_.clear();
    for (const std::string& text : cut_in_play) say_achievement(text);
    if (series_average) finish_league_series(*series_average);

    if (total == 300) check_achievement("juego_perfecto");
    else if (total >= 200) check_achievement("gran_promedio");
    if (!owner.any_gutter && !owner.bumpers) check_achievement("sin_canales");
    if (earlier.size() + 1 >= 10) check_achievement("jugador_constante");
    if (is_clean_game(owner.frame_summaries)) check_achievement("juego_limpio");
    if (is_dutch_200(owner.frame_summaries, total)) check_achievement("dutch_200");
    if (total_strikes(store) >= 300) check_achievement("trescientos_strikes");
    if (total_splits_converted(store) >= 10) check_achievement("diez_splits");
    if (consecutive_streak_over(later, 180) >= 3) check_achievement("racha_180");
    if (!details.empty()) ctx.speak(details, false);

    // A player who finds the first level easy hears once, when the game
    // leads back to a menu (not between the games of a series), that there
    // are others.
    if (level.id == DIFFICULTY_LEVELS.front().id && total >= 200 && !league_active_ &&
        !load_difficulty_suggested(store)) {
        ctx.speak("¿Muy fácil? Prueba la dificultad " + next_difficulty(level).name + " desde el menú.", false);
        save_difficulty_suggested(true, store);
    }
}

void LaneGame::check_achievement(const std::string& achievement_id) {
    std::set<std::string>& unlocked = ctx.settings.unlocked_achievements;
    if (!unlock(achievement_id, unlocked)) return;
    if (const AchievementDefinition* def = get_definition(achievement_id)) {
        say_achievement("¡Logro desbloqueado! " + std::string(def->name) + ": " + std::string(def->description));
    }
    save_unlocked(unlocked, ctx.records);
}

void LaneGame::say_achievement(const std::string& text) {
    // After what is being said; owed until heard to its end, which is when
    // the wait below runs with no cut in between.
    ctx.speak(text, false);
    owed_achievements_.push_back(text);
    const std::uint64_t cuts = ctx.pacer.cuts();
    const std::uint64_t game = games_started_;
    ctx.after_speech([this, text, cuts, game] {
        if (game != games_started_ || ctx.pacer.cuts() != cuts) return;
        const auto it = std::find(owed_achievements_.begin(), owed_achievements_.end(), text);
        if (it != owed_achievements_.end()) owed_achievements_.erase(it);
    });
}

void LaneGame::say_owed_achievements_on_leaving() {
    // The key that leaves cuts what is being said; the achievements not
    // heard yet are said before the next screen's first words.
    bool first = true;
    for (const std::string& text : owed_achievements_) {
        ctx.speak_leaving(text, first);
        first = false;
    }
    owed_achievements_.clear();
}

std::string LaneGame::after_game_sentence() const {
    if (const std::string party = shared_party_after_game(); !party.empty()) return party;
    if (kind_ == GameKind::hall || shared()) return "Pulsa cualquier tecla para volver al salón multijugador.";
    if (league_active_ && league_game_index_ + 1 < LEAGUE_SERIES_LENGTH)
        return "Pulsa cualquier tecla para seguir con la próxima partida de la serie.";
    return "Pulsa cualquier tecla para volver al menú principal.";
}

void LaneGame::game_complete_key() {
    say_owed_achievements_on_leaving();
    if (kind_ == GameKind::hall || shared()) {
        ctx.host.return_to_hall();
    } else if (!next_league_game()) {
        league_active_ = false;
        ctx.host.show_menu(false);
    }
}
