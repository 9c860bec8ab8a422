/*
 * Turns each line one connection sends into replies and log events: request() applies a
 * token-bucket line limit, skips blank lines, parses the text and dispatches it through handle().
 * Replies are appended to Result::output, events to Result::events, and Result::close marks the
 * connection to be closed. A session is greeted, then enters a hall directly (enter, change_hall)
 * or through the fleet, whose answers arrive later through moved_elsewhere() and ticket_checked();
 * leave() ends it once and frees its lanes. While a request runs, the current hall writes this
 * player's lines into the same output, and request() and ticket_checked() stop that with serve(0,
 * nullptr) when they finish.
 */
#include "hall_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace hall {

namespace {

// True for code points a name never keeps: C0/C1 controls and DEL, invisible and bidi formatting
// characters, and private-use ranges. Everything from 0xF0000 up is dropped, which covers both
// supplementary private-use planes.
bool is_dropped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||  // C0, DEL, C1 controls
           cp == 0xAD ||                                // soft hyphen
           (cp >= 0x200B && cp <= 0x200F) ||            // zero-width, LRM/RLM
           (cp >= 0x202A && cp <= 0x202E) ||            // bidi embeddings/overrides
           (cp >= 0x2060 && cp <= 0x206F) ||            // word joiner, bidi isolates
           cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
           (cp >= 0xE000 && cp <= 0xF8FF) ||  // private use
           cp >= 0xF0000;                     // supplementary private use
}

}  // namespace

std::string sanitize_name(std::string_view raw, std::size_t max_chars) {
    std::string valid;
    // Invalid UTF-8 is cut down to its ASCII bytes. Control bytes among them are still removed
    // later by is_dropped().
    if (!is_valid_utf8(raw)) {
        // Keep the ASCII printable bytes only; the rest cannot be trusted.
        for (char ch : raw)
            if (static_cast<unsigned char>(ch) < 0x80) valid += ch;
        raw = valid;
    }
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    for (char32_t cp : decode_utf8(raw)) {
        // Stops before reading any further code point once the cap is reached.
        if (chars >= max_chars) break;
        if (is_unicode_white_space(cp)) {
            // Setting pending only after a kept character means leading whitespace never produces
            // a space. A pending space that nothing follows is never written.
            pending_space = chars > 0;
            continue;
        }
        if (is_dropped(cp)) continue;
        if (pending_space) {
            // A space is written only if a character still fits after it, so a name cut at the cap
            // never ends in a space.
            if (chars + 1 >= max_chars) break;
            out += ' ';
            ++chars;
            pending_space = false;
        }
        append_utf8(out, cp);
        ++chars;
    }
    // Input with nothing left, such as only spaces or only dropped characters, gets the default
    // name.
    return out.empty() ? std::string("Jugador") : out;
}

// Accepts 1 to 64 ASCII letters, digits or hyphens and turns anything else into "?". Elsewhere "?"
// is treated as having no id: "" is passed to the fleet and to the hall.
std::string sanitize_player_id(std::string_view raw) {
    if (raw.empty() || raw.size() > 64) return "?";
    for (char c : raw)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return "?";
    return std::string(raw);
}

// The line bucket starts full, so a new connection may send line_burst lines at once.
HallSession::HallSession(Halls& halls, ConnectionId id, const HallLimits& limits, double connected_at)
    : halls_(halls),
      id_(id),
      limits_(limits),
      tokens_(limits.line_burst),
      connected_at_(connected_at) {}

void HallSession::reply(const Message& msg, Result& out) { out.output += to_line(msg); }

void HallSession::error(std::string_view text, Result& out) {
    reply(MessageBuilder("error").with("message", std::string(text)).message(), out);
}

// Queues the error line, releases whatever the player held, logs the event with the first freed
// lane, and asks for the connection to close.
void HallSession::cut_off(std::string_view text, std::string event, Result& out) {
    error(text, out);
    // A player cut off holds nothing while its parting line drains, and the
    // others hear at once that it left.
    auto freed = leave();
    // Only the first lane in the freed list is named in the event.
    if (!freed.empty()) event += ", lane " + std::to_string(freed.front()) + " freed";
    out.events.push_back(std::move(event));
    out.close = true;
}

// Runs once: finished_ makes request(), moved_elsewhere(), ticket_checked() and later leave()
// calls do nothing. The fleet hears left() only for a greeted session, matching the joined() call
// made at greeting.
std::vector<int> HallSession::leave() {
    if (finished_) return {};
    finished_ = true;
    if (greeted_ && halls_.fleet() != nullptr) halls_.fleet()->left(id_, player_id_ == "?" ? "" : player_id_);
    return quit_hall();
}

