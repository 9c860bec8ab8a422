// Sound school: entering from the menu, the lessons with their words and
// sounds, each sound after its words have been heard (the test voice takes a
// Spanish voice's time), wrap-around, and what happens to pending lessons and
// sounds when the player moves on or leaves.

#include <gtest/gtest.h>

#include <cmath>

#include "support/host_fixture.h"
#include "voice/speech_duration.h"

namespace {

// How long the test voice takes to say `text`, as its timers count it.
int say_ms(const std::string& text) { return static_cast<int>(std::lround(estimated_speech_seconds(text) * 1000.0)); }

// The first lesson waits until the test voice has said these exact words. Tests therefore advance
// by say_ms(WELCOME) before expecting anything from the lessons.
const std::string WELCOME =
    "Aprender los sonidos del juego. Usa flecha arriba y flecha abajo para moverte entre los sonidos, Enter o "
    "espacio para repetir el que estás escuchando, y Escape para volver al menú principal.";

// A recorded lesson: the one-shot sound it plays, and the description spoken before that sound.
struct Lesson {
    std::string sound;
    std::string description;
};

// The six recorded lessons in the school's order. The school has 11 lessons; the remaining five
// are synthesized cues, checked as CueCase below.
const std::vector<Lesson> LESSONS = {
    {"roll", "La bola rodando por la pista de madera camino a los pines."},
    {"gutter", "La bola cayendo al canal: un sonido hueco, muy distinto al de la pista."},
    {"strike", "¡Strike! Los diez pines cayendo de una sola vez."},
    {"pins_hit", "Algunos pines cayendo: un golpe parcial, no todos los pines."},
    {"ball_return", "El retorno de la bola: la máquina recoge los pines y devuelve la bola."},
    {"crowd_cheer", "Los compañeros festejando una buena tirada."},
};

class SoundSchoolTest : public HostFixture {
protected:
    // The school is reached by eight Down presses from the first menu entry. Output is cleared
    // first, so checks see only what the school itself says and plays.
    void enter_school() {
        boot_to_menu();
        for (int i = 0; i < 8; ++i) press(Key::down);
        clear_output();
        press(Key::enter);
    }
    // Names of the recordings played, in order. Cue lessons play tones, bells or footsteps, so
    // they never appear in this list.
    std::vector<std::string> one_shot_names() const {
        std::vector<std::string> names;
        for (const auto& c : audio.of_kind("one_shot")) names.push_back(c.name);
        return names;
    }
};

TEST_F(SoundSchoolTest, TheWelcomeIsHeardThenTheFirstLessonAndItsSoundAfterItsWords) {
    enter_school();
    EXPECT_EQ(host->phase(), Phase::sound_school);
    EXPECT_EQ(audio.count("stop_menu_music"), 1);
    EXPECT_EQ(last_spoken(), WELCOME);
    // One millisecond before the welcome's time runs out, nothing more has been said. The last
    // millisecond brings the first lesson.
    advance(say_ms(WELCOME) - 1);
    EXPECT_EQ(spoken().size(), 1u);
    advance(1);
    const std::string first = "1 de 11. La bola rodando por la pista de madera camino a los pines.";
    EXPECT_EQ(last_spoken(), first);
    EXPECT_EQ(host->shown_list(),
              "Aprender los sonidos (1/11)\nLa bola rodando por la pista de madera camino a los pines.");
    EXPECT_EQ(host->label_text("phase"), "Aprendiendo los sonidos");
    // The lesson's sound waits for its own words in the same way. Nothing plays before the last
    // millisecond; then "roll" plays centred, at full gain and at normal rate.
    advance(say_ms(first) - 1);
    EXPECT_EQ(audio.count("one_shot"), 0);
    advance(1);
    EXPECT_EQ(speech.heard(), (std::vector<std::string>{WELCOME, first}));
    const auto shots = audio.of_kind("one_shot");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].name, "roll");
    EXPECT_DOUBLE_EQ(shots[0].pan, 0.0);
    EXPECT_DOUBLE_EQ(shots[0].gain, 1.0);
    EXPECT_DOUBLE_EQ(shots[0].rate, 1.0);
    // The school runs with no ambience. The menu music was stopped on entry and is not started
    // again.
    EXPECT_EQ(audio.count("start_ambience"), 0);
    EXPECT_EQ(audio.count("start_menu_music"), 0);
}

