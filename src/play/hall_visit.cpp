/*
 * Runs a visit to the multiplayer hall. It takes the stored nickname or asks for one, plays the
 * walk-in footsteps while a hall client connects, and enters the hall once both the walk and the
 * connection are ready. handle_message() routes each server message by its type to a handler.
 * key_down() routes keys by state: choosing a hall, walking in, or moving on the grid.
 * visit_serial_ and the is_held check keep the timers and callbacks of an abandoned walk or
 * connection from acting on a later one. end_visit() sends the goodbye, resets the visit's state
 * and returns to the menu.
 */
#include "play/hall_visit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hall/hall_protocol.h"
#include "play/frontend_text.h"
#include "play/hall_client.h"
#include "records/settings.h"
#include "rules/game.h"
#include "sound/cues.h"

// The hall's guide, spoken in full on entering the hall and at the end of the in-hall help.
const char* const MP_HALL_CONTROLS_TEXT =
    "En el salón multijugador: las flechas te mueven paso a paso, izquierda y derecha van al oeste y al este, "
    "arriba y abajo van al norte y al sur. Los seis carriles están al norte, en la fila de más arriba. C te dice "
    "en qué casilla estás. Cuando llegas a un carril, el juego te avisa cuál es (carril uno al seis); pulsa "
    "Enter o espacio ahí mismo para entrar a jugar una partida normal. Si está ocupado, vas a escuchar 'está "
    "ocupado' y sigues en el salón. La puerta de salida está unos pasos al sur de donde apareciste: llegar ahí "
    "te desconecta y te vuelve al menú principal, igual que pulsar Escape en cualquier momento. I repite tu "
    "posición, la dirección al carril y a la puerta más cercanos, y qué carriles están libres u ocupados. "
    "R repite el último mensaje, y coma y punto recorren los últimos cincuenta mensajes.";

// Said after the guide by a server that knows shared play.
const char* const MP_SHARED_CONTROLS_TEXT =
    "Para jugar con otros: en un carril que ocupa otro jugador, pulsa J para pedirle unirte a su partida, hasta "
    "cuatro por carril; si acepta, esperas a que empiece y pulsando J otra vez dejas su grupo. Cuando juegas en "
    "tu carril y alguien pide unirse, S acepta y N rechaza; con alguien unido, J empieza la partida compartida, "
    "que deja sin guardar la que estás jugando. Cuadro a cuadro tira cada uno por turno y el servidor decide los "
    "pines de cada bola. Al terminar, el grupo sigue junto en el carril: quien lo ocupa empieza otra partida con J, "
    "y Escape te devuelve al salón. C también te dice quién está cerca, y los pasos de los demás se oyen hacia donde "
    "caminan; los de quien camina detrás de ti, más al sur, suenan apagados y más graves.";

namespace {

// Used when the nickname answer is absent (Escape) or sanitises to nothing.
const char* const NICKNAME_FALLBACK = "Jugador";
// Passed as the reason when the connection fails after the walk, giving "Se cerró la conexión:
// ...".
const char* const LOST_CONNECTION_REASON = "se perdió la conexión con el servidor";
// Shown in the panel fields that mean nothing in the hall.
const char* const EM_DASH = "\u2014";

// Footsteps of the walk-in alternate a little left and right of centre.
constexpr double WALK_STEP_PAN = 0.3;

std::string square_text(int x, int y) {
    return "Estás en la casilla columna " + std::to_string(x) + ", fila " + std::to_string(y) + ".";
}

// Footstep pan of a column: west wall full left, east wall full right.
double column_pan(int x) {
    // x = 0 gives -1, x = half gives 0, and x = MP_BOARD_WIDTH gives 1; try_move() allows x up to
    // MP_BOARD_WIDTH inclusive.
    const double half = MP_BOARD_WIDTH / 2.0;
    return std::clamp((x - half) / half, -1.0, 1.0);
}

}  // namespace

HallVisit::HallVisit(ActivityContext& context)
    : Activity(context),
      lanes_(MP_LANES.begin(), MP_LANES.end()),
      nickname_entry_(context),
      chatter_(
          context.pacer, context.scheduler(), context.services.clock,
          [&context](const std::string& text) {
              // Kept in the message log before it is spoken, so R, comma and period can replay
              // hall news.
              context.messages.keep(text);
              context.pacer.speak_yielding(text);
          },
          // In the hall or at its lane, but not over a ball being thrown or
          // rolling: its tones and pins are the player's to hear. Not while
          // walking in either: the welcome comes first.
          [&context] {
              // The ball phases are refused before is_play_phase() is asked, so they stay refused
              // whatever that covers; any phase not listed, such as the walk-in, refuses too.
              const Phase phase = context.host.phase();
              if (phase == Phase::charging || phase == Phase::timing || phase == Phase::resolving) return false;
              return phase == Phase::in_hall || phase == Phase::game_complete || is_play_phase(phase);
          }) {}

