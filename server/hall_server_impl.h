#pragma once
// The hall server's insides: its two listening ports, the admission every
// newcomer passes, the connections, the turn's news and the sweep of
// deadlines. Its code is all in hall_server.cpp; the connections (Peer and
// its transports) reach it only through the calls below. Private to the
// server library.

#include <boost/asio.hpp>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hall_directory.h"
#include "hall_server.h"
#include "hall_web.h"
#include "halls.h"
#include "peer.h"

namespace hall {

struct HallServer::Impl : std::enable_shared_from_this<HallServer::Impl>, HallOutbox, FleetLink {
    Impl(boost::asio::io_context& context, HallServerOptions opts, std::ostream* log_stream);
    ~Impl() override {
        state.set_outbox(nullptr);
        state.set_fleet(nullptr);
    }

    // ---- the fleet (FleetLink) ---------------------------------------------

    const std::string& server_id() const override { return self_id; }
    std::string fleet_list_line() override;
    void reserve(ConnectionId who, const std::string& server, int hall) override;
    void redeem(ConnectionId who, const std::string& ticket) override;
    void joined(ConnectionId who, const std::string& player_id) override;
    void left(ConnectionId who, const std::string& player_id) override;
    // Runs `answer` on the session of connection `who`, if it is still
    // there, and sends what it replies.
    void resume(ConnectionId who, const std::function<void(HallSession&, HallSession::Result&)>& answer);
    // Registers this server's halls and reads the fleet's, every heartbeat.
    void beat();
    DirectoryServer self_entry() const;
    void set_fleet_view(std::vector<DirectoryServer> view);
    bool shared_games_under_way();

    // Lines for other players are gathered per connection during a turn
    // and written once at its end: one send per player per turn however
    // many events it hears.
    void deliver(ConnectionId to, std::string_view line, bool droppable) override;
    void flush_outboxes();
    // Flushes once the handlers already due have run. A WebSocket message
    // completes a read of its own, one handler each, where the TCP port
    // serves every ready socket in one turn: the messages that came in
    // together then make one turn too, and each listener gets one write for
    // all the news they caused, not one per message. A crowd walking in
    // over WebSocket greets over many passes of the loop (each newcomer's
    // handshake is a round trip of its own, and the loop hands over at most
    // 128 ready sockets a pass), and every greeting is news to everyone
    // in: while players are arriving, the news waits until as long as the
    // last flush took has passed since it ended, so a round that cost
    // everyone a send is not followed at once by another for a straggler or
    // two. Game events with no arrival among them go at once.
    void flush_soon();
    // A player was greeted since the last flush (see flush_soon()).
    void note_arrival() { arrivals_pending = true; }
    void note_dirty(ConnectionId id) { dirty.push_back(id); }

    void log_line(ConnectionId id, const std::string& peer, const std::string& text);

    // ---- admission: one path for both ports ------------------------------

    // The verdict on a newcomer from `address`: past the connection cap it
    // is told the hall is full, past the cap per address that it has too
    // many connections. `told_at_once`: the port can tell it and close at
    // once (TCP), so it is never kept only to be told; otherwise (WebSocket,
    // whose handshake comes first) it is dropped without a word past the
    // slack. `count`: the address is known now (not behind a trusted proxy,
    // which names it in the request).
    Admission admit(ConnectionId id, const std::string& address, const std::string& peer, bool told_at_once,
                    bool count);
    // Counts one more connection from `address` and says whether it is
    // within the cap; a refusal is logged once per address for as long as
    // it has connections open, however often it tries.
    bool count_address(ConnectionId id, const std::string& address, const std::string& peer);
    bool is_trusted_proxy(const boost::asio::ip::address& peer) const;
    // A refused connection is kept to be told why.
    void refusing_one() { ++refusing; }
    // A new connection, admitted (or kept to be told why not).
    void adopt(std::shared_ptr<Peer> peer);
    // `next` carries on the connection of the same id (an upgrade).
    void hand_over(std::shared_ptr<Peer> next);
    // A connection has closed (Peer::close): its address and refusal are
    // uncounted, and it is dropped at the end of the current turn (events
    // for it may still be in hand); once a crowd has left, the memory it
    // used goes back to the system.
    void closed(const Peer& peer, const std::string& address, const Admission& admission);

