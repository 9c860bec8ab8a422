// The hall visit's choice of hall: a server of several halls offers them at
// the end of the walk, each said with its players and free lanes; Up and
// Down go through them, Enter asks to enter the one heard. One hall, or a
// server that knows none, lets the player straight in. A fleet's list holds
// the halls of its other servers too, each said with its server; entering
// one of those moves the visit to that server.

#include <algorithm>

#include "play/hall_client.h"
#include "play/hall_visit.h"

std::string HallVisit::place_text(const std::string& hall, const std::string& server) {
    return server.empty() ? hall : hall + " del servidor " + server;
}

std::string HallVisit::hall_entry_text(const hall::HallInfo& info, bool name_server) {
    std::string text = (name_server ? place_text(info.name, info.server) : info.name) + ": " +
                       std::to_string(info.players) +
                       (info.players == 1 ? " jugador, " : " jugadores, ");
    if (info.free_lanes == 0) text += "ningún carril libre";
    else if (info.free_lanes == 1) text += "1 carril libre";
    else text += std::to_string(info.free_lanes) + " carriles libres";
    if (info.full) text += ", lleno";
    return text;
}

std::string HallVisit::choice_entry_text(std::size_t index) const {
    const auto& halls = *halls_;
    const hall::HallInfo& entry = halls[index];
    // A fleet's servers may each have a "Salón 1"; a name heard twice is
    // told apart by its server. A server that names its halls after itself
    // ("Madrid, Salón 1") needs no more.
    const bool name_repeats = std::count_if(halls.begin(), halls.end(), [&entry](const hall::HallInfo& h) {
                                  return h.name == entry.name;
                              }) > 1;
    return hall_entry_text(entry, name_repeats);
}

std::string HallVisit::where_text() const { return hall_name_ ? "Estás en el " + *hall_name_ + ". " : std::string(); }

void HallVisit::on_halls(std::vector<hall::HallInfo> halls) {
    // Only the answer to the greeting's list makes a server one of halls;
    // later lists refresh the choice.
    if (!list_asked_ && !halls_) return;
    list_asked_ = false;
    halls_ = std::move(halls);
    if (relist_asked_) {
        relist_asked_ = false;
        offer_halls();
        return;
    }
    if (!choosing_) return;
    if (halls_->empty()) return;
    hall_index_ = std::min(hall_index_, halls_->size() - 1);
    show_hall_list();
}

void HallVisit::after_welcome() {
    // No answer to the list before the welcome: an older server, which has
    // put the player in its hall already.
    list_asked_ = false;
    // The ticket's server lets the player in next (enter_hall_ok).
    if (moving_) return;
    if (!halls_) {
        conn_ready_ = true;
        try_enter_hall();
    } else if (client_) {
        // A fleet lists its other servers' halls only to a greeted client
        // that can move: the list asked before the greeting was this
        // server's alone. The halls are offered once it answers again.
        relist_asked_ = true;
        client_->send(hall::hall_list_message());
    }
}

void HallVisit::offer_halls() {
    if (halls_->size() > 1 || (move_failed_ && !halls_->empty())) {
        choice_ready_ = true;
        try_enter_hall();
    } else if (client_) {
        // One hall: nothing to choose.
        hall_asked_ = true;
        if (halls_->empty()) client_->send(hall::enter_hall_message(1));
        else client_->send(hall::enter_hall_message(halls_->front().hall, halls_->front().server));
    }
}

void HallVisit::open_hall_choice() {
    choosing_ = true;
    hall_index_ = 0;
    show_hall_list();
    refresh_labels();
    ctx.speak("Elige un salón: hay " + std::to_string(halls_->size()) +
                  ". Usa flecha arriba y flecha abajo para recorrerlos, y Enter para entrar. " +
                  choice_entry_text(0),
              false);
}

void HallVisit::show_hall_list() {
    std::string text;
    for (std::size_t i = 0; i < halls_->size(); ++i) {
        if (i) text += "\n";
        text += i == hall_index_ ? "> " : "  ";
        text += choice_entry_text(i);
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
        ctx.speak(choice_entry_text(hall_index_));
        return;
    case Key::enter:
    case Key::space:
        // One request at a time: the answer says whether it let us in.
        if (n == 0 || hall_asked_ || !client_) return;
        hall_asked_ = true;
        client_->send(hall::enter_hall_message((*halls_)[hall_index_].hall, (*halls_)[hall_index_].server));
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
    // Where one is is worth saying only where there was a choice; after a
    // move, on which server too.
    if (moving_) hall_name_ = place_text(entered.name, moving_->server);
    else if (halls_ && halls_->size() > 1) hall_name_ = entered.name;
    end_move();
    conn_ready_ = true;
    try_enter_hall();
}

void HallVisit::on_hall_denied(const hall::HallDenied& denied) {
    if (!hall_asked_ || !walking_in()) return;
    if (moving_) {
        // The ticket was refused (or had expired), or the hall filled.
        move_failed(denied.message);
        return;
    }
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

void HallVisit::on_hall_elsewhere(const hall::HallElsewhere& where) {
    // Only the answer to our enter_hall moves the player; hall_asked_ stays
    // set until the move ends, so no other request goes out meanwhile.
    if (!hall_asked_ || !walking_in() || moving_ || !client_) return;
    const std::string address = client_->address_kind() == HallClient::AddressKind::tcp ? where.tcp : where.ws;
    moving_ = where;
    ctx.speak(!where.message.empty() ? where.message
                                     : "Vas al " + place_text(where.name, where.server) + ".");
    // The first server forgets the player now rather than at its time-out.
    say_goodbye();
    const std::uint64_t visit = visit_serial_;
    move_timer_ = ctx.scheduler().call_later(MP_MOVE_ANSWER_MS, [this, visit] {
        move_timer_ = Scheduler::kNoTask;
        if (visit == visit_serial_ && moving_) move_failed("El servidor " + moving_->server + " no respondió.");
    });
    if (address.empty()) {
        // This host has no way to that server.
        move_failed("No se pudo conectar con el servidor " + where.server + ".");
        return;
    }
    open_connection(address, where.ticket);
}

void HallVisit::move_failed(const std::string& text) {
    end_move();
    if (client_) {
        client_->close();
        client_.reset();
    }
    // Back to the start of the first server's greeting: its list, then the
    // choice.
    list_asked_ = false;
    relist_asked_ = false;
    halls_.reset();
    choice_ready_ = false;
    choosing_ = false;
    hall_asked_ = false;
    conn_ready_ = false;
    move_failed_ = true;
    ctx.host.clear_list_text();
    refresh_labels();
    ctx.speak(text + " Volviendo a la lista de salones.", false);
    open_connection(std::nullopt, "");
}

void HallVisit::end_move() {
    moving_.reset();
    if (move_timer_ != Scheduler::kNoTask) ctx.scheduler().cancel(move_timer_);
    move_timer_ = Scheduler::kNoTask;
}
