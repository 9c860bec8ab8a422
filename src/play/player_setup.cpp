/*
 * Runs the friends' game setup in two stages, told apart by naming_. First, Up and Down wrap the
 * player count between MIN_PLAYERS and MAX_PLAYERS. Then Enter starts naming: typed text and
 * Backspace go to a TextEntry, and Enter confirms each name in turn. Confirmed names build up in
 * names_. Once there are as many as the count, the names are handed to the host to choose the
 * alley. Escape at either stage clears the list and returns to the main menu.
 */
#include "play/player_setup.h"

#include "base/utf8.h"

#include "records/settings.h"

namespace {

std::string players_text(int n) { return std::to_string(n) + " jugadores."; }

}  // namespace

PlayerSetup::PlayerSetup(ActivityContext& context) : Activity(context), entry_(NICKNAME_MAX_LEN) {}

void PlayerSetup::begin() {
    // Each begin resets the count, the stage and any names left from an earlier setup.
    take_over();
    count_ = MIN_PLAYERS;
    naming_ = false;
    names_.clear();
    show_list();
    ctx.speak("Partida entre amigos en la misma pista. ¿Cuántos juegan? Usa flecha arriba y flecha abajo para "
              "elegir entre " +
              std::to_string(MIN_PLAYERS) + " y " + std::to_string(MAX_PLAYERS) +
              " jugadores, Enter para confirmar y Escape para volver al menú. " + players_text(count_));
}

void PlayerSetup::key_down(Key key) {
    if (key == Key::escape) {
        ctx.host.clear_list_text();
        ctx.host.show_menu(true);
        return;
    }
    if (!naming_) {
        // Up raises the count and Down lowers it, both wrapping.
        if (key == Key::up) change_count(1);
        else if (key == Key::down) change_count(-1);
        else if (key == Key::enter || key == Key::space) ask_name();
        return;
    }
    // Letters, digits and the space bar are text here: they come through
    // text_typed, never as keys.
    switch (key) {
    case Key::enter:
        confirm_name();
        return;
    case Key::backspace:
        // erase returns the sentence to say, and the list is redrawn so the shown name matches it.
        ctx.speak(entry_.erase());
        show_list();
        return;
    case Key::up:
    case Key::down:
        ctx.speak(entry_.readout());
        return;
    default:
        return;
    }
}

void PlayerSetup::text_typed(const std::string& utf8) {
    if (!naming_) return;
    std::string said;
    // Each decoded character goes to the entry, and whatever each call returns is joined into one
    // spoken text. If every call returns empty, nothing is said or redrawn.
    for (const char32_t c : decode_utf8(utf8)) said += entry_.type(c);
    if (said.empty()) return;
    ctx.speak(said);
    show_list();
}

std::string PlayerSetup::help_text() const {
    if (!naming_) {
        return "Flecha arriba y flecha abajo cambian cuántos juegan, de dos a cuatro. Enter confirma. Escape vuelve al "
               "menú principal.";
    }
    return "Escribe el nombre del jugador: cada letra se repite en voz alta. Retroceso borra la última, flecha arriba "
           "lee el nombre escrito, Enter lo confirma y Escape vuelve al menú principal.";
}

void PlayerSetup::change_count(int delta) {
    const int span = MAX_PLAYERS - MIN_PLAYERS + 1;
    // This wraps within the span. With 2..4 (span 3), count 4 and delta 1 give 2 + ((3 % 3) + 3) %
    // 3 = 2. Count 2 and delta -1 give 2 + ((-1 % 3) + 3) % 3 = 4.
    count_ = MIN_PLAYERS + ((count_ - MIN_PLAYERS + delta) % span + span) % span;
    show_list();
    ctx.speak(players_text(count_));
}

void PlayerSetup::ask_name() {
    naming_ = true;
    const std::size_t index = names_.size();
    std::string preset = "Jugador " + std::to_string(index + 1);
    // Only the first player is preset with the saved nickname, and only when one exists. The
    // others get a numbered default.
    if (index == 0) {
        const std::string nickname = load_nickname(ctx.records);
        if (!nickname.empty()) preset = nickname;
    }
    entry_.reset(preset);
    show_list();
    // From the second name on, the prompt first repeats the name just confirmed.
    std::string prompt = index == 0 ? std::string() : "Listo, " + names_.back() + ". ";
    prompt += "Nombre del jugador " + std::to_string(index + 1) + ": " + preset + ".";
    if (index == 0) {
        prompt += " Escribe otro nombre si quieres, Retroceso borra, flecha arriba lo lee, y Enter lo confirma.";
    }
    ctx.speak(prompt);
}

void PlayerSetup::confirm_name() {
    const std::string name = entry_.result();
    // An empty name or an exact duplicate is refused, and the entry stays open for editing. Names
    // that differ only in letter case count as different.
    if (name.empty()) {
        ctx.speak("Escribe un nombre.");
        return;
    }
    for (const std::string& taken : names_) {
        if (taken == name) {
            ctx.speak("Ya hay un jugador con el nombre " + name + ". Escribe otro.");
            return;
        }
    }
    names_.push_back(name);
    if (static_cast<int>(names_.size()) < count_) {
        ask_name();
        return;
    }
    // naming_ is cleared before the names are handed over, so no further text reaches the entry.
    naming_ = false;
    ctx.host.choose_alley_for_players(names_);
}

void PlayerSetup::show_list() {
    std::string text = "Jugadores: " + std::to_string(count_);
    for (std::size_t i = 0; i < names_.size(); ++i) text += "\n" + std::to_string(i + 1) + ". " + names_[i];
    // The name being typed is shown on the next numbered line, with an underscore as the cursor.
    if (naming_) text += "\n" + std::to_string(names_.size() + 1) + ". " + entry_.text() + "_";
    ctx.host.set_list_text(text);
}
