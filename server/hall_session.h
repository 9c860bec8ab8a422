#pragma once
// The hall's protocol logic without sockets: HallState holds the lanes and
// who holds each; HallSession turns the bytes one connection sends into the
// bytes to send back. The network layer (hall_server) only moves bytes, so
// everything a player can send is testable and fuzzable here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hall_protocol.h"
#include "hall_request.h"

namespace hall {

using ConnectionId = std::uint64_t;  // 0 never names a connection

struct HallLimits {
    // Longest accepted request line, line feed excluded. Requests are a few
    // dozen bytes; a longer line is garbage or an attack.
    std::size_t max_line = 4096;
    // Request rate: a bucket of `line_burst` lines refilled at
    // `lines_per_second`. Past it the connection is cut off as a flood. An
    // infinite `lines_per_second` lifts the limit (load benchmarks only).
    double lines_per_second = 2000.0;
    double line_burst = 4000.0;
    // Bytes of replies a connection may leave unread before it is cut off.
    std::size_t max_output = 64 * 1024;
    // Longest nickname, in characters (code points), after sanitising.
    std::size_t max_name = 24;
    // Seconds a new connection may take to greet, and seconds a connection
    // may hold an unfinished line. Past either it is cut off, so sockets that
    // never say anything useful cannot keep the hall full. A greeted player
    // with no unfinished line may stay idle as long as it likes.
    double greet_timeout = 10.0;
    double line_timeout = 10.0;
};

class HallState {
public:
    explicit HallState(std::vector<int> lanes = DEFAULT_LANES);

    enum class Claim { granted, busy, holds_other, player_holds_other, no_such_lane };

    const std::vector<int>& lanes() const { return lanes_; }
    // A connection holds at most one lane, and so does a player: a lane held
    // by another connection greeted with the same non-empty `player` refuses
    // the claim (player_holds_other). An empty `player` matches nobody.
    // Asking again for the lane the connection already holds is granted.
    Claim claim(ConnectionId who, std::string_view player, int lane);
    // Frees `lane` if `who` holds it; false otherwise (nobody else may).
    bool release(ConnectionId who, int lane);
    // Frees whatever `who` holds; returns the freed lanes.
    std::vector<int> release_all(ConnectionId who);
    std::optional<int> lane_of(ConnectionId who) const;
    ConnectionId holder(int lane) const;  // 0 when free or unknown
    // The lane a player holds on any connection.
    std::optional<int> lane_of_player(std::string_view player) const;

    Message welcome() const;
    Message status() const;
    // The same as whole wire lines; kept ready because every player asks
    // for them and they change only when a lane changes hands.
    const std::string& welcome_line() const { return welcome_line_; }
    const std::string& status_line();

private:
    struct Holder {
        ConnectionId connection = 0;  // 0: the lane is free
        std::string player;           // the holder's player id, "" when unknown
    };

    std::vector<int> lanes_;
    std::vector<Holder> holders_;  // parallel to lanes_
    std::string welcome_line_;
    std::string status_line_;
    bool status_stale_ = true;
};

// Makes a nickname safe to keep, show and log: invalid UTF-8, control and
// format characters (bidirectional overrides, zero-width marks) are dropped,
// other white space becomes one blank, the ends are trimmed and the length
// capped; an empty result becomes "Jugador".
std::string sanitize_name(std::string_view raw, std::size_t max_chars);

// Keeps a player id only if it looks like an id (letters, digits, '-', at
// most 64 of them); anything else becomes "?".
std::string sanitize_player_id(std::string_view raw);

class HallSession {
public:
    // `connected_at`: when the connection was accepted, in the seconds of the
    // monotonic clock that later calls pass as `now`.
    HallSession(HallState& hall, ConnectionId id, HallLimits limits = {}, double connected_at = 0.0);

    struct Result {
        std::string output;               // bytes to send, whole lines
        bool close = false;               // close once `output` is written
        std::vector<std::string> events;  // one log line per connection event
    };

    // Handles `bytes` received at `now` (seconds of a monotonic clock):
    // appends the replies to `out.output` and the events to `out.events`,
    // and sets `out.close` when the connection is to end.
    void feed(std::string_view bytes, double now, Result& out);
    Result feed(std::string_view bytes, double now) {
        Result out;
        feed(bytes, now, out);
        return out;
    }

    // When the connection is to be cut off unless it sends what it owes:
    // its greeting, or the rest of an unfinished line (the earlier of the
    // two). Nothing for a greeted player with no unfinished line, or once
    // the session has finished.
    std::optional<double> deadline() const;

    // Cuts the connection off if `now` has reached deadline(): the result
    // says why (one event), carries a parting error line and asks to close.
    // Otherwise an empty result.
    Result expire(double now);

    // The connection is gone: frees its lanes. Returns the freed lanes.
    std::vector<int> disconnected();

    ConnectionId id() const { return id_; }
    bool greeted() const { return greeted_; }
    const std::string& name() const { return name_; }
    bool finished() const { return finished_; }

private:
    void handle_line(std::string_view line, Result& out);
    void handle(const Request& request, Result& out);
    void reply(const Message& msg, Result& out);
    void error(std::string_view text, Result& out);
    void cut_off(std::string_view text, std::string event, Result& out);

    HallState& hall_;
    ConnectionId id_;
    HallLimits limits_;
    LineFramer framer_;
    double tokens_;
    double last_refill_ = 0.0;
    bool clock_started_ = false;
    double connected_at_;
    double partial_since_ = 0.0;  // when the unfinished line's first byte came
    bool greeted_ = false;
    bool finished_ = false;
    std::string name_;
    std::string player_id_;
};

}  // namespace hall
