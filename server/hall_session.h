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

namespace hall {

using ConnectionId = std::uint64_t;  // 0 never names a connection

struct HallLimits {
    // Longest accepted request line, line feed excluded. Requests are a few
    // dozen bytes; a longer line is garbage or an attack.
    std::size_t max_line = 4096;
    // Request rate: a bucket of `line_burst` lines refilled at
    // `lines_per_second`. Past it the connection is cut off as a flood.
    double lines_per_second = 2000.0;
    double line_burst = 4000.0;
    // Bytes of replies a connection may leave unread before it is cut off.
    std::size_t max_output = 64 * 1024;
    // Longest nickname, in characters (code points), after sanitising.
    std::size_t max_name = 24;
};

class HallState {
public:
    explicit HallState(std::vector<int> lanes = DEFAULT_LANES);

    enum class Claim { granted, busy, holds_other, no_such_lane };

    const std::vector<int>& lanes() const { return lanes_; }
    // A connection holds at most one lane; asking again for the lane it
    // already holds is granted.
    Claim claim(ConnectionId who, int lane);
    // Frees `lane` if `who` holds it; false otherwise (nobody else may).
    bool release(ConnectionId who, int lane);
    // Frees whatever `who` holds; returns the freed lanes.
    std::vector<int> release_all(ConnectionId who);
    std::optional<int> lane_of(ConnectionId who) const;
    ConnectionId holder(int lane) const;  // 0 when free or unknown

    Message welcome() const;
    Message status() const;
    // The same as whole wire lines; kept ready because every player asks
    // for them and they change only when a lane changes hands.
    const std::string& welcome_line() const { return welcome_line_; }
    const std::string& status_line();

private:
    std::vector<int> lanes_;
    std::vector<ConnectionId> holders_;  // parallel to lanes_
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
    HallSession(HallState& hall, ConnectionId id, HallLimits limits = {});

    struct Result {
        std::string output;               // bytes to send, whole lines
        bool close = false;               // close once `output` is written
        std::vector<std::string> events;  // one log line per connection event
    };

    // Handles `bytes` received at `now` (seconds of a monotonic clock).
    Result feed(std::string_view bytes, double now);

    // The connection is gone: frees its lanes. Returns the freed lanes.
    std::vector<int> disconnected();

    ConnectionId id() const { return id_; }
    bool greeted() const { return greeted_; }
    const std::string& name() const { return name_; }
    bool finished() const { return finished_; }

private:
    void handle_line(const std::string& line, Result& out);
    void reply(const Message& msg, Result& out);
    void error(std::string_view text, Result& out);

    HallState& hall_;
    ConnectionId id_;
    HallLimits limits_;
    LineFramer framer_;
    std::vector<std::string> lines_;
    double tokens_;
    double last_refill_ = 0.0;
    bool clock_started_ = false;
    bool greeted_ = false;
    bool finished_ = false;
    std::string name_;
    std::string player_id_;
};

}  // namespace hall
