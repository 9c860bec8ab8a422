#pragma once
// Every limit the hall server keeps, in one place: what one player may send
// and leave unread, how long it may take, and how many connections the
// server and one address may hold. The session applies the per-request
// ones, the network layer the rest.

#include <cstddef>
#include <cstdint>
#include <string>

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
    // Moves relayed as footsteps: a bucket of `move_burst` refilled at
    // `moves_per_second`; past it a move only updates the position.
    double moves_per_second = 10.0;
    double move_burst = 20.0;
    // Solo lane events relayed as presence; past the bucket they are dropped.
    double lane_events_per_second = 5.0;
    double lane_event_burst = 5.0;
    // Seconds a lane's holder has to answer a join request before it counts
    // as refused.
    double join_answer_timeout = 30.0;
    // Footsteps and presence news are dropped, not queued, for a player
    // leaving more than this many bytes unread (the network layer applies
    // it).
    std::size_t footstep_output = 16 * 1024;
    // Changes of hall: a bucket of `hall_change_burst` refilled at
    // `hall_changes_per_second`; past it enter_hall is refused, so that one
    // connection cannot make two halls hear it come and go in a loop.
    double hall_changes_per_second = 0.5;
    double hall_change_burst = 3.0;

    // ---- connections (kept by the network layer) ---------------------------

    // Connections beyond this (both ports together) are told the hall is
    // full and closed.
    std::size_t max_connections = 20000;
    // Connections from one address, both ports together; the one over it is
    // told so and closed. 0 lifts the cap (load benchmarks on loopback).
    std::size_t max_per_address = 16;
    // Connections past the caps kept only to be told so over WebSocket (its
    // handshake comes first), at most; beyond them a newcomer is dropped
    // without a word, as is an address with twice its cap open.
    std::size_t refusing_slack = 256;
    // Kernel send buffer per connection in bytes (0 keeps the system's
    // default); small values bound the kernel memory of players who stop
    // reading.
    int socket_send_buffer = 64 * 1024;
    // Seconds of silence after which a WebSocket peer is pinged; one that
    // stays silent (no pong, no message) for twice as long is closed.
    double ws_ping_interval = 30.0;
    // Request line and headers of one HTTP request, in bytes; a browser's
    // are well under 2 KiB.
    std::uint32_t http_header_limit = 8 * 1024;
    // Seconds a closing handshake the server started waits for the peer's
    // close; a browser answers at once.
    double close_wait = 1.0;
};

// A token bucket: `burst` tokens refilled at `rate` a second, the first
// taken at the first call. An infinite rate never runs dry.
struct Bucket {
    double tokens = -1.0;  // below 0: not started
    double last = 0.0;
    bool take(double now, double rate, double burst);
};

// "2.5 s": a time limit as the log names it.
std::string seconds_text(double s);

}  // namespace hall
