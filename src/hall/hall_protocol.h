#pragma once
// Wire code of the hall protocol, shared by the game's client and the hall
// server: one JSON object per line, UTF-8, ended by a single line feed.
//
// Outgoing objects are written with ", " between members and ": " between a
// key and its value, members in insertion order, non-ASCII text as raw UTF-8.
// Incoming lines are decoded leniently: any valid JSON object with any
// spacing; blank lines, invalid UTF-8, invalid JSON and non-objects are
// dropped without a word.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace hall {

using ::is_valid_utf8;

using Message = nlohmann::ordered_json;

inline constexpr int DEFAULT_PORT = 8766;
// Default lane columns of the hall grid, west to east.
inline const std::vector<int> DEFAULT_LANES = {10, 15, 20, 25, 30, 40};

// ---- writing ------------------------------------------------------------

// Serialises `value` on one line in the protocol's spacing, without the line
// feed. Invalid UTF-8 inside strings is replaced by U+FFFD so the output is
// always valid JSON.
std::string serialize(const Message& value);

// serialize() plus the terminating line feed.
std::string to_line(const Message& value);

// Builds one outgoing message; members keep the order in which they are
// added, `type` first.
class MessageBuilder {
public:
    explicit MessageBuilder(std::string_view type);
    MessageBuilder& with(std::string_view key, Message value);
    const Message& message() const { return msg_; }
    std::string line() const { return to_line(msg_); }
    operator const Message&() const { return msg_; }

private:
    Message msg_;
};

// Client-to-server messages. `choose_hall`: the client picks its hall itself
// (hall_list, enter_hall); without it the server puts it in the first hall
// with room, as it did before there were several. `can_move`: the client
// follows enter_hall_elsewhere to another server of a fleet, so it may be
// offered that fleet's halls. `ticket` (empty: none): the seat another server
// of the fleet holds for this player, from its enter_hall_elsewhere.
Message hello_message(std::string_view player_id, std::string_view name, bool choose_hall = false,
                      bool can_move = false, std::string_view ticket = {});
Message enter_lane_message(int lane);
Message leave_lane_message(int lane);
Message status_request_message();
Message bye_message();

// ---- shared play: presence, footsteps, head-to-head -------------------------
//
// Players are named on the wire by `player`, a positive number the server
// gives each connection (never the private player_id), beside their cleaned
// `name`.
//
// The hall's grid, the one the game walks and the server checks: columns
// 0..HALL_MAX_X west to east, rows 0..HALL_MAX_Y south to north. The lanes
// (DEFAULT_LANES, or the hall's own) start on the north row at their
// columns; the door is in the south wall.
inline constexpr int HALL_MAX_X = 40;
inline constexpr int HALL_MAX_Y = 49;
inline constexpr int HALL_LANE_ROW = HALL_MAX_Y;
inline constexpr int HALL_DOOR_X = 20;
inline constexpr int HALL_DOOR_Y = 0;
// Where a player stands in the hall before its first `move`.
inline constexpr int HALL_SPAWN_X = 20;
inline constexpr int HALL_SPAWN_Y = 5;
inline constexpr int MAX_PARTY = 4;       // players on one lane
inline constexpr int FOOTSTEP_RANGE = 12;  // cells, Chebyshev distance

// Client-to-server messages.
Message move_message(int x, int y);
// `event`: "strike", "spare" or "game_over" (with the game's `score`).
Message lane_event_message(int lane, std::string_view event, std::optional<int> score = std::nullopt);
Message join_request_message(int lane);
Message join_answer_message(int lane, int player, bool accept);
// `alley` may be left out: the server then uses the first alley.
Message shared_begin_message(int lane, std::string_view difficulty, std::optional<std::string> alley = std::nullopt);
Message shared_throw_message(int lane, std::string_view style, std::string_view weight, int aim, double power,
                             double swing_error);
Message shared_leave_message(int lane);

// ---- many halls on one server ------------------------------------------------
//
// A server runs several halls, numbered from 1, each with its own lanes and
// players; nothing of one hall reaches another.

// Client-to-server messages.
Message hall_list_message();
// `server` (empty: left out) names the fleet server holding the hall, as the
// hall list gave it.
Message enter_hall_message(int hall, std::string_view server = {});

struct HallInfo {
    int hall = 1;
    std::string name;  // "Salón 1", ...
    int players = 0;
    int free_lanes = 0;
    bool full = false;
    // The fleet server holding the hall; empty when the list left it out
    // (this server's own hall, or a server that knows no fleet). Initialised
    // here so that a list of the other five members still builds it.
    std::string server{};
    bool operator==(const HallInfo&) const = default;
};

