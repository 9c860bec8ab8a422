#pragma once
// The hall server's insides, shared by its two ports: the TCP port
// (hall_server.cpp) and the WebSocket port with the web edition's files
// (hall_ws.cpp). Private to the server library.

#include <boost/asio.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hall_server.h"
#include "hall_session.h"
#include "hall_web.h"

namespace hall {

double monotonic_seconds();

// One connection, whichever port it came by: the hall hands it lines, and
// the periodic sweep asks it to keep its deadlines. What both ports do alike
// lives here.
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
    // Closes at once, freeing its lane, and is forgotten by the server.
    virtual void close(const std::string& reason) = 0;
    // Called by the sweep. Returns false when the connection no longer needs
    // watching (closed, or nothing owed).
    bool check_deadline(double now);

protected:
    Peer(HallServer::Impl& hall, ConnectionId id) : hall_(hall), id_(id) {}

    // When the connection is to be cut off unless it sends what it owes or
    // reads what it was sent; nothing while it owes nothing.
    virtual std::optional<double> deadline() const = 0;
    // The deadline has passed: cut the connection off (or start to). False
    // when it no longer needs watching.
    virtual bool expire(double now) = 0;
    // Reply bytes handed to the socket's queue and not yet taken by it.
    virtual std::size_t unread() const = 0;
    // Unread bytes a player may leave before it is cut off: the bound, plus
    // the roster it was handed on greeting (as long as the hall is big),
    // until it has read that much.
    std::size_t unread_allowed() const;
    // Puts the connection on the sweep's list while it has a deadline.
    void keep_watched();
    // Hands what the player sent to its session and returns the server's
    // shared result: the news gathered this turn first, then the replies;
    // the events are logged.
    HallSession::Result& feed(HallSession& session, std::string_view bytes);
    virtual void log(const std::string& text) = 0;
    // Whether a session event goes to the log: a player refused a second
    // lane (held on another connection) is logged once per connection,
    // however often it asks again.
    bool worth_logging(const std::string& event);

    HallServer::Impl& hall_;
    const ConnectionId id_;
    std::string outbox_;                  // lines from the hall gathered this turn
    std::size_t greeting_allowance_ = 0;  // see unread_allowed()
    bool dirty_ = false;        // on the server's list of connections to flush
    bool watched_ = false;      // on the server's watch list
    bool close_after_ = false;  // only the parting reply is still owed
    bool closed_ = false;

private:
    bool player_refusal_logged_ = false;
};

// Largest reply buffer kept between turns, in bytes.
inline constexpr std::size_t kKeptScratch = 64 * 1024;

// Texts of the refusals both ports send.
inline constexpr const char* kHallFullText = "El salón está lleno. Prueba más tarde.";
inline constexpr const char* kTooManyFromAddressText = "Demasiadas conexiones desde tu dirección. Conexión cerrada.";

struct HallServer::Impl : std::enable_shared_from_this<HallServer::Impl>, HallOutbox {
    Impl(boost::asio::io_context& context, HallServerOptions opts, std::ostream* log_stream);
    ~Impl() override { state.set_outbox(nullptr); }

    // Lines for other players are gathered per connection during a turn
    // and written once at its end: one send per player per turn however
    // many events it hears.
    void deliver(ConnectionId to, std::string_view line, bool droppable) override;
    void flush_outboxes();
    // Flushes once the handlers already due have run. A WebSocket message
    // completes a read of its own, one handler each, where the TCP port
    // serves every ready socket in one turn: the messages that came in
    // together then make one turn too, and each listener gets one write for
    // all the news they caused, not one per message.
    void flush_soon();

    void start();
    void wait_for_players();
    void accept_ready();
    void wait_for_events();
    void serve_events();
    void log_line(ConnectionId id, const std::string& peer, const std::string& text) {
        if (log == nullptr) return;
        // One write per line so lines of a busy server never interleave.
        std::string line = "ecopista-hall: conn " + std::to_string(id) + " " + peer + ": " + text + "\n";
        log->write(line.data(), static_cast<std::streamsize>(line.size()));
        log->flush();
    }

    // The WebSocket port (hall_ws.cpp).
    void ws_start();
    void ws_accept();
    void ws_admit(boost::asio::ip::tcp::socket socket);

    // Open connections per address, both ports together. count_address()
    // adds one and says whether the address is still within the cap; a
    // refusal is logged once per address for as long as it has connections
    // open, however often it tries.
    bool count_address(ConnectionId id, const std::string& address, const std::string& peer);
    void uncount_address(const std::string& address);
    bool is_trusted_proxy(const boost::asio::ip::address& peer) const;
    // Connections that count against max_connections (not those held only
    // to be told why they are refused).
    std::size_t players_open() const { return connections.size() - refusing; }

    // Connections with a deadline (not greeted yet, holding an unfinished
    // line, or draining a parting reply) are watched; a periodic sweep cuts
    // off those past it. Greeted idle players are not on the list.
    void watch(ConnectionId id) { watched.push_back(id); }
    void arm_sweep();
    void sweep();

    // A connection has closed: drop it (at the end of the current turn, as
    // events for it may still be in hand), and once a crowd has left, give
    // the memory it used back to the system.
    void forget(ConnectionId id);
    void release_memory();

    boost::asio::io_context& io;
    HallServerOptions options;
    std::ostream* log;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::acceptor ws_acceptor;
    // Every TCP connection's socket sits in this epoll set, level-triggered
    // and registered once, and the loop waits on the set itself. A turn then
    // costs one receive and one send per request, with no re-arming per
    // socket.
    boost::asio::posix::stream_descriptor poller;
    boost::asio::steady_timer retry;
    boost::asio::steady_timer ws_retry;
    boost::asio::steady_timer sweep_timer;
    boost::asio::steady_timer release_timer;
    bool release_pending = false;
    std::size_t peak_connections = 0;  // since memory was last released
    Halls state;
    WebRoot web;
    std::vector<boost::asio::ip::address> trusted;
    struct AddressEntry {
        std::size_t open = 0;
        bool refusal_logged = false;
    };
    std::unordered_map<std::string, AddressEntry> addresses;
    std::size_t refusing = 0;
    // Reads land here, and replies are built here and written at once, so a
    // connection holds no buffer of its own unless the player's socket is
    // full. Safe because the loop is single-threaded and a connection is
    // served to the end before the next.
    std::vector<char> read_buffer;
    HallSession::Result scratch;
    std::string ws_line;  // a WebSocket message being handed on as a line
    ConnectionId next_id = 1;
    std::unordered_map<ConnectionId, std::shared_ptr<Peer>> connections;
    std::vector<std::shared_ptr<Peer>> retired;
    std::vector<ConnectionId> watched;
    std::vector<ConnectionId> dirty;  // connections with lines gathered this turn
    bool flush_posted = false;        // a flush_soon() is on its way
    bool stopped = false;
};

}  // namespace hall