// hall_ is cleared and serving stopped before the lanes are released, so the news of the release
// goes to the other players and is not written into this player's output.
std::vector<int> HallSession::quit_hall() {
    if (hall_ == nullptr) return {};
    HallState& hall = *hall_;
    hall_ = nullptr;
    // Nothing more of this hall is sent to the player, and the news of its
    // going is not held to its request buckets: it goes as one who quits.
    hall.serve(0, nullptr);
    auto freed = hall.release_all(id_);
    hall.leave_hall(id_);
    return freed;
}

// %g trims trailing zeros: 10.0 gives "10 s" and 2.5 gives "2.5 s".
std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

// Only an ungreeted, unfinished session has a deadline. Once it greets or ends, it returns none
// and the sweep has nothing to cut.
std::optional<double> HallSession::deadline() const {
    if (finished_ || greeted_) return std::nullopt;
    return connected_at_ + limits_.greet_timeout;
}

// With connected_at 100 and greet_timeout 10, now 109.9 returns an empty Result, while now 110
// cuts the connection off.
HallSession::Result HallSession::expire(double now) {
    Result out;
    const auto at = deadline();
    if (!at || now < *at) return out;
    cut_off("No ha llegado el saludo a tiempo. Conexión cerrada.",
            "cut off: no greeting within " + seconds_text(limits_.greet_timeout), out);
    return out;
}

void HallSession::request(std::string_view text, double now, Result& out) {
    if (finished_) return;
    now_ = now;
    // Lines the hall sends this player while it is served follow its own
    // replies in order.
    // The hall may change on the way (enter_hall, bye): whichever it is
    // at the end stops serving.
    struct Serving {
        // Holds a reference to hall_, not its value, so the destructor stops whichever hall is
        // current when the request ends, even after change_hall or bye.
        HallState* const& hall;
        ~Serving() {
            if (hall != nullptr) hall->serve(0, nullptr);
        }
    } serving{hall_};
    if (hall_ != nullptr) hall_->serve(id_, &out.output, now, &limits_);
    // An infinite lines_per_second turns the bucket off entirely.
    if (std::isfinite(limits_.lines_per_second)) {
        if (!clock_started_) {
            clock_started_ = true;
            // The first line only starts the clock, because the bucket is already full.
            last_refill_ = now;
        } else if (now > last_refill_) {
            tokens_ = std::min(limits_.line_burst, tokens_ + (now - last_refill_) * limits_.lines_per_second);
            last_refill_ = now;
        }
        // Under one token the line is not handled and the connection is cut off.
        if (tokens_ < 1.0) {
            cut_off("Demasiados mensajes seguidos. Conexión cerrada.", "cut off: flood", out);
            return;
        }
        tokens_ -= 1.0;
    }
    // Blank lines have already been charged a token before they are skipped here.
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return;  // keep-alive noise
    handle(parse_request(text), out);
}

