#pragma once
// Network layer of the hall server: a single-threaded Asio event loop that
// accepts connections on two ports and moves what each player sends between
// its socket and its HallSession. On the TCP port the protocol is one JSON
// object per line; on the WebSocket port one per text message, and plain
// HTTP GETs there are answered with the web edition's files. Idle TCP
// connections cost little memory: reads wait for readiness and then use one
// buffer shared by all connections, and replies are written at once, so only
// a player whose socket is full has bytes of its own waiting.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hall_limits.h"
#include "halls.h"

namespace boost::asio {
class io_context;
}

namespace hall {

// What an orchestrator's client (Agones) hears of the server's life. Every
// callback runs on the loop's thread, must not block (post slow work
// elsewhere) and may be empty.
struct HallHooks {
    // Listening on both ports, registered in the directory if there is one.
    std::function<void()> ready;
    // A drain has begun: the server has left the directory and takes no one
    // new; it stops once its games are over or the drain's limit has passed.
    std::function<void()> draining;
    // A connection greeted (`player_joined`) and one that was greeted has
    // gone (`player_left`). `connection` is unique for the server's life;
    // `player_id` is the one the client gave, "" when it gave none usable.
    std::function<void(ConnectionId connection, const std::string& player_id)> player_joined;
    std::function<void(ConnectionId connection, const std::string& player_id)> player_left;
};

// Where this server stands in a fleet sharing a directory of halls.
struct FleetOptions {
    // "redis://host:port"; empty: the server works alone.
    std::string directory;
    // This server's id in the directory; empty: host name and TCP port.
    std::string server_id;
    // Shown before the hall's name ("Madrid, Salón 2"); empty: plain names.
    std::string server_name;
    // Addresses clients are told: "host:port" for the desktop game and the
    // WebSocket URL for the page. Empty: the listening host and ports.
    std::string public_tcp;
    std::string public_ws;
    // Seconds between heartbeats, and for how long an entry outlives its
    // last one (a dead server leaves every list within this).
    double heartbeat = 1.0;
    double ttl = 5.0;
    // Seconds a ticket holds a seat on another server.
    double ticket_hold = 10.0;
};

struct HallServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = DEFAULT_PORT;  // 0 picks a free port
    // The WebSocket port (and the web edition's files); 0 picks a free port.
    std::uint16_t ws_port = 8767;
    // The web edition served on the WebSocket port; empty or absent: every
    // file is answered 404.
    std::string web_root;
    // Origins whose pages may open the hall over WebSocket. Empty: only the
    // server's own page, "http://" + the Host the browser reached it by.
    std::vector<std::string> allowed_origins;
    // Peers (reverse proxies) whose X-Forwarded-For names the player's
    // address; from anyone else the header is ignored.
    std::vector<std::string> trusted_proxies;
    // Every limit on a player and on connections.
    HallLimits limits;
    // Lane columns of each hall.
    std::vector<int> lanes = DEFAULT_LANES;
    // Halls on the server, and players each takes at most.
    std::size_t halls = DEFAULT_HALLS;
    std::size_t hall_players = DEFAULT_HALL_PLAYERS;
    // Once this many connections have closed since the last peak, the
    // memory they used is handed back to the system (a second after the
    // last of them), and the event is logged. 0 never does.
    std::size_t release_after_leaving = 1000;
    FleetOptions fleet;
    HallHooks hooks;
};

class HallServer {
public:
    // Binds and listens at once (throws std::system_error when it cannot);
    // serves while `io` runs. Events are logged to `log` (may be null).
    HallServer(boost::asio::io_context& io, HallServerOptions options, std::ostream* log);
    ~HallServer();

    std::uint16_t port() const;
    std::uint16_t ws_port() const;
    // Tells every connected player, in an `error` line, that the server is
    // stopping (`text`), and writes it as far as each socket takes it now;
    // the loop sends the rest while it runs. Call on the loop's thread,
    // then stop() a moment later.
    void say_goodbye(const std::string& text);
    // Stops accepting and closes every connection. Call on the loop's thread.
    void stop();
    // Leaves the directory, stops taking newcomers and tells the players
    // (`text`); `done` is called on the loop once no shared game is under
    // way, or `limit` seconds have passed. Call on the loop's thread; a
    // second call only makes the limit shorter.
    void drain(const std::string& text, double limit, std::function<void()> done);
    bool draining() const;
    // Number of open connections. Call on the loop's thread.
    std::size_t connection_count() const;
    // Number of WebSocket players dozing (holding no stream until they
    // stir). Call on the loop's thread.
    std::size_t dozing_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace hall
