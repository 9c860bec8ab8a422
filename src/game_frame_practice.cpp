// Practice mode: throws against a chosen target (the full rack, a single pin
// or a known split) with the practice's own equipment and aim. Nothing is
// scored, saved or awarded; every throw starts again from the whole target.

#include "game_frame.h"

#include <algorithm>
#include <iterator>

// Resets equipment and target each time practice opens: first style, second weight, centred aim
// and first target, with the phase set to idle.
void GameFrame::show_practice() {
    // A new serial drops any step still pending from whatever ran before.
    _abandon_play();
    mode = Mode::practice;
    practice_style = &BALL_STYLES.at(0);
    practice_weight = &BALL_WEIGHTS.at(1);
    practice_aim = 0;
    practice_target = &PRACTICE_TARGETS.at(0);
    phase = "idle";
    _refresh_labels();
    const std::string bumpers =
        bumpers_enabled ? " Las barandas para principiantes están activadas: ningún tiro se va al canal." : "";
    speak("Modo práctica. Tira las veces que quieras: no cuenta para el puntaje ni se guarda en el historial. "
          "Objetivo: " +
          practice_target->name + ". Estilo de bola: " + practice_style->name +
          ". Peso de bola: " + practice_weight->name + "." + bumpers +
          " Los controles son los mismos que en una partida, más uno nuevo: T cambia el objetivo entre los diez "
          "pines y varios splits conocidos, para practicar conversiones. C cambia de estilo, P cambia el peso, "
          "las flechas ajustan la puntería, y el lanzamiento se hace con tres toques de espacio. Escape vuelve al "
          "menú principal.");
}

// The roll uses the practice's own equipment and the current target's pins. Its sound rate is the
// style's rate times the weight's multiplier, and it lands after the same travel time as a game
// ball.
void GameFrame::resolve_practice_shot(double swing_error) {
    const PracticeRollResult result =
        resolve_practice_roll(services.rng, *practice_style, practice_aim, charge_power, swing_error,
                              bumpers_enabled, practice_weight, practice_target->pins);
    audio.play_roll(result.pan, 0.8, practice_style->sound_rate * practice_weight->sound_rate_mul);
    roll_playing = true;
    _schedule_play_step(_roll_travel_ms(), [this, result] { _land_practice_shot(result); });
}

// Plays the landing sound for the result, with a cheer 200 ms later if the target was cleared,
// then the spoken result 700 ms after landing. All of these go through play steps, so leaving
// practice cancels them.
void GameFrame::_land_practice_shot(const PracticeRollResult& result) {
    audio.stop_roll();
    roll_playing = false;
    if (result.label == "gutter") {
        audio.play_one_shot("gutter", result.pan, 0.9);
    } else if (result.label == "strike") {
        audio.play_one_shot("strike", 0.0, 1.0);
    } else if (result.label == "cleared") {
        audio.play_one_shot("pins_hit", result.pan, 0.9);
        _schedule_play_step(200, [this] { audio.play_one_shot("crowd_cheer", 0.0, 0.6); });
    } else if (result.pins_count > 0) {
        audio.play_one_shot("pins_hit", result.pan, 0.85);
    }
    _schedule_play_step(700, [this, result] { _announce_practice_shot(result); });
}

void GameFrame::_announce_practice_shot(const PracticeRollResult& result) {
    const std::string speed = " A " + std::to_string(_ball_speed_kmh()) + " kilómetros por hora.";
    std::string text;
    // A weak throw is reported as weak, whatever its label.
    if (result.weak) {
        text = _pick_line("weak", WEAK_LINES) + speed;
    } else if (result.label == "gutter") {
        text = _pick_line("gutter", GUTTER_LINES) + speed;
    } else if (result.label == "strike") {
        text = _pick_line("strike", STRIKE_LINES) + speed;
    } else if (result.label == "cleared") {
        text = "¡Convertiste el objetivo: " + practice_target->name + "!" + speed;
    } else if (result.standing_before.size() == 10) {
        std::string remark;
        if (result.tier == "good" && result.pins_count == 9) {
            remark = ", un tap durísimo: tiro casi perfecto que deja un solo pin en pie";
        } else {
            remark = _pick_line("tier_" + result.tier, TIER_EXTRA_LINES.at(result.tier));
        }
        text = std::to_string(result.pins_count) + " pines derribados con " + result.style->name + remark + "." +
               speed;
    } else {
        PinSet remaining;
        // The remaining pins are those standing before minus those knocked; set_difference needs
        // both ranges in ascending order. Example: target {7, 10} with 7 knocked leaves {10},
        // spoken as "Derribaste 1 de 2".
        std::set_difference(result.standing_before.begin(), result.standing_before.end(), result.knocked.begin(),
                            result.knocked.end(), std::inserter(remaining, remaining.end()));
        text = "Derribaste " + std::to_string(result.knocked.size()) + " de " +
               std::to_string(result.standing_before.size()) + " pines del objetivo. " +
               capitalize_text(describe_standing_pins(remaining)) + "." + speed;
    }
    speak(text);
    // The phase returns to idle only after the result is spoken, so T, which needs idle, waits for
    // the announcement.
    phase = "idle";
    _refresh_labels();
}

void GameFrame::cycle_practice_target() {
    if (phase != "idle" || mode != Mode::practice) return;
    auto it = std::find_if(PRACTICE_TARGETS.begin(), PRACTICE_TARGETS.end(),
                           [this](const PracticeTarget& t) { return t.id == practice_target->id; });
    // Steps to the next target, wrapping after the last one. If the current target is not found,
    // the cycle restarts at the first.
    if (it == PRACTICE_TARGETS.end() || ++it == PRACTICE_TARGETS.end()) it = PRACTICE_TARGETS.begin();
    practice_target = &*it;
    _refresh_labels();
    speak("Objetivo: " + practice_target->name + ".");
}
