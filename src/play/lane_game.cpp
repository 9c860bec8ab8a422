// The game at the lane itself: its keys, the panel, aim and ball, and the
// shot flow from the release to the next ball with its commentary. Its start
// and end, league series, several players and a shared game have files of
// their own beside this one.

#include "play/lane_game.h"

#include <algorithm>
#include <cmath>

#include "play/frontend_text.h"
#include "sound/cues.h"

namespace {

// Appended once per game to the first announcement of frame six in the full commentary. The
// leading space lets it follow the frame-start line directly, and setup_frame guards it with
// lane_wear_announced_.
const char* const LANE_WEAR_PIECE =
    " La pista ya se desgastó con tantas tiradas: el aceite se corrió y la bola va a enganchar más que al "
    "principio de la partida.";
// Added after the strike line in the full commentary when the result is marked brooklyn; the
// leading space joins it to the text before it.
const char* const BROOKLYN_PIECE = " ¡Y fue por Brooklyn, cruzó al lado opuesto de donde apuntaste!";
// Begins with a comma because finish_shot_announcement puts it between "N pines derribados" and
// the closing period. The chop piece below is placed the same way.
const char* const TAP_PIECE = ", un tap durísimo: tiro casi perfecto que deja un solo pin en pie";
const char* const CHOP_PIECE = ", un chop: tumbaste el de adelante y dejaste el de atrás en pie";

// Replaces only the first "{pins}" with pins_text(pins); a line without the field comes back
// unchanged. Spare lines are filled this way with the ball's pin count.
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
// Indexed by the strike streak. Entry 0 stays empty and brief_result reads only from 2 upward; a
// streak of 13 or more falls past the 13 entries and is said in digits instead.
const char* const STREAK_ORDINALS[] = {"", "primero", "segundo", "tercero", "cuarto", "quinto", "sexto",
                                       "séptimo", "octavo", "noveno", "décimo", "undécimo", "duodécimo"};
// Short form of LANE_WEAR_PIECE. Both set the same lane_wear_announced_ flag, so a game hears at
// most one of them.
const char* const BRIEF_LANE_WEAR_PIECE = " La pista se desgastó: la bola engancha más.";

// Spells out 0 to 10 and gives anything else in digits, for example 7 → "Siete" and 12 → "12".
std::string number_word(int n) { return n >= 0 && n <= 10 ? NUMBER_WORDS[n] : std::to_string(n); }

// "Quedan 4, 7 y 10, el big four." / "Queda el 10."
std::string brief_leave(const PinSet& standing) {
    // After a ball that felled nothing, "Cero" already says all ten stand.
    if (standing.empty() || standing == FULL_RACK) return {};
    // A single pin left is named alone, for example {10} → "Queda el 10."
    if (standing.size() == 1) return "Queda el " + std::to_string(*standing.begin()) + ".";
    std::string list;
    std::size_t i = 0;
    for (int pin : standing) {
        // No separator goes before the first pin, " y " goes before the last and ", " goes before
        // the others. For {4, 7, 10} this builds "4", then ", 7", then " y 10", giving "Quedan 4,
        // 7 y 10".
        if (i) list += i + 1 == standing.size() ? " y " : ", ";
        list += std::to_string(pin);
        ++i;
    }
    std::string text = "Quedan " + list;
    // The split lookup is skipped when pin 1 still stands, so a leave with the headpin is never
    // named a split. Otherwise the whole standing set must be a key of SPLIT_NAMES.
    const auto split = standing.count(1) ? SPLIT_NAMES.end() : SPLIT_NAMES.find(standing);
    if (split != SPLIT_NAMES.end()) text += ", split: " + split->second;
    return text + ".";
}

// The weak check comes first, so a weak ball says "Corta, no llegó. Cero." whatever its label. The
// strike and spare branches return early, so only the other balls can have the leave added.
std::string brief_result(const RollInfo& result) {
    std::string text;
    if (result.weak) {
        text = "Corta, no llegó. Cero.";
    } else if (result.roll_label == "gutter") {
        text = "Canal. Cero.";
    } else if (result.roll_label == "strike") {
        text = "Strike";
        const int streak = result.strikes_streak;
        // A streak of 1 gives just "Strike." and 2 gives "Strike, el segundo seguido." Past the
        // ordinals the count is given in digits, for example "Strike, 15 seguidos."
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
    // The leave is said only while the frame goes on. A gutter on a full rack gets no leave,
    // because brief_leave returns nothing for FULL_RACK and "Canal. Cero." says it all.
    if (!result.frame_done) {
        const std::string leave = brief_leave(result.standing_after);
        if (!leave.empty()) text += " " + leave;
    }
    return text;
}

}  // namespace

// state_ is the state of the player whose turn it is; it starts at the one GameState made here,
// which draws on the services' random generator.
LaneGame::LaneGame(ActivityContext& context) : Activity(context), throw_(context, *this, *this) {
    states_.push_back(std::make_unique<GameState>(context.services.rng));
    state_ = states_.front().get();
}

// ------------------------------------------------------------------ keys

void LaneGame::key_down(Key key) {
    // The hall link sees each key first, so a key it takes (answering a join ask or starting a
    // shared game) never reaches the shared game, the end-of-game handling or the throw.
    if ((kind_ == GameKind::hall || shared()) && hall_link_ && hall_link_->lane_key(key)) return;
    if (shared() && shared_key(key)) return;
    // Once the game is complete, no key reaches the throw. H repeats the help, and any other key
    // goes to the end-of-game handler for several players or for one.
    if (throw_.phase() == Phase::game_complete) {
        if (key == Key::h) ctx.speak(help_text());
        else if (several()) players_game_complete_key(key);
        else game_complete_key();
        return;
    }
    throw_.key_down(key);
}

// After the game the help is only the after-game sentence. During play the hall's part can be
// empty: lane_help returns nothing during a shared game, so the join keys are not offered then.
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

// Clearing ball_rolling_ and the beacon here means announce_status no longer speaks of a ball on
// its way, and no beacon keeps sounding after the game is left.
void LaneGame::leave() {
    throw_.abandon();
    ball_rolling_ = false;
    stop_beacon();
    league_active_ = false;
}

void LaneGame::leave_lane() {
    // Owed achievements are said before the player leaves the lane. In a shared game, leave_shared
    // sends the shared_leave while the game is still under way and then returns to the hall.
    say_owed_achievements_on_leaving();
    if (shared() && hall_link_) hall_link_->leave_shared();
    else if (kind_ == GameKind::hall || shared()) ctx.host.return_to_hall();
    else ctx.host.show_menu(true);
}

// ------------------------------------------------------------------ board

void LaneGame::show_board() {
    const GameState& s = *state_;
    ctx.set_label("frame", std::to_string(s.frame_number) + " de 10");
    // The roll label counts from one, so after one ball of a frame it reads 2. The handicap label
    // adds current_handicap_ to the same total.
    ctx.set_label("roll", static_cast<long long>(s.current_frame_rolls.size() + 1));
    ctx.set_label("pins", static_cast<long long>(s.standing_pins.size()));
    const int total = s.score().total;
    ctx.set_label("score", total);
    ctx.set_label("handicap", total + current_handicap_);
    ctx.set_label("style", s.style->name);
    ctx.set_label("weight", s.weight->name);
    ctx.set_label("aim", aim_description(s.aim_offset));
    // A league series takes the lane label over several players. The standings list is written
    // only while this game is current, with "> " marking the player whose turn it is.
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
    // Both callbacks read state_ each time they are called, so after a turn passes the beacon
    // follows the new player's pins and aim without being restarted.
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
    // The pitch rises with distance from straight: aim 0 gives 500 Hz, and aim -20 gives 580 Hz
    // with aim/45 of about -0.44 passed alongside.
    ctx.audio().play_tone(500.0 + 4.0 * std::abs(aim), std::nullopt, 0.08, "triangle", aim / 45.0, 0.18);
    ctx.speak("Puntería: " + aim_description(aim) + ".");
}

void LaneGame::reset_aim() {
    state_->reset_aim();
    show_board();
    ctx.speak("Puntería recta hacia el objetivo.");
}

void LaneGame::announce_status() {
    // Status is given only in play phases. A ball in flight is hidden because the rules have
    // already counted it.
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
    // The turn is named only with several players. The handicap total below is added only when it
    // is nonzero.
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
    // Looks only at frames before the current one, capped at 10. Any of them still without a score
    // adds ", con bonos pendientes" after the points.
    const ScoreResult score = state_->score();
    bool pending = false;
    for (int frame = 1; frame < state_->frame_number && frame <= 10; ++frame)
        if (!score.frame_scores[static_cast<std::size_t>(frame - 1)]) pending = true;
    return std::to_string(score.total) + " puntos" + (pending ? ", con bonos pendientes" : "");
}

void LaneGame::setup_frame() {
    throw_.set_phase(Phase::idle);
    show_board();
    // r is the number of balls already thrown in this frame; 0 means the frame starts now.
    const std::size_t r = state_->current_frame_rolls.size();
    std::string text;
    // Brief commentary says "Cuadro N." and, from frame 2 on, the score; a later ball is just
    // "Tirada 2." The full commentary adds a picked frame-start line, and a later ball describes
    // the standing pins.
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
    // The beacon starts after the line has been queued, so the aim cue plays under the spoken
    // frame.
    start_beacon();
}

void LaneGame::release(double swing_error) {
    // In a shared game nothing is resolved here. The ball's style, weight, aim, power and swing
    // error go to the hall, and the roll is heard centred because its path is not yet known.
    if (shared()) {
        // The server rolls the ball; until its result comes back the ball
        // is heard on its way, and it lands no earlier than it would alone.
        SharedThrow ball{state_->style->id, state_->weight->id, state_->aim_offset, throw_.charge_power(),
                         swing_error};
        state_->aim_offset = 0;  // every ball is aimed afresh
        ball_rolling_ = true;
        // Records when the ball would have landed if rolled alone, so the server's result is not
        // landed earlier than that.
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
    // Alone, the result is decided at release but heard only when land_shot runs, after
    // roll_travel_ms. ball_rolling_ keeps it from announce_status until then.
    const RollInfo result = state_->resolve_roll(throw_.charge_power(), swing_error);
    ball_rolling_ = true;
    throw_.play_roll(result.pan, 0.8, result.style->sound_rate * result.weight->sound_rate_mul);
    throw_.schedule_step(throw_.roll_travel_ms(), [this, result] { land_shot(result); });
}

void LaneGame::land_shot(const RollInfo& result) {
    ball_rolling_ = false;
    throw_.stop_roll();
    AudioOutput& audio = ctx.audio();
    // Gutter is checked first. Any ball felling ten pins gets the strike sound, so a 0 then 10
    // spare sounds like a strike. A non-gutter ball felling nothing plays no sound, and the words
    // come 700 ms later.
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
        // A tap is a first ball on a full rack, in the good tier, that fells nine pins. It is
        // checked before chop and before the tier's own extra lines.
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
    // A single hall game reports its strikes and spares to the hall. lane_event sends nothing
    // during a shared game.
    if (kind_ == GameKind::hall && hall_link_ && mark) hall_link_->lane_event(result.roll_label, std::nullopt);
    // In a shared game the next step is always shared_ball_done, 1400 ms after a finished frame or
    // game and 1500 ms otherwise, and it is not made to wait for speech. The local end-of-game
    // checks below are skipped.
    if (shared()) {
        if (result.frame_done || result.game_over) {
            throw_.schedule_step(150, [&audio] { audio.play_one_shot("ball_return", 0.0, 0.7); });
            if (mark) throw_.schedule_step(500, [&audio] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
        }
        throw_.schedule_step(result.frame_done || result.game_over ? 1400 : 1500,
                             [this, result] { shared_ball_done(result); });
        return;
    }
    // The game ends only when every state is over. With several players, a player who finishes
    // earlier goes through advance_after_roll instead.
    const bool everyone_done =
        std::all_of(states_.begin(), states_.end(), [](const auto& state) { return state->game_over; });
    if (result.game_over && everyone_done) {
        throw_.schedule_step(150, [&audio] { audio.play_one_shot("ball_return", 0.0, 0.7); });
        if (mark) throw_.schedule_step(500, [&audio] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
        throw_.schedule_step_after_speech(1900, [this] { finish_game(); });
    } else if (result.frame_done || result.bonus_roll) {
        advance_after_roll(result);
    } else {
        // A ball in the middle of a frame sets up the next ball 1500 ms on, after the speech has
        // been heard.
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
