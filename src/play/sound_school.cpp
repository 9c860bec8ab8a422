#include "play/sound_school.h"

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "play/lane_throw.h"
#include "rules/game.h"
#include "sound/cues.h"

namespace {

// The synthesized cues a lesson plays in place of a recording.
enum class Cue { none, power, tick, bell, footstep, wall };

struct SoundLesson {
    const char* sound;  // sound-bank name; null for a synthesized cue
    double rate;        // playback rate; 1.0 is the sound as stored
    Cue cue;
    const char* description;
};

const std::array<SoundLesson, 11> SOUND_LESSONS{{
    {"roll", 1.0, Cue::none, "La bola rodando por la pista de madera camino a los pines."},
    {"gutter", 1.0, Cue::none, "La bola cayendo al canal: un sonido hueco, muy distinto al de la pista."},
    {"strike", 1.0, Cue::none, "¡Strike! Los diez pines cayendo de una sola vez."},
    {"pins_hit", 1.0, Cue::none, "Algunos pines cayendo: un golpe parcial, no todos los pines."},
    {"ball_return", 1.0, Cue::none, "El retorno de la bola: la máquina recoge los pines y devuelve la bola."},
    {"crowd_cheer", 1.0, Cue::none, "Los compañeros festejando una buena tirada."},
    {nullptr, 1.0, Cue::power,
     "El tono de la potencia, después del primer toque de espacio: sube y baja sin parar. Cuanto más agudo "
     "esté cuando lo fijas con el segundo toque, más fuerte sale la bola."},
    {nullptr, 1.0, Cue::tick,
     "El tictac de la sincronización, después del segundo toque: va de un lado al otro. Suelta la bola con el "
     "tercer toque justo cuando pasa por el centro."},
    {nullptr, 1.0, Cue::bell,
     "El pulso de la puntería, mientras estás listo para tirar: suena del lado hacia donde conviene corregir la "
     "puntería. Acá suena a la izquierda, al centro y a la derecha."},
    {nullptr, 1.0, Cue::footstep,
     "Los pasos en el salón multijugador: suenan del lado del salón por el que caminas. Acá cruzan de oeste a "
     "este delante de ti; los de alguien que camina detrás de ti suenan apagados y más graves, como estos que "
     "vuelven de este a oeste."},
    {nullptr, 1.0, Cue::wall,
     "La pared del salón multijugador: un golpe grave y corto cuando ya no puedes seguir en esa dirección."},
}};
constexpr int LESSON_COUNT = static_cast<int>(SOUND_LESSONS.size());

// The cues' own rhythms in play: the power tone and the tick re-arm every
// 90 and 110 ms, the hall's steps come every 380 ms; the bell is spaced as
// the beacon of a full rack rings.
constexpr int POWER_TICK_MS = 90;
constexpr int TIMING_TICK_MS = 110;
constexpr int BELL_STEP_MS = 650;
constexpr int FOOTSTEP_MS = 380;

// One step of a cue's sequence: its delay from the first sound and what it plays.
struct CueStep {
    int at_ms;
    std::function<void(AudioOutput&)> play;
};

std::vector<CueStep> cue_steps(Cue cue) {
    std::vector<CueStep> steps;
    switch (cue) {
    case Cue::power: {
        // One rise and fall of the default ball's power wave.
        const double max_charge = BALL_STYLES.at(0).max_charge;
        const int ticks = static_cast<int>(2.0 * max_charge * 1000.0 / POWER_TICK_MS) + 1;
        for (int k = 0; k < ticks; ++k) {
            const double power = LaneThrow::power_wave(k * POWER_TICK_MS / 1000.0, max_charge);
            steps.push_back({k * POWER_TICK_MS, [power](AudioOutput& a) { play_power_tone(a, power); }});
        }
        break;
    }
    case Cue::tick: {
        // Two full swings of the default ball's tick.
        const double period = BALL_STYLES.at(0).period;
        const int ticks = static_cast<int>(2.0 * period * 1000.0 / TIMING_TICK_MS) + 1;
        for (int k = 0; k < ticks; ++k) {
            const double position = std::sin(2.0 * std::numbers::pi * (k * TIMING_TICK_MS / 1000.0) / period);
            steps.push_back({k * TIMING_TICK_MS, [position](AudioOutput& a) { play_timing_tick(a, position); }});
        }
        break;
    }
    case Cue::bell:
        for (int k = 0; k < 3; ++k) {
            const double pan = k - 1.0;
            steps.push_back({k * BELL_STEP_MS, [pan](AudioOutput& a) { play_aim_bell(a, pan); }});
        }
        break;
    case Cue::footstep:
        // Six steps crossing in front, then six coming back behind.
        for (int k = 0; k < 12; ++k) {
            const bool behind = k >= 6;
            const double pan = behind ? 1.0 - 0.4 * (k - 6) : -1.0 + 0.4 * k;
            steps.push_back({k * FOOTSTEP_MS, [pan, behind](AudioOutput& a) {
                                 a.play_footstep(pan, 0.18, behind);
                             }});
        }
        break;
    case Cue::wall:
        steps.push_back({0, [](AudioOutput& a) { play_wall_bump(a); }});
        break;
    case Cue::none:
        break;
    }
    return steps;
}

}  // namespace

