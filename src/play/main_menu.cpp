/*
 * Runs the main menu as a wrapping list built from MENU_ITEMS. Up and Down move a selection index,
 * and Enter or Space dispatch on the key of the selected entry. Every move redraws the list on the
 * host and speaks the selected entry. The bumpers and difficulty entries have empty texts in the
 * table and are rebuilt from the current settings each time item_text is called, so after a toggle
 * the redraw and the speech already carry the new value. show is the way in from elsewhere and
 * always starts again at the first entry.
 */
#include "play/main_menu.h"

#include "play/frontend_text.h"
#include "play/readouts.h"
#include "records/settings.h"
#include "rules/game.h"

// The first string of each pair is the key that activate dispatches on. The order here is the
// order shown and walked by the arrows. An entry with no matching branch in activate does nothing
// on Enter.
const std::vector<std::pair<std::string, std::string>> MENU_ITEMS = {
    {"play", "Jugar una partida nueva"},
    {"league", "Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje total de la serie"},
    {"multiplayer", "Partida multijugador: conéctate a un salón online con carriles compartidos"},
    {"practice", "Modo práctica"},
    {"calibrate", "Calibrar la sincronización del lanzamiento a tu tiempo de reacción"},
    {"bumpers", ""},     // built live by item_text
    {"difficulty", ""},  // built live by item_text
    {"help", "Controles"},
    {"sounds", "Aprender los sonidos del juego"},
    {"achievements", "Logros"},
    {"history", "Historial de partidas"},
    {"players", "Partida entre amigos: de 2 a 4 jugadores por turnos en la misma pista"},
    {"options", "Opciones"},
    {"quit", "Salir"},
};

void MainMenu::key_down(Key key) {
    // Any key not tested here is ignored.
    if (key == Key::up) move(-1);
    else if (key == Key::down) move(1);
    else if (key == Key::enter || key == Key::space) activate();
    else if (key == Key::h) ctx.speak(help_text());
    else if (key == Key::m) ctx.speak(ctx.audio().toggle_mute() ? "Música silenciada." : "Música activada.");
}

std::string MainMenu::help_text() const {
    return "Menú principal: flecha arriba y flecha abajo recorren las opciones, y Enter o espacio elige la que "
           "escuchas. M silencia o activa la música. La opción Controles explica cómo se juega una tirada. R repite "
           "el último mensaje, y coma y punto recorren los últimos cincuenta mensajes. H o F1 repiten esta ayuda.";
}

void MainMenu::show(bool intro) {
    // Taking over makes a game or practice left behind drop its ball.
    take_over();
    AudioOutput& audio = ctx.audio();
    audio.stop_ambience();
    index_ = 0;
    ctx.host.show_lane_board();
    show_list();
    // The music is started only when it is not already playing, so coming back with it still
    // running does not restart it.
    if (!audio.menu_music_playing()) audio.start_menu_music();
    std::string text = item_text(0);
    // With intro, the usage sentence is prepended, and both go out in a single speak call.
    if (intro) {
        text = "Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. " + text;
    }
    ctx.speak(text);
}

std::string MainMenu::item_text(int index) const {
    // at throws for an index outside the table; index_ and the loop index in show_list stay within
    // it.
    const auto& [key, text] = MENU_ITEMS.at(static_cast<std::size_t>(index));
    if (key == "bumpers") {
        const bool on = ctx.settings.bumpers;
        return std::string("Barandas para principiantes: ") + (on ? "activadas" : "desactivadas") + ". Enter para " +
               (on ? "desactivar" : "activar") + ".";
    }
    if (key == "difficulty") {
        const DifficultyLevel& level = ctx.difficulty();
        return "Dificultad: " + level.name + ". Enter para cambiar a " + next_difficulty(level).name + ".";
    }
    return text;
}

void MainMenu::show_list() {
    std::string text;
    for (std::size_t i = 0; i < MENU_ITEMS.size(); ++i) {
        if (i) text += "\n";
        // The selected row gets "> " and the others two spaces, so the entry texts line up.
        text += (static_cast<int>(i) == index_ ? "> " : "  ");
        text += item_text(static_cast<int>(i));
    }
    ctx.host.set_list_text(text);
}

void MainMenu::move(int delta) {
    const int n = static_cast<int>(MENU_ITEMS.size());
    // Adding n before the second modulo keeps the result non-negative. With the 14 entries, index
    // 0 and delta -1 gives (-1 % 14 + 14) % 14 = 13, which wraps to the last entry.
    index_ = ((index_ + delta) % n + n) % n;
    show_list();
    ctx.speak(item_text(index_));
}

void MainMenu::toggle_bumpers() {
    bool& bumpers = ctx.settings.bumpers;
    // The flipped value is saved to the records at once, and then the list and the spoken entry
    // are rebuilt from the setting.
    bumpers = !bumpers;
    save_bumpers(bumpers, ctx.records);
    show_list();
    ctx.speak(item_text(index_));
}

void MainMenu::cycle_difficulty() {
    // The level after the current one becomes the setting. item_text then names it and offers the
    // level that follows it.
    const DifficultyLevel& level = next_difficulty(ctx.difficulty());
    ctx.settings.difficulty = level.id;
    save_difficulty(level.id, ctx.records);
    show_list();
    ctx.speak(item_text(index_));
}

void MainMenu::activate() {
    const std::string& key = MENU_ITEMS.at(static_cast<std::size_t>(index_)).first;
    AudioOutput& audio = ctx.audio();
    // Practice, calibration and the sounds entry stop the menu music before switching, and the
    // other branches leave it playing.
    if (key == "play") {
        ctx.host.choose_alley(false);
    } else if (key == "league") {
        ctx.host.choose_alley(true);
    } else if (key == "multiplayer") {
        ctx.host.visit_hall();
    } else if (key == "practice") {
        audio.stop_menu_music();
        ctx.host.show_practice();
    } else if (key == "calibrate") {
        audio.stop_menu_music();
        ctx.host.start_calibration(false);
    } else if (key == "bumpers") {
        toggle_bumpers();
    } else if (key == "difficulty") {
        cycle_difficulty();
    } else if (key == "help") {
        ctx.speak(CONTROLS_TEXT);
    } else if (key == "sounds") {
        audio.stop_menu_music();
        ctx.host.show_sound_school();
    } else if (key == "achievements") {
        ctx.speak(achievements_readout(ctx.settings.unlocked_achievements));
    } else if (key == "history") {
        ctx.speak(history_readout(ctx.records, ctx.difficulty()));
    } else if (key == "players") {
        ctx.host.set_up_players();
    } else if (key == "options") {
        ctx.host.show_options();
    } else if (key == "quit") {
        ctx.host.quit();
    }
}
