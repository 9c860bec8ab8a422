// The sound school: the six recorded sounds that carry the game's events, each
// presented with a spoken description and then played, so they can be
// recognised before playing.

#include "game_frame.h"

#include <array>

#include <wx/panel.h>
#include <wx/stattext.h>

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

void GameFrame::show_soundschool() {
    phase = "soundschool";
    lesson_index = 0;
    _refresh_labels();
    speak("Aprender los sonidos del juego. Usa flecha arriba y flecha abajo para moverte entre los sonidos, Enter o "
          "espacio para repetir el que estás escuchando, y Escape para volver al menú principal.");
    services.scheduler.call_later(FIRST_LESSON_DELAY_MS, [this] { _play_lesson(0); });
}

void GameFrame::_play_lesson(int index) {
    if (phase != "soundschool") return;
    lesson_index = index;
    _refresh_soundschool_label();
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(index));
    speak(std::to_string(index + 1) + " de " + std::to_string(LESSON_COUNT) + ". " + lesson.description);
    // Deliberately not tied to the phase: a sound already announced plays even
    // if the player has moved on or left.
    const std::string sound = lesson.sound;
    const double rate = lesson.rate;
    services.scheduler.call_later(LESSON_SOUND_DELAY_MS,
                                  [this, sound, rate] { audio.play_one_shot(sound, 0.0, 1.0, rate); });
}

void GameFrame::_refresh_soundschool_label() {
    const SoundLesson& lesson = SOUND_LESSONS.at(static_cast<std::size_t>(lesson_index));
    menu_label->SetLabel(wxString::FromUTF8("Aprender los sonidos (" + std::to_string(lesson_index + 1) + "/" +
                                            std::to_string(LESSON_COUNT) + ")\n" + lesson.description));
    panel->Layout();
}

void GameFrame::soundschool_move(int delta) {
    if (phase != "soundschool") return;
    _play_lesson(((lesson_index + delta) % LESSON_COUNT + LESSON_COUNT) % LESSON_COUNT);
}

void GameFrame::soundschool_replay() {
    if (phase != "soundschool") return;
    _play_lesson(lesson_index);
}