struct HallEntered {
    int hall = 1;
    std::string name;
    bool operator==(const HallEntered&) const = default;
};

struct HallDenied {
    int hall = 0;
    std::string reason;   // full, no_such_hall, too_soon
    std::string message;  // Spanish, for the player
    bool operator==(const HallDenied&) const = default;
};

Message halls_message(const std::vector<HallInfo>& halls);
Message enter_hall_ok_message(const HallEntered& entered);
Message enter_hall_denied_message(const HallDenied& denied);
std::optional<std::vector<HallInfo>> read_halls(const Message& msg);
std::optional<HallEntered> read_enter_hall_ok(const Message& msg);
std::optional<HallDenied> read_enter_hall_denied(const Message& msg);

// The hall asked for is on another server of the fleet: the client closes,
// connects to that server (`tcp` "host:port" for the desktop game, `ws` a
// WebSocket URL for the page) and greets it with the `ticket`, which holds
// the seat for a few seconds. The reader needs `hall`, `name`, `server` and
// `ticket`; a missing address or message reads as empty.
struct HallElsewhere {
    int hall = 0;
    std::string name;
    std::string server;
    std::string tcp;
    std::string ws;
    std::string ticket;
    std::string message;  // Spanish, for the player
    bool operator==(const HallElsewhere&) const = default;
};
Message enter_hall_elsewhere_message(const HallElsewhere& where);
// The host and port of a `tcp` address: "host:port", "[v6 address]:port";
// nothing for anything else, a port outside 1..65535 included.
std::optional<std::pair<std::string, int>> split_tcp_address(std::string_view address);
std::optional<HallElsewhere> read_enter_hall_elsewhere(const Message& msg);

// Server-to-client messages, their builders (used by the server) and their
// readers (used by the client). A reader returns nothing when the message is
// not of its type or lacks a member; extra members are ignored.

struct HallPlayer {
    int player = 0;
    std::string name;
    int x = HALL_SPAWN_X;
    int y = HALL_SPAWN_Y;
    std::optional<int> lane;  // the lane it holds or plays on
    bool operator==(const HallPlayer&) const = default;
};

struct PresenceEvent {
    std::string event;  // enter_hall, leave_hall, take_lane, free_lane, strike, spare, game_over
    int player = 0;
    std::string name;
    std::optional<int> lane;   // lane events
    std::optional<int> score;  // game_over
    bool operator==(const PresenceEvent&) const = default;
};

struct Footstep {
    int player = 0;
    std::string name;
    int x = 0;
    int y = 0;
    bool operator==(const Footstep&) const = default;
};

struct JoinAsked {
    int lane = 0;
    int player = 0;
    std::string name;
    bool operator==(const JoinAsked&) const = default;
};

struct JoinRefused {
    int lane = 0;
    std::string reason;  // refused, full, no_game, busy, started
    bool operator==(const JoinRefused&) const = default;
};

struct PartyMember {
    int player = 0;
    std::string name;
    bool operator==(const PartyMember&) const = default;
};

struct LaneParty {
    int lane = 0;
    int holder = 0;
    std::vector<PartyMember> players;  // turn order, holder first
    bool operator==(const LaneParty&) const = default;
};

struct SharedStart {
    int lane = 0;
    std::vector<PartyMember> players;  // turn order
    std::string difficulty;
    std::string alley;
    std::string condition;  // the lane condition for everyone
    bool operator==(const SharedStart&) const = default;
};

struct SharedTurn {
    int lane = 0;
    int player = 0;
    int frame = 1;
    bool operator==(const SharedTurn&) const = default;
};

struct SharedResult {
    int lane = 0;
    int player = 0;
    int frame = 1;
    std::vector<int> knocked;  // pin numbers 1-10, ascending
    bool gutter = false;
    bool weak = false;
    double pan = 0.0;
    std::string tier;
    bool brooklyn = false;
    int total = 0;  // the player's score so far
    bool frame_done = false;
    bool game_over = false;  // this player's game
    bool operator==(const SharedResult&) const = default;
};

struct SharedForfeit {
    int lane = 0;
    int player = 0;
    std::string name;
    bool operator==(const SharedForfeit&) const = default;
};

struct SharedStanding {
    int player = 0;
    std::string name;
    int total = 0;
    int place = 1;
    bool forfeit = false;
    bool operator==(const SharedStanding&) const = default;
};

struct SharedOver {
    int lane = 0;
    std::vector<SharedStanding> players;  // turn order
    bool operator==(const SharedOver&) const = default;
};

