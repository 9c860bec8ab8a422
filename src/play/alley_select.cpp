/*
 * Lets the player choose one of the unlocked alleys and hands the choice to the host, which starts
 * a single game, a league series or a game of several players. begin and begin_players set the
 * mode and call open. With exactly one alley unlocked, open starts it at once; otherwise show
 * takes the keys and lists the alleys. Up and down move a wrapping cursor that redraws the list
 * and speaks the alley, and Enter or space confirms it.
 */
#include "play/alley_select.h"

#include "records/history.h"

void AlleySelect::key_down(Key key) {
    if (key == Key::up) move(-1);
    else if (key == Key::down) move(1);
    else if (key == Key::enter || key == Key::space) confirm();
    else if (key == Key::h) ctx.speak(help_text());
    else if (key == Key::m) ctx.speak(ctx.audio().toggle_mute() ? "Música silenciada." : "Música activada.");
    else if (key == Key::escape) {
        // Clears the list before the menu shows, so the alley names do not stay on the panel.
        ctx.host.clear_list_text();
        ctx.host.show_menu(true);
    }
}

std::string AlleySelect::help_text() const {
    return std::string("Elegir bolera: flecha arriba y flecha abajo recorren las boleras desbloqueadas, y Enter o "
                       "espacio empieza ") +
           (league_ ? "la serie de liga" : "la partida") +
           " en la que escuchas. Escape vuelve al menú principal. M silencia o activa la música. H o F1 repiten "
           "esta ayuda.";
}

void AlleySelect::begin(bool league) {
    league_ = league;
    players_.clear();
    open();
}

void AlleySelect::begin_players(const std::vector<std::string>& names) {
    league_ = false;
    players_ = names;
    open();
}

void AlleySelect::open() {
    const auto unlocked = get_unlocked_alleys(load_completed_alley_ids(ctx.records));
    if (unlocked.size() == 1) {
        ctx.audio().stop_menu_music();
        start(*unlocked.front());
    } else {
        show(unlocked);
    }
}

void AlleySelect::show(const std::vector<const BowlingAlley*>& unlocked) {
    // With no alley unlocked, nothing is taken over or spoken.
    if (unlocked.empty()) return;
    take_over();
    options_ = unlocked;
    index_ = 0;
    show_list();
    ctx.speak("Elige una bolera. Usa flecha arriba y flecha abajo para moverte, y Enter o espacio para confirmar. " +
              option_text(0));
}

std::string AlleySelect::option_text(int index) const {
    const BowlingAlley& alley = *options_.at(static_cast<std::size_t>(index));
    return alley.name + ": " + alley.description;
}

void AlleySelect::show_list() {
    std::string text;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (i) text += "\n";
        text += static_cast<int>(i) == index_ ? "> " : "  ";
        text += options_[i]->name;
    }
    ctx.host.set_list_text(text);
}

void AlleySelect::move(int delta) {
    if (options_.empty()) return;
    const int n = static_cast<int>(options_.size());
    // Wraps both ways. With 3 alleys, index 0 and delta -1 give (-1 % 3 + 3) % 3 = 2, the last
    // alley; adding n turns C++'s negative remainder positive.
    index_ = ((index_ + delta) % n + n) % n;
    show_list();
    ctx.speak(option_text(index_));
}

void AlleySelect::confirm() {
    if (index_ < 0 || index_ >= static_cast<int>(options_.size())) return;
    ctx.audio().stop_menu_music();
    start(*options_[static_cast<std::size_t>(index_)]);
}

void AlleySelect::start(const BowlingAlley& alley) {
    // A non-empty player list wins over league_. begin clears the list, so a single or league
    // start is not taken for a game of several.
    if (!players_.empty()) {
        ctx.host.start_players_game(alley, players_);
        return;
    }
    ctx.host.start_game(alley, league_ ? GameKind::league : GameKind::single);
}
