/*
 * Runs practice mode as the Bowler of its own LaneThrow. The throw handles the three taps, while
 * this class supplies the style, weight, aim and target and reacts to each ball key. A release
 * resolves the roll against the target's pins, plays the roll sound for the travel time, then
 * lands the shot with sounds and speaks the outcome after a pause. Nothing is scored or saved.
 * Once the outcome has been heard, the throw goes back to idle, and at levels that aim at a leave
 * the aim bell starts again.
 */
#include "play/practice.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "play/frontend_text.h"

namespace {

const char* const EM_DASH = "\u2014";

template <class T>
const T& next_entry(const std::vector<T>& table, const T& current) {
    // Entries are matched by id. When the current entry is not found or is the last one, the first
    // entry is returned, so cycling wraps around.
    auto it = std::find_if(table.begin(), table.end(), [&](const T& e) { return e.id == current.id; });
    if (it == table.end() || ++it == table.end()) return table.front();
    return *it;
}

}  // namespace

// The throw is given this object both as the activity that owns the keys and as the Bowler it asks
// for the ball. The defaults are the first style, the second weight and the first target.
Practice::Practice(ActivityContext& context)
    : Activity(context),
      throw_(context, *this, *this),
      style_(&BALL_STYLES.at(0)),
      weight_(&BALL_WEIGHTS.at(1)),
      target_(&PRACTICE_TARGETS.at(0)) {}

std::string Practice::help_text() const {
    return "Modo práctica: T cambia el objetivo entre los diez pines y varios splits conocidos. C cambia el estilo "
           "de bola y P el peso. Flecha izquierda y flecha derecha ajustan la puntería, y cero la deja recta. El "
           "lanzamiento son tres toques de espacio: el primero arranca el tono de la potencia, el segundo la fija y "
           "el tercero suelta la bola cuando el tictac pasa por el centro. I repite el objetivo y tu equipo. M "
           "silencia o activa el ambiente. Escape vuelve al menú principal. H o F1 repiten esta ayuda.";
}

void Practice::show() {
    take_over();
    // A new serial drops any step still pending from an earlier visit.
    throw_.abandon();
    style_ = &BALL_STYLES.at(0);
    weight_ = &BALL_WEIGHTS.at(1);
    aim_ = 0;
    target_ = &PRACTICE_TARGETS.at(0);
    // Idle is set before the labels and the bell, because the bell keeps ringing only while the
    // throw is idle.
    throw_.set_phase(Phase::idle);
    refresh_labels();
    const std::string bumpers = ctx.settings.bumpers
                                    ? " Las barandas para principiantes están activadas: ningún tiro se va al canal."
                                    : "";
    // At the first level every ball finds the target by itself, so practice
    // stays as it always was; at the others the target needs the aim.
    const DifficultyLevel& level = ctx.difficulty();
    const std::string difficulty =
        level.aim_at_leave ? " Dificultad: " + level.name +
                                 ". Apunta al objetivo: la campana suena hacia el lado donde están sus pines."
                           : "";
    ctx.speak("Modo práctica. Tira las veces que quieras: no cuenta para el puntaje ni se guarda en el historial. "
              "Objetivo: " +
              target_->name + ". Estilo de bola: " + style_->name + ". Peso de bola: " + weight_->name + "." +
              difficulty + bumpers +
              " Los controles son los mismos que en una partida, más uno nuevo: T cambia el objetivo entre los diez "
              "pines y varios splits conocidos, para practicar conversiones. C cambia de estilo, P cambia el peso, "
              "las flechas ajustan la puntería, y el lanzamiento se hace con tres toques de espacio. Escape vuelve "
              "al menú principal.");
    start_beacon();
}

void Practice::start_beacon() {
    // Without aim_at_leave the bell is never started. The lambdas read target_ and aim_ on every
    // ring, so a change made between rings is heard on the next one.
    if (!ctx.difficulty().aim_at_leave) return;
    throw_.start_beacon([this] { return aim_beacon_pan(target_->pins, aim_, ctx.difficulty()); },
                        [this] { return beacon_tempo_ms(target_->pins); });
}

void Practice::refresh_labels() {
    ctx.set_label("frame", "Modo práctica");
    // The game-only labels are blanked with a dash.
    for (const char* key : {"roll", "pins", "score", "handicap"}) ctx.set_label(key, EM_DASH);
    ctx.set_label("style", style_->name);
    ctx.set_label("weight", weight_->name);
    ctx.set_label("aim", aim_description(aim_));
    ctx.set_label("lane", "Práctica \u2014 objetivo: " + target_->name);
    ctx.set_label("phase", phase_display_name(ctx.host.phase()));
}

void Practice::announce_status() {
    // The status is said only during a play phase.
    if (!is_play_phase(ctx.host.phase())) return;
    ctx.speak("Modo práctica. Objetivo: " + target_->name + ". Estilo de bola: " + style_->name +
              ". Peso de bola: " + weight_->name + ". Puntería: " + aim_description(aim_) + ".");
}

void Practice::cycle_style() {
    style_ = &next_entry(BALL_STYLES, *style_);
    refresh_labels();
    ctx.speak("Estilo de bola: " + style_->name + ".");
}

void Practice::cycle_weight() {
    weight_ = &next_entry(BALL_WEIGHTS, *weight_);
    refresh_labels();
    ctx.speak("Peso de bola: " + weight_->name + ".");
}