    // Connections with a deadline are watched; a periodic sweep cuts off
    // those past it. Greeted idle players are not on the list.
    void watch(ConnectionId id) { watched.push_back(id); }
    // Connections that may doze once quiet (awake WebSocket players); the
    // sweep asks each (Peer::doze_if_quiet).
    void watch_drowsy(ConnectionId id) { drowsy.push_back(id); }
    // Counts WebSocket players holding no stream (HallServer::dozing_count).
    void dozed(bool now_dozing) { now_dozing ? ++dozing : --dozing; }

    boost::asio::io_context& io;
    HallServerOptions options;
    const HallLimits& limits;  // options.limits
    Halls state;
    WebRoot web;
    // Reads of the TCP port land here, and replies are built in `scratch`
    // and written at once, so a connection holds no buffer of its own unless
    // the player's socket is full. Safe because the loop is single-threaded
    // and a connection is served to the end before the next.
    std::vector<char> read_buffer;
    HallSession::Result scratch;
    // Every TCP connection's socket sits in this epoll set, level-triggered
    // and registered once, and the loop waits on the set itself. A turn then
    // costs one receive and one send per request, with no re-arming per
    // socket.
    boost::asio::posix::stream_descriptor poller;
    bool stopped = false;

    std::string self_id;
    std::string public_tcp;
    std::string public_ws;
    std::uint16_t tcp_port = 0;
    std::uint16_t websocket_port = 0;
    std::unique_ptr<HallDirectory> directory;  // null: alone
    std::vector<DirectoryServer> fleet_view;   // as of the last heartbeat, this server too
    std::string others_entries;                // the other servers' halls, ", {...}" each
    boost::asio::steady_timer beat_timer;
    bool told_ready = false;
    bool draining = false;
    double drain_deadline = 0.0;
    std::function<void()> drain_done;
    boost::asio::steady_timer drain_timer;

private:
    friend class HallServer;

    void start();
    void wait_for_players();
    void accept_ready();
    void ws_accept();
    void ws_accept_ready();
    void wait_for_events();
    void serve_events();
    void arm_sweep();
    void sweep();
    void arm_keep_alive();
    void forget(ConnectionId id);
    void release_memory();
    // Connections that count against max_connections (not those held only
    // to be told why they are refused).
    std::size_t players_open() const { return connections.size() - refusing; }

    std::ostream* log;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::acceptor ws_acceptor;
    std::vector<boost::asio::ip::tcp::socket> ws_accepted;  // one turn's, see ws_accept_ready()
    boost::asio::steady_timer retry;
    boost::asio::steady_timer ws_retry;
    boost::asio::steady_timer sweep_timer;
    boost::asio::steady_timer keep_alive_timer;
    boost::asio::steady_timer release_timer;
    boost::asio::steady_timer news_timer;  // a paced flush_soon()
    double next_news_at = 0.0;             // see flush_soon()
    bool arrivals_pending = false;         // see note_arrival()
    bool release_pending = false;
    std::size_t peak_connections = 0;  // since memory was last released
    std::vector<boost::asio::ip::address> trusted;
    struct AddressEntry {
        std::size_t open = 0;
        bool refusal_logged = false;
    };
    std::unordered_map<std::string, AddressEntry> addresses;
    std::size_t refusing = 0;
    ConnectionId next_id = 1;
    std::unordered_map<ConnectionId, std::shared_ptr<Peer>> connections;
    std::vector<std::shared_ptr<Peer>> retired;
    std::vector<ConnectionId> watched;
    std::vector<ConnectionId> drowsy;
    std::size_t dozing = 0;  // WebSocket players holding no stream
    std::vector<ConnectionId> dirty;  // connections with lines gathered this turn
    bool flush_posted = false;        // a flush_soon() is on its way
};

}  // namespace hall