std::string HallVisit::help_text() const {
    // The help follows the state: the hall choice first, then the walk, then the hall, with the
    // shared-play guide only once self_ is set.
    if (choosing_)
        return "Elegir salón: flecha arriba y flecha abajo recorren los salones, y Enter o espacio entra en el que "
               "escuchas. Escape vuelve al menú principal. H o F1 repiten esta ayuda.";
    if (walking_) return "Caminando hacia el salón multijugador y conectando al servidor...";
    if (self_) return where_text() + MP_HALL_CONTROLS_TEXT + " " + MP_SHARED_CONTROLS_TEXT;
    return where_text() + MP_HALL_CONTROLS_TEXT;
}

HallVisit::~HallVisit() = default;

// ------------------------------------------------------------------ keys

void HallVisit::key_down(Key key) {
    // The hall choice takes every key. The walk takes only Escape and H, so F1 does nothing until
    // the hall is entered.
    if (choosing_) {
        hall_choice_key(key);
        return;
    }
    if (walking_) {
        if (key == Key::escape) cancel_walk();
        else if (key == Key::h) ctx.speak(help_text());
        return;
    }
    switch (key) {
    case Key::f1:
    case Key::h:
        ctx.speak(help_text());
        return;
    case Key::escape:
        disconnect();
        return;
    case Key::i:
        announce_status();
        return;
    case Key::c:
        announce_position();
        return;
    case Key::m:
        // toggle_mute() returns true when the ambience is now muted.
        ctx.speak(ctx.audio().toggle_mute() ? "Ambiente silenciado." : "Ambiente activado.");
        return;
    case Key::enter:
    case Key::space:
        confirm_enter_lane();
        return;
    case Key::j:
        ask_to_join();
        return;
    case Key::up:
        // Up is north and raises y; the lane row is MP_LANE_ROW, to the north.
        try_move(0, 1);
        return;
    case Key::down:
        try_move(0, -1);
        return;
    case Key::left:
        try_move(-1, 0);
        return;
    case Key::right:
        try_move(1, 0);
        return;
    default:
        return;
    }
}

// ------------------------------------------------------------- the visit

void HallVisit::begin() {
    // The menu music stops before any nickname prompt or footsteps.
    ctx.audio().stop_menu_music();
    RecordStore& store = ctx.records;
    const std::string nickname = load_nickname(store);
    // A stored nickname skips the prompt entirely.
    if (!nickname.empty()) {
        start_walk(nickname);
        return;
    }
    nickname_entry_.begin([this](const std::optional<std::string>& answer) { nickname_chosen(answer); });
}

void HallVisit::nickname_chosen(const std::optional<std::string>& answer) {
    RecordStore& store = ctx.records;
    // Trimming is what sanitising does first, so an answer of blanks
    // sanitises to nothing and falls back like Escape.
    std::string chosen = answer ? _sanitize_nickname(*answer) : std::string();
    if (chosen.empty()) chosen = NICKNAME_FALLBACK;
    save_nickname(chosen, store);
    // The name is read back so that the walk uses it as stored.
    std::string nickname = load_nickname(store);
    // A failed write leaves the chosen name in force for this visit.
    if (nickname.empty()) nickname = chosen;
    start_walk(nickname, "Tu apodo es " + nickname + ". ");
}

