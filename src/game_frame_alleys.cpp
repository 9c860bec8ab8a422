// Alley selection and the play and league flows that lead to a game.

#include "game_frame.h"

#include <wx/panel.h>
#include <wx/stattext.h>

#include "history.h"

// A plain game: clearing pending_league makes _begin_series_or_game start a single game instead of
// a league series.
void GameFrame::begin_play_flow() {
    pending_league = false;
    _start_alley_flow();
}

void GameFrame::begin_league_flow() {
    // Setting pending_league makes the chosen alley open a league series in _begin_series_or_game.
    pending_league = true;
    _start_alley_flow();
}

void GameFrame::_start_alley_flow() {
    const auto unlocked = get_unlocked_alleys(load_completed_alley_ids(services.data_dir));
    // With exactly one unlocked alley the selection screen is skipped, so the menu music has to be
    // stopped here, since alley_select_confirm never runs.
    if (unlocked.size() == 1) {
        audio.stop_menu_music();
        _begin_series_or_game(*unlocked.front());
    } else {
        show_alley_select(unlocked);
    }
}

void GameFrame::show_alley_select(const std::vector<const BowlingAlley*>& unlocked) {
    // With no unlocked alley nothing changes: the phase stays as it was and nothing is spoken.
    if (unlocked.empty()) return;
    phase = "alleyselect";
    alley_options = unlocked;
    alley_select_index = 0;
    _refresh_alley_select_label();
    speak("Elige una bolera. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para confirmar. " +
          _alley_option_text(0));
}

std::string GameFrame::_alley_option_text(int index) const {
    const BowlingAlley& alley = *alley_options.at(static_cast<std::size_t>(index));
    return alley.name + ": " + alley.description;
}

void GameFrame::_refresh_alley_select_label() {
    std::string text;
    for (std::size_t i = 0; i < alley_options.size(); ++i) {
        if (i) text += "\n";
        text += static_cast<int>(i) == alley_select_index ? "> " : "  ";
        text += alley_options[i]->name;
    }
    menu_label->SetLabel(wxString::FromUTF8(text));
    panel->Layout();
}

void GameFrame::alley_select_move(int delta) {
    if (phase != "alleyselect" || alley_options.empty()) return;
    const int n = static_cast<int>(alley_options.size());
    // The double modulo wraps in both directions: with 3 alleys, index 0 and delta -1 gives (-1 %
    // 3 + 3) % 3 = 2, the last alley.
    alley_select_index = ((alley_select_index + delta) % n + n) % n;
    _refresh_alley_select_label();
    speak(_alley_option_text(alley_select_index));
}

void GameFrame::alley_select_confirm(std::optional<int> index) {
    if (phase != "alleyselect") return;
    const int i = index.value_or(alley_select_index);
    // An index outside the options is ignored and the phase stays "alleyselect".
    if (i < 0 || i >= static_cast<int>(alley_options.size())) return;
    audio.stop_menu_music();
    _begin_series_or_game(*alley_options[static_cast<std::size_t>(i)]);
}

void GameFrame::_begin_series_or_game(const BowlingAlley& alley) {
    if (pending_league) {
        league_active = true;
        char buffer[32];
        const std::tm now = services.local_time();
        // The series id is "liga-" followed by the compact 15-character local timestamp, which
        // fits the 32-byte buffer.
        const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &now);
        league_id = "liga-" + std::string(buffer, n);
        // The alley is kept so _game_complete_key can start the next game of the series on it; the
        // game index and scores restart for the new series.
        league_alley = &alley;
        league_game_index = 0;
        league_scores.clear();
    } else {
        league_active = false;
    }
    start_game(alley);
}