void Practice::adjust_aim(int delta) {
    // Aim is kept within -45..45. The tone rises 4 Hz per step from 500 Hz and is passed aim/45,
    // so aim -45 gives 680 Hz with -1.
    aim_ = std::clamp(aim_ + delta, -45, 45);
    refresh_labels();
    ctx.audio().play_tone(500.0 + 4.0 * std::abs(aim_), std::nullopt, 0.08, "triangle", aim_ / 45.0, 0.18);
    ctx.speak("Puntería: " + aim_description(aim_) + ".");
}

void Practice::reset_aim() {
    aim_ = 0;
    refresh_labels();
    ctx.speak("Puntería recta.");
}

void Practice::cycle_target() {
    auto it = std::find_if(PRACTICE_TARGETS.begin(), PRACTICE_TARGETS.end(),
                           [this](const PracticeTarget& t) { return t.id == target_->id; });
    // This is the same wrap as next_entry, written out for the target table.
    if (it == PRACTICE_TARGETS.end() || ++it == PRACTICE_TARGETS.end()) it = PRACTICE_TARGETS.begin();
    target_ = &*it;
    refresh_labels();
    ctx.speak("Objetivo: " + target_->name + ".");
}

void Practice::release(double swing_error) {
    const PracticeRollResult result =
        resolve_practice_roll(ctx.services.rng, *style_, aim_, throw_.charge_power(), swing_error,
                              ctx.settings.bumpers, weight_, target_->pins, &ctx.difficulty());
    // The roll sound's rate is the style's rate scaled by the weight's multiplier.
    throw_.play_roll(result.pan, 0.8, style_->sound_rate * weight_->sound_rate_mul);
    // The landing is a throw step, so it is dropped if the ball is abandoned before it arrives.
    // The result is captured by value.
    throw_.schedule_step(throw_.roll_travel_ms(), [this, result] { land_shot(result); });
}

void Practice::land_shot(const PracticeRollResult& result) {
    throw_.stop_roll();
    AudioOutput& audio = ctx.audio();
    // Labels are checked before the pin count, so a gutter, strike or cleared target gets its own
    // sound. A roll that is none of these and knocks nothing down plays no landing sound.
    if (result.label == "gutter") {
        audio.play_one_shot("gutter", result.pan, 0.9);
    } else if (result.label == "strike") {
        audio.play_one_shot("strike", 0.0, 1.0);
    } else if (result.label == "cleared") {
        audio.play_one_shot("pins_hit", result.pan, 0.9);
        // A cleared target adds a cheer 200 ms after the pin sound, also as a throw step.
        throw_.schedule_step(200, [&audio] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
    } else if (result.pins_count > 0) {
        audio.play_one_shot("pins_hit", result.pan, 0.85);
    }
    // The outcome is spoken 700 ms after landing.
    throw_.schedule_step(700, [this, result] { announce_shot(result); });
}

void Practice::announce_shot(const PracticeRollResult& result) {
    const std::string speed = " A " + std::to_string(throw_.ball_speed_kmh()) + " kilómetros por hora.";
    LinePicker& lines = ctx.lines;
    std::string text;
    // weak is checked first and wins over every label.
    if (result.weak) {
        text = lines.pick("weak", WEAK_LINES) + speed;
    } else if (result.label == "gutter") {
        text = lines.pick("gutter", GUTTER_LINES) + speed;
    } else if (result.label == "strike") {
        text = lines.pick("strike", STRIKE_LINES) + speed;
    } else if (result.label == "cleared") {
        text = "¡Convertiste el objetivo: " + target_->name + "!" + speed;
    } else if (result.standing_before.size() == 10) {
        std::string remark;
        // Nine pins at the good tier always get this fixed remark instead of a picked line.
        if (result.tier == "good" && result.pins_count == 9) {
            remark = ", un tap durísimo: tiro casi perfecto que deja un solo pin en pie";
        } else {
            remark = lines.pick("tier_" + result.tier, TIER_EXTRA_LINES.at(result.tier));
        }
        text = pins_text(result.pins_count) + (result.pins_count == 1 ? " derribado" : " derribados") + " con " +
               result.style->name + remark + "." + speed;
    } else {
        PinSet remaining;
        // The remaining pins are the target's pins not in knocked. For example, a target of {7,
        // 10} with {7} knocked leaves {10}.
        std::set_difference(result.standing_before.begin(), result.standing_before.end(), result.knocked.begin(),
                            result.knocked.end(), std::inserter(remaining, remaining.end()));
        text = "Derribaste " + std::to_string(result.knocked.size()) + " de " +
               pins_text(static_cast<long long>(result.standing_before.size())) + " del objetivo. " +
               capitalize_text(describe_standing_pins(remaining, ctx.difficulty())) + "." + speed;
    }
    // Said on the practice's own, as a game's result is: it waits behind
    // what is still being said, and the next throw is set up only once it
    // has been heard (the player's keys, Control among them, still cut it).
    ctx.speak(text, false);
    throw_.schedule_step_after_speech(0, [this] {
        // The throw returns to idle only after the outcome has been heard, so the next throw and
        // the bell wait for it.
        throw_.set_phase(Phase::idle);
        refresh_labels();
        start_beacon();
    });
}
