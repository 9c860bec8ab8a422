// The hall visit's lanes and parties: claiming a lane and coming back from
// it, asking to join another's lane and answering those who ask, the lane's
// party, and the game shared by it as the visit beneath the game sees it.

#include <algorithm>

#include "play/hall_client.h"
#include "play/hall_visit.h"
#include "rules/game.h"

// ----------------------------------------------------- a lane of its own

void HallVisit::confirm_enter_lane() {
    if (!lane_here_) {
        ctx.speak("No estás en ningún carril. Camina hasta uno para poder jugar.");
        return;
    }
    if (pending_lane_) return;
    if (!client_) {
        ctx.speak("No estás conectado al servidor.");
        return;
    }
    pending_lane_ = true;
    lane_wait_pos_ = pos_;
    client_->send(hall::enter_lane_message(*lane_here_));
}

void HallVisit::on_lane_ok(int lane) {
    if (!pending_lane_) return;
    pending_lane_ = false;
    if (lane_wait_pos_) pos_ = lane_wait_pos_;
    play_lane(lane, "Carril " + lane_number(lane) + " libre. Empiezas a jugar.");
}

void HallVisit::play_lane(int lane, const std::string& sentence) {
    left_party_lane_.reset();
    at_lane_ = true;
    current_lane_ = lane;
    join_pending_.reset();
    // The game's introduction follows it instead of cutting it.
    ctx.speak_leaving(sentence, true);
    // A hall game is always a single game on the first alley.
    LaneGame& game = ctx.host.lane_game();
    game.set_hall_link(this);
    ctx.host.start_game(BOWLING_ALLEYS.at(0), GameKind::hall);
}

void HallVisit::on_lane_denied(int lane) {
    if (!pending_lane_) return;
    pending_lane_ = false;
    std::string text = "Está ocupado.";
    if (const auto holder = holder_of(lane); holder && self_) {
        text += " Lo ocupa " + others_.at(*holder).name + ": pulsa J para pedirle unirte a su partida.";
    }
    ctx.speak(text);
}

void HallVisit::lane_game_over() {
    const std::optional<int> lane = current_lane_;
    const std::string number = lane ? lane_number(*lane) : std::string();
    // Taking over makes the game drop its ball and beacon: Escape in idle
    // leaves a game in the middle, and nothing of it may follow.
    take_over();
    at_lane_ = false;
    current_lane_.reset();
    // A shared game's lane was given up by leaving the game, or at its end.
    const bool shared = lane_was_shared_;
    const bool left_shared = shared_playing_;
    // Leaving after a shared game: the party it stayed in is left too
    // (leaving in the middle of one sent its shared_leave already).
    const bool left_party = shared && !left_shared && lane && party_ && party_->lane == *lane;
    const bool alone = left_party && party_->players.size() < 2;
    lane_was_shared_ = false;
    shared_playing_ = false;
    if (left_party && client_) client_->send(hall::shared_leave_message(*lane));
    if (shared) {
        if (party_) left_party_lane_ = party_->lane;
        party_.reset();
    }
    join_asks_.clear();
    if (client_ && lane && !shared) client_->send(hall::leave_lane_message(*lane));
    walking_ = false;
    lane_here_ = lane;
    ctx.host.clear_list_text();
    refresh_labels();
    // The whole guide was heard on entering; a short line says where the
    // player stands and how to hear the guide again.
    std::string text = lane && !shared ? "Carril " + number + " liberado. " : std::string();
    if (left_shared) text = "Abandonaste la partida compartida. ";
    else if (alone) text = "Carril " + number + " liberado. ";
    else if (left_party) text = "Dejaste el grupo del carril " + number + ". ";
    text += "Volviste al salón multijugador";
    if (pos_) text += ", en la casilla columna " + std::to_string(pos_->first) + ", fila " + std::to_string(pos_->second);
    if (lane) text += ", sobre el carril " + number;
    ctx.speak(text + ". Pulsa H para escuchar otra vez la guía del salón.");
}

// -------------------------------------------------------- joining a lane

std::optional<int> HallVisit::holder_of(int lane) const {
    if (party_ && party_->lane == lane && others_.count(party_->holder)) return party_->holder;
    for (const auto& [player, other] : others_)
        if (other.lane == lane) return player;
    return std::nullopt;
}