void HallVisit::start_walk(const std::string& nickname, const std::string& lead) {
    // Bumping the serial makes every step timer of an earlier walk ignore itself, since
    // walk_tick's callback compares the serial it captured.
    ++visit_serial_;
    if (client_) {
        // Never two connections at once: a client left over is let go quietly.
        client_->close();
        client_.reset();
    }
    take_over();
    // Everything an earlier visit left behind is cleared, so no lane, party, hall list or news
    // carries over.
    walking_ = true;
    walk_ready_ = false;
    conn_ready_ = false;
    pending_lane_ = false;
    pos_.reset();
    lane_here_.reset();
    self_.reset();
    others_.clear();
    chatter_.clear();
    party_.reset();
    join_asks_.clear();
    join_pending_.reset();
    shared_playing_ = false;
    lane_was_shared_ = false;
    left_party_lane_.reset();
    list_asked_ = false;
    relist_asked_ = false;
    halls_.reset();
    choice_ready_ = false;
    choosing_ = false;
    hall_index_ = 0;
    hall_asked_ = false;
    hall_name_.reset();
    end_move();
    move_failed_ = false;
    ctx.host.clear_list_text();
    refresh_labels();
    ctx.speak(lead + "Caminando hacia el salón de boliche multijugador...");
    // Walk and connection run side by side: the last step calls try_enter_hall(), which waits
    // until conn_ready_ is also set.
    walk_tick(0);
    connect(nickname);
}

void HallVisit::walk_tick(int step) {
    if (!walking_in()) return;
    if (step >= MP_WALK_STEPS) {
        walk_ready_ = true;
        try_enter_hall();
        return;
    }
    // Even steps pan left and odd steps pan right.
    ctx.audio().play_footstep(step % 2 == 0 ? -WALK_STEP_PAN : WALK_STEP_PAN);
    const std::uint64_t visit = visit_serial_;
    ctx.scheduler().call_later(MP_WALK_STEP_MS, [this, visit, step] {
        // A walk cancelled and started again must not hear the old steps.
        if (visit == visit_serial_) walk_tick(step + 1);
    });
}

void HallVisit::connect(const std::string& nickname) {
    nickname_ = nickname;
    // No address means the hall named in the settings; an empty ticket means the list request and
    // a plain hello.
    open_connection(std::nullopt, "");
}

void HallVisit::open_connection(const std::optional<std::string>& address, const std::string& ticket) {
    const HostServices& services = ctx.services;
    // A fresh client for each connection; client_ holds it, and the callbacks keep only a weak_ptr
    // to compare against client_.
    std::shared_ptr<HallClient> client = services.make_hall_client();
    client_ = client;

    const std::string player_id = load_player_id(services.rng, ctx.records);
    const std::string nickname = nickname_;

    // Each callback first checks that its client is still the one held, so a
    // connection that has been dropped can never disturb a later visit.
    std::weak_ptr<HallClient> weak = client;
    auto is_held = [this, weak] {
        auto held = weak.lock();
        // Fails once client_ has been reset or replaced by a later open_connection(), or once the
        // client is gone.
        return held && held == client_;
    };
    auto on_connected = [this, is_held, player_id, nickname, ticket] {
        if (!is_held()) return;
        // A connection that completes after the player has left this activity sends nothing.
        if (!is_current()) return;
        if (!ticket.empty()) {
            // The ticket's server puts the player straight into its hall.
            client_->send(hall::hello_message(player_id, nickname, true, true, ticket));
            return;
        }
        // The list first: its answer, or the refusal of an older server,
        // comes before the welcome.
        list_asked_ = true;
        // If an older server refuses the list, list_asked_ makes handle_message() swallow that one
        // error.
        client_->send(hall::hall_list_message());
        client_->send(hall::hello_message(player_id, nickname, true, true));
    };
    auto on_message = [this, is_held](const HallClient::Message& msg) {
        if (!is_held()) return;
        handle_message(msg);
    };
    auto on_error = [this, is_held](const std::string&) {
        if (!is_held()) return;
        // Dropped first, so that leaving does not try a bye on it.
        client_.reset();
        // A greeting from the lost connection no longer lets the walk in.
        conn_ready_ = false;
        // A failure during a move to another server is reported as such. During the walk, outside
        // the hall choice, the player goes back to the menu. After entry, or while at a lane, the
        // visit ends with the lost-connection reason.
        if (moving_ && walking_in()) {
            move_failed("No se pudo conectar con el servidor " + moving_->server + ".");
        } else if (walking_in() && !choosing_) {
            // Said after the walk's sentence, and the menu's words after it.
            ctx.speak_leaving("No se pudo conectar al servidor multijugador. Volviendo al menú.", false);
            ctx.host.show_menu(true);
        } else if (is_current() || at_lane_) {
            disconnect(false, std::string(LOST_CONNECTION_REASON));
        }
    };
    if (address) {
        // An address comes from a server that sends the player elsewhere, together with its
        // ticket.
        client->connect_to(*address, std::move(on_connected), std::move(on_message), std::move(on_error));
    } else {
        client->connect(load_mp_host(ctx.records), load_mp_port(ctx.records), std::move(on_connected),
                        std::move(on_message), std::move(on_error));
    }
}

