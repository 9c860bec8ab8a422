#pragma once
// One player's conversation with the server, without sockets: HallSession
// turns each request a connection sends (a line on the TCP port, a message
// on the WebSocket port) into the replies to send back. The network layer
// only frames and moves bytes, so everything a player can send is testable
// and fuzzable here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hall/hall_protocol.h"
#include "hall_request.h"
#include "halls.h"

namespace hall {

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
    // monotonic clock that later calls pass as `now`. `limits` (the
    // server's, shared by every session) must outlive the session.
    HallSession(Halls& halls, ConnectionId id, const HallLimits& limits, double connected_at = 0.0);
    HallSession(Halls&, ConnectionId, HallLimits&&, double = 0.0) = delete;  // would dangle

    struct Result {
        std::string output;               // bytes to send, whole lines
        bool close = false;               // close once `output` is written
        std::vector<std::string> events;  // one log line per connection event
    };

    // Handles one request (a line without its line feed, or a message)
    // received at `now` (seconds of a monotonic clock): appends the replies
    // to `out.output` and the events to `out.events`, and sets `out.close`
    // when the connection is to end. Requests past the rate limit end it.
    void request(std::string_view text, double now, Result& out);
    Result request(std::string_view text, double now) {
        Result out;
        request(text, now, out);
        return out;
    }

    // When the connection is to be cut off unless it greets. Nothing once
    // greeted, or once the session has finished.
    std::optional<double> deadline() const;

    // Cuts the connection off if `now` has reached deadline(): the result
    // says why (one event), carries a parting error line and asks to close.
    // Otherwise an empty result.
    Result expire(double now);

    // Ends the session for a breach its transport found (a line too long, a
    // line left unfinished): an error line with `text` for the player, the
    // `event` for the log (with the lane freed), and a close.
    void cut_off(std::string_view text, std::string event, Result& out);

    // The connection is gone: frees its lanes. Returns the freed lanes.
    std::vector<int> disconnected();

    // The fleet's answer to this player's enter_hall on another server:
    // `status` "ok" with the ticket, or the reason it was refused.
    struct Elsewhere {
        std::string server;
        int hall = 0;
        std::string name;
        std::string tcp;
        std::string ws;
        std::string status;
        std::string ticket;
    };
    void moved_elsewhere(const Elsewhere& answer, Result& out);
    // The fleet's answer to the ticket of this player's hello: the hall of
    // this server it holds a seat in, 0 for none.
    void ticket_checked(int hall, double now, Result& out);

    ConnectionId id() const { return id_; }
    // The hall it is in; null before it has entered one, and once finished.
    HallState* hall() const { return hall_; }
    bool greeted() const { return greeted_; }
    const std::string& name() const { return name_; }
    bool finished() const { return finished_; }

private:
    void handle(const Request& request, Result& out);
    // Answers enter_hall.
    void change_hall(int number, Result& out);
    // Answers enter_hall for a hall of another server.
    void change_server(const std::string& server, int number, Result& out);
    // Puts the player in `hall`, having left the one it was in.
    void enter(HallState& hall, Result& out);
    void reply(const Message& msg, Result& out);
    void error(std::string_view text, Result& out);
    // Ends the session: it quits its hall. Returns the lanes it left free.
    std::vector<int> leave();
    // Leaves the hall it is in: its lane is given back and the others there
    // hear it has gone. Returns the lanes it left free.
    std::vector<int> quit_hall();

    Halls& halls_;
    HallState* hall_ = nullptr;
    ConnectionId id_;
    const HallLimits& limits_;
    double tokens_;
    double last_refill_ = 0.0;
    bool clock_started_ = false;
    double connected_at_;
    double now_ = 0.0;            // the time of the bytes being handled
    bool greeted_ = false;
    bool finished_ = false;
    bool can_move_ = false;  // follows enter_hall_elsewhere; hears of the fleet's halls
    std::string name_;
    std::string player_id_;
    int number_ = 0;  // the server's number for the player, once in a hall
    Bucket hall_changes_;
};

}  // namespace hall

