// The main menu: the hub every activity starts from and returns to.

#include "game_frame.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include "settings.h"

// The order fixes each entry's index: show_menu starts at 0, and _toggle_bumpers speaks index 5,
// which must stay the "bumpers" entry.
const std::vector<std::pair<std::string, std::string>> MENU_ITEMS = {
    {"play", "Jugar una partida nueva"},
    {"league", "Modo liga: tres partidas seguidas en la misma bolera, sumando el puntaje total de la serie"},
    {"multiplayer", "Partida multijugador: conéctate a un salón online con carriles compartidos"},
    {"practice", "Modo práctica"},
    {"calibrate", "Calibrar la sincronización del lanzamiento a tu tiempo de reacción"},
    {"bumpers", ""},  // built live by _menu_item_text
    {"help", "Controles"},
    {"sounds", "Aprender los sonidos del juego"},
    {"achievements", "Logros"},
    {"history", "Historial de partidas"},
    {"quit", "Salir"},
};

// Resets to the menu. Pending play steps are dropped, the ambience and beacon stop, the cursor
// goes to the first entry and league state is cleared. Menu music then starts if it is not already
// playing.
void GameFrame::show_menu(bool intro) {
    _abandon_play();
    stop_beacon();
    audio.stop_ambience();
    phase = "menu";
    mode = Mode::game;
    menu_index = 0;
    pending_league = false;
    league_active = false;
    _refresh_labels();
    _refresh_menu_label();
    if (!audio.menu_music_playing()) audio.start_menu_music();
    std::string text = _menu_item_text(0);
    if (intro) {
        text = "Menú principal. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para elegir. " + text;
    }
    speak(text);
}

// The bumpers line is rebuilt from bumpers_enabled on each call; the other entries use their fixed
// text. at() throws on an index outside the list.
std::string GameFrame::_menu_item_text(int index) const {
    const auto& [key, text] = MENU_ITEMS.at(static_cast<std::size_t>(index));
    if (key == "bumpers") {
        return std::string("Barandas para principiantes: ") + (bumpers_enabled ? "activadas" : "desactivadas") +
               ". Enter para " + (bumpers_enabled ? "desactivar" : "activar") + ".";
    }
    return text;
}

void GameFrame::_refresh_menu_label() {
    std::string text;
    for (std::size_t i = 0; i < MENU_ITEMS.size(); ++i) {
        if (i) text += "\n";
        // "> " marks the selected entry. The others are indented by two spaces so the texts line
        // up.
        text += (static_cast<int>(i) == menu_index ? "> " : "  ");
        text += _menu_item_text(static_cast<int>(i));
    }
    menu_label->SetLabel(wxString::FromUTF8(text));
    panel->Layout();
}

void GameFrame::menu_move(int delta) {
    if (phase != "menu") return;
    const int n = static_cast<int>(MENU_ITEMS.size());
    // Wraps in both directions. With 11 entries, moving -1 from 0 gives ((-1 % 11) + 11) % 11 =
    // 10, the last entry.
    menu_index = ((menu_index + delta) % n + n) % n;
    _refresh_menu_label();
    speak(_menu_item_text(menu_index));
}

void GameFrame::_toggle_bumpers() {
    bumpers_enabled = !bumpers_enabled;
    save_bumpers(bumpers_enabled, services.data_dir);
    _refresh_menu_label();
    speak(_menu_item_text(5));
}

// With no index, the cursor's entry is used. An index outside the list, or any call outside the
// menu, does nothing. Entries that leave the menu stop the music first, except multiplayer, whose
// flow stops it itself. Help, achievements, history and bumpers speak while the music keeps
// playing.
void GameFrame::menu_activate(std::optional<int> index) {
    if (phase != "menu") return;
    const int i = index.value_or(menu_index);
    if (i < 0 || i >= static_cast<int>(MENU_ITEMS.size())) return;
    const std::string& key = MENU_ITEMS[static_cast<std::size_t>(i)].first;
    if (key == "play") {
        begin_play_flow();
    } else if (key == "league") {
        begin_league_flow();
    } else if (key == "multiplayer") {
        begin_multiplayer_flow();
    } else if (key == "practice") {
        audio.stop_menu_music();
        show_practice();
    } else if (key == "calibrate") {
        audio.stop_menu_music();
        start_calibration(false);
    } else if (key == "bumpers") {
        _toggle_bumpers();
    } else if (key == "help") {
        speak(CONTROLS_TEXT);
    } else if (key == "sounds") {
        audio.stop_menu_music();
        show_soundschool();
    } else if (key == "achievements") {
        speak_achievements();
    } else if (key == "history") {
        speak_history();
    } else if (key == "quit") {
        close_window();
    }
}

void GameFrame::return_to_menu() {
    menu_label->SetLabel(wxEmptyString);
    show_menu(true);
}
