#pragma once
// One connection of the hall server, whichever port it came by and whatever
// it speaks (lines over TCP, a page over HTTP, messages over WebSocket):
// what every connection's life has in common lives here, from its admission
// to its one way out, close().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hall_server.h"
#include "hall_session.h"

namespace hall {

double monotonic_seconds();

// Texts of the refusals both ports send.
inline constexpr const char* kHallFullText = "El salón está lleno. Prueba más tarde.";
inline constexpr const char* kTooManyFromAddressText = "Demasiadas conexiones desde tu dirección. Conexión cerrada.";

// Largest reply buffer kept between turns, in bytes.
inline constexpr std::size_t kKeptScratch = 64 * 1024;

// What the server decided about a newcomer (HallServer::Impl::admit).
struct Admission {
    bool drop = false;              // closed at once without a word
    const char* refusal = nullptr;  // only told this and closed; null: a player
    bool counted = false;           // counted against the cap per address
};

class Peer {
public:
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // A line from the hall for this player, written at the end of the turn.
    // News is dropped, not queued, for a player that has left
    // footstep_output unread, and whenever queueing it would take the player
    // past its bound: a footstep or presence line never costs a slow reader
    // its connection.
    void gather(std::string_view line, bool droppable);
    // Writes what was gathered; may close the connection.
    virtual void flush() = 0;
    // The one way a connection ends, at once: the lane it held is freed, the
    // close is logged with it, the socket closed, the address uncounted and
    // the server forgets the connection.
    void close(const std::string& reason);
    // Called by the sweep. Returns false when the connection no longer needs
    // watching (closed, or nothing owed).
    bool check_deadline(double now);
    // Called by the keep-alive sweep, every connection alike: a connection
    // whose peer must prove it is still there (WebSocket) pings it or,
    // silent too long, closes.
    virtual void keep_alive(double now) { (void)now; }
    // Called by the sweep for connections on its drowsy list: one quiet
    // since the last sweep lets go of what only a busy connection needs.
    // False when it no longer needs asking (dozing or closed).
    virtual bool doze_if_quiet() { return false; }
    // Readiness of the socket from the server's own poll set (which holds
    // TCP players and dozing WebSocket ones).
    virtual void on_events(std::uint32_t events) { (void)events; }

    ConnectionId id() const { return id_; }
    // The hall's side of the conversation; null before it speaks it.
    HallSession* session() { return session_ ? &*session_ : nullptr; }

protected:
    Peer(HallServer::Impl& hall, ConnectionId id, std::string peer, std::string address, Admission admission);

    // Closes the socket and lets go of the transport's buffers; close() does
    // the rest.
    virtual void shut() = 0;
    // When the connection is to be cut off unless it sends what it owes
    // (its greeting, the rest of a line or message, its request or
    // handshake); nothing while it owes nothing. The parting reply's
    // deadline is kept here, not by the transport.
    virtual std::optional<double> owed_by() const = 0;
    // That deadline has passed: cut the connection off (or start to). False
    // when it no longer needs watching.
    virtual bool expire_owed(double now) = 0;
    // Reply bytes handed to the socket's queue and not yet taken by it.
    virtual std::size_t unread() const = 0;

    // Unread bytes a player may leave before it is cut off: the bound, plus
    // the roster it was handed on greeting (as long as the hall is big),
    // until it has read that much.
    std::size_t unread_allowed() const;
    // Puts the connection on the sweep's list while it has a deadline.
    void keep_watched();
    std::optional<double> deadline() const;

    // Serves one turn of what the player sent: `hand_on` gives the session
    // its requests. Returns the server's shared result: the news gathered
    // this turn first, then the replies; the events are logged.
    template <class HandOn>
    HallSession::Result& serve(HandOn&& hand_on) {
        auto& out = begin_turn();
        const bool was_greeted = session_->greeted();
        hand_on(out);
        end_turn(out, was_greeted);
        return out;
    }
    // The turn's replies are written: keep no more scratch than a turn needs.
    void turn_written(HallSession::Result& out);

    // Only the parting reply is still owed; once it is read (or the line
    // time-out has passed) the connection closes with `reason`.
    void start_parting(std::string reason);
    bool parting() const { return close_after_; }
    const std::string& parting_reason() const { return close_reason_; }

    // The connection goes on as another object (an HTTP session upgraded
    // to a WebSocket one): this one ends without a word.
    void handed_over() { closed_ = true; }

    void log(const std::string& text);
    const HallLimits& limits() const;

    HallServer::Impl& hall_;
    const ConnectionId id_;
    std::string peer_;     // as logged: address and port, and the proxy's
    std::string address_;  // counted against the cap per address
    Admission admission_;
    std::optional<HallSession> session_;  // once it speaks the hall's protocol
    std::string outbox_;                  // lines from the hall gathered this turn
    std::size_t greeting_allowance_ = 0;  // see unread_allowed()
    bool dirty_ = false;                  // on the server's list of connections to flush
    bool closed_ = false;

private:
    HallSession::Result& begin_turn();
    void end_turn(HallSession::Result& out, bool was_greeted);
    // Whether a session event goes to the log: a player refused a second
    // lane (held on another connection) is logged once per connection,
    // however often it asks again.
    bool worth_logging(const std::string& event);

    bool watched_ = false;      // on the server's watch list
    bool close_after_ = false;  // only the parting reply is still owed
    bool player_refusal_logged_ = false;
    double drain_deadline_ = 0.0;
    std::string close_reason_;
};

}  // namespace hall