void HallVisit::cancel_walk() {
    if (client_) {
        client_->close();
        client_.reset();
    }
    // The client is closed before speaking, and interrupt cuts the walk's sentence.
    ctx.speak_leaving("Cancelado. Volviendo al menú principal.", true);
    ctx.host.show_menu(true);
}

void HallVisit::handle_message(const nlohmann::ordered_json& msg) {
    const auto type = hall::message_type(msg);
    if (!type) return;
    if (*type == "welcome") {
        auto lanes = hall::message_int_list(msg, "lanes");
        // A hall without lanes would leave nothing to walk to and no nearest
        // lane to name; an empty or unreadable list counts as absent.
        if (lanes && !lanes->empty()) lanes_ = *lanes;
        else lanes_.assign(MP_LANES.begin(), MP_LANES.end());
        after_welcome();
    } else if (*type == "halls") {
        if (auto halls = hall::read_halls(msg)) on_halls(std::move(*halls));
    } else if (*type == "enter_hall_ok") {
        if (auto entered = hall::read_enter_hall_ok(msg)) on_hall_entered(*entered);
    } else if (*type == "enter_hall_elsewhere") {
        if (auto where = hall::read_enter_hall_elsewhere(msg)) on_hall_elsewhere(*where);
    } else if (*type == "enter_hall_denied") {
        if (auto denied = hall::read_enter_hall_denied(msg)) on_hall_denied(*denied);
    } else if (*type == "enter_lane_ok" || *type == "enter_lane_denied") {
        // A lane answer whose lane is missing falls back to lane_wait_pos_; with neither, it is
        // ignored.
        auto lane = hall::message_int(msg, "lane");
        // An answer without a readable lane answers the request we made.
        if (!lane && lane_wait_pos_) lane = lane_wait_pos_->first;
        if (!lane) return;
        if (*type == "enter_lane_ok") on_lane_ok(*lane);
        else on_lane_denied(*lane);
    } else if (*type == "status") {
        auto it = msg.find("lanes");
        // A missing or malformed lanes object still lets on_status() speak the position, with no
        // lane listed as free.
        if (it != msg.end() && it->is_object()) on_status(*it);
        else on_status(nlohmann::ordered_json::object());
    } else if (*type == "error") {
        // An older server refuses the list ("Tipo de mensaje desconocido.")
        // and greets as it always did: nothing for the player to hear.
        if (list_asked_) {
            list_asked_ = false;
            return;
        }
        // A real error also cancels begin_timer_.
        begin_answered();
        ctx.speak("Error del servidor multijugador: " + hall::message_string(msg, "message").value_or(""));
    } else if (*type == "you") {
        if (auto self = hall::read_you(msg)) on_you(*self);
    } else if (*type == "roster") {
        if (auto players = hall::read_roster(msg)) on_roster(*players);
    } else if (*type == "presence") {
        if (auto event = hall::read_presence(msg)) on_presence(*event);
    } else if (*type == "footstep") {
        if (auto step = hall::read_footstep(msg)) on_footstep(*step);
    } else if (*type == "join_asked") {
        if (auto asked = hall::read_join_asked(msg)) on_join_asked(*asked);
    } else if (*type == "join_refused") {
        if (auto refused = hall::read_join_refused(msg)) on_join_refused(*refused);
    } else if (*type == "lane_party") {
        if (auto party = hall::read_lane_party(msg)) on_lane_party(*party);
    } else if (*type == "shared_start") {
        if (auto start = hall::read_shared_start(msg)) on_shared_start(*start);
    } else if (type->rfind("shared_", 0) == 0) {
        on_shared_message(*type, msg);
    }
}

void HallVisit::try_enter_hall() {
    // Entry needs both the finished walk and the connection. Without the connection, a hall list
    // already received opens the hall choice instead.
    if (!walking_in() || !walk_ready_) return;
    if (!conn_ready_) {
        if (choice_ready_ && !choosing_) open_hall_choice();
        return;
    }
    choosing_ = false;
    ctx.host.clear_list_text();
    // The player always appears at MP_SPAWN, with no lane held or requested.
    pos_ = MP_SPAWN;
    at_lane_ = false;
    current_lane_.reset();
    lane_here_.reset();
    pending_lane_ = false;
    lane_wait_pos_.reset();
    walking_ = false;
    ctx.audio().start_ambience();
    refresh_labels();
    // The walk ends on its own: the welcome waits for the walk's sentence.
    ctx.speak("Entraste al salón multijugador. " + where_text() +
                  "Hacia el norte están los seis carriles disponibles. Hacia el sur está la puerta de salida. " +
                  MP_HALL_CONTROLS_TEXT,
              false);
}

