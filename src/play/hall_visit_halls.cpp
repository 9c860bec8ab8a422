// The hall visit's choice of hall: a server of several halls offers them at
// the end of the walk, each said with its players and free lanes; Up and
// Down go through them, Enter asks to enter the one heard. One hall, or a
// server that knows none, lets the player straight in.

#include <algorithm>

#include "play/hall_client.h"
#include "play/hall_visit.h"

std::string HallVisit::hall_entry_text(const hall::HallInfo& info) {
    std::string text = info.name + ": " + std::to_string(info.players) +
                       (info.players == 1 ? " jugador, " : " jugadores, ");
    if (info.free_lanes == 0) text += "ningún carril libre";
    else if (info.free_lanes == 1) text += "1 carril libre";
    else text += std::to_string(info.free_lanes) + " carriles libres";
    if (info.full) text += ", lleno";
    return text;
}

std::string HallVisit::where_text() const { return hall_name_ ? "Estás en el " + *hall_name_ + ". " : std::string(); }

void HallVisit::on_halls(std::vector<hall::HallInfo> halls) {
    // Only the answer to the greeting's list makes a server one of halls;
    // later lists refresh the choice.
    if (!list_asked_ && !halls_) return;
    list_asked_ = false;
    halls_ = std::move(halls);
    if (!choosing_) return;
    if (halls_->empty()) return;
    hall_index_ = std::min(hall_index_, halls_->size() - 1);
    show_hall_list();
}

void HallVisit::after_welcome() {
    // No answer to the list before the welcome: an older server, which has
    // put the player in its hall already.
    list_asked_ = false;
    if (!halls_) {
        conn_ready_ = true;
        try_enter_hall();
    } else if (halls_->size() > 1) {
        choice_ready_ = true;
        try_enter_hall();
    } else if (client_) {
        // One hall: nothing to choose.
        hall_asked_ = true;
        client_->send(hall::enter_hall_message(halls_->empty() ? 1 : halls_->front().hall));
    }
}

void HallVisit::open_hall_choice() {
    choosing_ = true;
    hall_index_ = 0;
    show_hall_list();
    refresh_labels();
    ctx.speak("Elige un salón: hay " + std::to_string(halls_->size()) +
                  ". Usa flecha arriba y flecha abajo para recorrerlos, y Enter para entrar. " +
                  hall_entry_text(halls_->front()),
              false);
}

void HallVisit::show_hall_list() {
    std::string text;
    for (std::size_t i = 0; i < halls_->size(); ++i) {
        if (i) text += "\n";
        text += i == hall_index_ ? "> " : "  ";
        text += hall_entry_text((*halls_)[i]);
    }
    ctx.host.set_list_text(text);
}

void HallVisit::hall_choice_key(Key key) {
    const std::size_t n = halls_ ? halls_->size() : 0;
    switch (key) {
    case Key::up:
    case Key::down:
        if (n == 0) return;
        hall_index_ = key == Key::up ? (hall_index_ + n - 1) % n : (hall_index_ + 1) % n;
        show_hall_list();
        ctx.speak(hall_entry_text((*halls_)[hall_index_]));
        return;
    case Key::enter:
    case Key::space:
        // One request at a time: the answer says whether it let us in.
        if (n == 0 || hall_asked_ || !client_) return;
        hall_asked_ = true;
        client_->send(hall::enter_hall_message((*halls_)[hall_index_].hall));
        return;
    case Key::f1:
    case Key::h:
        ctx.speak(help_text());
        return;
    case Key::escape:
        disconnect();
        return;
    default:
        return;
    }
}

void HallVisit::on_hall_entered(const hall::HallEntered& entered) {
    if (!hall_asked_ || !walking_in()) return;
    hall_asked_ = false;
    // Where one is is worth saying only where there was a choice.
    if (halls_ && halls_->size() > 1) hall_name_ = entered.name;
    conn_ready_ = true;
    try_enter_hall();
}

void HallVisit::on_hall_denied(const hall::HallDenied& denied) {
    if (!hall_asked_ || !walking_in()) return;
    hall_asked_ = false;
    if (!choosing_) {
        // The only hall would not take the player.
        end_visit(denied.message + " Volviendo al menú principal.", false);
        return;
    }
    // The others may have room: the list is asked again, and the choice
    // stays where it was.
    ctx.speak(denied.message + " Elige otro salón.");
    if (client_) client_->send(hall::hall_list_message());
}