TEST_F(SoundSchoolTest, DownWalksTheRecordedLessonsThenTheCuesAndWrapsToTheFirst) {
    enter_school();
    ASSERT_TRUE(advance_until_quiet());
    // Steps 1 to 5 present lessons 2 to 6. Each sound plays once its description's time has
    // passed.
    for (std::size_t step = 1; step <= 5; ++step) {
        const std::size_t i = step;
        clear_output();
        press(Key::down);
        EXPECT_EQ(last_spoken(), std::to_string(i + 1) + " de 11. " + LESSONS[i].description);
        EXPECT_EQ(host->shown_list(),
                  "Aprender los sonidos (" + std::to_string(i + 1) + "/11)\n" + LESSONS[i].description);
        advance(say_ms(last_spoken()));
        EXPECT_EQ(one_shot_names(), std::vector<std::string>{LESSONS[i].sound});
    }
    // The synthesized cues, each as it sounds in play, after its description.
    struct CueCase {
        std::string start;  // of the description
        std::string kind;
        // How many calls of `kind` the lesson makes within 5000 ms after its words. The count
        // starts from zero, because output is cleared before each Down press.
        int count;  // sounds of the lesson
    };
    std::vector<AudioCall> footsteps_heard;
    const CueCase cues[] = {
        {"El tono de la potencia", "tone", 36},
        {"El tictac de la sincronización", "tone", 14},
        {"El pulso de la puntería", "bell", 3},
        {"Los pasos en el salón multijugador", "footstep", 12},
        {"La pared del salón multijugador", "tone", 1},
    };
    // The number spoken is k + 7, for lessons 7 to 11. Each cue stays silent until its words end,
    // then makes exactly its count of calls, and no one-shot plays.
    for (std::size_t k = 0; k < std::size(cues); ++k) {
        SCOPED_TRACE(cues[k].start);
        clear_output();
        press(Key::down);
        EXPECT_EQ(last_spoken().rfind(std::to_string(k + 7) + " de 11. " + cues[k].start, 0), 0u) << last_spoken();
        advance(say_ms(last_spoken()) - 1);
        EXPECT_EQ(audio.count(cues[k].kind), 0);
        advance(5000);
        EXPECT_EQ(audio.count(cues[k].kind), cues[k].count);
        EXPECT_EQ(audio.count("one_shot"), 0);
        // The footsteps are kept here because the next lesson's clear_output would erase them.
        if (cues[k].kind == "footstep") footsteps_heard = audio.of_kind("footstep");
    }
    // The steps cross in front west to east, then come back behind.
    const auto& steps = footsteps_heard;
    ASSERT_EQ(steps.size(), 12u);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // The first six steps are in front and the last six behind. Pan rises through the front
        // half and falls through the back half; k = 0 and k = 6 begin a half, so they have no
        // neighbour to compare with.
        EXPECT_EQ(steps[k].behind, k >= 6) << k;
        if (k != 0 && k != 6) {
            EXPECT_EQ(steps[k].pan > steps[k - 1].pan, k < 6) << k;
        }
    }
    // This tone is the wall lesson's own, since output was cleared on reaching it.
    const auto wall = audio.of_kind("tone");
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_EQ(wall[0].freq, 180.0);
    EXPECT_EQ(wall[0].wave, "square");
    clear_output();
    // Down from the eleventh lesson wraps to the first.
    press(Key::down);
    EXPECT_EQ(host->sound_school().lesson(), 0);
    EXPECT_EQ(last_spoken(), "1 de 11. " + LESSONS[0].description);
}

TEST_F(SoundSchoolTest, ACueLessonSoundsLikeItsCueInPlayAndStopsWhenThePlayerMovesOn) {
    enter_school();
    advance(say_ms(WELCOME));
    // From lesson 1, six Down presses reach lesson 7, the power tone. Its words and its own sounds
    // are allowed to finish before Enter replays it.
    for (int i = 0; i < 6; ++i) press(Key::down);  // the power tone
    ASSERT_TRUE(advance_until_quiet());  // its description and its sounds
    advance(5000);
    clear_output();
    press(Key::enter);
    const std::string power = last_spoken();
    // The words' time plus nine 90 ms steps yields ten tones. They form a rising scale from 220
    // Hz, each lasting 0.09 s.
    advance(say_ms(power) + 90 * 9);
    const auto rising = audio.of_kind("tone");
    ASSERT_EQ(rising.size(), 10u);
    EXPECT_EQ(rising[0].freq, 220.0);
    for (std::size_t k = 1; k < rising.size(); ++k) EXPECT_GT(rising[k].freq, rising[k - 1].freq);
    EXPECT_EQ(rising[0].duration, 0.09);
    EXPECT_EQ(rising[0].wave, "sine");
    // Moving on stops the power tone at once: its count stays at 10 until the tick lesson's words
    // end.
    press(Key::down);  // the tick: the power tone stops at once
    advance(say_ms(last_spoken()) - 1);
    EXPECT_EQ(audio.of_kind("tone").size(), 10u);
    advance(1);
    const auto tick = audio.of_kind("tone").back();
    EXPECT_EQ(tick.freq, 620.0);
    EXPECT_EQ(tick.wave, "square");
    // After two 110 ms ticks the pan is past 0.5, to the right.
    advance(110 * 2);
    EXPECT_GT(audio.of_kind("tone").back().pan, 0.5);  // swinging right
    press(Key::escape);
    // Leaving stops the tick as well: no tone comes after Escape.
    const std::size_t at_leaving = audio.of_kind("tone").size();
    advance(5000);
    EXPECT_EQ(audio.of_kind("tone").size(), at_leaving);
}

