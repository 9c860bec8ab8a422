/*
 * Encodes and decodes the hall's line-based JSON messages. Outgoing messages are built by
 * MessageBuilder, which starts each object with "type". They are written by write_value with ", "
 * and ": " separators and ended with a newline by to_line. Incoming bytes are split into lines by
 * LineFramer, and decode_line turns each line into an object or nothing. Each read_* function
 * checks the type, then reads every required member through typed getters. It rejects the whole
 * message when any required member is missing or has the wrong type, and whole_number limits
 * integers to int range.
 */
#include "hall/hall_protocol.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace hall {

namespace {

// Walks objects and arrays itself, so the separators are fixed here, and leaves only scalars to
// the library; object keys are wrapped as Messages so they are escaped like any string.
void write_value(const Message& v, std::string& out) {
    switch (v.type()) {
    case Message::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : v.items()) {
            if (!first) out += ", ";
            first = false;
            write_value(Message(key), out);
            out += ": ";
            write_value(member, out);
        }
        out += '}';
        break;
    }
    case Message::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : v) {
            if (!first) out += ", ";
            first = false;
            write_value(element, out);
        }
        out += ']';
        break;
    }
    default:
        // Scalars: the library's own writer, raw UTF-8, bad bytes replaced.
        out += v.dump(-1, ' ', false, Message::error_handler_t::replace);
        break;
    }
}

}  // namespace

std::string serialize(const Message& value) {
    std::string out;
    write_value(value, out);
    return out;
}

// Strings come out escaped and the separators hold no newline, so the appended newline is the only
// one in the line.
std::string to_line(const Message& value) {
    std::string out = serialize(value);
    out += '\n';
    return out;
}

// "type" is set first; a later with("type", ...) would overwrite it.
MessageBuilder::MessageBuilder(std::string_view type) : msg_(Message::object()) {
    msg_["type"] = std::string(type);
}

// Assigning to an existing key replaces its value, so with() on the same key twice keeps the last
// value.
MessageBuilder& MessageBuilder::with(std::string_view key, Message value) {
    msg_[std::string(key)] = std::move(value);
    return *this;
}

// The two flags are written only when true and the ticket only when non-empty, so a reader sees
// absence as false or no ticket.
Message hello_message(std::string_view player_id, std::string_view name, bool choose_hall, bool can_move,
                      std::string_view ticket) {
    MessageBuilder b("hello");
    b.with("player_id", std::string(player_id)).with("name", std::string(name));
    if (choose_hall) b.with("choose_hall", true);
    if (can_move) b.with("can_move", true);
    if (!ticket.empty()) b.with("ticket", std::string(ticket));
    return b.message();
}
Message enter_lane_message(int lane) { return MessageBuilder("enter_lane").with("lane", lane).message(); }
Message leave_lane_message(int lane) { return MessageBuilder("leave_lane").with("lane", lane).message(); }
Message status_request_message() { return MessageBuilder("status_request").message(); }
Message bye_message() { return MessageBuilder("bye").message(); }

Message move_message(int x, int y) { return MessageBuilder("move").with("x", x).with("y", y).message(); }

// score is omitted, not written as null, when there is none.
Message lane_event_message(int lane, std::string_view event, std::optional<int> score) {
    MessageBuilder b("lane_event");
    b.with("lane", lane).with("event", std::string(event));
    if (score) b.with("score", *score);
    return b.message();
}

Message join_request_message(int lane) { return MessageBuilder("join_request").with("lane", lane).message(); }

Message join_answer_message(int lane, int player, bool accept) {
    return MessageBuilder("join_answer").with("lane", lane).with("player", player).with("accept", accept).message();
}

// alley is left out entirely when not given.
Message shared_begin_message(int lane, std::string_view difficulty, std::optional<std::string> alley) {
    MessageBuilder b("shared_begin");
    b.with("lane", lane).with("difficulty", std::string(difficulty));
    if (alley) b.with("alley", *alley);
    return b.message();
}

Message shared_throw_message(int lane, std::string_view style, std::string_view weight, int aim, double power,
                             double swing_error) {
    return MessageBuilder("shared_throw")
        .with("lane", lane)
        .with("style", std::string(style))
        .with("weight", std::string(weight))
        .with("aim", aim)
        .with("power", power)
        .with("swing_error", swing_error)
        .message();
}

Message shared_leave_message(int lane) { return MessageBuilder("shared_leave").with("lane", lane).message(); }