void HallVisit::say_goodbye() {
    if (!client_) return;
    // In a shared game, or in a party on a lane that was shared, the player leaves the shared
    // game. On a lane of their own that was never shared, they leave the lane. In any other case
    // only the bye is sent.
    if (at_lane_ && current_lane_ && (shared_playing_ || (lane_was_shared_ && in_lane_party())))
        client_->send(hall::shared_leave_message(*current_lane_));
    else if (at_lane_ && current_lane_ && !lane_was_shared_) client_->send(hall::leave_lane_message(*current_lane_));
    client_->send(hall::bye_message());
    client_->close();
    // Reset after closing, so a second call finds no client and sends nothing.
    client_.reset();
}

// The program is closing: only the goodbye is sent, with no speech and no menu.
void HallVisit::host_closing() { say_goodbye(); }

void HallVisit::disconnect(bool at_door, std::optional<std::string> reason) {
    // The menu's words wait until the player has heard why the visit ended.
    // A lost connection is not the player's doing: it cuts nothing either.
    if (at_door) end_visit("Saliste del salón. Volviendo al menú principal.", true);
    else if (reason) end_visit("Se cerró la conexión: " + *reason + ". Volviendo al menú principal.", false);
    else end_visit("Desconectado del multijugador. Volviendo al menú principal.", true);
}

void HallVisit::begin_answered() {
    // Safe to call with no timer pending.
    if (begin_timer_ != Scheduler::kNoTask) ctx.scheduler().cancel(begin_timer_);
    begin_timer_ = Scheduler::kNoTask;
}

void HallVisit::end_visit(const std::string& text, bool interrupt) {
    // say_goodbye() runs before the lane state is reset, because it reads at_lane_, current_lane_
    // and the party to choose its message.
    begin_answered();
    end_move();
    say_goodbye();
    at_lane_ = false;
    current_lane_.reset();
    pending_lane_ = false;
    lane_wait_pos_.reset();
    pos_.reset();
    lane_here_.reset();
    party_.reset();
    join_asks_.clear();
    join_pending_.reset();
    shared_playing_ = false;
    lane_was_shared_ = false;
    choosing_ = false;
    hall_asked_ = false;
    chatter_.clear();
    ctx.host.clear_list_text();
    ctx.speak_leaving(text, interrupt);
    // Also drops the pending steps of a ball still under way.
    ctx.host.show_menu(true);
}

// -------------------------------------------------------------- the grid

void HallVisit::try_move(int dx, int dy) {
    // No moves while a lane request awaits its answer, or before the player has a position
    // (walking or choosing).
    if (pending_lane_ || !pos_) return;
    const int x = pos_->first + dx;
    const int y = pos_->second + dy;
    // Both bounds are inclusive: x runs from 0 to MP_BOARD_WIDTH and y from 0 to MP_BOARD_HEIGHT.
    // A bump leaves the position unchanged.
    if (x < 0 || x > MP_BOARD_WIDTH || y < 0 || y > MP_BOARD_HEIGHT) {
        play_wall_bump(ctx.audio());
        ctx.speak("Hay una pared, no puedes seguir por ahí.");
        return;
    }
    pos_ = std::make_pair(x, y);
    // The door is checked before the footstep and the move message, so reaching it only ends the
    // visit.
    if (*pos_ == MP_DOOR) {
        disconnect(true);
        return;
    }
    ctx.audio().play_footstep(column_pan(x));
    // The move is sent only once the server has named the player (self_) and a client exists.
    if (self_ && client_) client_->send(hall::move_message(x, y));
    // A square is a lane only in the lane row and in a column listed in lanes_.
    if (y == MP_LANE_ROW && std::find(lanes_.begin(), lanes_.end(), x) != lanes_.end()) {
        lane_here_ = x;
        ctx.speak("Estás en el carril " + lane_number(x) + ". Pulsa Enter para jugar.");
    } else {
        lane_here_.reset();
    }
    // The panel mirrors the position.
    refresh_labels();
}

