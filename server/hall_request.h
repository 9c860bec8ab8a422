#pragma once
// What one request line from a player asks for, read once into plain fields
// so the session never walks a JSON tree. The game's client writes its
// requests in one exact form; those lines are recognised byte for byte,
// everything else goes through the general JSON decoder and means the same.

#include <optional>
#include <string>
#include <string_view>

namespace hall {

struct Request {
    enum class Type {
        invalid,  // not a JSON object
        untyped,  // an object without a string `type`
        unknown,  // a `type` this server does not serve
        hello,
        enter_lane,
        leave_lane,
        status_request,
        bye,
        move,
        lane_event,
        join_request,
        join_answer,
        shared_begin,
        shared_throw,
        shared_leave,
        hall_list,
        enter_hall,
    };
    Type type = Type::invalid;
    std::optional<int> lane;              // every lane request: whole number fitting an int
    std::optional<std::string> player_id;  // hello
    std::optional<std::string> name;       // hello
    std::optional<bool> choose_hall;       // hello
    std::optional<bool> can_move;          // hello
    std::optional<std::string> ticket;     // hello
    std::optional<std::string> server;     // enter_hall
    std::optional<int> hall;               // enter_hall
    std::optional<int> x, y;               // move
    std::optional<std::string> event;      // lane_event
    std::optional<int> score;              // lane_event
    std::optional<int> player;             // join_answer
    std::optional<bool> accept;            // join_answer
    std::optional<std::string> difficulty;  // shared_begin
    std::optional<std::string> alley;       // shared_begin
    std::optional<std::string> style;       // shared_throw
    std::optional<std::string> weight;      // shared_throw
    std::optional<int> aim;                 // shared_throw
    std::optional<double> power;            // shared_throw
    std::optional<double> swing_error;      // shared_throw

    bool operator==(const Request&) const = default;
};

// Reads one line (line feed removed, not blank).
Request parse_request(std::string_view line);

// The two ways parse_request reads; kept apart so that a fuzzer can hold the
// quick one to the general one.
std::optional<Request> parse_canonical_request(std::string_view line);
Request parse_general_request(std::string_view line);

}  // namespace hall