TEST_F(SoundSchoolTest, UpFromTheFirstLessonPresentsTheLast) {
    enter_school();
    advance(say_ms(WELCOME));
    // Up from the first lesson wraps to the eleventh, index 10.
    press(Key::up);
    EXPECT_EQ(last_spoken().rfind("11 de 11. La pared del salón multijugador", 0), 0u) << last_spoken();
    EXPECT_EQ(host->sound_school().lesson(), 10);
    // The first lesson's sound as its words are cut, the wall after its own.
    advance(say_ms(last_spoken()) - 1);
    EXPECT_EQ(one_shot_names(), std::vector<std::string>{"roll"});
    EXPECT_EQ(audio.count("tone"), 0);
    advance(1);
    EXPECT_EQ(audio.count("tone"), 1);
}

TEST_F(SoundSchoolTest, EnterPresentsTheCurrentLessonAgain) {
    enter_school();
    advance(say_ms(WELCOME));
    press(Key::down);
    press(Key::down);  // lesson 3
    ASSERT_TRUE(advance_until_quiet());
    clear_output();
    // Enter and space both present the lesson again. Each presentation ends in its sound, so
    // "strike" plays twice.
    press(Key::enter);
    EXPECT_EQ(spoken(), std::vector<std::string>{"3 de 11. " + LESSONS[2].description});
    press(Key::space);
    EXPECT_EQ(spoken().size(), 2u);
    ASSERT_TRUE(advance_until_quiet());
    EXPECT_EQ(one_shot_names(), (std::vector<std::string>{"strike", "strike"}));
}

TEST_F(SoundSchoolTest, EscapeDuringTheWelcomeDropsTheFirstLesson) {
    enter_school();
    // Leaving 200 ms into the welcome drops the first lesson queued behind it. Neither its words
    // nor its sound arrive in the next 5000 ms.
    advance(200);
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(last_spoken(),
              "Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. Jugar "
              "una partida nueva");
    EXPECT_TRUE(audio.music);  // the menu music starts again
    advance(5000);
    for (const auto& text : spoken()) EXPECT_EQ(text.find("1 de 11"), std::string::npos) << text;
    EXPECT_EQ(audio.count("one_shot"), 0);
    EXPECT_EQ(host->shown_list().rfind("> Jugar una partida nueva", 0), 0u);
}

TEST_F(SoundSchoolTest, ALessonSoundStillPlaysWhenThePlayerMovesOnOrLeaves) {
    enter_school();
    advance(say_ms(WELCOME));
    press(Key::down);  // lesson 2: the first lesson's words are cut, its sound plays
    // advance(0) runs only what is due now, which here is the cut first lesson's sound.
    advance(0);
    EXPECT_EQ(one_shot_names(), (std::vector<std::string>{"roll"}));
    advance(500);
    // Backspace leaves as Escape does. The second lesson's words are cut, and "gutter" still
    // plays.
    press(Key::backspace);
    EXPECT_EQ(host->phase(), Phase::menu);
    advance(0);
    EXPECT_EQ(one_shot_names(), (std::vector<std::string>{"roll", "gutter"}));
}

TEST_F(SoundSchoolTest, AMoveDuringTheWelcomeTakesThePlaceOfTheFirstLesson) {
    enter_school();
    // A Down press 100 ms into the welcome goes straight to lesson 2. Lesson 1 is never spoken or
    // played.
    advance(100);
    press(Key::down);
    EXPECT_EQ(last_spoken(), "2 de 11. " + LESSONS[1].description);
    ASSERT_TRUE(advance_until_quiet());
    advance(5000);
    EXPECT_EQ(last_spoken(), "2 de 11. " + LESSONS[1].description);
    EXPECT_EQ(host->sound_school().lesson(), 1);
    EXPECT_EQ(one_shot_names(), (std::vector<std::string>{"gutter"}));
}

TEST_F(SoundSchoolTest, HAndF1SpeakTheSchoolsKeysAndMDoesNothing) {
    enter_school();
    advance(400);
    clear_output();
    // M in the school neither speaks nor mutes.
    press(Key::m);
    EXPECT_TRUE(spoken().empty());
    EXPECT_FALSE(audio.muted);
    const std::string help =
        "Aprender los sonidos: flecha arriba y flecha abajo pasan de un sonido a otro, Enter o espacio repiten el que "
        "estás escuchando, y Escape o Retroceso vuelven al menú principal. H o F1 repiten esta ayuda.";
    press(Key::h);
    EXPECT_EQ(last_spoken(), help);
    press(Key::f1);
    EXPECT_EQ(last_spoken(), help);
    EXPECT_EQ(host->phase(), Phase::sound_school);
}

}  // namespace
