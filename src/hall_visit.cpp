#include "hall_visit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cues.h"
#include "frontend_text.h"
#include "game.h"
#include "hall_client.h"
#include "hall_protocol.h"
#include "multiplayer_client.h"
#include "settings.h"

const char* const MP_HALL_CONTROLS_TEXT =
    "En el salón multijugador: las flechas te mueven paso a paso, izquierda y derecha van al oeste y al este, "
    "arriba y abajo van al norte y al sur. Los seis carriles están al norte, en la fila de más arriba. C te dice "
    "en qué casilla estás. Cuando llegas a un carril, el juego te avisa cuál es (carril uno al seis); pulsa "
    "Enter o espacio ahí mismo para entrar a jugar una partida normal. Si está ocupado, vas a escuchar 'está "
    "ocupado' y sigues en el salón. La puerta de salida está unos pasos al sur de donde apareciste: llegar ahí "
    "te desconecta y te vuelve al menú principal, igual que pulsar Escape en cualquier momento. I repite tu "
    "posición, la dirección al carril y a la puerta más cercanos, y qué carriles están libres u ocupados. "
    "R repite el último mensaje, y coma y punto recorren los últimos cincuenta mensajes.";

namespace {

const char* const NICKNAME_FALLBACK = "Jugador";
const char* const LOST_CONNECTION_REASON = "se perdió la conexión con el servidor";
const char* const EM_DASH = "\u2014";

// Footsteps of the walk-in alternate a little left and right of centre.
constexpr double WALK_STEP_PAN = 0.3;

std::string square_text(int x, int y) {
    return "Estás en la casilla columna " + std::to_string(x) + ", fila " + std::to_string(y) + ".";
}

// Footstep pan of a column: west wall full left, east wall full right.
double column_pan(int x) {
    const double half = MP_BOARD_WIDTH / 2.0;
    return std::clamp((x - half) / half, -1.0, 1.0);
}

}  // namespace

HallVisit::HallVisit(ActivityContext& context)
    : Activity(context), lanes_(MP_LANES.begin(), MP_LANES.end()), nickname_entry_(context) {}

std::string HallVisit::help_text() const {
    if (walking_) return "Caminando hacia el salón multijugador y conectando al servidor...";
    return MP_HALL_CONTROLS_TEXT;
}

HallVisit::~HallVisit() = default;

// ------------------------------------------------------------------ keys

void HallVisit::key_down(Key key) {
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
        ctx.speak(ctx.audio().toggle_mute() ? "Ambiente silenciado." : "Ambiente activado.");
        return;
    case Key::enter:
    case Key::space:
        confirm_enter_lane();
        return;
    case Key::up:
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
    ctx.audio().stop_menu_music();
    const std::filesystem::path& dir = ctx.data_dir();
    const std::string nickname = load_nickname(dir);
    if (!nickname.empty()) {
        start_walk(nickname);
        return;
    }
    nickname_entry_.begin([this](const std::optional<std::string>& answer) { nickname_chosen(answer); });
}

void HallVisit::nickname_chosen(const std::optional<std::string>& answer) {
    const std::filesystem::path& dir = ctx.data_dir();
    // Trimming is what sanitising does first, so an answer of blanks
    // sanitises to nothing and falls back like Escape.
    std::string chosen = answer ? _sanitize_nickname(*answer) : std::string();
    if (chosen.empty()) chosen = NICKNAME_FALLBACK;
    save_nickname(chosen, dir);
    std::string nickname = load_nickname(dir);
    // A failed write leaves the chosen name in force for this visit.
    if (nickname.empty()) nickname = chosen;
    start_walk(nickname, "Tu apodo es " + nickname + ". ");
}

void HallVisit::start_walk(const std::string& nickname, const std::string& lead) {
    ++visit_serial_;
    if (client_) {
        // Never two connections at once: a client left over is let go quietly.
        client_->close();
        client_.reset();
    }
    take_over();
    walking_ = true;
    walk_ready_ = false;
    conn_ready_ = false;
    pending_lane_ = false;
    pos_.reset();
    lane_here_.reset();
    ctx.host.clear_list_text();
    refresh_labels();
    ctx.speak(lead + "Caminando hacia el salón de boliche multijugador...");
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
    ctx.audio().play_footstep(step % 2 == 0 ? -WALK_STEP_PAN : WALK_STEP_PAN);
    const std::uint64_t visit = visit_serial_;
    ctx.scheduler().call_later(MP_WALK_STEP_MS, [this, visit, step] {
        // A walk cancelled and started again must not hear the old steps.
        if (visit == visit_serial_) walk_tick(step + 1);
    });
}