void SoundSchool::key_down(Key key) {
    if (key == Key::up) move(-1);
    else if (key == Key::down) move(1);
    else if (key == Key::enter || key == Key::space) play_lesson(lesson_);
    else if (key == Key::h) ctx.speak(help_text());
    else if (key == Key::escape || key == Key::backspace) {
        ctx.host.clear_list_text();
        ctx.host.show_menu(true);
    }
}

std::string SoundSchool::help_text() const {
    return "Aprender los sonidos: flecha arriba y flecha abajo pasan de un sonido a otro, Enter o espacio repiten el "
           "que estás escuchando, y Escape o Retroceso vuelven al menú principal. H o F1 repiten esta ayuda.";
}

void SoundSchool::show() {
    take_over();
    lesson_ = 0;
    ctx.host.show_lane_board();
    ctx.speak("Aprender los sonidos del juego. Usa flecha arriba y flecha abajo para moverte entre los sonidos, "
              "Enter o espacio para repetir el que estás escuchando, y Escape para volver al menú principal.");
    // The first lesson follows the instructions once they have been heard,
    // unless the player has already chosen a lesson or left.
    const std::uint64_t presentation = ++presentation_serial_;
    ctx.after_speech([this, presentation] {
        if (presentation == presentation_serial_ && is_current()) play_lesson(0, false);
    });
}

void SoundSchool::play_lesson(int index, bool interrupt) {
    if (!is_current()) return;
    lesson_ = index;
    show_lesson_list();
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(index));
    ctx.speak(std::to_string(index + 1) + " de " + std::to_string(LESSON_COUNT) + ". " + lesson.description,
              interrupt);
    const std::uint64_t presentation = ++presentation_serial_;
    // The sound follows its description: when the description has been
    // heard, or cut because the player moved on.
    ctx.after_speech([this, index, presentation] { play_lesson_sound(index, presentation); });
}

void SoundSchool::play_lesson_sound(int index, std::uint64_t presentation) {
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(index));
    AudioOutput& audio = ctx.audio();
    if (lesson.sound) {
        // Deliberately not tied to the activity: a sound already announced
        // plays even if the player has moved on or left.
        audio.play_one_shot(lesson.sound, 0.0, 1.0, lesson.rate);
        return;
    }
    // A cue is a run of short sounds: its first plays like a recording would,
    // the rest stop once the player moves to another lesson or leaves.
    for (CueStep& step : cue_steps(lesson.cue)) {
        if (step.at_ms == 0) {
            step.play(audio);
            continue;
        }
        ctx.scheduler().call_later(step.at_ms, [this, &audio, presentation, play = std::move(step.play)] {
            if (presentation == presentation_serial_ && is_current()) play(audio);
        });
    }
}

void SoundSchool::show_lesson_list() {
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(lesson_));
    ctx.host.set_list_text("Aprender los sonidos (" + std::to_string(lesson_ + 1) + "/" +
                           std::to_string(LESSON_COUNT) + ")\n" + lesson.description);
}

void SoundSchool::move(int delta) {
    play_lesson(((lesson_ + delta) % LESSON_COUNT + LESSON_COUNT) % LESSON_COUNT);
}
