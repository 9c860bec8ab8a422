#include "hall_request.h"

#include <cstddef>

#include "hall_protocol.h"

namespace hall {

namespace {

constexpr std::string_view kTypePrefix = "{\"type\": \"";

struct Exact {
    std::string_view line;
    Request::Type type;
};
constexpr Exact kExact[] = {
    {"{\"type\": \"status_request\"}", Request::Type::status_request},
    {"{\"type\": \"bye\"}", Request::Type::bye},
};

struct WithLane {
    std::string_view prefix;
    Request::Type type;
};
constexpr WithLane kWithLane[] = {
    {"{\"type\": \"enter_lane\", \"lane\": ", Request::Type::enter_lane},
    {"{\"type\": \"leave_lane\", \"lane\": ", Request::Type::leave_lane},
};

// A JSON integer without sign or leading zero and at most nine digits, so it
// always fits an int; anything else is left to the general reader.
std::optional<int> small_natural(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

Request::Type type_named(std::string_view name) {
    if (name == "hello") return Request::Type::hello;
    if (name == "enter_lane") return Request::Type::enter_lane;
    if (name == "leave_lane") return Request::Type::leave_lane;
    if (name == "status_request") return Request::Type::status_request;
    if (name == "bye") return Request::Type::bye;
    return Request::Type::unknown;
}

}  // namespace

std::optional<Request> parse_canonical_request(std::string_view line) {
    if (line.size() < kTypePrefix.size() || line.substr(0, kTypePrefix.size()) != kTypePrefix) return std::nullopt;
    for (const auto& e : kExact)
        if (line == e.line) return Request{e.type, std::nullopt, std::nullopt, std::nullopt};
    for (const auto& w : kWithLane) {
        if (line.size() <= w.prefix.size() + 1 || line.substr(0, w.prefix.size()) != w.prefix || line.back() != '}')
            continue;
        auto lane = small_natural(line.substr(w.prefix.size(), line.size() - w.prefix.size() - 1));
        if (!lane) return std::nullopt;
        return Request{w.type, lane, std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

Request parse_general_request(std::string_view line) {
    Request req;
    auto msg = decode_line(line);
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
        break;
    case Request::Type::enter_lane:
    case Request::Type::leave_lane:
        req.lane = message_int(*msg, "lane");
        break;
    default:
        break;
    }
    return req;
}

Request parse_request(std::string_view line) {
    if (auto quick = parse_canonical_request(line)) return *std::move(quick);
    return parse_general_request(line);
}

}  // namespace hall