Message hall_list_message() { return MessageBuilder("hall_list").message(); }
// An empty server name means the member is not sent.
Message enter_hall_message(int hall, std::string_view server) {
    MessageBuilder b("enter_hall");
    b.with("hall", hall);
    if (!server.empty()) b.with("server", std::string(server));
    return b.message();
}

namespace {

// An object without a `type`, members in the order added.
class Entry {
public:
    // Like MessageBuilder but with no "type" member, for entries nested inside lists.
    Entry() : msg_(Message::object()) {}
    Entry& with(std::string_view key, Message value) {
        msg_[std::string(key)] = std::move(value);
        return *this;
    }
    // Moves the object out; the Entry is used once and then discarded.
    Message take() { return std::move(msg_); }

private:
    Message msg_;
};

// Writes an explicit null for no value, which get_nullable reads back as empty.
Message optional_int(const std::optional<int>& v) { return v ? Message(*v) : Message(nullptr); }

Message party_list(const std::vector<PartyMember>& players) {
    Message list = Message::array();
    for (const auto& p : players) list.push_back(Entry().with("player", p.player).with("name", p.name).take());
    return list;
}

}  // namespace

Message you_message(int player) { return MessageBuilder("you").with("player", player).message(); }

// Each entry always carries "lane", null when the player is on none, matching the nullable read in
// read_roster.
Message roster_message(const std::vector<HallPlayer>& players) {
    Message list = Message::array();
    for (const auto& p : players)
        list.push_back(Entry()
                           .with("player", p.player)
                           .with("name", p.name)
                           .with("x", p.x)
                           .with("y", p.y)
                           .with("lane", optional_int(p.lane))
                           .take());
    return MessageBuilder("roster").with("players", std::move(list)).message();
}

// lane and score are omitted when empty; read_presence accepts both absence and null.
Message presence_message(const PresenceEvent& e) {
    MessageBuilder b("presence");
    b.with("event", e.event).with("player", e.player).with("name", e.name);
    if (e.lane) b.with("lane", *e.lane);
    if (e.score) b.with("score", *e.score);
    return b.message();
}

Message footstep_message(const Footstep& s) {
    return MessageBuilder("footstep").with("player", s.player).with("name", s.name).with("x", s.x).with("y", s.y).message();
}

Message join_asked_message(const JoinAsked& a) {
    return MessageBuilder("join_asked").with("lane", a.lane).with("player", a.player).with("name", a.name).message();
}

Message join_refused_message(const JoinRefused& r) {
    return MessageBuilder("join_refused").with("lane", r.lane).with("reason", r.reason).message();
}

Message lane_party_message(const LaneParty& p) {
    return MessageBuilder("lane_party")
        .with("lane", p.lane)
        .with("holder", p.holder)
        .with("players", party_list(p.players))
        .message();
}

Message shared_start_message(const SharedStart& s) {
    return MessageBuilder("shared_start")
        .with("lane", s.lane)
        .with("players", party_list(s.players))
        .with("difficulty", s.difficulty)
        .with("alley", s.alley)
        .with("condition", s.condition)
        .message();
}

Message shared_turn_message(const SharedTurn& t) {
    return MessageBuilder("shared_turn").with("lane", t.lane).with("player", t.player).with("frame", t.frame).message();
}

// The knocked pins are copied one by one into a JSON array of ints, which read_shared_result reads
// back with message_int_list.
Message shared_result_message(const SharedResult& r) {
    Message knocked = Message::array();
    for (int pin : r.knocked) knocked.push_back(pin);
    return MessageBuilder("shared_result")
        .with("lane", r.lane)
        .with("player", r.player)
        .with("frame", r.frame)
        .with("knocked", std::move(knocked))
        .with("gutter", r.gutter)
        .with("weak", r.weak)
        .with("pan", r.pan)
        .with("tier", r.tier)
        .with("brooklyn", r.brooklyn)
        .with("total", r.total)
        .with("frame_done", r.frame_done)
        .with("game_over", r.game_over)
        .message();
}

Message shared_forfeit_message(const SharedForfeit& f) {
    return MessageBuilder("shared_forfeit").with("lane", f.lane).with("player", f.player).with("name", f.name).message();
}

Message shared_over_message(const SharedOver& o) {
    Message list = Message::array();
    for (const auto& p : o.players)
        list.push_back(Entry()
                           .with("player", p.player)
                           .with("name", p.name)
                           .with("total", p.total)
                           .with("place", p.place)
                           .with("forfeit", p.forfeit)
                           .take());
    return MessageBuilder("shared_over").with("lane", o.lane).with("players", std::move(list)).message();
}