void HallSession::handle(const Request& req, Result& out) {
    using Type = Request::Type;
    // The cases in this switch are accepted before the greeting; every other type falls through to
    // the greeting check below.
    switch (req.type) {
    case Type::invalid:
        error("Mensaje no válido: se espera un objeto JSON por línea.", out);
        return;
    case Type::untyped:
        error("Mensaje sin tipo.", out);
        return;
    case Type::unknown:
        error("Tipo de mensaje desconocido.", out);
        return;
    case Type::hall_list:
        // Answered before the greeting too: a client asks it with its hello
        // and learns from the order of the answers whether the server knows
        // halls.
        out.output += can_move_ && halls_.fleet() != nullptr ? halls_.fleet()->fleet_list_line() : halls_.list_line();
        return;
    case Type::hello:
        // The first greeting fixes who this connection is; a later one is
        // answered but cannot change the name or player id a lane was
        // claimed under.
        if (!greeted_) {
            name_ = sanitize_name(req.name.value_or(""), limits_.max_name);
            player_id_ = sanitize_player_id(req.player_id.value_or(""));
            out.events.push_back("hello name=\"" + name_ + "\" player_id=" + player_id_);
            greeted_ = true;
            can_move_ = req.can_move.value_or(false);
            if (halls_.fleet() != nullptr) halls_.fleet()->joined(id_, player_id_ == "?" ? "" : player_id_);
        }
        // With a ticket, the player is greeted into no hall. With a fleet, redeem() answers later
        // through ticket_checked(); without one, the ticket is checked at once for hall 0.
        if (hall_ == nullptr && req.ticket) {
            // Greeted in no hall; the hall its seat is held in follows once
            // the directory has checked the ticket.
            out.output += halls_.front().welcome_line();
            if (halls_.fleet() != nullptr)
                halls_.fleet()->redeem(id_, *req.ticket);
            else
                ticket_checked(0, now_, out);
        } else if (hall_ != nullptr) {
            // A repeated greeting is told its number and the roster again.
            out.output += hall_->welcome_line();
            enter(*hall_, out);
        } else if (req.choose_hall.value_or(false)) {
            // In no hall until it enters one.
            out.output += halls_.front().welcome_line();
        } else if (HallState* room = halls_.first_with_room()) {
            // A client that knows nothing of halls, greeted as it always was.
            out.output += room->welcome_line();
            enter(*room, out);
        } else {
            cut_off("Todos los salones están llenos. Prueba más tarde.", "refused: every hall is full", out);
        }
        return;
    case Type::bye: {
        // bye frees the player's lanes and closes the connection whether or not it was greeted.
        auto freed = leave();
        out.events.push_back(freed.empty() ? "bye" : "bye, lane " + std::to_string(freed.front()) + " freed");
        out.close = true;
        return;
    }
    default:
        break;
    }
    if (!greeted_) {
        error("Primero hay que saludar al servidor.", out);
        return;
    }
    if (req.type == Type::enter_hall) {
        if (!req.hall)
            error("Falta el número de salón.", out);
        else if (req.server && halls_.fleet() != nullptr && *req.server != halls_.fleet()->server_id())
            change_server(*req.server, *req.hall, out);
        else
            change_hall(*req.hall, out);
        return;
    }
    if (hall_ == nullptr) {
        error("Primero hay que entrar en un salón.", out);
        return;
    }
    HallState& hall = *hall_;
    if (req.type == Type::status_request) {
        out.output += hall.status_line();
        return;
    }
    if (req.type == Type::move) {
        // Both bounds are inclusive: 0 and HALL_MAX_X are valid positions.
        if (!req.x || !req.y || *req.x < 0 || *req.x > HALL_MAX_X || *req.y < 0 || *req.y > HALL_MAX_Y) {
            error("Posición no válida.", out);
            return;
        }
        hall.move(id_, *req.x, *req.y, now_, limits_);
        return;
    }
    if (!req.lane) {
        error("Falta el número de carril.", out);
        return;
    }
    const int lane = *req.lane;
    if (req.type == Type::enter_lane) {
        // A "?" id is passed as an empty view, so anonymous players are never matched to another
        // connection by id.
        const auto claim = hall.claim(id_, player_id_ == "?" ? std::string_view() : player_id_, lane);
        if (claim == HallState::Claim::player_holds_other)
            out.events.push_back("enter_lane " + std::to_string(lane) + " denied: player " + player_id_ +
                                 " holds lane " + std::to_string(halls_.lane_of_player(player_id_).value_or(0)) +
                                 " on another connection");
        // Written by hand on this hot path; the tests pin it to the
        // serializer's form.
        out.output += claim == HallState::Claim::granted ? "{\"type\": \"enter_lane_ok\", \"lane\": "
                                                         : "{\"type\": \"enter_lane_denied\", \"lane\": ";
        // Any int fits in 16 bytes, so n is always the full digit count.
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%d", lane);
        out.output.append(digits, static_cast<std::size_t>(n));
        out.output += "}\n";
        return;
    }
    // null means success; each case below may set the Spanish text sent back as an error.
    const char* problem = nullptr;
    switch (req.type) {
    case Type::leave_lane:
        if (!hall.release(id_, lane)) problem = "Ese carril no es tuyo.";
        break;
    case Type::lane_event:
        // Only these three events are accepted. A game_over needs a score from 0 to 300.
        if (!req.event || (*req.event != "strike" && *req.event != "spare" && *req.event != "game_over"))
            problem = "Suceso de carril no válido.";
        else if (*req.event == "game_over" && (!req.score || *req.score < 0 || *req.score > 300))
            problem = "Falta la puntuación de la partida.";
        else
            hall.lane_event(id_, lane, *req.event, *req.event == "game_over" ? req.score : std::nullopt, now_,
                            limits_);
        break;
    case Type::join_request:
        hall.join_request(id_, lane, now_);
        break;
    case Type::join_answer:
        if (!req.player || !req.accept)
            problem = "Falta el jugador o la respuesta.";
        else
            problem = hall.join_answer(id_, lane, *req.player, *req.accept);
        break;
    case Type::shared_begin:
        // While the server is closing, no new shared game may begin.
        problem = halls_.closing() ? "El servidor va a cerrar: no se pueden empezar partidas nuevas."
                                   : hall.shared_begin(id_, lane, req.difficulty, req.alley);
        break;
    case Type::shared_throw:
        if (!req.style || !req.weight || !req.aim || !req.power || !req.swing_error)
            problem = "Tiro incompleto.";
        else
            problem = hall.shared_throw(id_, lane, *req.style, *req.weight, *req.aim, *req.power, *req.swing_error);
        break;
    case Type::shared_leave:
        problem = hall.shared_leave(id_, lane);
        break;
    default:
        break;
    }
    if (problem != nullptr) error(problem, out);
}

