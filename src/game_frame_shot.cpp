// Shot resolution and frame flow: from the third tap of a game ball to the
// set-up of the next ball, with the spoken commentary and per-ball awards.

#include "game_frame.h"

#include <algorithm>

// _pick_line chooses from these lines for each outcome. SPARE_LINES contain {pins}, which
// fill_pins fills in.
const std::vector<std::string> STRIKE_LINES = {
    "¡Strike! Los diez pines abajo.",
    "¡Strike! Los diez pines volaron de una sola tirada.",
    "¡Strike limpio! No quedó ni un pin en pie.",
    "¡Strike! Ahí se fueron los diez juntos.",
};

const std::vector<std::string> SPARE_LINES = {
    "¡Spare! {pins} pines en esta tirada, cuadro completo.",
    "¡Spare! Completaste el cuadro con {pins} pines en esta bola.",
    "¡Spare! Buena recuperación, cuadro cerrado con {pins} pines.",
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

// Keyed by the roll's tier. A tier missing here gets no remark in _finish_shot_announcement, while
// the practice announcement uses at() on it.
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

namespace {
const char* const LANE_WEAR_PIECE =
    " La pista ya se desgastó con tantas tiradas: el aceite se corrió y la bola va a enganchar más que al "
    "principio de la partida.";
const char* const BROOKLYN_PIECE = " ¡Y fue por Brooklyn, cruzó al lado opuesto de donde apuntaste!";
const char* const TAP_PIECE = ", un tap durísimo: tiro casi perfecto que deja un solo pin en pie";
const char* const CHOP_PIECE = ", un chop: tumbaste el de adelante y dejaste el de atrás en pie";

// Replaces only the first "{pins}"; a line without it comes back unchanged.
std::string fill_pins(std::string line, int pins) {
    const std::string field = "{pins}";
    auto pos = line.find(field);
    if (pos != std::string::npos) line.replace(pos, field.size(), std::to_string(pins));
    return line;
}
}  // namespace

// Streaks of 2, 3, 4 and 9 have their own names. Other streaks above 4 get a counted line (6 gives
// "¡Racha de 6 strikes seguidos!"). A streak of 1 or less gives an empty string, which callers
// skip.
std::string _streak_nickname(int streak) {
    static const std::map<int, std::string> STREAK_NICKNAMES = {
        {2, "¡Doble!"}, {3, "¡Pavo!"}, {4, "¡Hambone!"}, {9, "¡Golden Turkey!"}};
    auto it = STREAK_NICKNAMES.find(streak);
    if (it != STREAK_NICKNAMES.end()) return it->second;
    if (streak > 4) return "¡Racha de " + std::to_string(streak) + " strikes seguidos!";
    return {};
}

// The delayed steps of a ball in this code all go through here. A step runs only if play_serial is
// unchanged when its timer fires, so one _abandon_play cancels every pending step at once.
Scheduler::TaskId GameFrame::_schedule_play_step(int delay_ms, std::function<void()> fn) {
    const std::uint64_t serial = play_serial;
    return services.scheduler.call_later(delay_ms, [this, serial, fn = std::move(fn)] {
        if (serial == play_serial) fn();
    });
}

// Bumping the serial invalidates scheduled steps. The roll sound is stopped here because its
// landing step, which would otherwise stop it, will no longer run.
void GameFrame::_abandon_play() {
    ++play_serial;
    if (roll_playing) {
        audio.stop_roll();
        roll_playing = false;
    }
}

// Announces the next ball. A new frame gives its number and a lead-in line; a later ball in the
// same frame lists the standing pins.
void GameFrame::setup_frame(bool after_introduction) {
    phase = "idle";
    _refresh_labels();
    const std::size_t r = state->current_frame_rolls.size();
    std::string text;
    if (r == 0) {
        text = "Cuadro " + std::to_string(state->frame_number) + " de 10. " +
               _pick_line("frame_start", FRAME_START_LINES);
        // The lane-wear notice is given only once, at the start of frame 6, guarded by
        // lane_wear_announced.
        if (state->frame_number == 6 && !lane_wear_announced) {
            lane_wear_announced = true;
            text += LANE_WEAR_PIECE;
        }
    } else {
        text = "Cuadro " + std::to_string(state->frame_number) + ", tirada " + std::to_string(r + 1) + ". " +
               capitalize_text(describe_standing_pins(state->standing_pins)) + ".";
    }
    speak(text, !after_introduction);
    start_beacon();
}

void GameFrame::announce_full_status() {
    // In practice, only equipment, aim and target are spoken, since nothing is scored there.
    if (!in_play_phase()) return;
    if (mode == Mode::practice) {
        speak("Modo práctica. Objetivo: " + practice_target->name + ". Estilo de bola: " + practice_style->name +
              ". Peso de bola: " + practice_weight->name + ". Puntería: " + aim_description(practice_aim) + ".");
        return;
    }
    const GameState& s = *state;
    const int total = s.score().total;
    std::string text = "Cuadro " + std::to_string(s.frame_number) + " de 10, tirada " +
                       std::to_string(s.current_frame_rolls.size() + 1) + ". Puntaje: " + std::to_string(total);
    // With a handicap, the total including it follows the raw score.
    if (current_handicap != 0) text += ", con hándicap " + std::to_string(total + current_handicap);
    text += ".";
    if (league_active) {
        text += " Partida " + std::to_string(league_game_index + 1) + " de " + std::to_string(LEAGUE_SERIES_LENGTH) +
                " de la serie de liga.";
    }
    text += " " + capitalize_text(describe_standing_pins(s.standing_pins)) + ". Estilo de bola: " + s.style->name +
            ". Peso de bola: " + s.weight->name + ". Puntería: " + aim_description(s.aim_offset) +
            ". Pista: " + describe_lane(s.lane_condition) + ".";
    speak(text);
}

// Higher power means a shorter travel. Power 1 gives 2.3 - 0.65 = 1.65 s, or 1650 ms; from about
// 1.77 upward, the 1.15 s floor holds (1150 ms).
int GameFrame::_roll_travel_ms() const {
    const double seconds = std::max(1.15, 2.3 - 0.65 * charge_power);
    return static_cast<int>(seconds * 1000.0);
}

// Power is taken as a share of the style's maximum charge, capped at 1, and mapped to 14..34 km/h.
// The result is scaled by the weight and rounded half to even. Example: half charge with
// multiplier 1.0 gives 14 + 10 = 24.
int GameFrame::_ball_speed_kmh() const {
    const double n = std::min(1.0, charge_power / _active_style().max_charge);
    return static_cast<int>(round_half_even((14.0 + 20.0 * n) * _active_weight().speed_mul));
}

// The game state scores the roll at once; the sounds and speech follow after the travel time,
// through play steps.
void GameFrame::resolve_shot(double swing_error) {
    const RollInfo result = state->resolve_roll(charge_power, swing_error);
    audio.play_roll(result.pan, 0.8, result.style->sound_rate * result.weight->sound_rate_mul);
    roll_playing = true;
    _schedule_play_step(_roll_travel_ms(), [this, result] { _land_shot(result); });
}

void GameFrame::_land_shot(const RollInfo& result) {
    audio.stop_roll();
    roll_playing = false;
    // Gutter is checked before the ten-pin case.
    if (result.gutter) {
        audio.play_one_shot("gutter", result.pan, 0.9);
    } else if (result.pins_count == 10) {
        audio.play_one_shot("strike", 0.0, 1.0);
    } else if (result.pins_count > 0) {
        audio.play_one_shot("pins_hit", result.pan, 0.8 + 0.02 * result.pins_count);
    }
    _schedule_play_step(700, [this, result] { _finish_shot_announcement(result); });
}

void GameFrame::_finish_shot_announcement(const RollInfo& result) {
    const std::string speed = " A " + std::to_string(_ball_speed_kmh()) + " kilómetros por hora.";
    std::string text;
    // Weak is checked first, so a weak throw is never reported by its label.
    if (result.weak) {
        text = _pick_line("weak", WEAK_LINES) + speed;
    } else if (result.roll_label == "gutter") {
        text = _pick_line("gutter", GUTTER_LINES) + speed;
    } else if (result.roll_label == "strike") {
        text = _pick_line("strike", STRIKE_LINES) + speed;
        const std::string nickname = _streak_nickname(result.strikes_streak);
        if (!nickname.empty()) text += " " + nickname;
        if (result.brooklyn) text += BROOKLYN_PIECE;
    } else if (result.roll_label == "spare") {
        text = fill_pins(_pick_line("spare", SPARE_LINES), result.pins_count);
        if (result.split_converted) text += " ¡Y era un split, " + result.split_name.value_or("") + "!";
        text += speed;
    } else {
        std::string extra;
        // A tap needs a full rack (10 pins before) and a good throw that knocks 9. A chop comes
        // next; otherwise a tier line is added if the tier is listed.
        if (result.pins_before == 10 && result.tier == "good" && result.pins_count == 9) {
            extra = TAP_PIECE;
        } else if (result.chop) {
            extra = CHOP_PIECE;
        } else {
            auto pool = TIER_EXTRA_LINES.find(result.tier);
            if (pool != TIER_EXTRA_LINES.end()) extra = _pick_line("tier_" + result.tier, pool->second);
        }
        text = std::to_string(result.pins_count) + " pines derribados" + extra + "." + speed;
        // Standing pins are listed only when another ball follows in this frame. After the frame
        // closes, setup_frame speaks the new frame.
        if (!result.frame_done) {
            text += " " + capitalize_text(describe_standing_pins(result.standing_after)) + ".";
        }
    }

    speak(text);
    _refresh_labels();

    if (result.roll_label == "strike") {
        _check_achievement("primer_strike");
        // "primer_strike" is checked on every strike. A streak of 2 gives "doble", and any streak
        // of 3 or more gives "pavo".
        if (result.strikes_streak == 2) _check_achievement("doble");
        else if (result.strikes_streak >= 3) _check_achievement("pavo");
    } else if (result.roll_label == "spare") {
        _check_achievement("primer_spare");
        if (result.remontada) _check_achievement("remontada");
    }

    // After the last ball: the ball return plays at 150 ms, a cheer at 500 ms if the ball was a
    // strike or spare, and the game ends at 1900 ms. A closed frame or a bonus ball goes through
    // advance_after_roll; a ball mid-frame waits 1500 ms for the next set-up.
    const bool mark = result.roll_label == "strike" || result.roll_label == "spare";
    if (result.game_over) {
        _schedule_play_step(150, [this] { audio.play_one_shot("ball_return", 0.0, 0.7); });
        if (mark) _schedule_play_step(500, [this] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
        _schedule_play_step(1900, [this] { finish_game(); });
    } else if (result.frame_done || result.bonus_roll) {
        advance_after_roll(result);
    } else {
        _schedule_play_step(1500, [this] { setup_frame(); });
    }
}

// Sets the phase to frameComplete until setup_frame runs 1400 ms later and sets it back to idle.
// The ball-return sound comes at 150 ms, plus a cheer at 500 ms after a strike or spare.
void GameFrame::advance_after_roll(const RollInfo& result) {
    phase = "frameComplete";
    _refresh_labels();
    _schedule_play_step(150, [this] { audio.play_one_shot("ball_return", 0.0, 0.7); });
    if (result.roll_label == "strike" || result.roll_label == "spare") {
        _schedule_play_step(500, [this] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
    }
    _schedule_play_step(1400, [this] { setup_frame(); });
}