Message halls_message(const std::vector<HallInfo>& halls) {
    Message list = Message::array();
    for (const auto& h : halls)
        list.push_back(Entry()
                           .with("hall", h.hall)
                           .with("name", h.name)
                           .with("players", h.players)
                           .with("free_lanes", h.free_lanes)
                           .with("full", h.full)
                           .take());
    // Only a fleet's list names servers; a lone server's list is as it was.
    for (std::size_t i = 0; i < halls.size(); ++i)
        if (!halls[i].server.empty()) list[i]["server"] = halls[i].server;
    // The "server" members are added after each entry is built, so entries with an empty server
    // keep just the five base members.
    return MessageBuilder("halls").with("halls", std::move(list)).message();
}

Message enter_hall_ok_message(const HallEntered& e) {
    return MessageBuilder("enter_hall_ok").with("hall", e.hall).with("name", e.name).message();
}

Message enter_hall_denied_message(const HallDenied& d) {
    return MessageBuilder("enter_hall_denied")
        .with("hall", d.hall)
        .with("reason", d.reason)
        .with("message", d.message)
        .message();
}

// A blank or whitespace-only line gives nothing, and bytes that are not valid UTF-8 are rejected
// before parsing. With exceptions off, a parse error yields a discarded value, which fails
// is_object like any array or scalar, so only objects come back.
std::optional<Message> decode_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return std::nullopt;
    if (!is_valid_utf8(line)) return std::nullopt;
    Message parsed = Message::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;  // also covers the discarded (invalid) value
    return parsed;
}

// Copies each complete line into out; the callback returns true for every line, and the result is
// whatever feed_each reports.
bool LineFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
    return feed_each(bytes, [&out](std::string_view line) {
        out.emplace_back(line);
        return true;
    });
}

namespace {
// Gives nullptr for a non-object or a missing key, so every getter can treat both cases as absent.
const Message* member(const Message& msg, std::string_view key) {
    if (!msg.is_object()) return nullptr;
    auto it = msg.find(key);
    return it == msg.end() ? nullptr : &*it;
}

// Accepts any JSON number that is a whole value within int: 7 and 7.0 give 7, while 7.5, 3e9, NaN
// and unsigned values above INT_MAX give nothing, as do strings, booleans and null.
std::optional<int> whole_number(const Message& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto x = v.get<std::int64_t>();
        if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(x);
    }
    if (v.is_number_unsigned()) {
        const auto x = v.get<std::uint64_t>();
        if (x > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(x);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        // The range check comes before the cast because converting an out-of-range double to int
        // is undefined.
        if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(d);
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> message_type(const Message& msg) { return message_string(msg, "type"); }

// A member of any other type reads as absent, not as text.
std::optional<std::string> message_string(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<int> message_int(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr) return std::nullopt;
    return whole_number(*v);
}

// One non-whole element rejects the whole list; an empty array gives an empty vector.
std::optional<std::vector<int>> message_int_list(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_array()) return std::nullopt;
    std::vector<int> out;
    out.reserve(v->size());
    for (const auto& element : *v) {
        auto x = whole_number(element);
        if (!x) return std::nullopt;
        out.push_back(*x);
    }
    return out;
}

// Unlike the int list, non-string values are skipped without failing, so {"a": "x", "b": 1} gives
// just a→x.
std::optional<std::map<std::string, std::string>> message_string_map(const Message& msg,
                                                                     std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, value] : v->items())
        if (value.is_string()) out.emplace(k, value.get<std::string>());
    return out;
}

