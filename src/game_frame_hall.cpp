// The multiplayer hall: the walk-in, the connection, moving on the grid and
// claiming lanes. Everything here runs on the user-interface thread; the
// hall client posts its callbacks there.

#include "game_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <wx/defs.h>
#include <wx/stattext.h>

#include "hall_client.h"
#include "hall_protocol.h"
#include "multiplayer_client.h"
#include "settings.h"

// Spoken on entering the hall, after each lane game, and on F1 or H. It describes the keys handled
// in _mp_hall_key_down, so the two must change together.
const char* const MP_HALL_CONTROLS_TEXT =
    "En el salón multijugador: las flechas te mueven paso a paso, izquierda y derecha van al oeste y al este, "
    "arriba y abajo van al norte y al sur. Los seis carriles están al norte, en la fila de más arriba. C te dice "
    "en qué casilla estás. Cuando llegas a un carril, el juego te avisa cuál es (carril uno al seis); presiona "
    "Enter o espacio ahí mismo para entrar a jugar una partida normal. Si está ocupado, vas a escuchar 'está "
    "ocupado' y sigues en el salón. La puerta de salida está unos pasos al sur de donde apareciste: llegar ahí "
    "te desconecta y te vuelve al menú principal, igual que presionar Escape en cualquier momento. I repite tu "
    "posición, la dirección al carril y a la puerta más cercanos, y qué carriles están libres u ocupados.";

