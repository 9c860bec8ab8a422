#include "play/lane_game.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "play/frontend_text.h"
#include "records/achievements.h"
#include "records/history.h"
#include "records/settings.h"
#include "sound/cues.h"

namespace {

const char* const LANE_WEAR_PIECE =
    " La pista ya se desgastó con tantas tiradas: el aceite se corrió y la bola va a enganchar más que al "
    "principio de la partida.";
const char* const BROOKLYN_PIECE = " ¡Y fue por Brooklyn, cruzó al lado opuesto de donde apuntaste!";
const char* const TAP_PIECE = ", un tap durísimo: tiro casi perfecto que deja un solo pin en pie";
const char* const CHOP_PIECE = ", un chop: tumbaste el de adelante y dejaste el de atrás en pie";

std::string fill_pins(std::string line, int pins) {
    const std::string field = "{pins}";
    auto pos = line.find(field);
    if (pos != std::string::npos) line.replace(pos, field.size(), pins_text(pins));
    return line;
}

// The brief commentary: each fact in as few words as the player can take in
// between balls.
const char* const NUMBER_WORDS[] = {"Cero", "Uno", "Dos", "Tres", "Cuatro", "Cinco",
                                    "Seis", "Siete", "Ocho", "Nueve", "Diez"};
const char* const STREAK_ORDINALS[] = {"", "primero", "segundo", "tercero", "cuarto", "quinto", "sexto",
                                       "séptimo", "octavo", "noveno", "décimo", "undécimo", "duodécimo"};
const char* const BRIEF_LANE_WEAR_PIECE = " La pista se desgastó: la bola engancha más.";

std::string number_word(int n) { return n >= 0 && n <= 10 ? NUMBER_WORDS[n] : std::to_string(n); }

// "Quedan 4, 7 y 10, el big four." / "Queda el 10."
std::string brief_leave(const PinSet& standing) {
    // After a ball that felled nothing, "Cero" already says all ten stand.
    if (standing.empty() || standing == FULL_RACK) return {};
    if (standing.size() == 1) return "Queda el " + std::to_string(*standing.begin()) + ".";
    std::string list;
    std::size_t i = 0;
    for (int pin : standing) {
        if (i) list += i + 1 == standing.size() ? " y " : ", ";
        list += std::to_string(pin);
        ++i;
    }
    std::string text = "Quedan " + list;
    const auto split = standing.count(1) ? SPLIT_NAMES.end() : SPLIT_NAMES.find(standing);
    if (split != SPLIT_NAMES.end()) text += ", split: " + split->second;
    return text + ".";
}

std::string brief_result(const RollInfo& result) {
    std::string text;
    if (result.weak) {
        text = "Corta, no llegó. Cero.";
    } else if (result.roll_label == "gutter") {
        text = "Canal. Cero.";
    } else if (result.roll_label == "strike") {
        text = "Strike";
        const int streak = result.strikes_streak;
        if (streak >= 2 && streak < static_cast<int>(std::size(STREAK_ORDINALS)))
            text += std::string(", el ") + STREAK_ORDINALS[streak] + " seguido";
        else if (streak >= 2)
            text += ", " + std::to_string(streak) + " seguidos";
        text += ".";
        if (result.brooklyn) text += " Por Brooklyn.";
        return text;
    } else if (result.roll_label == "spare") {
        text = number_word(result.pins_count) + ". Spare.";
        if (result.split_converted) text += " Split convertido.";
        return text;
    } else {
        text = number_word(result.pins_count) + ".";
    }
    if (!result.frame_done) {
        const std::string leave = brief_leave(result.standing_after);
        if (!leave.empty()) text += " " + leave;
    }
    return text;
}

std::string format_time(const std::tm& tm, const char* pattern) {
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

std::string games_word(std::size_t n) { return n == 1 ? "partida" : "partidas"; }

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

namespace {

// Said of the records of one level once the history holds games of another,
// so the player knows why a record or average differs from what they recall.
std::string level_qualifier(const std::vector<HistoryEntry>& history, const DifficultyLevel& level) {
    const bool mixed = std::any_of(history.begin(), history.end(),
                                   [&](const HistoryEntry& entry) { return entry.difficulty != level.id; });
    return mixed ? " con esta dificultad" : "";
}

std::vector<HistoryEntry> entries_on_alley(const std::vector<HistoryEntry>& history, const std::string& alley_id) {
    std::vector<HistoryEntry> out;
    for (const auto& entry : history)
        if (entry.alley_id == alley_id) out.push_back(entry);
    return out;
}

}  // namespace

LaneGame::LaneGame(ActivityContext& context) : Activity(context), throw_(context, *this, *this) {
    states_.push_back(std::make_unique<GameState>(context.services.rng));
    state_ = states_.front().get();
}

// ------------------------------------------------------------------ keys

void LaneGame::key_down(Key key) {
    if ((kind_ == GameKind::hall || shared()) && hall_link_ && hall_link_->lane_key(key)) return;
    if (shared() && shared_key(key)) return;
    if (throw_.phase() == Phase::game_complete) {
        if (key == Key::h) ctx.speak(help_text());
        else if (several()) players_game_complete_key(key);
        else game_complete_key();
        return;
    }
    throw_.key_down(key);
}

std::string LaneGame::help_text() const {
    if (throw_.phase() == Phase::game_complete) return "Partida terminada. " + after_game_sentence();
    std::string text = controls_text(kind_ == GameKind::hall || shared());
    if (shared()) {
        text += " En la partida compartida cada jugador tira su cuadro por turno; mientras tiran los demás escuchas "
                "sus bolas, I te dice el estado y las posiciones, y Escape abandona la partida y te devuelve al salón.";
    }
    if ((kind_ == GameKind::hall || shared()) && hall_link_) {
        const std::string hall = hall_link_->lane_help();
        if (!hall.empty()) text += " " + hall;
    }
    return text;
}

std::string LaneGame::after_game_sentence() const {
    if (const std::string party = shared_party_after_game(); !party.empty()) return party;
    if (kind_ == GameKind::hall || shared()) return "Pulsa cualquier tecla para volver al salón multijugador.";
    if (league_active_ && league_game_index_ + 1 < LEAGUE_SERIES_LENGTH)
        return "Pulsa cualquier tecla para seguir con la próxima partida de la serie.";
    return "Pulsa cualquier tecla para volver al menú principal.";
}

void LaneGame::leave() {
    throw_.abandon();
    ball_rolling_ = false;
    stop_beacon();
    league_active_ = false;
}

void LaneGame::leave_lane() {
    say_owed_achievements_on_leaving();
    if (shared() && hall_link_) hall_link_->leave_shared();
    else if (kind_ == GameKind::hall || shared()) ctx.host.return_to_hall();
    else ctx.host.show_menu(true);
}

void LaneGame::game_complete_key() {
    say_owed_achievements_on_leaving();
    if (kind_ == GameKind::hall || shared()) {
        ctx.host.return_to_hall();
    } else if (league_active_ && league_game_index_ + 1 < LEAGUE_SERIES_LENGTH && league_alley_) {
        ++league_game_index_;
        start_game(*league_alley_);
    } else {
        league_active_ = false;
        ctx.host.show_menu(false);
    }
}

// ------------------------------------------------------------------ board

void LaneGame::show_board() {
    const GameState& s = *state_;
    ctx.set_label("frame", std::to_string(s.frame_number) + " de 10");
    ctx.set_label("roll", static_cast<long long>(s.current_frame_rolls.size() + 1));
    ctx.set_label("pins", static_cast<long long>(s.standing_pins.size()));
    const int total = s.score().total;
    ctx.set_label("score", total);
    ctx.set_label("handicap", total + current_handicap_);
    ctx.set_label("style", s.style->name);
    ctx.set_label("weight", s.weight->name);
    ctx.set_label("aim", aim_description(s.aim_offset));
    if (league_active_) {
        ctx.set_label("lane", s.alley->name + " \u2014 liga " + std::to_string(league_game_index_ + 1) + "/" +
                                  std::to_string(LEAGUE_SERIES_LENGTH));
    } else if (several()) {
        ctx.set_label("lane", s.alley->name + " \u2014 turno de " + names_.at(turn_));
        if (is_current()) {
            std::string board;
            for (std::size_t i = 0; i < states_.size(); ++i) {
                if (i) board += "\n";
                board += (i == turn_ ? "> " : "  ") + names_[i] + ": " + std::to_string(states_[i]->score().total);
            }
            ctx.host.set_list_text(board);
        }
    } else {
        ctx.set_label("lane", s.alley->name);
    }
    ctx.set_label("phase", phase_display_name(ctx.host.phase()));
}

// ------------------------------------------------------------ aim and ball

void LaneGame::start_beacon() {
    throw_.start_beacon(
        [this] { return aim_beacon_pan(state_->standing_pins, state_->aim_offset, *state_->difficulty); },
        [this] { return beacon_tempo_ms(state_->standing_pins); });
}

void LaneGame::stop_beacon() { throw_.stop_beacon(); }

void LaneGame::cycle_style() {
    const BallStyle& style = state_->cycle_style();
    show_board();
    ctx.speak("Estilo de bola: " + style.name + ".");
}

void LaneGame::cycle_weight() {
    const BallWeight& weight = state_->cycle_weight();
    show_board();
    ctx.speak("Peso de bola: " + weight.name + ".");
}

void LaneGame::adjust_aim(int delta) {
    const int aim = state_->adjust_aim(delta);
    show_board();
    ctx.audio().play_tone(500.0 + 4.0 * std::abs(aim), std::nullopt, 0.08, "triangle", aim / 45.0, 0.18);
    ctx.speak("Puntería: " + aim_description(aim) + ".");
}

void LaneGame::reset_aim() {
    state_->reset_aim();
    show_board();
    ctx.speak("Puntería recta hacia el objetivo.");
}

void LaneGame::announce_status() {
    if (!is_play_phase(ctx.host.phase())) return;
    // The rules count the ball as soon as it leaves the hand; until it reaches
    // the pins the player must not hear what it did.
    if (ball_rolling_) {
        ctx.speak("La bola va rodando hacia los pines.");
        return;
    }
    const GameState& s = *state_;
    const ScoreResult score = s.score();
    const int total = score.total;
    // Finished frames still waiting for the balls of their strike or spare bonus.
    long long pending = 0;
    for (const auto& frame : s.frame_summaries) {
        const std::size_t index = static_cast<std::size_t>(frame.frame - 1);
        if (index < score.frame_scores.size() && !score.frame_scores[index]) ++pending;
    }
    std::string text = several() ? "Turno de " + names_.at(turn_) + ". " : std::string();
    text += "Cuadro " + std::to_string(s.frame_number) + " de 10, tirada " +
            std::to_string(s.current_frame_rolls.size() + 1) + "." +
            (pending ? " Puntaje hasta ahora: " : " Puntaje: ") + std::to_string(total);
    if (current_handicap_ != 0) text += ", con hándicap " + std::to_string(total + current_handicap_);
    text += ".";
    if (pending == 1) text += " Falta sumar el bono de 1 cuadro.";
    else if (pending > 1) text += " Falta sumar los bonos de " + std::to_string(pending) + " cuadros.";
    if (league_active_) {
        text += " Partida " + std::to_string(league_game_index_ + 1) + " de " +
                std::to_string(LEAGUE_SERIES_LENGTH) + " de la serie de liga.";
    }
    text += " " + capitalize_text(describe_standing_pins(s.standing_pins, *s.difficulty)) +
            ". Estilo de bola: " + s.style->name + ". Peso de bola: " + s.weight->name +
            ". Puntería: " + aim_description(s.aim_offset) + ". Pista: " + describe_lane(s.lane_condition) + ".";
    if (several()) text += " " + standings_sentence();
    ctx.speak(text);
}

// ------------------------------------------------------------- shot flow

std::string LaneGame::score_so_far() const {
    const ScoreResult score = state_->score();
    bool pending = false;
    for (int frame = 1; frame < state_->frame_number && frame <= 10; ++frame)
        if (!score.frame_scores[static_cast<std::size_t>(frame - 1)]) pending = true;
    return std::to_string(score.total) + " puntos" + (pending ? ", con bonos pendientes" : "");
}

void LaneGame::setup_frame() {
    throw_.set_phase(Phase::idle);
    show_board();
    const std::size_t r = state_->current_frame_rolls.size();
    std::string text;
    if (ctx.settings.brief_commentary) {
        if (r == 0) {
            if (several()) {
                text = turn_sentence();
            } else {
                text = "Cuadro " + std::to_string(state_->frame_number) + ".";
                if (state_->frame_number > 1) text += " " + capitalize_text(score_so_far()) + ".";
            }
            if (state_->frame_number == 6 && !lane_wear_announced_) {
                lane_wear_announced_ = true;
                text += BRIEF_LANE_WEAR_PIECE;
            }
        } else {
            text = "Tirada " + std::to_string(r + 1) + ".";
        }
    } else if (r == 0) {
        if (several()) {
            text = turn_sentence();
        } else if (ctx.settings.running_score && state_->frame_number > 1) {
            text = "Cuadro " + std::to_string(state_->frame_number) + " de 10. Llevas " + score_so_far() + ".";
        } else {
            text = "Cuadro " + std::to_string(state_->frame_number) + " de 10.";
        }
        text += " " + ctx.lines.pick("frame_start", FRAME_START_LINES);
        if (state_->frame_number == 6 && !lane_wear_announced_) {
            lane_wear_announced_ = true;
            text += LANE_WEAR_PIECE;
        }
    } else {
        text = "Cuadro " + std::to_string(state_->frame_number) + ", tirada " + std::to_string(r + 1) + ". " +
               capitalize_text(describe_standing_pins(state_->standing_pins, *state_->difficulty)) + ".";
    }
    // Said on the game's own, after the introduction or the last result: it
    // waits for them rather than cut them.
    ctx.speak(text, false);
    start_beacon();
}

void LaneGame::release(double swing_error) {
    if (shared()) {
        // The server rolls the ball; until its result comes back the ball
        // is heard on its way, and it lands no earlier than it would alone.
        SharedThrow ball{state_->style->id, state_->weight->id, state_->aim_offset, throw_.charge_power(),
                         swing_error};
        state_->aim_offset = 0;  // every ball is aimed afresh
        ball_rolling_ = true;
        own_ball_lands_ = ctx.now() + throw_.roll_travel_ms() / 1000.0;
        throw_.play_roll(0.0, 0.8, state_->style->sound_rate * state_->weight->sound_rate_mul);
        // A server that never answers must not leave the ball rolling for
        // ever with the keys of the lane swallowed.
        ctx.scheduler().cancel(own_result_timer_);
        own_result_timer_ = throw_.schedule_step(throw_.roll_travel_ms() + SHARED_RESULT_GRACE_MS,
                                                 [this] { shared_result_overdue(); });
        if (hall_link_) hall_link_->shared_throw(ball);
        return;
    }
    const RollInfo result = state_->resolve_roll(throw_.charge_power(), swing_error);
    ball_rolling_ = true;
    throw_.play_roll(result.pan, 0.8, result.style->sound_rate * result.weight->sound_rate_mul);
    throw_.schedule_step(throw_.roll_travel_ms(), [this, result] { land_shot(result); });
}

void LaneGame::land_shot(const RollInfo& result) {
    ball_rolling_ = false;
    throw_.stop_roll();
    AudioOutput& audio = ctx.audio();
    if (result.gutter) {
        audio.play_one_shot("gutter", result.pan, 0.9);
    } else if (result.pins_count == 10) {
        audio.play_one_shot("strike", 0.0, 1.0);
    } else if (result.pins_count > 0) {
        audio.play_one_shot("pins_hit", result.pan, 0.8 + 0.02 * result.pins_count);
    }
    throw_.schedule_step(700, [this, result] { finish_shot_announcement(result); });
}

void LaneGame::finish_shot_announcement(const RollInfo& result) {
    const std::string speed = " A " + std::to_string(throw_.ball_speed_kmh()) + " kilómetros por hora.";
    std::string text;
    // Another player's ball in a shared game: their name and the few words
    // of the brief commentary, which speak of the ball and not to its bowler.
    const bool others_ball = shared() && turn_ != owner_;
    if (others_ball) {
        text = names_.at(turn_) + ": " + brief_result(result);
    } else if (ctx.settings.brief_commentary) {
        text = brief_result(result);
    } else if (result.weak) {
        text = ctx.lines.pick("weak", WEAK_LINES) + speed;
    } else if (result.roll_label == "gutter") {
        text = ctx.lines.pick("gutter", GUTTER_LINES) + speed;
    } else if (result.roll_label == "strike") {
        text = ctx.lines.pick("strike", STRIKE_LINES) + speed;
        const std::string nickname = streak_nickname(result.strikes_streak);
        if (!nickname.empty()) text += " " + nickname;
        if (result.brooklyn) text += BROOKLYN_PIECE;
    } else if (result.roll_label == "spare") {
        text = fill_pins(ctx.lines.pick("spare", SPARE_LINES), result.pins_count);
        if (result.split_converted) text += " ¡Y era un split, " + result.split_name.value_or("") + "!";
        text += speed;
    } else {
        std::string extra;
        if (result.pins_before == 10 && result.tier == "good" && result.pins_count == 9) {
            extra = TAP_PIECE;
        } else if (result.chop) {
            extra = CHOP_PIECE;
        } else {
            auto pool = TIER_EXTRA_LINES.find(result.tier);
            if (pool != TIER_EXTRA_LINES.end()) extra = ctx.lines.pick("tier_" + result.tier, pool->second);
        }
        text = pins_text(result.pins_count) + (result.pins_count == 1 ? " derribado" : " derribados") + extra + "." +
               speed;
        if (!result.frame_done) {
            text += " " + capitalize_text(describe_standing_pins(result.standing_after, *state_->difficulty)) + ".";
        }
    }

    // The game's own words: they wait behind whatever is being said, and the
    // next step waits for them (and the achievements after them) to be heard.
    ctx.speak(text, false);
    show_board();

    // Only the recorded player's balls count for the records.
    if (turn_ == owner_) {
        if (result.roll_label == "strike") {
            check_achievement("primer_strike");
            if (result.strikes_streak == 2) check_achievement("doble");
            else if (result.strikes_streak >= 3) check_achievement("pavo");
        } else if (result.roll_label == "spare") {
            check_achievement("primer_spare");
            if (result.remontada) check_achievement("remontada");
        }
    }

    AudioOutput& audio = ctx.audio();
    const bool mark = result.roll_label == "strike" || result.roll_label == "spare";
    if (kind_ == GameKind::hall && hall_link_ && mark) hall_link_->lane_event(result.roll_label, std::nullopt);
    if (shared()) {
        if (result.frame_done || result.game_over) {
            throw_.schedule_step(150, [&audio] { audio.play_one_shot("ball_return", 0.0, 0.7); });
            if (mark) throw_.schedule_step(500, [&audio] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
        }
        throw_.schedule_step(result.frame_done || result.game_over ? 1400 : 1500,
                             [this, result] { shared_ball_done(result); });
        return;
    }
    const bool everyone_done =
        std::all_of(states_.begin(), states_.end(), [](const auto& state) { return state->game_over; });
    if (result.game_over && everyone_done) {
        throw_.schedule_step(150, [&audio] { audio.play_one_shot("ball_return", 0.0, 0.7); });
        if (mark) throw_.schedule_step(500, [&audio] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
        throw_.schedule_step_after_speech(1900, [this] { finish_game(); });
    } else if (result.frame_done || result.bonus_roll) {
        advance_after_roll(result);
    } else {
        throw_.schedule_step_after_speech(1500, [this] { setup_frame(); });
    }
}

void LaneGame::advance_after_roll(const RollInfo& result) {
    throw_.set_phase(Phase::frame_complete);
    show_board();
    AudioOutput& audio = ctx.audio();
    throw_.schedule_step(150, [&audio] { audio.play_one_shot("ball_return", 0.0, 0.7); });
    if (result.roll_label == "strike" || result.roll_label == "spare") {
        throw_.schedule_step(500, [&audio] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
    }
    // A finished frame hands the lane to the next player; the tenth frame's
    // bonus balls stay with the one who earned them.
    const bool pass = several() && result.frame_done;
    throw_.schedule_step_after_speech(1400, [this, pass] {
        if (pass) pass_turn();
        setup_frame();
    });
}

// ------------------------------------------------------- start and series

void LaneGame::begin(const BowlingAlley& alley, GameKind kind) {
    kind_ = kind;
    names_.clear();
    owner_ = 0;
    if (kind != GameKind::hall) hall_link_ = nullptr;
    if (kind == GameKind::league) {
        league_active_ = true;
        char buffer[32];
        const std::tm now = ctx.services.local_time();
        const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &now);
        league_id_ = "liga-" + std::string(buffer, n);
        league_alley_ = &alley;
        league_game_index_ = 0;
        league_scores_.clear();
    } else {
        league_active_ = false;
    }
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
    const auto history = load_history(ctx.data_dir());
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
    std::string handicap;
    if (average) {
        handicap = " Tu promedio" + qualifier + " es de " + points_text(round_half_even(*average)) +
                   ": juegas con un hándicap de " + points_text(current_handicap_) + ".";
    } else {
        handicap = " Todavía no tienes un promedio registrado" + qualifier + ", así que arrancas sin hándicap.";
    }
    ctx.speak("Comienza una partida nueva en " + alley.name + ", diez cuadros. " + lane_sentence() +
              difficulty_sentence() + bumpers_sentence() + handicap + " " + record +
              " Pulsa H en cualquier momento para escuchar los controles, y Escape para volver al " +
              (kind_ == GameKind::hall ? "salón multijugador." : "menú principal."));
}

void LaneGame::announce_league_game_start(const BowlingAlley& alley) {
    const std::string series_length = std::to_string(LEAGUE_SERIES_LENGTH);
    if (league_game_index_ == 0) {
        const DifficultyLevel& level = *state_->difficulty;
        const auto history = load_history(ctx.data_dir());
        const std::string qualifier = level_qualifier(history, level);
        const auto average = average_score(history, level.id);
        current_handicap_ = calculate_handicap(average);
        std::string handicap;
        if (average) {
            handicap = " Tu promedio" + qualifier + " es de " + points_text(round_half_even(*average)) +
                       ": juegas toda la serie con un hándicap de " + points_text(current_handicap_) + ".";
        } else {
            handicap = " Todavía no tienes un promedio registrado" + qualifier + ", así que arrancas sin hándicap.";
        }
        ctx.speak("Serie de liga en " + alley.name +
                  ": tres partidas de diez cuadros, mismo hándicap para las tres. Partida 1 de " + series_length +
                  ". " + lane_sentence() + difficulty_sentence() + bumpers_sentence() + handicap +
                  " Pulsa H en cualquier momento para escuchar los controles, y Escape para volver al menú "
                  "principal.");
        return;
    }
    const std::size_t n = league_scores_.size();
    const long long running = std::accumulate(league_scores_.begin(), league_scores_.end(), 0LL);
    const long long running_average = n ? round_half_even(static_cast<double>(running) / static_cast<double>(n)) : 0;
    ctx.speak("Partida " + std::to_string(league_game_index_ + 1) + " de " + series_length + " de la serie. Llevas " +
              points_text(running) + " en " + std::to_string(n) + " " + games_word(n) + ", promedio " +
              std::to_string(running_average) + ". " + lane_sentence() + bumpers_sentence());
}

// --------------------------------------------------------------- the end

void LaneGame::finish_game() {
    throw_.set_phase(Phase::game_complete);
    stop_beacon();
    show_board();

    const std::filesystem::path& dir = ctx.data_dir();
    // The records are the first player's (the only one in a game alone), or
    // in a shared game this player's own.
    const GameState& owner = *states_.at(owner_);
    const BowlingAlley& alley = *owner.alley;
    const ScoreResult score = owner.score();
    const int total = score.total;

    // Spoken in words; the window shows the usual symbols.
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
    const auto earlier = load_history(dir);
    const std::string qualifier = level_qualifier(earlier, level);
    const auto previous_best = best_game(entries_on_alley(earlier, alley.id), level.id);
    const bool new_best = !previous_best || total > previous_best->total_score;
    const std::string best_sentence =
        new_best ? "¡Es tu mejor resultado en esta bolera" + qualifier + " hasta ahora!"
                 : "Tu mejor resultado en esta bolera" + qualifier + " sigue siendo " +
                       points_text(previous_best->total_score) + ".";
    std::set<std::string> unlocked_before;
    for (const auto* a : get_unlocked_alleys(load_completed_alley_ids(dir))) unlocked_before.insert(a->id);
    std::optional<LeagueResult> previous_best_series;
    if (league_active_) {
        std::vector<HistoryEntry> other_series;
        for (const auto& entry : earlier)
            if (entry.league_id != league_id_) other_series.push_back(entry);
        previous_best_series = best_league(other_series, level.id);
    }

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
    save_game(entry, dir);
    if (kind_ == GameKind::hall && hall_link_) hall_link_->lane_event("game_over", total);

    const auto later = load_history(dir);
    std::string unlock_sentence;
    for (const auto* a : get_unlocked_alleys(load_completed_alley_ids(dir))) {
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
    std::string headline;
    std::string details;
    bool series_complete = false;
    long long series_average = 0;
    if (league_active_) {
        league_scores_.push_back(total);
        const bool last = league_game_index_ + 1 >= LEAGUE_SERIES_LENGTH;
        headline = "Partida " + std::to_string(league_game_index_ + 1) + " de " +
                   std::to_string(LEAGUE_SERIES_LENGTH) + " terminada en " + alley.name + ". Puntaje: " +
                   std::to_string(total) + "." + handicap_sentence + " " + best_sentence + unlock_sentence;
        details = summary + ".";
        if (!last) {
            details += " Pulsa cualquier tecla para seguir con la próxima partida de la serie.";
        } else {
            const long long series_total = std::accumulate(league_scores_.begin(), league_scores_.end(), 0LL);
            series_average = round_half_even(static_cast<double>(series_total) /
                                              static_cast<double>(league_scores_.size()));
            const bool best_series = !previous_best_series || series_total > previous_best_series->total;
            details += " Serie de liga completa: " + points_text(series_total) + " en total, promedio " +
                       std::to_string(series_average) + "." +
                       (best_series ? " ¡Es tu mejor serie de liga" + qualifier + " hasta ahora!" : "") +
                       " Pulsa cualquier tecla para volver al menú principal.";
            series_complete = true;
        }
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
        headline = "Partida terminada en " + alley.name + ". Puntaje total: " + std::to_string(total) + "." +
                   handicap_sentence + " " + best_sentence + unlock_sentence;
        details = summary + ". " + after_game_sentence();
    }
    ctx.speak(headline, false);

    // Achievements of this game cut before their end are said again first.
    const std::vector<std::string> cut_in_play = std::move(owed_achievements_);
    owed_achievements_.clear();
    for (const std::string& text : cut_in_play) say_achievement(text);
    if (series_complete) {
        check_achievement("liga_completa");
        if (series_average >= 200) check_achievement("gran_liga");
        league_active_ = false;
    }

    if (total == 300) check_achievement("juego_perfecto");
    else if (total >= 200) check_achievement("gran_promedio");
    if (!owner.any_gutter && !owner.bumpers) check_achievement("sin_canales");
    if (earlier.size() + 1 >= 10) check_achievement("jugador_constante");
    if (is_clean_game(owner.frame_summaries)) check_achievement("juego_limpio");
    if (is_dutch_200(owner.frame_summaries, total)) check_achievement("dutch_200");
    if (total_strikes(dir) >= 300) check_achievement("trescientos_strikes");
    if (total_splits_converted(dir) >= 10) check_achievement("diez_splits");
    if (consecutive_streak_over(later, 180) >= 3) check_achievement("racha_180");
    if (!details.empty()) ctx.speak(details, false);

    // A player who finds the first level easy hears once, when the game
    // leads back to a menu (not between the games of a series), that there
    // are others.
    if (level.id == DIFFICULTY_LEVELS.front().id && total >= 200 && !league_active_ &&
        !load_difficulty_suggested(dir)) {
        ctx.speak("¿Muy fácil? Prueba la dificultad " + next_difficulty(level).name + " desde el menú.", false);
        save_difficulty_suggested(true, dir);
    }
}

void LaneGame::check_achievement(const std::string& achievement_id) {
    std::set<std::string>& unlocked = ctx.settings.unlocked_achievements;
    if (!unlock(achievement_id, unlocked)) return;
    if (const AchievementDefinition* def = get_definition(achievement_id)) {
        say_achievement("¡Logro desbloqueado! " + std::string(def->name) + ": " + std::string(def->description));
    }
    save_unlocked(unlocked, ctx.data_dir());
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