// Integers are accepted and converted to double; infinite or NaN values are rejected.
std::optional<double> message_number(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<bool> message_bool(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

namespace {

// A message with no string "type" compares as empty, which never equals a type name.
bool of_type(const Message& msg, std::string_view type) { return message_type(msg) == type; }

// Fills `out` from `msg[key]` or reports absence; keeps the readers flat.
bool get(const Message& msg, std::string_view key, int& out) {
    auto v = message_int(msg, key);
    if (v) out = *v;
    return v.has_value();
}
bool get(const Message& msg, std::string_view key, std::string& out) {
    auto v = message_string(msg, key);
    if (v) out = std::move(*v);
    return v.has_value();
}
bool get(const Message& msg, std::string_view key, bool& out) {
    auto v = message_bool(msg, key);
    if (v) out = *v;
    return v.has_value();
}
bool get(const Message& msg, std::string_view key, double& out) {
    auto v = message_number(msg, key);
    if (v) out = *v;
    return v.has_value();
}

// An int member that may be null or absent (nothing), or a whole number.
bool get_nullable(const Message& msg, std::string_view key, std::optional<int>& out) {
    const Message* v = member(msg, key);
    if (v == nullptr || v->is_null()) {
        out.reset();
        return true;
    }
    out = whole_number(*v);
    return out.has_value();
}

// Each entry needs an int player and a string name, and a non-object entry fails because member
// gives nullptr; an empty array is a valid empty party.
std::optional<std::vector<PartyMember>> read_party_list(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_array()) return std::nullopt;
    std::vector<PartyMember> out;
    for (const auto& e : *v) {
        PartyMember m;
        if (!get(e, "player", m.player) || !get(e, "name", m.name)) return std::nullopt;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

std::optional<int> read_you(const Message& msg) {
    if (!of_type(msg, "you")) return std::nullopt;
    return message_int(msg, "player");
}

// A single malformed entry rejects the whole roster rather than dropping that player.
std::optional<std::vector<HallPlayer>> read_roster(const Message& msg) {
    if (!of_type(msg, "roster")) return std::nullopt;
    const Message* v = member(msg, "players");
    if (v == nullptr || !v->is_array()) return std::nullopt;
    std::vector<HallPlayer> out;
    for (const auto& e : *v) {
        HallPlayer p;
        if (!get(e, "player", p.player) || !get(e, "name", p.name) || !get(e, "x", p.x) || !get(e, "y", p.y) ||
            !get_nullable(e, "lane", p.lane))
            return std::nullopt;
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<PresenceEvent> read_presence(const Message& msg) {
    PresenceEvent e;
    if (!of_type(msg, "presence") || !get(msg, "event", e.event) || !get(msg, "player", e.player) ||
        !get(msg, "name", e.name) || !get_nullable(msg, "lane", e.lane) || !get_nullable(msg, "score", e.score))
        return std::nullopt;
    return e;
}

std::optional<Footstep> read_footstep(const Message& msg) {
    Footstep s;
    if (!of_type(msg, "footstep") || !get(msg, "player", s.player) || !get(msg, "name", s.name) ||
        !get(msg, "x", s.x) || !get(msg, "y", s.y))
        return std::nullopt;
    return s;
}

std::optional<JoinAsked> read_join_asked(const Message& msg) {
    JoinAsked a;
    if (!of_type(msg, "join_asked") || !get(msg, "lane", a.lane) || !get(msg, "player", a.player) ||
        !get(msg, "name", a.name))
        return std::nullopt;
    return a;
}

std::optional<JoinRefused> read_join_refused(const Message& msg) {
    JoinRefused r;
    if (!of_type(msg, "join_refused") || !get(msg, "lane", r.lane) || !get(msg, "reason", r.reason))
        return std::nullopt;
    return r;
}

std::optional<LaneParty> read_lane_party(const Message& msg) {
    LaneParty p;
    if (!of_type(msg, "lane_party") || !get(msg, "lane", p.lane) || !get(msg, "holder", p.holder)) return std::nullopt;
    auto players = read_party_list(msg, "players");
    if (!players) return std::nullopt;
    p.players = std::move(*players);
    return p;
}

std::optional<SharedStart> read_shared_start(const Message& msg) {
    SharedStart s;
    if (!of_type(msg, "shared_start") || !get(msg, "lane", s.lane) || !get(msg, "difficulty", s.difficulty) ||
        !get(msg, "alley", s.alley) || !get(msg, "condition", s.condition))
        return std::nullopt;
    auto players = read_party_list(msg, "players");
    if (!players) return std::nullopt;
    s.players = std::move(*players);
    return s;
}

std::optional<SharedTurn> read_shared_turn(const Message& msg) {
    SharedTurn t;
    if (!of_type(msg, "shared_turn") || !get(msg, "lane", t.lane) || !get(msg, "player", t.player) ||
        !get(msg, "frame", t.frame))
        return std::nullopt;
    return t;
}

// All scalar members are checked before the knocked list; pan is read as a number, so an integer
// pan is also accepted.
std::optional<SharedResult> read_shared_result(const Message& msg) {
    SharedResult r;
    if (!of_type(msg, "shared_result") || !get(msg, "lane", r.lane) || !get(msg, "player", r.player) ||
        !get(msg, "frame", r.frame) || !get(msg, "gutter", r.gutter) || !get(msg, "weak", r.weak) ||
        !get(msg, "pan", r.pan) || !get(msg, "tier", r.tier) || !get(msg, "brooklyn", r.brooklyn) ||
        !get(msg, "total", r.total) || !get(msg, "frame_done", r.frame_done) || !get(msg, "game_over", r.game_over))
        return std::nullopt;
    auto knocked = message_int_list(msg, "knocked");
    if (!knocked) return std::nullopt;
    r.knocked = std::move(*knocked);
    return r;
}

std::optional<SharedForfeit> read_shared_forfeit(const Message& msg) {
    SharedForfeit f;
    if (!of_type(msg, "shared_forfeit") || !get(msg, "lane", f.lane) || !get(msg, "player", f.player) ||
        !get(msg, "name", f.name))
        return std::nullopt;
    return f;
}

std::optional<SharedOver> read_shared_over(const Message& msg) {
    SharedOver o;
    if (!of_type(msg, "shared_over") || !get(msg, "lane", o.lane)) return std::nullopt;
    const Message* v = member(msg, "players");
    if (v == nullptr || !v->is_array()) return std::nullopt;
    for (const auto& e : *v) {
        SharedStanding p;
        if (!get(e, "player", p.player) || !get(e, "name", p.name) || !get(e, "total", p.total) ||
            !get(e, "place", p.place) || !get(e, "forfeit", p.forfeit))
            return std::nullopt;
        o.players.push_back(std::move(p));
    }
    return o;
}

std::optional<std::vector<HallInfo>> read_halls(const Message& msg) {
    if (!of_type(msg, "halls")) return std::nullopt;
    const Message* v = member(msg, "halls");
    if (v == nullptr || !v->is_array()) return std::nullopt;
    std::vector<HallInfo> out;
    for (const auto& e : *v) {
        HallInfo h;
        if (!get(e, "hall", h.hall) || !get(e, "name", h.name) || !get(e, "players", h.players) ||
            !get(e, "free_lanes", h.free_lanes) || !get(e, "full", h.full))
            return std::nullopt;
        // Optional: a fleet's entries name their server, a lone server's do not.
        get(e, "server", h.server);
        out.push_back(std::move(h));
    }
    return out;
}

std::optional<HallEntered> read_enter_hall_ok(const Message& msg) {
    HallEntered e;
    if (!of_type(msg, "enter_hall_ok") || !get(msg, "hall", e.hall) || !get(msg, "name", e.name)) return std::nullopt;
    return e;
}

std::optional<HallDenied> read_enter_hall_denied(const Message& msg) {
    HallDenied d;
    if (!of_type(msg, "enter_hall_denied") || !get(msg, "hall", d.hall) || !get(msg, "reason", d.reason) ||
        !get(msg, "message", d.message))
        return std::nullopt;
    return d;
}

Message enter_hall_elsewhere_message(const HallElsewhere& w) {
    return MessageBuilder("enter_hall_elsewhere")
        .with("hall", w.hall)
        .with("name", w.name)
        .with("server", w.server)
        .with("tcp", w.tcp)
        .with("ws", w.ws)
        .with("ticket", w.ticket)
        .with("message", w.message)
        .message();
}

// Splits at the last colon: "example:80" gives ("example", 80) and "[::1]:8080" gives ("::1",
// 8080). ":80", "host:", "[]:80" and "::1:80" all give nothing. Because colon is above 0, host is
// never empty when front() is read.
std::optional<std::pair<std::string, int>> split_tcp_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    const std::string_view port_text = address.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos || host.find(']') != std::string_view::npos) {
        // A bare IPv6 address leaves its port ambiguous.
        return std::nullopt;
    }
    // At most five digits keeps the running value far below int overflow, and the range check then
    // rejects values such as 0 or 99999.
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return std::make_pair(std::string(host), port);
}

std::optional<HallElsewhere> read_enter_hall_elsewhere(const Message& msg) {
    HallElsewhere w;
    if (!of_type(msg, "enter_hall_elsewhere") || !get(msg, "hall", w.hall) || !get(msg, "name", w.name) ||
        !get(msg, "server", w.server) || !get(msg, "ticket", w.ticket))
        return std::nullopt;
    // Each host uses one of the addresses; the other may be missing.
    get(msg, "tcp", w.tcp);
    get(msg, "ws", w.ws);
    get(msg, "message", w.message);
    return w;
}

}  // namespace hall