void HallVisit::announce_position() {
    if (!pos_) return;
    std::string text = square_text(pos_->first, pos_->second);
    if (lane_here_) text += " Estás parado en el carril " + lane_number(*lane_here_) + ".";
    // Who stands near, nearest first (the server's order among equals).
    std::vector<std::pair<int, std::string>> near;
    for (const auto& [player, other] : others_) {
        const int dx = other.x - pos_->first;
        const int dy = other.y - pos_->second;
        // The distance counts diagonal steps as one: another player at dx = 2, dy = -1 is 2 cells
        // away.
        const int cells = std::max(std::abs(dx), std::abs(dy));
        if (cells <= MP_NEARBY_CELLS) near.emplace_back(cells, other.name + ", " + direction_text(dx, dy));
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!near.empty()) {
        std::vector<std::string> names;
        for (const auto& entry : near) names.push_back(entry.second);
        text += " Cerca de ti: " + join_texts(names, "; ") + ".";
    }
    ctx.speak(text);
}

void HallVisit::announce_status() {
    // The answer arrives later as a "status" message, and on_status() speaks it.
    if (!client_) return;
    client_->send(hall::status_request_message());
}

void HallVisit::on_status(const nlohmann::ordered_json& lanes) {
    // The strict comparison keeps the first listed lane on a tie: with x = 5 and lanes_ {4, 6},
    // lane 4 is named.
    if (!pos_) return;
    const auto [x, y] = *pos_;
    std::string text = square_text(x, y);

    // Nearest lane by column; the first listed wins a tie.
    if (!lanes_.empty()) {
        int nearest = lanes_.front();
        for (int lane : lanes_)
            if (std::abs(lane - x) < std::abs(nearest - x)) nearest = lane;
        text += " El carril más cercano es el " + lane_number(nearest) + ", " +
                direction_text(nearest - x, MP_LANE_ROW - y) + ".";
    }
    text += " La puerta está " + direction_text(MP_DOOR.first - x, MP_DOOR.second - y) + ".";

    std::vector<std::string> free_lanes;
    std::vector<std::string> occupied_lanes;
    if (lanes.is_object()) {
        for (int lane : lanes_) {
            auto it = lanes.find(std::to_string(lane));
            // Lanes missing from the answer, or with any value other than "free" or "occupied", go
            // unmentioned.
            if (it == lanes.end() || !it->is_string()) continue;
            const auto& value = it->get_ref<const std::string&>();
            if (value == "free") free_lanes.push_back(lane_number(lane));
            else if (value == "occupied") occupied_lanes.push_back(lane_number(lane));
        }
    }
    text += " ";
    text += free_lanes.empty() ? "No hay carriles libres ahora mismo."
                               : "Carriles libres: " + join_texts(free_lanes, ", ") + ".";
    if (!occupied_lanes.empty()) text += " Ocupados: " + join_texts(occupied_lanes, ", ") + ".";
    ctx.speak(text);
}

void HallVisit::refresh_labels() {
    ctx.set_label("frame", "Multijugador");
    // These fields belong to a game in progress and show the dash in the hall.
    for (const char* key : {"roll", "pins", "score", "handicap", "style", "weight", "aim"}) ctx.set_label(key, EM_DASH);
    std::string lane = hall_name_.value_or("Salón multijugador") + " \u2014 ";
    if (pos_) {
        lane += "posición (" + std::to_string(pos_->first) + ", " + std::to_string(pos_->second) + ")";
    } else if (choosing_) {
        lane += "eligiendo salón";
    } else {
        lane += "conectando...";
    }
    ctx.set_label("lane", lane);
    ctx.set_label("phase", phase_display_name(ctx.host.phase()));
}

std::string HallVisit::lane_number(int lane) const {
    // Lanes are numbered by their place in lanes_, counting from one: with lanes_ {3, 7, 11}, lane
    // 7 is "2". A column not in the list is given as itself.
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    if (it == lanes_.end()) return std::to_string(lane);
    return std::to_string(it - lanes_.begin() + 1);
}

std::string HallVisit::direction_text(int dx, int dy) {
    std::vector<std::string> parts;
    // Positive dy is north, as with the up key. For example, dx = -2 and dy = 3 give "3 al norte y
    // 2 al oeste".
    if (dy > 0) parts.push_back(std::to_string(dy) + " al norte");
    else if (dy < 0) parts.push_back(std::to_string(-dy) + " al sur");
    if (dx > 0) parts.push_back(std::to_string(dx) + " al este");
    else if (dx < 0) parts.push_back(std::to_string(-dx) + " al oeste");
    if (parts.empty()) return "justo acá";
    return join_texts(parts, " y ");
}