Message you_message(int player);
Message roster_message(const std::vector<HallPlayer>& players);
Message presence_message(const PresenceEvent& event);
Message footstep_message(const Footstep& step);
Message join_asked_message(const JoinAsked& asked);
Message join_refused_message(const JoinRefused& refused);
Message lane_party_message(const LaneParty& party);
Message shared_start_message(const SharedStart& start);
Message shared_turn_message(const SharedTurn& turn);
Message shared_result_message(const SharedResult& result);
Message shared_forfeit_message(const SharedForfeit& forfeit);
Message shared_over_message(const SharedOver& over);

std::optional<int> read_you(const Message& msg);
std::optional<std::vector<HallPlayer>> read_roster(const Message& msg);
std::optional<PresenceEvent> read_presence(const Message& msg);
std::optional<Footstep> read_footstep(const Message& msg);
std::optional<JoinAsked> read_join_asked(const Message& msg);
std::optional<JoinRefused> read_join_refused(const Message& msg);
std::optional<LaneParty> read_lane_party(const Message& msg);
std::optional<SharedStart> read_shared_start(const Message& msg);
std::optional<SharedTurn> read_shared_turn(const Message& msg);
std::optional<SharedResult> read_shared_result(const Message& msg);
std::optional<SharedForfeit> read_shared_forfeit(const Message& msg);
std::optional<SharedOver> read_shared_over(const Message& msg);

// ---- reading -----------------------------------------------------------

// Decodes one line (without its line feed). Returns nothing for a blank
// line, invalid UTF-8, invalid JSON, or a JSON value that is not an object.
std::optional<Message> decode_line(std::string_view line);

// Splits a byte stream into lines. Bytes after the last line feed wait for
// the next chunk. A line that grows past `max_line` bytes without a line
// feed puts the framer in the overflow state, after which it yields nothing.
class LineFramer {
public:
    static constexpr std::size_t DEFAULT_MAX_LINE = 64 * 1024;

    explicit LineFramer(std::size_t max_line = DEFAULT_MAX_LINE) : max_line_(max_line) {}

    // Appends `bytes` and moves every complete line (line feed removed) to
    // `out`. Returns false once the pending partial line is too long.
    bool feed(std::string_view bytes, std::vector<std::string>& out);

    // The same without copying lines: calls `on_line(std::string_view)` for
    // each complete line, in order; the view lives only during the call.
    // `on_line` returns false to stop, and the rest of `bytes` is dropped.
    template <class OnLine>
    bool feed_each(std::string_view bytes, OnLine&& on_line);

    bool overflowed() const { return overflowed_; }
    std::size_t pending() const { return buffer_.size(); }

private:
    void overflow() {
        overflowed_ = true;
        std::string().swap(buffer_);
    }

    std::size_t max_line_;
    std::string buffer_;
    bool overflowed_ = false;
};

template <class OnLine>
bool LineFramer::feed_each(std::string_view bytes, OnLine&& on_line) {
    if (overflowed_) return false;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        if (buffer_.size() + (end - start) > max_line_) {
            overflow();
            return false;
        }
        if (lf == std::string_view::npos) {
            buffer_.append(bytes.substr(start));
            break;
        }
        bool go_on;
        if (buffer_.empty()) {
            go_on = on_line(bytes.substr(start, lf - start));
        } else {
            buffer_.append(bytes.substr(start, lf - start));
            go_on = on_line(std::string_view(buffer_));
            // Lines rarely arrive split; the next one needs no heap buffer.
            std::string().swap(buffer_);
        }
        if (!go_on) return true;
        start = lf + 1;
    }
    return true;
}

// Typed member access. A member of the wrong type counts as absent.
std::optional<std::string> message_type(const Message& msg);
std::optional<std::string> message_string(const Message& msg, std::string_view key);
// A whole number that fits an int (20 and 20.0 both qualify; 20.5 does not).
std::optional<int> message_int(const Message& msg, std::string_view key);
// Any finite number, as a double.
std::optional<double> message_number(const Message& msg, std::string_view key);
std::optional<bool> message_bool(const Message& msg, std::string_view key);
// A list of whole numbers; a list holding anything else counts as absent.
std::optional<std::vector<int>> message_int_list(const Message& msg, std::string_view key);
// An object whose string values are kept by key; members with other values
// are left out. Absent when the member is not an object.
std::optional<std::map<std::string, std::string>> message_string_map(const Message& msg,
                                                                     std::string_view key);

}  // namespace hall