void HallVisit::ask_to_join() {
    if (!self_ || !client_ || !pos_) return;
    if (party_ && party_->holder != *self_) {
        const int lane = party_->lane;
        client_->send(hall::shared_leave_message(lane));
        left_party_lane_ = lane;
        party_.reset();
        ctx.speak("Dejaste el grupo del carril " + lane_number(lane) + ".");
        return;
    }
    if (join_pending_) {
        ctx.speak("Ya pediste unirte al carril " + lane_number(*join_pending_) + ". Espera la respuesta.");
        return;
    }
    if (!lane_here_) {
        ctx.speak("Para pedir unirte a una partida, párate en un carril que ocupa otro jugador y pulsa J.");
        return;
    }
    const int lane = *lane_here_;
    join_pending_ = lane;
    left_party_lane_.reset();
    client_->send(hall::join_request_message(lane));
    const auto holder = holder_of(lane);
    const auto other = holder ? others_.find(*holder) : others_.end();
    ctx.speak(other != others_.end()
                  ? "Le pides a " + other->second.name + " unirte a su partida en el carril " + lane_number(lane) +
                        ". Espera su respuesta."
                  : "Pides unirte a la partida del carril " + lane_number(lane) + ". Espera la respuesta.");
}

void HallVisit::on_join_refused(const hall::JoinRefused& refused) {
    if (!join_pending_) return;
    join_pending_.reset();
    const std::string lane = "el carril " + lane_number(refused.lane);
    std::string text;
    if (refused.reason == "refused") text = "No te aceptaron en " + lane + ".";
    else if (refused.reason == "full") text = "En " + lane + " ya juegan cuatro, no hay lugar.";
    else if (refused.reason == "no_game") text = "En " + lane + " no juega nadie: pulsa Enter para jugar ahí.";
    else if (refused.reason == "busy") text = "Ahora no puedes pedir unirte a " + lane + ".";
    else if (refused.reason == "started") text = "La partida del carril " + lane_number(refused.lane) + " ya empezó.";
    else text = "No pudiste unirte a " + lane + ".";
    ctx.speak(text);
}

void HallVisit::on_join_asked(const hall::JoinAsked& asked) {
    drop_stale_join_asks();
    join_asks_.emplace_back(asked, ctx.now());
    if (join_asks_.size() == 1) speak_next_join_ask();
}

void HallVisit::speak_next_join_ask() {
    if (join_asks_.empty()) return;
    // Queued: the player may be hearing a ball, and answers when it suits.
    ctx.speak(join_asks_.front().first.name + " pide unirse a tu carril. Pulsa S para aceptar o N para rechazar.",
              false);
}

void HallVisit::drop_stale_join_asks() {
    const double now = ctx.now();
    std::erase_if(join_asks_, [now](const auto& ask) { return now - ask.second >= MP_JOIN_ASK_TIMEOUT; });
}