// Checks run in order: the hall exists, it is not the current one, it has room, then the
// change-rate limit. Re-entering the current hall or naming a full one costs no change, and any
// denial leaves the player where it was.
void HallSession::change_hall(int number, Result& out) {
    HallState* target = halls_.hall(number);
    auto deny = [&](const char* reason, std::string message) {
        out.output += to_line(enter_hall_denied_message({number, reason, std::move(message)}));
    };
    if (target == nullptr) return deny("no_such_hall", "Ese salón no existe.");
    if (target == hall_) {
        // Already there: told again where it is, who it is and who is there.
        out.output += to_line(enter_hall_ok_message({number, halls_.display_name(number)}));
        enter(*target, out);
        return;
    }
    if (!halls_.has_room(*target)) return deny("full", "El " + halls_.display_name(number) + " está lleno.");
    if (!hall_changes_.take(now_, limits_.hall_changes_per_second, limits_.hall_change_burst))
        return deny("too_soon", "Espera un momento antes de cambiar de salón.");
    // The old hall is left and its freed lane logged before the ok line is sent for the new one.
    if (hall_ != nullptr) {
        const std::string left = "left " + halls_.display_name(halls_.number_of(*hall_));
        const auto freed = quit_hall();
        out.events.push_back(freed.empty() ? left : left + ", lane " + std::to_string(freed.front()) + " freed");
    }
    out.output += to_line(enter_hall_ok_message({number, halls_.display_name(number)}));
    enter(*target, out);
}

// Uses the same change-rate limit as change_hall. The player stays in its current hall until the
// fleet's answer reaches moved_elsewhere().
void HallSession::change_server(const std::string& server, int number, Result& out) {
    if (!hall_changes_.take(now_, limits_.hall_changes_per_second, limits_.hall_change_burst)) {
        out.output += to_line(enter_hall_denied_message(
            {number, "too_soon", "Espera un momento antes de cambiar de salón."}));
        return;
    }
    out.events.push_back("asks for hall " + std::to_string(number) + " of server " + server);
    halls_.fleet()->reserve(id_, server, number);
}

void HallSession::moved_elsewhere(const Elsewhere& answer, Result& out) {
    if (finished_) return;
    // Any status other than "ok" is a denial: "full" is reported as full, and everything else as
    // no_such_hall.
    if (answer.status != "ok") {
        const bool full = answer.status == "full";
        out.output += to_line(enter_hall_denied_message(
            {answer.hall, full ? "full" : "no_such_hall",
             full ? "El " + answer.name + " está lleno." : std::string("Ese salón ya no está disponible.")}));
        return;
    }
    out.events.push_back("sent to hall " + std::to_string(answer.hall) + " of server " + answer.server);
    // The client receives both addresses and the ticket it should present with its hello on the
    // other server.
    out.output += to_line(MessageBuilder("enter_hall_elsewhere")
                              .with("hall", answer.hall)
                              .with("name", answer.name)
                              .with("server", answer.server)
                              .with("tcp", answer.tcp)
                              .with("ws", answer.ws)
                              .with("ticket", answer.ticket)
                              .with("message", "Te llevamos a " + answer.name + ".")
                              .message());
}

void HallSession::ticket_checked(int number, double now, Result& out) {
    if (finished_) return;
    now_ = now;
    // A ticket seats only a player in no hall. One that already entered a hall meanwhile is
    // refused.
    HallState* target = hall_ == nullptr ? halls_.hall(number) : nullptr;
    if (target == nullptr || !halls_.has_room_for_holder(*target)) {
        out.events.push_back("ticket refused");
        out.output += to_line(enter_hall_denied_message(
            {number, "ticket", "El pase para ese salón ya no vale. Elige otro salón."}));
        return;
    }
    // The held seat is marked as taken before the player enters.
    halls_.seat_taken(number);
    out.output += to_line(enter_hall_ok_message({number, halls_.display_name(number)}));
    enter(*target, out);
    // Lines the hall sends while the player enters follow its own replies.
    target->serve(0, nullptr);
}

void HallSession::enter(HallState& hall, Result& out) {
    // Re-entering the current hall only repeats enter_hall(), which resends the roster. A fresh
    // entry also starts serving and logs the event.
    const bool fresh = hall_ != &hall;
    if (fresh) {
        hall_ = &hall;
        // The player's number is drawn once per connection (0 means none yet) and is kept across
        // hall changes.
        if (number_ == 0) number_ = halls_.next_number();
        // Its news from here on is bounded as that of any request.
        hall.serve(id_, &out.output, now_, &limits_);
        out.events.push_back("entered " + halls_.display_name(halls_.number_of(hall)));
    }
    hall.enter_hall(id_, name_, player_id_ == "?" ? std::string() : player_id_, number_);
}

// A dropped connection is handled like any leave: it runs once and frees the lanes.
std::vector<int> HallSession::disconnected() { return leave(); }

}  // namespace hall
