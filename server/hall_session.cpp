#include "hall_session.h"

#include <algorithm>

#include "utf8.h"

namespace hall {

HallState::HallState(std::vector<int> lanes)
    : lanes_(std::move(lanes)), holders_(lanes_.size(), 0), welcome_line_(to_line(welcome())) {}

const std::string& HallState::status_line() {
    if (status_stale_) {
        status_line_ = to_line(status());
        status_stale_ = false;
    }
    return status_line_;
}

HallState::Claim HallState::claim(ConnectionId who, int lane) {
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    if (it == lanes_.end()) return Claim::no_such_lane;
    ConnectionId& holder = holders_[static_cast<std::size_t>(it - lanes_.begin())];
    if (holder == who) return Claim::granted;
    if (holder != 0) return Claim::busy;
    if (lane_of(who)) return Claim::holds_other;
    holder = who;
    status_stale_ = true;
    return Claim::granted;
}

bool HallState::release(ConnectionId who, int lane) {
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    if (it == lanes_.end() || who == 0) return false;
    ConnectionId& holder = holders_[static_cast<std::size_t>(it - lanes_.begin())];
    if (holder != who) return false;
    holder = 0;
    status_stale_ = true;
    return true;
}

std::vector<int> HallState::release_all(ConnectionId who) {
    std::vector<int> freed;
    if (who == 0) return freed;
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        if (holders_[i] == who) {
            holders_[i] = 0;
            status_stale_ = true;
            freed.push_back(lanes_[i]);
        }
    return freed;
}

std::optional<int> HallState::lane_of(ConnectionId who) const {
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        if (holders_[i] == who && who != 0) return lanes_[i];
    return std::nullopt;
}

ConnectionId HallState::holder(int lane) const {
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    return it == lanes_.end() ? 0 : holders_[static_cast<std::size_t>(it - lanes_.begin())];
}

Message HallState::welcome() const {
    Message list = Message::array();
    for (int lane : lanes_) list.push_back(lane);
    return MessageBuilder("welcome").with("lanes", std::move(list)).message();
}

Message HallState::status() const {
    Message map = Message::object();
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        map[std::to_string(lanes_[i])] = holders_[i] == 0 ? "free" : "occupied";
    return MessageBuilder("status").with("lanes", std::move(map)).message();
}

namespace {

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
        if (chars >= max_chars) break;
        if (is_unicode_white_space(cp)) {
            pending_space = chars > 0;
            continue;
        }
        if (is_dropped(cp)) continue;
        if (pending_space) {
            if (chars + 1 >= max_chars) break;
            out += ' ';
            ++chars;
            pending_space = false;
        }
        append_utf8(out, cp);
        ++chars;
    }
    return out.empty() ? std::string("Jugador") : out;
}

std::string sanitize_player_id(std::string_view raw) {
    if (raw.empty() || raw.size() > 64) return "?";
    for (char c : raw)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return "?";
    return std::string(raw);
}

HallSession::HallSession(HallState& hall, ConnectionId id, HallLimits limits)
    : hall_(hall), id_(id), limits_(limits), framer_(limits.max_line), tokens_(limits.line_burst) {}

void HallSession::reply(const Message& msg, Result& out) { out.output += to_line(msg); }

void HallSession::error(std::string_view text, Result& out) {
    reply(MessageBuilder("error").with("message", std::string(text)).message(), out);
}

HallSession::Result HallSession::feed(std::string_view bytes, double now) {
    Result out;
    if (finished_) return out;
    if (!clock_started_) {
        clock_started_ = true;
        last_refill_ = now;
    } else if (now > last_refill_) {
        tokens_ = std::min(limits_.line_burst, tokens_ + (now - last_refill_) * limits_.lines_per_second);
        last_refill_ = now;
    }
    lines_.clear();
    const bool fits = framer_.feed(bytes, lines_);
    for (const auto& line : lines_) {
        if (tokens_ < 1.0) {
            error("Demasiados mensajes seguidos. Conexión cerrada.", out);
            out.events.push_back("cut off: flood");
            out.close = true;
            finished_ = true;
            return out;
        }
        tokens_ -= 1.0;
        handle_line(line, out);
        if (finished_) return out;
    }
    if (!fits) {
        error("Línea demasiado larga. Conexión cerrada.", out);
        out.events.push_back("cut off: line too long");
        out.close = true;
        finished_ = true;
    }
    return out;
}

void HallSession::handle_line(const std::string& line, Result& out) {
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;  // keep-alive noise
    auto msg = decode_line(line);
    if (!msg) {
        error("Mensaje no válido: se espera un objeto JSON por línea.", out);
        return;
    }
    auto type = message_type(*msg);
    if (!type) {
        error("Mensaje sin tipo.", out);
        return;
    }
    if (*type == "hello") {
        name_ = sanitize_name(message_string(*msg, "name").value_or(""), limits_.max_name);
        player_id_ = sanitize_player_id(message_string(*msg, "player_id").value_or(""));
        if (!greeted_) out.events.push_back("hello name=\"" + name_ + "\" player_id=" + player_id_);
        greeted_ = true;
        out.output += hall_.welcome_line();
        return;
    }
    if (*type == "bye") {
        auto freed = hall_.release_all(id_);
        out.events.push_back(freed.empty() ? "bye" : "bye, lane " + std::to_string(freed.front()) + " freed");
        out.close = true;
        finished_ = true;
        return;
    }
    if (*type != "enter_lane" && *type != "leave_lane" && *type != "status_request") {
        error("Tipo de mensaje desconocido.", out);
        return;
    }
    if (!greeted_) {
        error("Primero hay que saludar al servidor.", out);
        return;
    }
    if (*type == "status_request") {
        out.output += hall_.status_line();
        return;
    }
    auto lane = message_int(*msg, "lane");
    if (!lane) {
        error("Falta el número de carril.", out);
        return;
    }
    if (*type == "enter_lane") {
        const bool ok = hall_.claim(id_, *lane) == HallState::Claim::granted;
        // Written by hand on this hot path; the tests pin it to the
        // serializer's form.
        out.output += ok ? "{\"type\": \"enter_lane_ok\", \"lane\": " : "{\"type\": \"enter_lane_denied\", \"lane\": ";
        out.output += std::to_string(*lane);
        out.output += "}\n";
        return;
    }
    if (!hall_.release(id_, *lane)) error("Ese carril no es tuyo.", out);
}

std::vector<int> HallSession::disconnected() {
    finished_ = true;
    return hall_.release_all(id_);
}

}  // namespace hall