void HallVisit::on_lane_party(const hall::LaneParty& party) {
    if (!self_) return;
    begin_answered();  // a start crossed by a change of party is answered, if at all, by an error
    const auto has = [](const hall::LaneParty& p, int player) {
        return std::any_of(p.players.begin(), p.players.end(),
                           [player](const hall::PartyMember& m) { return m.player == player; });
    };
    if (!has(party, *self_)) {
        if (party_ && party_->lane == party.lane) party_.reset();
        return;
    }
    // The party this player has left may still speak of it until the
    // server has the leave.
    if (party.lane == left_party_lane_) return;
    const std::optional<hall::LaneParty> before = party_;
    party_ = party;
    const bool was_in = before && before->lane == party.lane;
    const std::string lane = lane_number(party.lane);
    if (party.holder == *self_ && !at_lane_) {
        // The holder left before a shared game began: the lane passes on.
        pending_lane_ = false;
        play_lane(party.lane, "El carril " + lane + " ahora es tuyo. Empiezas a jugar.");
        return;
    }
    if (!was_in && party.holder != *self_) {
        if (join_pending_) {
            join_pending_.reset();
            std::string holder;
            for (const auto& m : party.players)
                if (m.player == party.holder) holder = m.name;
            ctx.speak(holder + " te aceptó en el carril " + lane +
                      ". Espera a que empiece la partida; J deja el grupo.");
        }
        return;
    }
    if (shared_playing_) return;  // who leaves a game under way is told as a forfeit
    // A holder's first party is the one a newcomer made: before it the
    // holder was alone.
    const hall::LaneParty alone{party.lane, *self_, {{*self_, std::string()}}};
    const hall::LaneParty& earlier = was_in ? *before : alone;
    std::vector<std::string> lines;
    for (const auto& m : party.players) {
        if (m.player == *self_ || has(earlier, m.player)) continue;
        lines.push_back(party.holder == *self_
                            ? m.name + " se une a tu carril. Pulsa J para empezar la partida compartida."
                            : m.name + " se une al grupo del carril " + lane + ".");
    }
    for (const auto& m : earlier.players) {
        if (m.player == *self_ || has(party, m.player)) continue;
        lines.push_back(m.name + " deja el grupo del carril " + lane + ".");
    }
    // After a shared game the party waits for its holder to start another.
    if (lane_was_shared_ && at_lane_ && was_in) {
        const bool ended = ctx.host.lane_game().phase() == Phase::game_complete;
        if (party.players.size() < 2 && before->players.size() >= 2) {
            lines.push_back("Te quedaste solo en el carril " + lane + "." +
                            (ended ? " Pulsa cualquier tecla para volver al salón." : ""));
        } else if (party.holder != before->holder && party.players.size() >= 2) {
            lines.push_back(party.holder == *self_
                                ? "Ahora el carril " + lane + " es tuyo: pulsa J para empezar otra partida."
                                : "Ahora " + member_name(party.holder) + " puede empezar otra partida.");
        }
    }
    for (const auto& line : lines) ctx.speak(line, false);
}

void HallVisit::on_shared_start(const hall::SharedStart& start) {
    if (!self_) return;
    const bool mine = std::any_of(start.players.begin(), start.players.end(),
                                  [this](const hall::PartyMember& m) { return m.player == *self_; });
    // A start that crossed this player's leaving the party on the wire: the
    // server counts it out of that game at once.
    if (!mine || start.lane == left_party_lane_) return;
    begin_answered();
    shared_playing_ = true;
    lane_was_shared_ = true;
    at_lane_ = true;
    current_lane_ = start.lane;
    // Whoever waited in the hall steps up to the lane to play.
    pos_ = std::make_pair(start.lane, MP_LANE_ROW);
    pending_lane_ = false;
    join_pending_.reset();
    join_asks_.clear();
    // The start names the party in its order, holder first: it stays on the
    // lane after the game, for another.
    if (!start.players.empty()) party_ = hall::LaneParty{start.lane, start.players.front().player, start.players};
    left_party_lane_.reset();
    LaneGame& game = ctx.host.lane_game();
    game.set_hall_link(this);
    game.begin_shared(start, *self_, "carril " + lane_number(start.lane));
}

void HallVisit::on_shared_message(const std::string& type, const nlohmann::ordered_json& msg) {
    if (!shared_playing_ || !current_lane_ || hall::message_int(msg, "lane") != current_lane_) return;
    LaneGame& game = ctx.host.lane_game();
    if (type == "shared_turn") {
        if (auto turn = hall::read_shared_turn(msg)) game.shared_turn(*turn);
    } else if (type == "shared_result") {
        if (auto result = hall::read_shared_result(msg)) game.shared_result(*result);
    } else if (type == "shared_forfeit") {
        if (auto forfeit = hall::read_shared_forfeit(msg)) game.shared_forfeit(*forfeit);
    } else if (type == "shared_over") {
        if (auto over = hall::read_shared_over(msg)) {
            // The party stays on the lane for another game; each player
            // leaves it with Escape, and the last one out frees the lane.
            shared_playing_ = false;
            game.shared_over(*over);
        }
    }
}

// -------------------------------------------------- the game at the lane

bool HallVisit::in_lane_party() const {
    return party_ && current_lane_ && party_->lane == *current_lane_;
}

