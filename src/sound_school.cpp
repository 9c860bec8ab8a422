#include "sound_school.h"

#include <array>
#include <string>

namespace {

struct SoundLesson {
    const char* sound;  // sound-bank name
    double rate;        // playback rate; 1.0 is the sound as stored
    const char* description;
};

const std::array<SoundLesson, 6> SOUND_LESSONS{{
    {"roll", 1.0, "La bola rodando por la pista de madera camino a los pines."},
    {"gutter", 1.0, "La bola cayendo al canal: un sonido hueco, muy distinto al de la pista."},
    {"strike", 1.0, "¡Strike! Los diez pines cayendo de una sola vez."},
    {"pins_hit", 1.0, "Algunos pines cayendo: un golpe parcial, no todos los pines."},
    {"ball_return", 1.0, "El retorno de la bola: la máquina recoge los pines y devuelve la bola."},
    {"crowd_cheer", 1.0, "Los compañeros festejando una buena tirada."},
}};
constexpr int LESSON_COUNT = static_cast<int>(SOUND_LESSONS.size());

// Time for the welcome sentence to start before the first lesson cuts in, and
// for a description to be heard before its sound.
constexpr int FIRST_LESSON_DELAY_MS = 400;
constexpr int LESSON_SOUND_DELAY_MS = 1200;

}  // namespace

void SoundSchool::key_down(Key key) {
    if (key == Key::up) move(-1);
    else if (key == Key::down) move(1);
    else if (key == Key::enter || key == Key::space) play_lesson(lesson_);
    else if (key == Key::escape || key == Key::backspace) {
        ctx.host.clear_list_text();
        ctx.host.show_menu(true);
    }
}

void SoundSchool::show() {
    take_over();
    lesson_ = 0;
    ctx.host.show_lane_board();
    ctx.speak("Aprender los sonidos del juego. Usa flecha arriba y flecha abajo para moverte entre los sonidos, "
              "Enter o espacio para repetir el que estás escuchando, y Escape para volver al menú principal.");
    ctx.scheduler().call_later(FIRST_LESSON_DELAY_MS, [this] { play_lesson(0); });
}

void SoundSchool::play_lesson(int index) {
    if (!is_current()) return;
    lesson_ = index;
    show_lesson_list();
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(index));
    ctx.speak(std::to_string(index + 1) + " de " + std::to_string(LESSON_COUNT) + ". " + lesson.description);
    // Deliberately not tied to the activity: a sound already announced plays
    // even if the player has moved on or left.
    const std::string sound = lesson.sound;
    const double rate = lesson.rate;
    AudioOutput& audio = ctx.audio();
    ctx.scheduler().call_later(LESSON_SOUND_DELAY_MS,
                               [&audio, sound, rate] { audio.play_one_shot(sound, 0.0, 1.0, rate); });
}

void SoundSchool::show_lesson_list() {
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(lesson_));
    ctx.host.set_list_text("Aprender los sonidos (" + std::to_string(lesson_ + 1) + "/" +
                           std::to_string(LESSON_COUNT) + ")\n" + lesson.description);
}

void SoundSchool::move(int delta) {
    play_lesson(((lesson_ + delta) % LESSON_COUNT + LESSON_COUNT) % LESSON_COUNT);
}