void HallVisit::connect(const std::string& nickname) {
    const FrameServices& services = ctx.services;
    std::shared_ptr<HallClient> client;
    if (services.make_hall_client) {
        client = services.make_hall_client();
    } else {
        auto network = services.make_mp_client ? services.make_mp_client()
                                               : std::make_shared<MultiplayerClient>(services.scheduler);
        client = std::make_shared<NetworkHallClient>(std::move(network));
    }
    client_ = client;

    const std::string host = load_mp_host(services.data_dir);
    const int port = load_mp_port(services.data_dir);
    const std::string player_id = load_player_id(services.rng, services.data_dir);

    // Each callback first checks that its client is still the one held, so a
    // connection that has been dropped can never disturb a later visit.
    std::weak_ptr<HallClient> weak = client;
    auto is_held = [this, weak] {
        auto held = weak.lock();
        return held && held == client_;
    };
    client->connect(
        host, port,
        [this, is_held, player_id, nickname] {
            if (!is_held()) return;
            if (!is_current()) return;
            client_->send(hall::hello_message(player_id, nickname));
        },
        [this, is_held](const HallClient::Message& msg) {
            if (!is_held()) return;
            handle_message(msg);
        },
        [this, is_held](const std::string&) {
            if (!is_held()) return;
            // Dropped first, so that leaving does not try a bye on it.
            client_.reset();
            // A greeting from the lost connection no longer lets the walk in.
            conn_ready_ = false;
            if (walking_in()) {
                // Said after the walk's sentence, and the menu's words after it.
                ctx.speak_leaving("No se pudo conectar al servidor multijugador. Volviendo al menú.", false);
                ctx.host.show_menu(true);
            } else if (in_hall() || at_lane_) {
                disconnect(false, std::string(LOST_CONNECTION_REASON));
            }
        });
}

void HallVisit::cancel_walk() {
    if (client_) {
        client_->close();
        client_.reset();
    }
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
        conn_ready_ = true;
        try_enter_hall();
    } else if (*type == "enter_lane_ok" || *type == "enter_lane_denied") {
        auto lane = hall::message_int(msg, "lane");
        // An answer without a readable lane answers the request we made.
        if (!lane && lane_wait_pos_) lane = lane_wait_pos_->first;
        if (!lane) return;
        if (*type == "enter_lane_ok") on_lane_ok(*lane);
        else on_lane_denied(*lane);
    } else if (*type == "status") {
        auto it = msg.find("lanes");
        if (it != msg.end() && it->is_object()) on_status(*it);
        else on_status(nlohmann::ordered_json::object());
    } else if (*type == "error") {
        ctx.speak("Error del servidor multijugador: " + hall::message_string(msg, "message").value_or(""));
    }
}

void HallVisit::try_enter_hall() {
    if (!walking_in() || !walk_ready_ || !conn_ready_) return;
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
    ctx.speak(std::string("Entraste al salón multijugador. Hacia el norte están los seis carriles disponibles. "
                          "Hacia el sur está la puerta de salida. ") +
                  MP_HALL_CONTROLS_TEXT,
              false);
}

void HallVisit::lane_game_over() {
    const std::optional<int> lane = current_lane_;
    const std::string number = lane ? lane_number(*lane) : std::string();
    // Taking over makes the game drop its ball and beacon: Escape in idle
    // leaves a game in the middle, and nothing of it may follow.
    take_over();
    at_lane_ = false;
    current_lane_.reset();
    if (client_ && lane) client_->send(hall::leave_lane_message(*lane));
    walking_ = false;
    lane_here_ = lane;
    ctx.host.clear_list_text();
    refresh_labels();
    // The whole guide was heard on entering; a short line says where the
    // player stands and how to hear the guide again.
    std::string text = lane ? "Carril " + number + " liberado. " : std::string();
    text += "Volviste al salón multijugador";
    if (pos_) text += ", en la casilla columna " + std::to_string(pos_->first) + ", fila " + std::to_string(pos_->second);
    if (lane) text += ", sobre el carril " + number;
    ctx.speak(text + ". Pulsa H para escuchar otra vez la guía del salón.");
}