bool HallVisit::lane_key(Key key) {
    if (!self_ || !client_ || !current_lane_ || shared_playing_) return false;
    // After a shared game its party may take others in and play again, once
    // the end has been played out.
    const bool after_shared = lane_was_shared_;
    if (after_shared && !in_lane_party()) return false;
    if (key == Key::s || key == Key::n) {
        drop_stale_join_asks();
        if (join_asks_.empty()) return false;
        const hall::JoinAsked asked = join_asks_.front().first;
        join_asks_.erase(join_asks_.begin());
        const bool accept = key == Key::s;
        client_->send(hall::join_answer_message(asked.lane, asked.player, accept));
        ctx.speak(accept ? "Aceptaste a " + asked.name + "." : "Rechazaste a " + asked.name + ".");
        speak_next_join_ask();
        return true;
    }
    if (key == Key::j) {
        if (after_shared && ctx.host.lane_game().phase() != Phase::game_complete) return false;
        if (after_shared && party_->holder != *self_) {
            ctx.speak("Solo " + member_name(party_->holder) + " puede empezar otra partida.");
            return true;
        }
        if (!party_ || party_->holder != *self_ || party_->players.size() < 2) {
            ctx.speak("Todavía no se unió nadie a tu carril.");
            return true;
        }
        if (begin_timer_ != Scheduler::kNoTask) {
            ctx.speak("Empezando la partida compartida; espera un momento.");
            return true;
        }
        client_->send(hall::shared_begin_message(*current_lane_, ctx.settings.difficulty));
        const std::uint64_t visit = visit_serial_;
        begin_timer_ = ctx.scheduler().call_later(MP_BEGIN_ANSWER_MS, [this, visit] {
            begin_timer_ = Scheduler::kNoTask;
            if (visit != visit_serial_) return;
            ctx.speak("El servidor del salón no respondió. Pulsa J para intentarlo de nuevo.", false);
        });
        return true;
    }
    return false;
}

std::string HallVisit::member_name(int player) const {
    if (party_)
        for (const auto& m : party_->players)
            if (m.player == player) return m.name;
    return {};
}

std::string HallVisit::party_after_game() const {
    if (!self_ || !client_ || shared_playing_ || !lane_was_shared_ || !in_lane_party() ||
        party_->players.size() < 2)
        return {};
    const std::string lane = lane_number(party_->lane);
    if (party_->holder == *self_)
        return "El grupo sigue junto en el carril " + lane +
               ": pulsa J para jugar otra partida, o Escape para volver al salón.";
    return "El grupo sigue junto en el carril " + lane + ": " + member_name(party_->holder) +
           " puede empezar otra partida. Pulsa Escape para volver al salón.";
}

void HallVisit::lane_event(const std::string& event, std::optional<int> score) {
    if (!self_ || !client_ || !current_lane_ || shared_playing_) return;
    client_->send(hall::lane_event_message(*current_lane_, event, score));
}

void HallVisit::shared_throw(const SharedThrow& ball) {
    if (!client_ || !current_lane_ || !shared_playing_) return;
    client_->send(hall::shared_throw_message(*current_lane_, ball.style, ball.weight, ball.aim, ball.power,
                                             ball.swing_error));
}

void HallVisit::shared_unanswered() {
    // A server that lets a ball go unanswered is not to be trusted with the
    // rest of the visit either (a lane request it never answers would leave
    // the player unable to walk), so the visit ends and a new walk-in opens
    // a fresh connection. The goodbye carries the shared_leave: a server
    // that is merely slow counts the forfeit and the others play on; a dead
    // one sees the connection close.
    end_visit("El servidor del salón no respondió a tu tirada. Abandonas la partida compartida y vuelves al menú "
              "principal.",
              false);
}

void HallVisit::leave_shared() {
    // Once the server has ended the game, leaving the lane leaves the party
    // that stayed on it (lane_game_over says so).
    if (shared_playing_) {
        if (client_ && current_lane_) client_->send(hall::shared_leave_message(*current_lane_));
        left_party_lane_ = current_lane_;
        party_.reset();
    }
    ctx.host.return_to_hall();
}

std::string HallVisit::lane_help() const {
    if (!self_ || shared_playing_) return {};
    return "Si alguien pide unirse a tu carril, S acepta y N rechaza; con alguien unido, J empieza la partida "
           "compartida.";
}