namespace {

// Used when no nickname is stored and the prompt is cancelled or answered with only blanks.
const char* const NICKNAME_FALLBACK = "Jugador";
// Passed as the reason to _mp_disconnect when the connection drops after the walk-in. It is then
// spoken inside "Se cerró la conexión: ...".
const char* const LOST_CONNECTION_REASON = "se perdió la conexión con el servidor";

// Footsteps of the walk-in alternate a little left and right of centre.
constexpr double WALK_STEP_PAN = 0.3;

// The wall bump: a short low square tone, centred.
constexpr double WALL_TONE_FREQ = 180.0;
constexpr double WALL_TONE_SECONDS = 0.12;
constexpr double WALL_TONE_GAIN = 0.2;

// Column first, then row. The C key and the status report both use this text.
std::string square_text(int x, int y) {
    return "Estás en la casilla columna " + std::to_string(x) + ", fila " + std::to_string(y) + ".";
}

// Puts sep only between parts, so {"1","3"} with ", " gives "1, 3". A single part comes back
// unchanged, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ the visit

void GameFrame::begin_multiplayer_flow() {
    audio.stop_menu_music();
    // The stored name is read first, and the prompt appears only when it is empty.
    std::string nickname = load_nickname(services.data_dir);
    if (nickname.empty()) {
        std::optional<std::string> answer;
        if (services.ask_nickname) answer = services.ask_nickname();
        // Trimming is what sanitising does first, so an answer of blanks
        // sanitises to nothing and falls back like a cancel.
        std::string chosen = answer ? _sanitize_nickname(*answer) : std::string();
        if (chosen.empty()) chosen = NICKNAME_FALLBACK;
        save_nickname(chosen, services.data_dir);
        // Reading the name back after saving makes the visit use the form the store keeps.
        nickname = load_nickname(services.data_dir);
        // A failed write leaves the chosen name in force for this visit.
        if (nickname.empty()) nickname = chosen;
    }
    start_mp_walk(nickname);
}

// Starts the walk-in and the connection together. The hall opens only once both the last footstep
// and the server's welcome have arrived (see _mp_try_enter_hall).
void GameFrame::start_mp_walk(const std::string& nickname) {
    // Bumping the serial makes footstep timers and delayed returns to the menu from an earlier
    // visit do nothing.
    ++_mp_visit_serial;
    if (mp_client) {
        // Never two connections at once: a client left over is let go quietly.
        mp_client->close();
        mp_client.reset();
    }
    mode = Mode::game;
    phase = "mp_walking";
    // Both readiness flags start false, so a walk or welcome from a previous visit cannot open
    // this one early.
    _mp_walk_ready = false;
    _mp_conn_ready = false;
    _mp_pending_lane = false;
    mp_pos.reset();
    mp_lane_here.reset();
    if (menu_label) menu_label->SetLabel(wxEmptyString);
    _refresh_labels();
    speak("Caminando hacia el salón de boliche multijugador...");
    _mp_walk_tick(0);
    _mp_connect(nickname);
}

// Plays one footstep per call and reschedules itself every MP_WALK_STEP_MS. Steps 0 to
// MP_WALK_STEPS-1 make sound; the call with step equal to MP_WALK_STEPS only marks the walk as
// done.
void GameFrame::_mp_walk_tick(int step) {
    // Leaving the walking phase, by a cancel or a failure, stops the chain at the next tick.
    if (phase != "mp_walking") return;
    if (step >= MP_WALK_STEPS) {
        _mp_walk_ready = true;
        _mp_try_enter_hall();
        return;
    }
    // Even steps pan left (-0.3) and odd steps pan right (+0.3), so step 0 is heard on the left
    // and step 1 on the right.
    audio.play_footstep(step % 2 == 0 ? -WALK_STEP_PAN : WALK_STEP_PAN);
    const std::uint64_t visit = _mp_visit_serial;
    services.scheduler.call_later(MP_WALK_STEP_MS, [this, visit, step] {
        // A walk cancelled and started again must not hear the old steps.
        if (visit == _mp_visit_serial) _mp_walk_tick(step + 1);
    });
}

// Uses the injected hall-client factory when one is given; otherwise it wraps a network client. It
// then connects with three callbacks: on connection it greets, on each message it dispatches, and
// on loss it returns to the menu or disconnects.
void GameFrame::_mp_connect(const std::string& nickname) {
    std::shared_ptr<HallClient> client;
    if (services.make_hall_client) {
        client = services.make_hall_client();
    } else {
        auto network = services.make_mp_client ? services.make_mp_client()
                                               : std::make_shared<MultiplayerClient>(services.scheduler);
        client = std::make_shared<NetworkHallClient>(std::move(network));
    }
    mp_client = client;

    // Host, port and player id are read from the data directory on every connect.
    const std::string host = load_mp_host(services.data_dir);
    const int port = load_mp_port(services.data_dir);
    const std::string player_id = load_player_id(services.rng, services.data_dir);

    // Each callback first checks that its client is still the one held, so a
    // connection that has been dropped can never disturb a later visit.
    std::weak_ptr<HallClient> weak = client;
    auto is_current = [this, weak] {
        auto held = weak.lock();
        return held && held == mp_client;
    };
    client->connect(
        host, port,
        [this, is_current, player_id, nickname] {
            if (!is_current()) return;
            // The greeting is sent only while walking or in the hall. A connection that completes
            // after the player has left sends nothing.
            if (phase != "mp_walking" && phase != "mp_hall") return;
            mp_client->send(hall::hello_message(player_id, nickname));
        },
        [this, is_current](const HallClient::Message& msg) {
            if (!is_current()) return;
            _handle_mp_message(msg);
        },
        [this, is_current](const std::string&) {
            if (!is_current()) return;
            // Dropped first, so that leaving does not try a bye on it.
            mp_client.reset();
            // A greeting from the lost connection no longer lets the walk in.
            _mp_conn_ready = false;
            // A failure during the walk-in speaks the error and returns to the menu 300 ms later,
            // unless another visit has started by then.
            if (phase == "mp_walking") {
                speak("No se pudo conectar al servidor multijugador. Volviendo al menú.");
                const std::uint64_t visit = _mp_visit_serial;
                services.scheduler.call_later(300, [this, visit] {
                    if (visit == _mp_visit_serial) show_menu(true);
                });
            } else if (phase == "mp_hall" || mp_active) {
                _mp_disconnect(false, std::string(LOST_CONNECTION_REASON));
            }
        });
}

// Drops the connection before going to the menu. show_menu also stops the ambience and any pending
// play steps.
void GameFrame::_mp_cancel_walk() {
    if (mp_client) {
        mp_client->close();
        mp_client.reset();
    }
    speak("Cancelado. Volviendo al menú principal.");
    show_menu(true);
}

// Dispatches on the message type. Messages without a readable type, and types not listed here, are
// ignored.
void GameFrame::_handle_mp_message(const nlohmann::ordered_json& msg) {
    const auto type = hall::message_type(msg);
    if (!type) return;
    if (*type == "welcome") {
        auto lanes = hall::message_int_list(msg, "lanes");
        // A hall without lanes would leave nothing to walk to and no nearest
        // lane to name; an empty or unreadable list counts as absent.
        if (lanes && !lanes->empty()) mp_lanes = *lanes;
        else mp_lanes.assign(MP_LANES.begin(), MP_LANES.end());
        // Only the welcome sets connection readiness, so the hall opens after the welcome even if
        // the socket connected earlier.
        _mp_conn_ready = true;
        _mp_try_enter_hall();
    } else if (*type == "enter_lane_ok" || *type == "enter_lane_denied") {
        auto lane = hall::message_int(msg, "lane");
        // An answer without a readable lane answers the request we made.
        if (!lane && _mp_lane_wait_pos) lane = _mp_lane_wait_pos->first;
        if (!lane) return;
        if (*type == "enter_lane_ok") _mp_on_lane_ok(*lane);
        else _mp_on_lane_denied(*lane);
    } else if (*type == "status") {
        auto it = msg.find("lanes");
        if (it != msg.end() && it->is_object()) _mp_on_status(*it);
        else _mp_on_status(nlohmann::ordered_json::object());
    } else if (*type == "error") {
        // A missing message text leaves just the prefix.
        speak("Error del servidor multijugador: " + hall::message_string(msg, "message").value_or(""));
    }
}

// Called both from the last walk tick and from the welcome. Whichever comes second passes the
// three checks and opens the hall; any later call finds the phase changed and returns.
void GameFrame::_mp_try_enter_hall() {
    if (phase != "mp_walking" || !_mp_walk_ready || !_mp_conn_ready) return;
    // Each entry to the hall starts at MP_SPAWN, with no lane, request or game carried over.
    mp_pos = MP_SPAWN;
    mp_active = false;
    mp_current_lane.reset();
    mp_lane_here.reset();
    _mp_pending_lane = false;
    _mp_lane_wait_pos.reset();
    phase = "mp_hall";
    audio.start_ambience();
    _refresh_labels();
    speak(std::string("Entraste al salón multijugador. Hacia el norte están los seis carriles disponibles. Hacia "
                      "el sur está la puerta de salida. ") +
          MP_HALL_CONTROLS_TEXT);
}

// Returns from a lane game to the hall. The lane number is read before mp_current_lane is cleared,
// and the server is told the lane is free. The player is left standing on the lane, so Enter asks
// for the same lane again.
void GameFrame::_mp_finish_lane_game() {
    const std::optional<int> lane = mp_current_lane;
    // With no current lane, the number is empty and no leave message is sent.
    const std::string number = lane ? _mp_lane_number(*lane) : std::string();
    // Escape in idle leaves a game in the middle: nothing of it may follow.
    _abandon_play();
    stop_beacon();
    mp_active = false;
    mp_current_lane.reset();
    mode = Mode::game;
    if (mp_client && lane) mp_client->send(hall::leave_lane_message(*lane));
    phase = "mp_hall";
    mp_lane_here = lane;
    _refresh_labels();
    speak("Carril " + number + " liberado. Volviste al salón multijugador. " + MP_HALL_CONTROLS_TEXT);
}

// at_door chooses the door farewell. Otherwise a reason gives the connection-closed line, and no
// reason gives the plain disconnect line.
void GameFrame::_mp_disconnect(bool at_door, std::optional<std::string> reason) {
    if (mp_client) {
        // A lane held in play is released before bye, and both messages are sent before close.
        if (mp_active && mp_current_lane) mp_client->send(hall::leave_lane_message(*mp_current_lane));
        mp_client->send(hall::bye_message());
        mp_client->close();
        mp_client.reset();
    }
    mp_active = false;
    mp_current_lane.reset();
    _mp_pending_lane = false;
    _mp_lane_wait_pos.reset();
    mp_pos.reset();
    mp_lane_here.reset();
    if (at_door) speak("Saliste del salón. Volviendo al menú principal.");
    else if (reason) speak("Se cerró la conexión: " + *reason + ". Volviendo al menú principal.");
    else speak("Desconectado del multijugador. Volviendo al menú principal.");
    // Also drops the pending steps of a ball still under way.
    show_menu(true);
}

// ------------------------------------------------------------------ the grid

void GameFrame::_mp_hall_key_down(int key_code) {
    // Up adds 1 to the row and Down subtracts 1, so north means increasing y, matching
    // _mp_direction_text. Keys not listed are ignored.
    switch (key_code) {
    case WXK_F1:
    case 'H':
        speak(MP_HALL_CONTROLS_TEXT);
        return;
    case WXK_ESCAPE:
        _mp_disconnect();
        return;
    case 'I':
        _mp_announce_status();
        return;
    case 'C':
        _mp_announce_position();
        return;
    case 'M':
        speak(audio.toggle_mute() ? "Ambiente silenciado." : "Ambiente activado.");
        return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_SPACE:
        _mp_confirm_enter_lane();
        return;
    case WXK_UP:
        _mp_try_move(0, 1);
        return;
    case WXK_DOWN:
        _mp_try_move(0, -1);
        return;
    case WXK_LEFT:
        _mp_try_move(-1, 0);
        return;
    case WXK_RIGHT:
        _mp_try_move(1, 0);
        return;
    default:
        return;
    }
}

// Moves one square. Nothing moves while a lane request waits, so the square recorded with the
// request stays under the player.
void GameFrame::_mp_try_move(int dx, int dy) {
    if (_mp_pending_lane || !mp_pos) return;
    const int x = mp_pos->first + dx;
    const int y = mp_pos->second + dy;
    // Columns 0 through MP_BOARD_WIDTH and rows 0 through MP_BOARD_HEIGHT are walkable, both ends
    // included. A step outside plays the bump and leaves the position as it was.
    if (x < 0 || x > MP_BOARD_WIDTH || y < 0 || y > MP_BOARD_HEIGHT) {
        audio.play_tone(WALL_TONE_FREQ, std::nullopt, WALL_TONE_SECONDS, "square", 0.0, WALL_TONE_GAIN);
        speak("Hay una pared, no puedes seguir por ahí.");
        return;
    }
    mp_pos = std::make_pair(x, y);
    // Stepping onto the door ends the visit at once, with no footstep and no lane check.
    if (*mp_pos == MP_DOOR) {
        _mp_disconnect(true);
        return;
    }
    // The footstep is panned by column, so it is heard where the player stands.
    audio.play_footstep(_mp_pan(x));
    // A square counts as a lane only on MP_LANE_ROW and at a column the welcome listed. The
    // announced number is the lane's place in that list.
    if (y == MP_LANE_ROW && std::find(mp_lanes.begin(), mp_lanes.end(), x) != mp_lanes.end()) {
        mp_lane_here = x;
        speak("Estás en el carril " + _mp_lane_number(x) + ". Presiona Enter para jugar.");
    } else {
        mp_lane_here.reset();
    }
    // The panel mirrors the position.
    _refresh_labels();
}

// Sends one enter request and marks it pending; the answer in _mp_on_lane_ok or _mp_on_lane_denied
// clears the mark. A second Enter while waiting is ignored without speech.
void GameFrame::_mp_confirm_enter_lane() {
    if (!mp_lane_here) {
        speak("No estás en ningún carril. Camina hasta uno para poder jugar.");
        return;
    }
    if (_mp_pending_lane) return;
    if (!mp_client) {
        speak("No estás conectado al servidor.");
        return;
    }
    _mp_pending_lane = true;
    // The square is kept so that an answer without a lane can be matched, and so the player can be
    // placed back on the lane.
    _mp_lane_wait_pos = mp_pos;
    mp_client->send(hall::enter_lane_message(*mp_lane_here));
}

void GameFrame::_mp_on_lane_ok(int lane) {
    // Answers that arrive with no request pending are dropped.
    if (!_mp_pending_lane) return;
    _mp_pending_lane = false;
    if (_mp_lane_wait_pos) mp_pos = _mp_lane_wait_pos;
    mp_active = true;
    mp_current_lane = lane;
    speak("Carril " + _mp_lane_number(lane) + " libre. Empiezas a jugar.");
    // A hall game is always a single game on the first alley.
    league_active = false;
    // mp_active and mp_current_lane are set before start_game because _mp_finish_lane_game and
    // _mp_disconnect use them to release the lane.
    start_game(BOWLING_ALLEYS.at(0));
}

// Any denial while a request waits clears it. The player stays on the lane square and may press
// Enter again.
void GameFrame::_mp_on_lane_denied(int) {
    if (!_mp_pending_lane) return;
    _mp_pending_lane = false;
    speak("Está ocupado.");
}

void GameFrame::_mp_announce_position() {
    if (!mp_pos) return;
    std::string text = square_text(mp_pos->first, mp_pos->second);
    if (mp_lane_here) text += " Estás parado en el carril " + _mp_lane_number(*mp_lane_here) + ".";
    speak(text);
}

void GameFrame::_mp_announce_status() {
    if (!mp_client) return;
    mp_client->send(hall::status_request_message());
}

void GameFrame::_mp_on_status(const nlohmann::ordered_json& lanes) {
    // Without a position (during the walk-in or after leaving), the answer is ignored.
    if (!mp_pos) return;
    const auto [x, y] = *mp_pos;
    std::string text = square_text(x, y);

    // Nearest lane by column; the first listed wins a tie.
    if (!mp_lanes.empty()) {
        // Example: at column 3 with lanes {2, 4}, both lanes are one column away, and 2 is kept.
        int nearest = mp_lanes.front();
        for (int lane : mp_lanes)
            if (std::abs(lane - x) < std::abs(nearest - x)) nearest = lane;
        // The offsets point at the lane's own square: the lane column minus x, and MP_LANE_ROW
        // minus y. Positive values mean east and north.
        text += " El carril más cercano es el " + _mp_lane_number(nearest) + ", " +
                _mp_direction_text(nearest - x, MP_LANE_ROW - y) + ".";
    }
    text += " La puerta está " + _mp_direction_text(MP_DOOR.first - x, MP_DOOR.second - y) + ".";

    std::vector<std::string> free_lanes;
    std::vector<std::string> occupied_lanes;
    if (lanes.is_object()) {
        // Lanes are looked up by their column as a string key. Entries that are not strings, or
        // whose value is neither "free" nor "occupied", are left out of both lists.
        for (int lane : mp_lanes) {
            auto it = lanes.find(std::to_string(lane));
            if (it == lanes.end() || !it->is_string()) continue;
            const auto& value = it->get_ref<const std::string&>();
            if (value == "free") free_lanes.push_back(_mp_lane_number(lane));
            else if (value == "occupied") occupied_lanes.push_back(_mp_lane_number(lane));
        }
    }
    text += " ";
    text += free_lanes.empty() ? "No hay carriles libres ahora mismo." : "Carriles libres: " + join(free_lanes, ", ") + ".";
    if (!occupied_lanes.empty()) text += " Ocupados: " + join(occupied_lanes, ", ") + ".";
    speak(text);
}

// Maps the column to a stereo pan linearly. With a width of 10, column 0 gives -1, column 5 gives
// 0 and column 10 gives 1; the clamp keeps the result within -1..1.
double GameFrame::_mp_pan(int x) {
    const double half = MP_BOARD_WIDTH / 2.0;
    return std::clamp((x - half) / half, -1.0, 1.0);
}

// Lanes are spoken by their place in mp_lanes, counting from one, so with lanes {2, 4, 6} column 4
// is spoken as "2". A column not in the list is spoken as itself.
std::string GameFrame::_mp_lane_number(int lane) const {
    auto it = std::find(mp_lanes.begin(), mp_lanes.end(), lane);
    if (it == mp_lanes.end()) return std::to_string(lane);
    return std::to_string(it - mp_lanes.begin() + 1);
}

// Positive dy is north and positive dx is east, with north-south named first. For dx -2 and dy 3
// the text is "3 al norte y 2 al oeste"; zero on both gives "justo acá".
std::string GameFrame::_mp_direction_text(int dx, int dy) {
    std::vector<std::string> parts;
    if (dy > 0) parts.push_back(std::to_string(dy) + " al norte");
    else if (dy < 0) parts.push_back(std::to_string(-dy) + " al sur");
    if (dx > 0) parts.push_back(std::to_string(dx) + " al este");
    else if (dx < 0) parts.push_back(std::to_string(-dx) + " al oeste");
    if (parts.empty()) return "justo acá";
    return join(parts, " y ");
}