void HallVisit::say_goodbye() {
    if (!client_) return;
    if (at_lane_ && current_lane_) client_->send(hall::leave_lane_message(*current_lane_));
    client_->send(hall::bye_message());
    client_->close();
    client_.reset();
}

void HallVisit::window_closing() { say_goodbye(); }

void HallVisit::disconnect(bool at_door, std::optional<std::string> reason) {
    say_goodbye();
    at_lane_ = false;
    current_lane_.reset();
    pending_lane_ = false;
    lane_wait_pos_.reset();
    pos_.reset();
    lane_here_.reset();
    // The menu's words wait until the player has heard why the visit ended.
    // A lost connection is not the player's doing: it cuts nothing either.
    if (at_door) ctx.speak_leaving("Saliste del salón. Volviendo al menú principal.", true);
    else if (reason) ctx.speak_leaving("Se cerró la conexión: " + *reason + ". Volviendo al menú principal.", false);
    else ctx.speak_leaving("Desconectado del multijugador. Volviendo al menú principal.", true);
    // Also drops the pending steps of a ball still under way.
    ctx.host.show_menu(true);
}

// -------------------------------------------------------------- the grid

void HallVisit::try_move(int dx, int dy) {
    if (pending_lane_ || !pos_) return;
    const int x = pos_->first + dx;
    const int y = pos_->second + dy;
    if (x < 0 || x > MP_BOARD_WIDTH || y < 0 || y > MP_BOARD_HEIGHT) {
        play_wall_bump(ctx.audio());
        ctx.speak("Hay una pared, no puedes seguir por ahí.");
        return;
    }
    pos_ = std::make_pair(x, y);
    if (*pos_ == MP_DOOR) {
        disconnect(true);
        return;
    }
    ctx.audio().play_footstep(column_pan(x));
    if (y == MP_LANE_ROW && std::find(lanes_.begin(), lanes_.end(), x) != lanes_.end()) {
        lane_here_ = x;
        ctx.speak("Estás en el carril " + lane_number(x) + ". Pulsa Enter para jugar.");
    } else {
        lane_here_.reset();
    }
    // The panel mirrors the position.
    refresh_labels();
}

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
    at_lane_ = true;
    current_lane_ = lane;
    // The game's introduction follows it instead of cutting it.
    ctx.speak_leaving("Carril " + lane_number(lane) + " libre. Empiezas a jugar.", true);
    // A hall game is always a single game on the first alley.
    ctx.host.start_game(BOWLING_ALLEYS.at(0), GameKind::hall);
}

void HallVisit::on_lane_denied(int) {
    if (!pending_lane_) return;
    pending_lane_ = false;
    ctx.speak("Está ocupado.");
}

void HallVisit::announce_position() {
    if (!pos_) return;
    std::string text = square_text(pos_->first, pos_->second);
    if (lane_here_) text += " Estás parado en el carril " + lane_number(*lane_here_) + ".";
    ctx.speak(text);
}

void HallVisit::announce_status() {
    if (!client_) return;
    client_->send(hall::status_request_message());
}

void HallVisit::on_status(const nlohmann::ordered_json& lanes) {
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
    for (const char* key : {"roll", "pins", "score", "handicap", "style", "weight", "aim"}) ctx.set_label(key, EM_DASH);
    std::string lane = "Salón multijugador \u2014 ";
    if (pos_) {
        lane += "posición (" + std::to_string(pos_->first) + ", " + std::to_string(pos_->second) + ")";
    } else {
        lane += "conectando...";
    }
    ctx.set_label("lane", lane);
    ctx.set_label("phase", phase_display_name(ctx.host.phase()));
}

std::string HallVisit::lane_number(int lane) const {
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    if (it == lanes_.end()) return std::to_string(lane);
    return std::to_string(it - lanes_.begin() + 1);
}

std::string HallVisit::direction_text(int dx, int dy) {
    std::vector<std::string> parts;
    if (dy > 0) parts.push_back(std::to_string(dy) + " al norte");
    else if (dy < 0) parts.push_back(std::to_string(-dy) + " al sur");
    if (dx > 0) parts.push_back(std::to_string(dx) + " al este");
    else if (dx < 0) parts.push_back(std::to_string(-dx) + " al oeste");
    if (parts.empty()) return "justo acá";
    return join_texts(parts, " y ");
}
