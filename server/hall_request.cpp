/*
 * Reads one request line into a Request, first by byte-for-byte matching of the client's exact
 * forms and, when that gives no answer, through the general JSON decoder. parse_request tries
 * parse_canonical_request, which knows three field-less lines, two lane lines and the move line,
 * and returns nullopt for anything else, including a known prefix with a number it will not read.
 * parse_general_request then decodes the line and fills only the fields that belong to the type it
 * finds.
 */
#include "hall_request.h"

#include <cstddef>

#include "hall/hall_protocol.h"

namespace hall {

namespace {

// Every canonical line starts with these bytes, so a line without them skips all the table scans
// below at once.
constexpr std::string_view kTypePrefix = "{\"type\": \"";

struct Exact {
    std::string_view line;
    Request::Type type;
};
// Compared for whole-line equality: one extra space, reordered key or added field sends the line
// to the general reader instead.
constexpr Exact kExact[] = {
    {"{\"type\": \"status_request\"}", Request::Type::status_request},
    {"{\"type\": \"bye\"}", Request::Type::bye},
    {"{\"type\": \"hall_list\"}", Request::Type::hall_list},
};

struct WithLane {
    std::string_view prefix;
    Request::Type type;
};
// Each prefix stops just before the lane number, and the number runs up to the line's final
// closing brace.
constexpr WithLane kWithLane[] = {
    {"{\"type\": \"enter_lane\", \"lane\": ", Request::Type::enter_lane},
    {"{\"type\": \"leave_lane\", \"lane\": ", Request::Type::leave_lane},
};

// A move line is this prefix, the x digits, kMoveMiddle, the y digits and a closing brace, e.g.
// {"type": "move", "x": 3, "y": 12}.
constexpr std::string_view kMovePrefix = "{\"type\": \"move\", \"x\": ";
constexpr std::string_view kMoveMiddle = ", \"y\": ";

// A JSON integer without sign or leading zero and at most nine digits, so it
// always fits an int; anything else is left to the general reader.
std::optional<int> small_natural(std::string_view digits) {
    // Nine digits reach at most 999999999, below the 2147483647 an int holds, so the loop cannot
    // overflow. "0" alone passes; "07", "-1" and "" are refused.
    if (digits.empty() || digits.size() > 9 || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // For "42": 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
        value = value * 10 + (c - '0');
    }
    return value;
}

// Maps the `type` string to its enumerator; any name not listed here, including "invalid" or
// "untyped", becomes unknown.
Request::Type type_named(std::string_view name) {
    if (name == "hello") return Request::Type::hello;
    if (name == "enter_lane") return Request::Type::enter_lane;
    if (name == "leave_lane") return Request::Type::leave_lane;
    if (name == "status_request") return Request::Type::status_request;
    if (name == "bye") return Request::Type::bye;
    if (name == "move") return Request::Type::move;
    if (name == "lane_event") return Request::Type::lane_event;
    if (name == "join_request") return Request::Type::join_request;
    if (name == "join_answer") return Request::Type::join_answer;
    if (name == "shared_begin") return Request::Type::shared_begin;
    if (name == "shared_throw") return Request::Type::shared_throw;
    if (name == "shared_leave") return Request::Type::shared_leave;
    if (name == "hall_list") return Request::Type::hall_list;
    if (name == "enter_hall") return Request::Type::enter_hall;
    return Request::Type::unknown;
}

}  // namespace

std::optional<Request> parse_canonical_request(std::string_view line) {
    if (line.size() < kTypePrefix.size() || line.substr(0, kTypePrefix.size()) != kTypePrefix) return std::nullopt;
    for (const auto& e : kExact)
        if (line == e.line) {
            Request req;
            req.type = e.type;
            return req;
        }
    for (const auto& w : kWithLane) {
        // The size test leaves room for the closing brace and at least one digit; a line that
        // fails it or lacks the prefix is tried against the next entry.
        if (line.size() <= w.prefix.size() + 1 || line.substr(0, w.prefix.size()) != w.prefix || line.back() != '}')
            continue;
        auto lane = small_natural(line.substr(w.prefix.size(), line.size() - w.prefix.size() - 1));
        // A matching prefix with a number small_natural refuses (negative, ten digits, a leading
        // zero) returns nullopt, so the general reader decides what the line means.
        if (!lane) return std::nullopt;
        Request req;
        req.type = w.type;
        req.lane = lane;
        return req;
    }
    // A step on the grid, the commonest request of a walking player.
    if (line.size() > kMovePrefix.size() && line.substr(0, kMovePrefix.size()) == kMovePrefix && line.back() == '}') {
        // For the example above, rest is 3, "y": 12, with the brace cut off; the split finds x =
        // "3" and y = "12".
        const auto rest = line.substr(kMovePrefix.size(), line.size() - kMovePrefix.size() - 1);
        const auto comma = rest.find(kMoveMiddle);
        if (comma == std::string_view::npos) return std::nullopt;
        auto x = small_natural(rest.substr(0, comma));
        auto y = small_natural(rest.substr(comma + kMoveMiddle.size()));
        if (!x || !y) return std::nullopt;
        Request req;
        req.type = Request::Type::move;
        req.x = x;
        req.y = y;
        return req;
    }
    return std::nullopt;
}

// Starts from a default Request, so every field not read below stays empty; status_request, bye,
// hall_list and unknown read no fields at all.
Request parse_general_request(std::string_view line) {
    Request req;
    auto msg = decode_line(line);
    // A line that does not decode keeps the default type, invalid.
    if (!msg) return req;  // invalid
    auto type = message_type(*msg);
    if (!type) {
        req.type = Request::Type::untyped;
        return req;
    }
    req.type = type_named(*type);
    switch (req.type) {
    case Request::Type::hello:
        req.player_id = message_string(*msg, "player_id");
        req.name = message_string(*msg, "name");
        req.choose_hall = message_bool(*msg, "choose_hall");
        req.can_move = message_bool(*msg, "can_move");
        req.ticket = message_string(*msg, "ticket");
        break;
    case Request::Type::enter_hall:
        req.hall = message_int(*msg, "hall");
        req.server = message_string(*msg, "server");
        break;
    case Request::Type::enter_lane:
    case Request::Type::leave_lane:
    case Request::Type::join_request:
    case Request::Type::shared_leave:
        req.lane = message_int(*msg, "lane");
        break;
    case Request::Type::move:
        req.x = message_int(*msg, "x");
        req.y = message_int(*msg, "y");
        break;
    case Request::Type::lane_event:
        req.lane = message_int(*msg, "lane");
        req.event = message_string(*msg, "event");
        req.score = message_int(*msg, "score");
        break;
    case Request::Type::join_answer:
        req.lane = message_int(*msg, "lane");
        req.player = message_int(*msg, "player");
        req.accept = message_bool(*msg, "accept");
        break;
    case Request::Type::shared_begin:
        req.lane = message_int(*msg, "lane");
        req.difficulty = message_string(*msg, "difficulty");
        req.alley = message_string(*msg, "alley");
        break;
    case Request::Type::shared_throw:
        // Only what a player decides is read; pins or scores it may add
        // are not members of a request.
        req.lane = message_int(*msg, "lane");
        req.style = message_string(*msg, "style");
        req.weight = message_string(*msg, "weight");
        req.aim = message_int(*msg, "aim");
        req.power = message_number(*msg, "power");
        req.swing_error = message_number(*msg, "swing_error");
        break;
    default:
        break;
    }
    return req;
}

Request parse_request(std::string_view line) {
    // The quick reader only returns a Request for lines it understands completely; any line it
    // rejects, even one with a matching prefix, is read again from scratch by the general reader.
    if (auto quick = parse_canonical_request(line)) return *std::move(quick);
    return parse_general_request(line);
}

}  // namespace hall
